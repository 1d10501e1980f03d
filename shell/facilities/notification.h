// notification: the page's notification API shown as desktop notifications, with buttons from
// action types the page registers and click reports to the page's listeners.
//
// Threads: commands run on workers. The action types, the listeners and the windows' budgets
// each have a mutex, held only to read or change them; notify copies what it needs and releases
// each before it posts the notification to the main thread. A notification waiting for a click
// is an entry of a main-thread table and holds no lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/token_bucket.h"
#include "shell/bridge/channel.h"
#include "shell/core/facility.h"

namespace shell::facilities {

// One notification request, as the page sends it in `options`.
struct NotificationRequest {
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::optional<std::string> sound;
    std::optional<std::string> action_type_id;
    // Every member of the request that has a known name and a value (null counts as absent),
    // as sent: the `notification` of a click report.
    Json data = Json::object();
};

// Reads `options`: every member optional, members with other names ignored; a member of the
// wrong JSON type fails the whole request with a text that names it.
Result<NotificationRequest> read_notification_request(const Json& options);

// The page's sound name ("Default", "Mail", "Alarm3", ...; exact, case-sensitive) as the
// notification's sound, for each backend to play as its own: absent or unknown names are silent.
void apply_notification_sound(const std::optional<std::string>& sound, platform::NotificationSpec& spec);

class Notification final : public Facility {
public:
    struct ActionType {
        std::string id;
        std::vector<platform::NotificationSpec::Action> actions;
    };
    struct Listener {
        std::string event;
        bridge::Channel channel;
        std::string document;  // the registering document's id
    };

    std::string_view name() const override { return "notification"; }
    std::string_view page_script() const override;
    Status initialize(Host& app, const Json& config) override;
    std::optional<Result<Json>> handle(Invocation& call) override;
    void on_notification_action(Host& app, std::uint64_t id, const std::optional<std::string>& action_id) override;
    void on_notification_closed(Host& app, std::uint64_t id) override;
    void on_window_event(Host& app, const std::string& label, const WindowEvent& event) override;

private:
    Result<Json> notify(Invocation& call);
    Result<Json> register_action_types(Invocation& call);
    Result<Json> register_listener(Invocation& call);
    Result<Json> remove_listener(Invocation& call);
    // The channels of the "actionPerformed" listeners registered now, in registration order.
    std::vector<bridge::Channel> click_listeners();
    // Takes one notification from the window's budget; false when it is spent.
    bool within_budget(const std::string& window_label);

    std::string product_name_;
    std::string app_identifier_;

    // What each window's pages may show: a burst, then a steady rate, so that no page can bury
    // the desktop under notifications.
    static constexpr int notification_burst = 20;
    static constexpr int notifications_per_second = 1;
    std::mutex budgets_mutex_;
    std::map<std::string, TokenBucket, std::less<>> budgets_;  // by window label

    std::mutex types_mutex_;
    std::map<std::string, ActionType, std::less<>> action_types_;  // by id
    std::mutex listeners_mutex_;
    std::vector<Listener> listeners_;  // in registration order
    bridge::RecentDocuments listening_documents_;  // under listeners_mutex_

    // Main thread only: the request data of each shown notification whose clicks are reported,
    // by the platform's id, until the service closes it.
    std::map<std::uint64_t, Json> awaiting_click_;
};

}  // namespace shell::facilities
