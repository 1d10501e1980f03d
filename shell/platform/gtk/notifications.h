// Desktop notifications through libnotify (org.freedesktop.Notifications), on a thread of their
// own.
//
// libnotify shows a notification with a synchronous D-Bus call (two, the first time, and one
// failed attempt per notification while no service runs). On the main thread, a page sending
// notifications in a loop would freeze the window for a round trip each. So libnotify is only
// used on the notifier thread, which runs a GMainContext of its own where the service's signals
// arrive too. show() queues and returns; clicks and closings are reported to the sink on the main
// thread, through `post`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/platform/platform.h"

typedef struct _NotifyNotification NotifyNotification;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace shell::platform::gtk {

class Notifier {
public:
    // `post` queues a task for the main thread; `sink` is read there.
    Notifier(std::function<void(std::function<void()>)> post, std::function<EventSink*()> sink);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Main thread. Queues the notification and returns its id at once: summary = title, body
    // (escaped where the service reads markup), icon and desktop-entry = the app identifier,
    // the sound hints, and with report_clicks one action per button plus "default" for a click on
    // the notification itself.
    std::uint64_t show(NotificationSpec spec);
    // The same for the backend's own notifications (a finished download): clicks go to `on_click`
    // on the main thread (nullopt: the notification itself, else the button's id), not to the
    // sink, so that they never reach application code. Needs spec.report_clicks.
    using ClickHandler = std::function<void(const std::optional<std::string>& action_id)>;
    std::uint64_t show(NotificationSpec spec, ClickHandler on_click);

private:
    struct Shown;
    void start();
    void run_thread();
    static int show_next(void* self);  // notifier thread, one queued notification
    void display(std::uint64_t id, const NotificationSpec& spec);
    bool service_reads_markup();
    static void on_action(NotifyNotification*, char* action, void* shown);
    static void on_closed(NotifyNotification*, void* shown);

    std::function<void(std::function<void()>)> post_;
    std::function<EventSink*()> sink_;
    std::uint64_t next_id_ = 1;                 // main thread
    std::map<std::uint64_t, ClickHandler> own_;  // main thread: the backend's own, until closed

    GMainContext* context_ = nullptr;  // created with the thread, on the first show
    GMainLoop* loop_ = nullptr;
    std::thread thread_;

    std::mutex queue_mutex_;
    std::deque<std::pair<std::uint64_t, NotificationSpec>> queue_;

    // Notifier thread only.
    std::map<std::uint64_t, NotifyNotification*> shown_;  // with actions, kept until closed
    std::optional<bool> body_markup_;                      // the service's capability, until it changes
};

}  // namespace shell::platform::gtk
