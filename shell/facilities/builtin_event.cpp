/*
 * Lets pages subscribe to named events and send them, through the listener table and `emit` of the
 * shared bridge. A command's arguments go through the small parsers first, and the first failure
 * becomes the answer before anything is registered or sent. What `listen` answers comes from the
 * table's `add`; `unlisten` takes a listener's number back as `eventId`, with the event's name.
 * When a window is destroyed, its listeners are dropped.
 */
#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/facilities/builtin.h"

namespace shell::facilities {

// Compares against plain ASCII ranges, so the locale plays no part: "app:ready/1" passes, while "a
// b", "a.b" and letters with accents fail.
bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
                  c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

namespace {

Result<std::string> event_name(const Json& args) {
    auto event = args.find("event");
    if (event == args.end() || !event->is_string()) return make_error("argument `event` must be a string");
    const auto& name = event->get_ref<const std::string&>();
    if (!is_valid_event_name(name))
        return make_error("invalid event name \"" + name + "\": use letters, digits and -/:_ only");
    return name;
}

// The label an emit_to addresses: a label, or {"label": ...} as the page's window objects send it.
Result<std::string> target_label(const Json& args) {
    // A missing target, or an object without a string `label`, falls through to the error below,
    // so an emit_to is not turned into an emit to everyone.
    auto target = args.find("target");
    if (target != args.end()) {
        if (target->is_string()) return target->get<std::string>();
        if (target->is_object()) {
            auto label = target->find("label");
            if (label != target->end() && label->is_string()) return label->get<std::string>();
        }
    }
    return make_error("argument `target` must be a window label");
}

// A missing payload becomes null and the event is still sent.
Json payload_of(const Json& args) {
    auto payload = args.find("payload");
    return payload == args.end() ? Json() : *payload;
}

}  // namespace

// A command outside these four gives nullopt, which is different from an error in a known one.
std::optional<Result<Json>> Event::handle(Invocation& call) {
    auto& listeners = bridge_.listeners();
    if (call.command == "listen") {
        auto event = event_name(call.args);
        if (!event) return event.error();
        auto handler = call.args.find("handler");
        if (handler == call.args.end()) return Result<Json>(make_error("argument `handler` is missing"));
        auto callback = bridge::callback_id(*handler, "handler");
        if (!callback) return callback.error();
        auto document = bridge::registering_document(call.args);
        if (!document) return document.error();
        return Result<Json>(listeners.add(*event, call.window_label, *callback, *document));
    }
    if (call.command == "unlisten") {
        auto event = event_name(call.args);
        if (!event) return event.error();
        auto id = call.args.find("eventId");
        if (id == call.args.end()) return Result<Json>(make_error("argument `eventId` is missing"));
        // The same number parser as for `handler`; its second argument names the field.
        auto number = bridge::callback_id(*id, "eventId");
        if (!number) return number.error();
        // Only the calling window's own listeners: a page cannot silence another window's.
        if (listeners.remove(*event, *number, call.window_label)) return Result<Json>(nullptr);
        return Result<Json>(
            make_error("no listener " + std::to_string(*number) + " of \"" + *event + "\" in this window"));
    }
    if (call.command == "emit") {
        auto event = event_name(call.args);
        if (!event) return event.error();
        bridge_.emit(*event, payload_of(call.args));
        return Result<Json>(nullptr);
    }
    if (call.command == "emit_to") {
        auto event = event_name(call.args);
        if (!event) return event.error();
        auto target = target_label(call.args);
        if (!target) return target.error();
        bridge_.emit(*event, payload_of(call.args), *target);
        return Result<Json>(nullptr);
    }
    return std::nullopt;
}

// Without this, the table would keep listeners for a page that is gone.
void Event::on_window_event(Host&, const std::string& label, const WindowEvent& event) {
    if (event.kind == WindowEvent::Kind::destroyed) bridge_.listeners().remove_window(label);
}

}  // namespace shell::facilities
