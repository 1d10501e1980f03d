/*
 * Shows the page's notifications on the desktop and sends clicks back to the page. handle finds
 * the command in a table and calls its method; notify checks the request, takes one from the
 * window's budget, fills a spec and posts it to the main thread. Buttons come from action types
 * registered beforehand. When a click listener exists at that time, the request's data is kept
 * under the platform's id, which ties a later click to what the page sent, until the notification
 * closes.
 */
#include "shell/facilities/notification.h"

#include <functional>
#include <map>

#include "shell/bridge/scripts.h"
#include "shell/core/host.h"
#include "shell/facilities/arguments.h"

namespace shell::facilities {
namespace {

using json = shell::Json;

using arguments::Kind;
using arguments::check_members;
using arguments::require_members;

// Empty when the member is absent. get throws on a value that is not a string, so pass only data
// whose types check_members has accepted.
std::optional<std::string> text_member(const json& data, const char* name) {
    auto found = data.find(name);
    if (found == data.end()) return std::nullopt;
    return found->get<std::string>();
}

// Checks run from the outside in, and a level is read only after its own checks have passed. Of an
// action only `id` and `title` are kept; its other known members, like the type's own options, are
// checked for their JSON type and then dropped.
Result<Notification::ActionType> read_action_type(const json& type) {
    const std::string what = "invalid action type";
    if (!type.is_object()) return make_error(what + ": expected an object");
    if (auto ok = require_members(type, {"id", "actions"}, what); !ok) return ok.error();
    if (auto ok = check_members(type,
                                {{"id", Kind::text},
                                 {"actions", Kind::list},
                                 {"hiddenPreviewsBodyPlaceholder", Kind::text},
                                 {"customDismissAction", Kind::boolean},
                                 {"allowInCarPlay", Kind::boolean},
                                 {"hiddenPreviewsShowTitle", Kind::boolean},
                                 {"hiddenPreviewsShowSubtitle", Kind::boolean}},
                                what);
        !ok)
        return ok.error();
    Notification::ActionType read{type["id"].get<std::string>(), {}};
    // Windows shows no more than five buttons, and a page should learn that it asked for more.
    constexpr auto most = platform::NotificationSpec::max_actions;
    if (type["actions"].size() > most)
        return make_error("invalid action type \"" + read.id + "\": more than " + std::to_string(most) +
                          " actions (a notification shows at most " + std::to_string(most) + " buttons)");
    const std::string action_what = "invalid action of the action type \"" + read.id + "\"";
    for (const auto& action : type["actions"]) {
        if (!action.is_object()) return make_error(action_what + ": expected an object");
        if (auto ok = require_members(action, {"id", "title"}, action_what); !ok) return ok.error();
        if (auto ok = check_members(action,
                                    {{"id", Kind::text},
                                     {"title", Kind::text},
                                     {"requiresAuthentication", Kind::boolean},
                                     {"foreground", Kind::boolean},
                                     {"destructive", Kind::boolean},
                                     {"input", Kind::boolean},
                                     {"inputButtonTitle", Kind::text},
                                     {"inputPlaceholder", Kind::text}},
                                    action_what);
            !ok)
            return ok.error();
        read.actions.push_back({action["id"].get<std::string>(), action["title"].get<std::string>()});
    }
    return read;
}

const json& arg(const Invocation& call, const char* name) { return arguments::member(call.args, name); }

}  // namespace

// Null is reported as a missing argument, any other value that is not an object as a wrong type.
// The four texts are read from the checked copy, not from `options`, so a null title counts as no
// title. The remaining members only travel in the data to the click report.
Result<NotificationRequest> read_notification_request(const json& options) {
    if (options.is_null()) return make_error("missing argument `options`");
    if (!options.is_object()) return arguments::wrong("options", "an object");
    NotificationRequest request;
    auto checked = check_members(options,
                                 {{"id", Kind::int32},
                                  {"channelId", Kind::text},
                                  {"title", Kind::text},
                                  {"body", Kind::text},
                                  {"schedule", Kind::object},
                                  {"largeBody", Kind::text},
                                  {"summary", Kind::text},
                                  {"actionTypeId", Kind::text},
                                  {"group", Kind::text},
                                  {"groupSummary", Kind::boolean},
                                  {"sound", Kind::text},
                                  {"inboxLines", Kind::text_list},
                                  {"icon", Kind::text},
                                  {"largeIcon", Kind::text},
                                  {"iconColor", Kind::text},
                                  {"attachments", Kind::list},
                                  {"extra", Kind::object},
                                  {"ongoing", Kind::boolean},
                                  {"autoCancel", Kind::boolean},
                                  {"silent", Kind::boolean}},
                                 "invalid notification", &request.data);
    if (!checked) return checked.error();
    request.title = text_member(request.data, "title");
    request.body = text_member(request.data, "body");
    request.sound = text_member(request.data, "sound");
    request.action_type_id = text_member(request.data, "actionTypeId");
    return request;
}

void apply_notification_sound(const std::optional<std::string>& sound, platform::NotificationSpec& spec) {
    using Sound = platform::NotificationSpec::Sound;
    // Silent is set first and stays unless a name below matches, so an unknown name needs no
    // branch of its own.
    spec.sound = Sound::silent;
    spec.sound_number = 1;
    if (!sound) return;
    // "Alarm", "Alarm2" ... "Alarm10" (no "Alarm1"), and the same for "Call": the number, or 0.
    auto numbered = [&](std::string_view stem) {
        std::string_view name = *sound;
        if (!name.starts_with(stem)) return 0;
        // What follows the stem must be empty or exactly the text of 2 to 10: "Alarm" gives 1 and
        // "Alarm10" gives 10, while "Alarm1", "Alarm02" and "Alarm11" give 0 and so stay silent.
        name.remove_prefix(stem.size());
        if (name.empty()) return 1;
        for (int n = 2; n <= 10; ++n)
            if (name == std::to_string(n)) return n;
        return 0;
    };
    static constexpr std::pair<std::string_view, Sound> plain[] = {{"Default", Sound::system_default},
                                                                   {"IM", Sound::instant_message},
                                                                   {"Mail", Sound::mail},
                                                                   {"Reminder", Sound::reminder},
                                                                   {"SMS", Sound::sms}};
    for (auto [name, kind] : plain)
        if (*sound == name) spec.sound = kind;
    for (auto [stem, kind] : {std::pair{"Alarm", Sound::alarm}, {"Call", Sound::call}})
        if (int number = numbered(stem)) {
            spec.sound = kind;
            spec.sound_number = number;
        }
}

std::string_view Notification::page_script() const { return scripts::notification(); }

Status Notification::initialize(Host& app, const json&) {
    product_name_ = app.manifest().product_name;
    app_identifier_ = app.manifest().identifier;
    return {};
}

// An unknown command gives nullopt, which differs from a command that failed. The table is static
// and shared by all instances, so its entries receive the object as an argument; it is constant
// once built, so workers can search it without a lock.
std::optional<Result<json>> Notification::handle(Invocation& call) {
    using Command = std::function<Result<json>(Notification&, Invocation&)>;
    static const std::map<std::string, Command, std::less<>> commands = {
        {"notify", [](Notification& n, Invocation& in) { return n.notify(in); }},
        {"request_permission", [](Notification&, Invocation&) { return Result<json>(json("granted")); }},
        {"is_permission_granted", [](Notification&, Invocation&) { return Result<json>(json(true)); }},
        {"register_action_types", [](Notification& n, Invocation& in) { return n.register_action_types(in); }},
        {"register_listener", [](Notification& n, Invocation& in) { return n.register_listener(in); }},
        {"remove_listener", [](Notification& n, Invocation& in) { return n.remove_listener(in); }},
        // Nothing is withdrawn: the service's own notifications stay until the user or the
        // service closes them.
        {"remove_active",
         [](Notification&, Invocation& in) -> Result<json> {
             const auto& list = arg(in, "notifications");
             if (!list.is_null() && !list.is_array()) return arguments::wrong("notifications", "a list");
             return json(nullptr);
         }},
    };
    auto found = commands.find(call.command);
    if (found == commands.end()) return std::nullopt;
    return found->second(*this, call);
}

// Copies the channels so that callers can send to them with listeners_mutex_ released.
std::vector<bridge::Channel> Notification::click_listeners() {
    std::vector<bridge::Channel> channels;
    std::lock_guard lock(listeners_mutex_);
    for (const auto& listener : listeners_)
        if (listener.event == "actionPerformed") channels.push_back(listener.channel);
    return channels;
}

// try_emplace creates the bucket at the window's first notification and later leaves the existing
// one as it is; replacing it would renew the burst at every call. The entry is not dropped with
// the window, so a new window with the same label continues with the same bucket.
bool Notification::within_budget(const std::string& window_label) {
    std::lock_guard lock(budgets_mutex_);
    auto budget = budgets_.try_emplace(window_label, double(notification_burst), double(notifications_per_second));
    return budget.first->second.take(TokenBucket::Clock::now());
}

Result<json> Notification::notify(Invocation& call) {
    auto request = read_notification_request(arg(call, "options"));
    if (!request) return request.error();
    // Taken after the request is read, so a malformed one costs nothing. The message spells out
    // the rate, so it must be edited along with notifications_per_second.
    if (!within_budget(call.window_label))
        return make_error("too many notifications: a window's pages may show " + std::to_string(notification_burst) +
                          " at once, then one a second");

    platform::NotificationSpec spec;
    spec.app_name = product_name_;
    spec.app_identifier = app_identifier_;
    spec.title = request->title.value_or(product_name_);
    spec.body = request->body.value_or("");
    apply_notification_sound(request->sound, spec);
    // Decided now: if no click listener exists at this moment, no data is kept, and one registered
    // later hears nothing of this notification. Buttons are added only when clicks are reported,
    // since otherwise pressing one would reach nobody. An unknown action type is no error; the
    // buttons are just left out.
    spec.report_clicks = !click_listeners().empty();
    if (spec.report_clicks && request->action_type_id) {
        std::lock_guard lock(types_mutex_);
        auto type = action_types_.find(*request->action_type_id);
        if (type != action_types_.end()) spec.actions = type->second.actions;
    }

    // Shown from the main thread; the page's call does not wait for it, and a notification the
    // service refuses is not reported.
    Host& app = call.app;
    // The platform's id exists only once the notification is shown, so the data is stored here, on
    // the one thread that may touch awaiting_click_. The lambda holds `this` and a reference to
    // the host, so both must outlive the posted work.
    app.post([this, &app, spec = std::move(spec), data = std::move(request->data)]() mutable {
        auto shown = app.platform().show_notification(spec);
        if (shown && spec.report_clicks) awaiting_click_[*shown] = std::move(data);
    });
    return json(nullptr);
}

// Reads the whole list before changing the table, so one invalid type fails the call and registers
// none. When an id comes twice, in one call or in several, the later type replaces the earlier.
Result<json> Notification::register_action_types(Invocation& call) {
    const auto& types = arg(call, "types");
    if (!types.is_array()) return arguments::wrong("types", "a list of action types");
    std::vector<ActionType> read;
    for (const auto& type : types) {
        auto one = read_action_type(type);
        if (!one) return one.error();
        read.push_back(std::move(*one));
    }
    std::lock_guard lock(types_mutex_);
    for (auto& type : read) action_types_.insert_or_assign(type.id, std::move(type));
    return json(nullptr);
}

Result<json> Notification::register_listener(Invocation& call) {
    auto event = arguments::text(call.args, "event");
    if (!event) return event.error();
    auto channel = bridge::Channel::from_arg(call.app, call.window_label, arg(call, "handler"), "handler");
    if (!channel) return channel.error();
    auto document = bridge::registering_document(call.args);
    if (!document) return document.error();
    std::lock_guard lock(listeners_mutex_);
    // touch records the registering document and returns those of this window whose listeners are
    // to go. One lock covers this, the removal and the new entry, so the list and the record of
    // documents stay in step.
    auto gone = listening_documents_.touch(call.window_label, *document);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.channel.window_label() == call.window_label && std::ranges::find(gone, l.document) != gone.end();
    });
    listeners_.push_back({std::move(*event), std::move(*channel), std::move(*document)});
    return json(nullptr);
}

