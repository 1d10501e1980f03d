#include "shell/platform/gtk/notifications.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstring>

namespace shell::platform::gtk {
namespace {

// Queues `function` in `context`, always as a source: g_main_context_invoke would run it on the
// calling thread whenever it can acquire the context (before the notifier's loop runs, say).
void queue_in(GMainContext* context, GSourceFunc function, gpointer data) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(source, function, data, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
}

}  // namespace

struct Notifier::Shown {
    Notifier* notifier;
    std::uint64_t id;
};

Notifier::Notifier(std::function<void(std::function<void()>)> post, std::function<EventSink*()> sink)
    : post_(std::move(post)), sink_(std::move(sink)) {}

Notifier::~Notifier() {
    if (!context_) return;
    queue_in(
        context_,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

std::uint64_t Notifier::show(NotificationSpec spec) {
    if (!context_) start();
    std::uint64_t id = next_id_++;
    {
        std::lock_guard lock(queue_mutex_);
        queue_.emplace_back(id, std::move(spec));
    }
    // One wake per notification, each taking the oldest one: shown in the order asked.
    queue_in(context_, show_next, this);
    return id;
}

std::uint64_t Notifier::show(NotificationSpec spec, ClickHandler on_click) {
    std::uint64_t id = show(std::move(spec));
    if (on_click) own_.emplace(id, std::move(on_click));
    return id;
}

void Notifier::start() {
    // Without a service every show fails with a warning on standard error; the application
    // writes no log, and a notification nobody takes is lost quietly.
    g_log_set_handler("libnotify", GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this] { run_thread(); });
}

void Notifier::run_thread() {
    g_main_context_push_thread_default(context_);
    // libnotify's proxy is made on this thread, so the service's signals arrive in this context.
    // Another service may read markup differently: ask again whenever the owner changes.
    guint watch = g_bus_watch_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer self) { static_cast<Notifier*>(self)->body_markup_.reset(); },
        [](GDBusConnection*, const gchar*, gpointer self) { static_cast<Notifier*>(self)->body_markup_.reset(); }, this,
        nullptr);
    g_main_loop_run(loop_);
    g_bus_unwatch_name(watch);
    for (auto& [id, notification] : shown_) {
        g_signal_handlers_disconnect_matched(notification, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_closed), nullptr);
        notify_notification_clear_actions(notification);
        g_object_unref(notification);
    }
    shown_.clear();
    g_main_context_pop_thread_default(context_);
}

int Notifier::show_next(void* data) {
    auto* self = static_cast<Notifier*>(data);
    std::pair<std::uint64_t, NotificationSpec> next;
    {
        std::lock_guard lock(self->queue_mutex_);
        if (self->queue_.empty()) return G_SOURCE_REMOVE;
        next = std::move(self->queue_.front());
        self->queue_.pop_front();
    }
    self->display(next.first, next.second);
    return G_SOURCE_REMOVE;
}

// A service that takes markup in the body would read the page's "<b>" as bold and drop text
// after a stray "<"; escaped, the text shows as written. Asked once per service.
bool Notifier::service_reads_markup() {
    if (body_markup_) return *body_markup_;
    GList* caps = notify_get_server_caps();
    if (!caps) return false;  // no service now: ask again next time
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        if (std::strcmp(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    body_markup_ = markup;
    return markup;
}

// The freedesktop sound theme's name nearest to the sound; null for the service's own sound. The
// theme has one sound per kind: every alarm is its alarm, every call its call.
static const char* sound_theme_name(NotificationSpec::Sound sound) {
    using Sound = NotificationSpec::Sound;
    switch (sound) {
        case Sound::silent:
        case Sound::system_default: return nullptr;
        case Sound::instant_message:
        case Sound::sms: return "message-new-instant";
        case Sound::mail: return "message-new-email";
        case Sound::reminder: return "message";
        case Sound::alarm: return "alarm-clock-elapsed";
        case Sound::call: return "phone-incoming-call";
    }
    return nullptr;
}

void Notifier::display(std::uint64_t id, const NotificationSpec& spec) {
    if (!notify_is_initted() && !notify_init(spec.app_identifier.c_str())) return;
    std::string body = spec.body;
    if (service_reads_markup()) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    NotifyNotification* notification =
        notify_notification_new(spec.title.c_str(), body.c_str(), spec.app_identifier.c_str());
    notify_notification_set_app_name(notification, spec.app_name.c_str());
    notify_notification_set_hint_string(notification, "desktop-entry", spec.app_identifier.c_str());
    if (spec.sound == NotificationSpec::Sound::silent)
        notify_notification_set_hint(notification, "suppress-sound", g_variant_new_boolean(TRUE));
    else if (const char* name = sound_theme_name(spec.sound))
        notify_notification_set_hint_string(notification, "sound-name", name);

    if (spec.report_clicks) {
        auto shown = [this, id] { return new Shown{this, id}; };
        auto forget = [](gpointer data) { delete static_cast<Shown*>(data); };
        // Services do not show the default action's label, but libnotify requires one.
        notify_notification_add_action(notification, "default", "Open", NOTIFY_ACTION_CALLBACK(on_action), shown(),
                                       forget);
        // The protocol reserves "default" for a click on the notification itself, and libnotify
        // takes neither an empty key nor an empty label: such a button gets its id as label.
        for (const auto& action : spec.actions) {
            if (action.id.empty() || action.id == "default") continue;
            const std::string& label = action.title.empty() ? action.id : action.title;
            notify_notification_add_action(notification, action.id.c_str(), label.c_str(),
                                           NOTIFY_ACTION_CALLBACK(on_action), shown(), forget);
        }
        g_signal_connect_data(notification, "closed", G_CALLBACK(on_closed), shown(),
                              [](gpointer data, GClosure*) { delete static_cast<Shown*>(data); }, GConnectFlags(0));
    }

    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    if (error) g_error_free(error);  // no service, or it refused: the notification is lost
    if (shown && spec.report_clicks) {
        shown_[id] = notification;
        return;
    }
    if (spec.report_clicks) {
        g_signal_handlers_disconnect_matched(notification, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                             reinterpret_cast<gpointer>(on_closed), nullptr);
        notify_notification_clear_actions(notification);
    }
    g_object_unref(notification);
}

void Notifier::on_action(NotifyNotification*, char* action, void* data) {
    auto* shown = static_cast<Shown*>(data);
    std::optional<std::string> action_id;
    if (!action || std::strcmp(action, "default") != 0) action_id = action ? action : "";
    Notifier* notifier = shown->notifier;
    notifier->post_([notifier, id = shown->id, action_id] {
        if (auto own = notifier->own_.find(id); own != notifier->own_.end()) {
            ClickHandler handler = own->second;  // it may show another notification meanwhile
            handler(action_id);
        } else if (EventSink* to = notifier->sink_()) {
            to->on_notification_action(id, action_id);
        }
    });
}

void Notifier::on_closed(NotifyNotification*, void* data) {
    auto* shown = static_cast<Shown*>(data);
    Notifier* notifier = shown->notifier;
    std::uint64_t id = shown->id;
    auto it = notifier->shown_.find(id);
    if (it == notifier->shown_.end()) return;
    NotifyNotification* notification = it->second;
    notifier->shown_.erase(it);
    notifier->post_([notifier, id] {
        if (notifier->own_.erase(id)) return;
        if (EventSink* to = notifier->sink_()) to->on_notification_closed(id);
    });
    g_object_unref(notification);  // the signal emission holds its own reference
}

}  // namespace shell::platform::gtk
