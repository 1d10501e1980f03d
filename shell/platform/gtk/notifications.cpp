#include "shell/platform/gtk/notifications.h"

#include <libnotify/notify.h>

namespace shell::platform::gtk {

struct Notifier::Shown {
    Notifier* notifier;
    std::uint64_t id;
};

Notifier::~Notifier() {
    for (auto& [id, notification] : shown_) {
        g_signal_handlers_disconnect_matched(notification, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_closed), nullptr);
        notify_notification_clear_actions(notification);
        g_object_unref(notification);
    }
}

Result<std::uint64_t> Notifier::show(const NotificationSpec& spec) {
    if (!notify_is_initted() && !notify_init(spec.app_identifier.c_str()))
        return make_error("the notification service cannot be reached");
    NotifyNotification* notification = notify_notification_new(spec.title.c_str(), spec.body.c_str(), nullptr);
    notify_notification_set_hint_string(notification, "desktop-entry", spec.app_identifier.c_str());
    if (spec.sound)
        notify_notification_set_hint_string(notification, "sound-name", spec.sound->c_str());
    else
        notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));

    std::uint64_t id = next_id_++;
    auto shown = [this, id] { return new Shown{this, id}; };
    auto forget = [](gpointer data) { delete static_cast<Shown*>(data); };
    notify_notification_add_action(notification, "default", "", NOTIFY_ACTION_CALLBACK(on_action), shown(), forget);
    for (const auto& action : spec.actions)
        if (action.id != "default")
            notify_notification_add_action(notification, action.id.c_str(), action.title.c_str(),
                                           NOTIFY_ACTION_CALLBACK(on_action), shown(), forget);
    g_signal_connect_data(notification, "closed", G_CALLBACK(on_closed), shown(),
                          [](gpointer data, GClosure*) { delete static_cast<Shown*>(data); }, GConnectFlags(0));

    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        std::string message = error ? error->message : "the notification was not shown";
        if (error) g_error_free(error);
        g_object_unref(notification);
        return make_error(message);
    }
    shown_[id] = notification;
    return id;
}

void Notifier::on_action(NotifyNotification*, char* action, void* data) {
    auto* shown = static_cast<Shown*>(data);
    if (EventSink* sink = shown->notifier->sink_()) sink->on_notification_action(shown->id, action ? action : "");
}

void Notifier::on_closed(NotifyNotification*, void* data) {
    auto* shown = static_cast<Shown*>(data);
    auto& table = shown->notifier->shown_;
    auto it = table.find(shown->id);
    if (it == table.end()) return;
    NotifyNotification* notification = it->second;
    table.erase(it);
    g_object_unref(notification);  // the signal emission holds its own reference
}

}  // namespace shell::platform::gtk
