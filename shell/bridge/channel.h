// Page callbacks by id: how the shell talks to a page outside the answer of a call.
//
// The page registers a callback with `__DESKTOP__.core.transformCallback(fn)` and sends its
// number as an argument; a `__DESKTOP__.core.Channel` is sent as the text "__CHANNEL__:<id>"
// and receives its messages in the order the shell sent them, even when they are sent from
// several threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/json.h"

#include "shell/base/result.h"

namespace shell {
class Host;
}

namespace shell::bridge {

// A plain callback id: an integer from 0 to 2^32 - 1.
Result<std::uint32_t> callback_id(const Json& arg, std::string_view name);

// The documents of each window whose listeners are kept: the `kept` that registered one most
// recently. A page registers its listeners anew at every load, and a document that goes takes
// its callbacks with it without a word to the shell: kept for every document, a day of page
// loads would hold thousands of listeners, each sent every event. More than one document, and
// more than an engine's back-forward cache holds (WebView2 keeps six pages), so that a page the
// user goes back to comes back with its listeners. Not locked: each owner guards its own.
class RecentDocuments {
public:
    static constexpr std::size_t kept = 8;
    // Makes `document` the window's most recent; the window's documents that fall out.
    std::vector<std::string> touch(const std::string& window_label, const std::string& document);
    void forget_window(const std::string& window_label);

private:
    std::map<std::string, std::vector<std::string>, std::less<>> recent_;  // oldest first
};

// The `document` argument of a listener's registration: the registering document's own id (any
// text), or "" when absent: registrations without one count as one document.
Result<std::string> registering_document(const Json& args);

class Channel {
public:
    // A channel argument of a call made from `window_label`.
    static Result<Channel> from_arg(Host& host, std::string window_label, const Json& arg,
                                    std::string_view name);

    std::uint32_t id() const { return id_; }
    const std::string& window_label() const { return window_label_; }
    // Any thread: queues `message` for the page; the page's onmessage gets it on the main thread.
    // A page that has gone or has no such channel any more simply does not receive it.
    void send(const Json& message) const;

private:
    Channel(Host& host, std::string window_label, std::uint32_t id)
        : host_(&host), window_label_(std::move(window_label)), id_(id),
          next_index_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

    Host* host_;
    std::string window_label_;
    std::uint32_t id_;
    std::shared_ptr<std::atomic<std::uint64_t>> next_index_;  // shared by copies of the channel
};

}  // namespace shell::bridge
