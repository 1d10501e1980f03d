// Desktop notifications through libnotify (org.freedesktop.Notifications).
//
// Main thread only. Action clicks are reported to the sink with the notification's own id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "shell/platform/platform.h"

typedef struct _NotifyNotification NotifyNotification;

namespace shell::platform::gtk {

class Notifier {
public:
    explicit Notifier(std::function<EventSink*()> sink) : sink_(std::move(sink)) {}
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // summary = title, body, one button per action, and the click on the notification itself as
    // the action "default"; hints: desktop-entry = the app identifier, and the sound name, or
    // suppress-sound when silent.
    Result<std::uint64_t> show(const NotificationSpec& spec);

private:
    struct Shown;
    static void on_action(NotifyNotification*, char* action, void* shown);
    static void on_closed(NotifyNotification*, void* shown);

    std::function<EventSink*()> sink_;
    std::map<std::uint64_t, NotifyNotification*> shown_;  // kept until closed, or actions are lost
    std::uint64_t next_id_ = 1;
};

}  // namespace shell::platform::gtk
