// The UI end of one web process's call channel (see web_process_protocol.h): calls become
// EventSink::on_page_call on the main thread, and each call's Reply writes its answer straight
// back to the web process from whatever thread it runs on, without a trip through the main loop.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/gtk/web_process_protocol.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class PageCallChannel : public std::enable_shared_from_this<PageCallChannel> {
public:
    struct Peer {
        std::function<EventSink*()> sink;
        // The label of the window showing the page `page_id`, if any.
        std::function<std::optional<std::string>(std::uint64_t page_id)> window_of_page;
        // Called once, on the main thread, when the channel closes.
        std::function<void(PageCallChannel*)> on_closed;
    };

    // Main thread. Takes `fd` and starts reading calls from it.
    static std::shared_ptr<PageCallChannel> open(int fd, Peer peer);
    ~PageCallChannel();
    PageCallChannel(const PageCallChannel&) = delete;
    PageCallChannel& operator=(const PageCallChannel&) = delete;

    // Main thread. Stops reading and writing; answers still to come are dropped.
    void close();
    // Any thread: sends the answer to the call `call_id`.
    void answer(std::uint64_t call_id, std::string_view json);

private:
    PageCallChannel(int fd, Peer peer) : fd_(fd), peer_(std::move(peer)) {}
    static gboolean on_readable(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_writable(gint fd, GIOCondition condition, gpointer self);
    bool take_calls();
    void deliver(std::uint64_t call_id, std::uint64_t page_id, bool main_frame, std::string address,
                 std::string body);

    int fd_;
    Peer peer_;
    unsigned read_source_ = 0;
    web_process::ByteQueue received_;  // bytes of calls not yet whole (main thread)

    std::mutex write_mutex_;  // guards what follows
    bool closed_ = false;
    web_process::ByteQueue unsent_;  // answers the socket had no room for yet
    unsigned write_source_ = 0;
};

}  // namespace shell::platform::gtk
