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
#include <map>
#include <memory>
#include <mutex>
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

// In the order App registers them.
std::vector<std::unique_ptr<Facility>> builtin_facilities();

// Events to page listeners. Each listener is a page callback in one window; the page gets
// {"event": <name>, "id": <listener id>, "payload": <payload>} for every event of that name.
class Event final : public Facility {
public:
    std::string_view name() const override { return "event"; }
    std::optional<Result<nlohmann::json>> handle(Invocation& call) override;
    void on_window_event(App& app, const std::string& label, const WindowEvent& event) override;

    // Any thread: `event` to its listeners (only those of `window_label`, when given).
    void emit(bridge::Bridge& bridge, const std::string& event, const nlohmann::json& payload,
              const std::optional<std::string>& window_label);
    std::size_t listener_count() const;

private:
    struct Listener {
        std::string window_label;
        std::uint32_t callback;
        std::uint32_t id;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
    std::uint32_t next_id_ = 1;
};

// Event names: letters, digits and "-/:_", as "deep-link://new-url".
bool is_valid_event_name(std::string_view name);

}  // namespace shell::facilities
