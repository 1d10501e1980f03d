#include "shell/facilities/notification.h"

#include <algorithm>
#include <climits>

#include "shell/bridge/scripts.h"
#include "shell/core/host.h"

namespace shell::facilities {
namespace {

using json = shell::Json;

enum class Kind { int32, text, boolean, object, list, text_list };

struct Member {
    const char* name;
    Kind kind;
};

const char* describe(Kind kind) {
    switch (kind) {
        case Kind::int32: return "a signed 32-bit integer";
        case Kind::text: return "a string";
        case Kind::boolean: return "a boolean";
        case Kind::object: return "an object";
        case Kind::list: return "a list";
        case Kind::text_list: return "a list of strings";
    }
    return "";
}

bool has_kind(const json& value, Kind kind) {
    switch (kind) {
        case Kind::int32:
            if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= std::uint64_t(INT32_MAX);
            if (value.is_number_integer())
                return value.get<std::int64_t>() >= INT32_MIN && value.get<std::int64_t>() <= INT32_MAX;
            return false;
        case Kind::text: return value.is_string();
        case Kind::boolean: return value.is_boolean();
        case Kind::object: return value.is_object();
        case Kind::list: return value.is_array();
        case Kind::text_list:
            return value.is_array() && std::all_of(value.begin(), value.end(), [](const json& v) { return v.is_string(); });
    }
    return false;
}

// Checks the members of `object` that `members` names (null counts as absent) and, when `kept`
// is given, copies them there. `what` names the object in the error.
Status check_members(const json& object, std::initializer_list<Member> members, const std::string& what,
                     json* kept = nullptr) {
    for (const auto& member : members) {
        auto found = object.find(member.name);
        if (found == object.end() || found->is_null()) continue;
        if (!has_kind(*found, member.kind))
            return make_error(what + ": `" + member.name + "` must be " + describe(member.kind));
        if (kept) (*kept)[member.name] = *found;
    }
    return {};
}

Status require(const json& object, std::initializer_list<const char*> names, const std::string& what) {
    for (const char* name : names)
        if (!object.contains(name) || object[name].is_null()) return make_error(what + ": missing `" + name + "`");
    return {};
}

std::optional<std::string> text_member(const json& data, const char* name) {
    auto found = data.find(name);
    if (found == data.end()) return std::nullopt;
    return found->get<std::string>();
}

Result<Notification::ActionType> read_action_type(const json& type) {
    const std::string what = "invalid action type";
    if (!type.is_object()) return make_error(what + ": expected an object");
    if (auto ok = require(type, {"id", "actions"}, what); !ok) return ok.error();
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
        if (auto ok = require(action, {"id", "title"}, action_what); !ok) return ok.error();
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

const json& arg(const Invocation& call, const char* name) {
    static const json null_value;
    if (!call.args.is_object()) return null_value;
    auto found = call.args.find(name);
    return found == call.args.end() ? null_value : *found;
}

}  // namespace

Result<NotificationRequest> read_notification_request(const json& options) {
    if (options.is_null()) return make_error("missing argument `options`");
    if (!options.is_object()) return make_error("argument `options` must be an object");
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
    spec.sound = Sound::silent;
    spec.sound_number = 1;
    if (!sound) return;
    // "Alarm", "Alarm2" ... "Alarm10" (no "Alarm1"), and the same for "Call": the number, or 0.
    auto numbered = [&](std::string_view stem) {
        std::string_view name = *sound;
        if (!name.starts_with(stem)) return 0;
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

std::optional<Result<json>> Notification::handle(Invocation& call) {
    const auto& command = call.command;
    if (command == "notify") return notify(call);
    if (command == "request_permission") return Result<json>(json("granted"));
    if (command == "is_permission_granted") return Result<json>(json(true));
    if (command == "register_action_types") return register_action_types(call);
    if (command == "register_listener") return register_listener(call);
    if (command == "remove_listener") return remove_listener(call);
    if (command == "remove_active") {
        // Nothing is withdrawn: the service's own notifications stay until the user or the
        // service closes them.
        const auto& list = arg(call, "notifications");
        if (!list.is_null() && !list.is_array()) return Result<json>(make_error("argument `notifications` must be a list"));
        return Result<json>(json(nullptr));
    }
    return std::nullopt;
}

std::vector<bridge::Channel> Notification::click_listeners() {
    std::vector<bridge::Channel> channels;
    std::lock_guard lock(listeners_mutex_);
    for (const auto& listener : listeners_)
        if (listener.event == "actionPerformed") channels.push_back(listener.channel);
    return channels;
}

bool Notification::within_budget(const std::string& window_label) {
    std::lock_guard lock(budgets_mutex_);
    auto budget = budgets_.try_emplace(window_label, double(notification_burst), double(notifications_per_second));
    return budget.first->second.take(TokenBucket::Clock::now());
}

Result<json> Notification::notify(Invocation& call) {
    auto request = read_notification_request(arg(call, "options"));
    if (!request) return request.error();
    if (!within_budget(call.window_label))
        return make_error("too many notifications: a window's pages may show " + std::to_string(notification_burst) +
                          " at once, then one a second");

    platform::NotificationSpec spec;
    spec.app_name = product_name_;
    spec.app_identifier = app_identifier_;
    spec.title = request->title.value_or(product_name_);
    spec.body = request->body.value_or("");
    apply_notification_sound(request->sound, spec);
    spec.report_clicks = !click_listeners().empty();
    if (spec.report_clicks && request->action_type_id) {
        std::lock_guard lock(types_mutex_);
        auto type = action_types_.find(*request->action_type_id);
        if (type != action_types_.end()) spec.actions = type->second.actions;
    }

    // Shown from the main thread; the page's call does not wait for it, and a notification the
    // service refuses is not reported.
    Host& app = call.app;
    app.post([this, &app, spec = std::move(spec), data = std::move(request->data)]() mutable {
        auto shown = app.platform().show_notification(spec);
        if (shown && spec.report_clicks) awaiting_click_[*shown] = std::move(data);
    });
    return json(nullptr);
}

Result<json> Notification::register_action_types(Invocation& call) {
    const auto& types = arg(call, "types");
    if (!types.is_array()) return make_error("argument `types` must be a list of action types");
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
    const auto& event = arg(call, "event");
    if (!event.is_string()) return make_error("argument `event` must be a string");
    auto channel = bridge::Channel::from_arg(call.app, call.window_label, arg(call, "handler"), "handler");
    if (!channel) return channel.error();
    auto document = bridge::registering_document(call.args);
    if (!document) return document.error();
    std::lock_guard lock(listeners_mutex_);
    auto gone = listening_documents_.touch(call.window_label, *document);
    std::erase_if(listeners_, [&](const Listener& l) {
        return l.channel.window_label() == call.window_label && std::ranges::find(gone, l.document) != gone.end();
    });
    listeners_.push_back({event.get<std::string>(), std::move(*channel), std::move(*document)});
    return json(nullptr);
}

Result<json> Notification::remove_listener(Invocation& call) {
    const auto& event = arg(call, "event");
    if (!event.is_string()) return make_error("argument `event` must be a string");
    auto channel_id = bridge::callback_id(arg(call, "channelId"), "channelId");
    if (!channel_id) return channel_id.error();
    const auto& name = event.get_ref<const std::string&>();
    std::lock_guard lock(listeners_mutex_);
    std::erase_if(listeners_, [&](const Listener& l) { return l.event == name && l.channel.id() == *channel_id; });
    return json(nullptr);
}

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
    std::erase_if(listeners_, [&](const Listener& l) { return l.channel.window_label() == label; });
    listening_documents_.forget_window(label);
}

}  // namespace shell::facilities
