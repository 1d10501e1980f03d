// The tray on Linux: a StatusNotifierItem on the session bus with its menu exported over dbusmenu.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class TrayHost {
public:
    // `sink` gives the event sink at the time of an event (it may change).
    explicit TrayHost(std::function<EventSink*()> sink);
    ~TrayHost();
    TrayHost(const TrayHost&) = delete;
    TrayHost& operator=(const TrayHost&) = delete;

    Status create(const TraySpec& spec);
    Status remove(const std::string& id);
    // Replaces the icon's settings; hosts hear of each change by the item's signals and the
    // menu's LayoutUpdated.
    Status update(const TraySpec& spec);
    // Asks the StatusNotifierWatcher now whether a host is registered; no watcher, no answer
    // within a second or no session bus: no host.
    bool host_registered();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace shell::platform::gtk
