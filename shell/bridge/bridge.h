// The page bridge: the scripts injected into pages, the grant, and the dispatch of page calls.
//
// A call travels: transport (main thread) -> handle_call, which checks the key from the call's
// first bytes and the call's size, and takes it into its document's quota (anything refused here
// is answered at once, without a worker) -> a worker, in its document's lane: the call is parsed,
// a "plugin:" name is resolved against the grant before anything else is looked up, the facility
// handles it -> exactly one answer through the transport's Reply. The wire format is in
// message.h; callbacks by id in channel.h.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/base/json.h"

#include "shell/bridge/channel.h"
#include "shell/bridge/grant.h"
#include "shell/bridge/message.h"
#include "shell/base/result.h"
#include "shell/core/facility.h"
#include "shell/core/host.h"
#include "shell/core/manifest.h"
#include "shell/core/worker_pool.h"
#include "shell/platform/platform.h"

namespace shell::bridge {

// The page listeners of events by name. Each listener is a page callback in one window; the page
// gets {"event": <name>, "id": <listener id>, "payload": <payload>} for every event of that name.
// Any thread.
class EventListeners {
public:
    // The new listener's id (from 1). `document` is the registering document's own id (any
    // text; calls that give none count as one document): listeners of documents that fall out of
    // the window's RecentDocuments are dropped.
    std::uint32_t add(const std::string& event, const std::string& window_label, std::uint32_t callback,
                      const std::string& document = {});
    // Only the window's own listener: a page cannot silence another window's. Whether it was there.
    bool remove(const std::string& event, std::uint32_t id, const std::string& window_label);
    // Every listener of a window that is gone.
    void remove_window(const std::string& window_label);
    std::size_t count() const;

    struct Target {
        std::string window_label;
        std::uint32_t callback;
        std::uint32_t id;
        std::string document;
    };
    // The listeners of `event` (only those of `window_label`, when given), as they are now.
    std::vector<Target> targets(const std::string& event, const std::optional<std::string>& window_label) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Target>, std::less<>> listeners_;
    RecentDocuments documents_;
    std::uint32_t next_id_ = 1;
};

// What one document may have waiting or running at once: calls beyond either bound are refused
// at once with document_quota_error, so that a flood holds at most this much memory and other
// documents' calls keep their turns (the pool serves documents in turn).
inline constexpr std::size_t max_pending_calls_per_document = 1024;
inline constexpr std::size_t max_pending_bytes_per_document = 64 * 1024 * 1024;
inline constexpr std::string_view document_quota_error =
    "the page has too many calls waiting for an answer (at most 1024 calls and 64 MiB)";

class Bridge {
public:
    // `host` posts onto the main thread, finds windows and is handed to the facilities' commands;
    // `workers` run the calls; `key` is this run's invoke key.
    Bridge(Host& host, WorkerPool& workers, std::string key);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // During App::build, main thread, after every facility is registered: expands the grant
    // over the facility table (which must outlive the bridge) and prepares the page scripts. An
    // unusable grant is an error.
    Status configure(const Manifest& manifest, const std::vector<std::unique_ptr<Facility>>& facilities);
    // The scripts every main-frame document of the window `window_label` gets, in order: the
    // core script (with this run's invoke key and the label), then each facility's page script
    // in registration order. Empty before configure().
    std::vector<std::string> init_scripts(std::string_view window_label) const;

    // Main thread (the transport): a page call, answered exactly once through `reply`, from a
    // worker thread.
    void handle_call(const platform::CallSource& source, std::string body, platform::Reply reply);
    // The whole call on the current thread; handle_call runs it on a worker.
    std::string process_call(const platform::CallSource& source, std::string_view body);

    // Any thread: `event` to every page listener of it (and only to those in `window_label`,
    // when one is given).
    void emit(const std::string& event, const Json& payload,
              const std::optional<std::string>& window_label = std::nullopt);
    // Any thread: hands `payload` to the page callback `callback_id` of the window's main frame,
    // on the main thread, in the order of the calls. A window that is gone is skipped.
    void deliver(const std::string& window_label, std::uint32_t callback_id, const Json& payload);

    EventListeners& listeners() { return listeners_; }

    // Null before configure().
    const Grant* grant() const { return grant_ ? &*grant_ : nullptr; }

private:
    struct Route {
        Facility* facility = nullptr;  // none: no facility of that name is registered
        const Json* scope = nullptr;
    };

    bool is_local(const url::Url& document) const;
    // Takes a call of `size` bytes into the quota of `document`; false when it does not fit.
    bool admit(const std::string& document, std::size_t size);
    void release(const std::string& document, std::size_t size);
    std::string dispatch(const platform::CallSource& source, CallMessage& call);

    Host& host_;
    WorkerPool& workers_;
    std::string key_;
    bool configured_ = false;
    std::string core_script_;  // the key in place; the window label still a placeholder
    std::vector<std::string> facility_scripts_;
    std::optional<Grant> grant_;
    std::unordered_map<const GrantRow*, Route> routes_;
    EventListeners listeners_;

    struct Pending {
        std::size_t calls = 0, bytes = 0;
    };
    std::mutex pending_mutex_;
    std::unordered_map<std::string, Pending> pending_;  // documents with calls waiting or running
};

}  // namespace shell::bridge
