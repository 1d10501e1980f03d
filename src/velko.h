// The Velko application: a handful of callbacks around the window shell.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/app/app.h"
#include "src/manifest/manifest.h"

namespace velko {

using ManifestBuilder = std::function<shell::Result<AppManifest>()>;

// Registers the application's facilities (single-instance, deep-link, notification, opener,
// window-state, in that order) and its handlers on `app`. The set-up hook reads the manifest from
// `manifest` when it runs, after build().
void compose(shell::App& app, std::shared_ptr<const std::optional<AppManifest>> manifest);

// The whole application: composes the shell and runs it. Never returns.
[[noreturn]] void run(std::unique_ptr<shell::platform::Platform> platform, ManifestBuilder build = build_manifest);

// The set-up hook: the main window, then the tray.
shell::Status setup(shell::Host& app, const AppManifest& manifest);

// The set-up hook's tray steps: the menu "Open Velko" / "Quit Velko" and the icon `main`.
shell::Status create_tray(shell::Host& app);

// Finds the window `main` and shows, unminimises and focuses it, ignoring each failure; then, while
// the fallback page is shown, tries its address again (retry_main_window).
void show_main_window(shell::Host& app);

// While the window `main` shows the fallback page and no load is under way, loads the address the
// page stands in for again. Also what a report that the network became available does.
void retry_main_window(shell::Host& app);

// Turns every close request into hiding; where no tray host shows the icon, into quitting.
void on_window_event(const shell::Window& window, const shell::WindowEvent& event);

// The navigation policy of the main window.
class NavigationPolicy {
public:
    NavigationPolicy(shell::Host& app, const AppManifest& manifest);
    // True: the navigation proceeds in the window.
    bool operator()(const shell::url::Url& url) const;
    bool is_allowed_host(std::string_view host) const;

private:
    shell::Host* app_;
    std::string allowed_host_;
    std::vector<std::string> allowed_host_suffixes_;
};

// The address that the fallback page stands in for after `failure`, and that a retry loads: the
// failed address when the policy allows it, else the back-office address. nullopt: the failure
// does not show the fallback page (a cancelled load, or not a network failure).
std::optional<std::string> fallback_address(const shell::platform::LoadFailure& failure,
                                            const NavigationPolicy& policy, const AppManifest& manifest);

// The main window's load-failed handler: shows the fallback page for a network failure, and
// writes a refused certificate to standard error.
void on_main_load_failed(const shell::Window& window, const shell::platform::LoadFailure& failure,
                         const NavigationPolicy& policy, const AppManifest& manifest);

// Tray handlers.
void on_tray_menu_event(shell::Host& app, const std::string& item_id);
void on_tray_event(const shell::TrayIcon& tray, const shell::platform::TrayEvent& event);

}  // namespace velko
