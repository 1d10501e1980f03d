// A facility: a pluggable unit of the shell, registered by name. The name keys its entry in the
// manifest's facility configuration and forms the middle of its page commands
// ("plugin:<name>|<command>").
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/base/json.h"

#include "shell/base/result.h"
#include "shell/core/window.h"
#include "shell/platform/platform.h"

namespace shell {

class Host;

// Where an allowed page call comes from.
struct CallOrigin {
    enum class Kind { local, remote };
    Kind kind = Kind::remote;
    std::string url;  // the calling document's URL
};

// One page command, after the grant allowed it. Runs on a worker thread.
struct Invocation {
    Host& app;
    std::string facility;  // "window"
    std::string command;   // "is_visible"
    const Json& args;
    std::string window_label;
    std::string webview_label;
    CallOrigin origin;
    const Json* scope = nullptr;  // the facility-wide scope, when the grant has one
};

class Facility {
public:
    virtual ~Facility() = default;
    virtual std::string_view name() const = 0;

    // During App::build, on the main thread, in registration order. `config` is the facility's
    // manifest entry, or null.
    virtual Status initialize(Host&, const Json& /*config*/) { return {}; }
    // Main thread, right after a window is created, before the application sees it.
    virtual void on_window_created(Host&, platform::NativeWindow&) {}
    // Main thread, before the application's own window-event handlers.
    virtual void on_window_event(Host&, const std::string& /*label*/, const WindowEvent&) {}
    // Main thread: the platform reports a click on a notification it showed with `id`
    // (nullopt: on the notification itself, else the button's id), or its closing. Every
    // facility hears every report; each ignores ids it did not show.
    virtual void on_notification_action(Host&, std::uint64_t /*id*/, const std::optional<std::string>& /*action_id*/) {}
    virtual void on_notification_closed(Host&, std::uint64_t /*id*/) {}
    // Main thread: a click on a menu entry by its token (platform::MenuItemSpec::token). Every
    // facility hears every click; each ignores tokens it did not give out.
    virtual void on_menu_item_clicked(Host&, std::uint64_t /*token*/) {}
    // Main thread: an event of a tray icon that the application did not create itself
    // (App::create_tray's icons go to their own handlers only).
    virtual void on_tray_event(Host&, const std::string& /*tray_id*/, const platform::TrayEvent&) {}
    // Main thread, once, when the application exits through App::exit.
    virtual void on_exit(Host&) {}
    // The facility's page script, injected after the core script; empty for none.
    virtual std::string_view page_script() const { return {}; }
    // A page command on a worker thread; nullopt when the facility has no such command.
    virtual std::optional<Result<Json>> handle(Invocation&) { return std::nullopt; }
};

}  // namespace shell
