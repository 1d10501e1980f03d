// The UI end of one web process's verdict channel (see web_process_protocol.h): the web process
// asks before each main-frame document request leaves, and the main loop answers at once.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class VerdictChannel {
public:
    struct Peer {
        // Whether the main frame of the page `page_id` may load `url`, and over which scheme;
        // `started_elsewhere`: a frame of another origin started the navigation.
        std::function<NavigationVerdict(std::uint64_t page_id, const std::string& url, bool started_elsewhere)> allow;
        // Called once, on the main thread, when the channel closes.
        std::function<void(VerdictChannel*)> on_closed;
    };

    // Main thread. Takes `fd` and starts answering questions from it.
    static std::unique_ptr<VerdictChannel> open(int fd, Peer peer);
    ~VerdictChannel();
    VerdictChannel(const VerdictChannel&) = delete;
    VerdictChannel& operator=(const VerdictChannel&) = delete;

private:
    VerdictChannel(int fd, Peer peer) : fd_(fd), peer_(std::move(peer)) {}
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    bool answer_questions();

    int fd_;
    Peer peer_;
    unsigned source_ = 0;
    std::string received_;  // bytes of questions not yet whole
};

}  // namespace shell::platform::gtk