Result<json> Notification::remove_listener(Invocation& call) {
    auto event = arguments::text(call.args, "event");
    if (!event) return event.error();
    auto channel_id = bridge::callback_id(arg(call, "channelId"), "channelId");
    if (!channel_id) return channel_id.error();
    // Removing a listener that is not there is no error; the answer is null either way.
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.event == *event && l.channel.id() == *channel_id; });
    return json(nullptr);
}

// An id without an entry was sent with no click listener or is already closed, and is ignored. The
// entry stays after a click, so further clicks are reported too. Listeners are looked up afresh,
// so one that joined after the notification was sent also gets the report. A click without an
// action id is reported as "tap".
void Notification::on_notification_action(Host&, std::uint64_t id, const std::optional<std::string>& action_id) {
    auto shown = awaiting_click_.find(id);
    if (shown == awaiting_click_.end()) return;
    json report = {{"actionId", action_id.value_or("tap")}, {"inputValue", nullptr}, {"notification", shown->second}};
    for (const auto& channel : click_listeners()) channel.send(report);
}

void Notification::on_notification_closed(Host&, std::uint64_t id) { awaiting_click_.erase(id); }

void Notification::on_window_event(Host&, const std::string& label, const WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::destroyed) return;
    std::lock_guard lock(listeners_mutex_);
    // Listeners and the record of documents go under one lock; action types and budgets stay.
    std::erase_if(listeners_, [&](const Listener& l) { return l.channel.window_label() == label; });
    listening_documents_.forget_window(label);
}

}  // namespace shell::facilities
