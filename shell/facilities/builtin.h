// The shell's built-in facilities, which App registers before the application's own:
//   app        what the application is: version, name, identifier, the shell's version,
//              how it was packaged
//   event      page listeners by event name, and events from pages and from App::emit
//   path       POSIX path operations and the user's standard folders
//   resources  resources held for pages by id (none are held by this shell)
//   webview    the web views and their geometry
//   window     queries and requests about the calling page's own window
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/facility.h"

namespace shell::bridge {
class Bridge;
}

namespace shell::facilities {

// The version of this window shell, which "plugin:app|shell_version" reports.
inline constexpr std::string_view shell_version = "0.1.0";

// The installer marker read back: "nsis", "msi", "deb", "rpm" or "appimage" when a packaging step
// patched it, nothing for an unpackaged build.
std::optional<std::string> bundle_type();

// In the order App registers them. `bridge` outlives them.
std::vector<std::unique_ptr<Facility>> builtin_facilities(bridge::Bridge& bridge);

// Events to page listeners: "listen", "unlisten", "emit" and "emit_to" over the bridge's
// listener table.
class Event final : public Facility {
public:
    explicit Event(bridge::Bridge& bridge) : bridge_(bridge) {}
    std::string_view name() const override { return "event"; }
    std::optional<Result<Json>> handle(Invocation& call) override;
    void on_window_event(Host& app, const std::string& label, const WindowEvent& event) override;

private:
    bridge::Bridge& bridge_;
};

// Event names: letters, digits and "-/:_", as "deep-link://new-url".
bool is_valid_event_name(std::string_view name);

}  // namespace shell::facilities
