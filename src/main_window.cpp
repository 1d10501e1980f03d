#include <cstdio>

#include "shell/base/fatal.h"
#include "shell/os/startup_trace.h"
#include "src/velko.h"

namespace velko {

shell::Status setup(shell::Host& app, const AppManifest& manifest) {
    NavigationPolicy policy(app, manifest);

    auto first_address = shell::url::parse(manifest.back_office_url);
    if (!first_address) shell::fatal("app url: " + first_address.error().message);

    shell::WindowBuilder window;
    window.options.label = "main";
    window.options.url = first_address->href();
    window.options.title = "Velko";
    window.options.inner_size = {1280, 820};
    window.options.min_inner_size = shell::platform::LogicalSize{1024, 700};
    window.options.center = true;
    window.on_navigation = policy;
    // Downloads outside a navigation are offered for the hosts the window may show, asked of the
    // host rule alone: a question about a link must not hand the link to the browser.
    window.on_download = [policy](const shell::url::Url& address) { return policy.is_allowed_host(address.hostname()); };
    window.on_load_failed = [policy, manifest = std::make_shared<const AppManifest>(manifest)](
                                const shell::Window& w, const shell::platform::LoadFailure& failure) {
        on_main_load_failed(w, failure, policy, *manifest);
    };
    if (auto created = app.create_window(std::move(window)); !created) return created.error();

    show_main_window(app);
    shell::startup_trace::step("main window shown");
    return create_tray(app);
}

shell::Status create_tray(shell::Host& app) {
    auto open = shell::MenuItem::create("open", "Open Velko", true, std::nullopt);
    if (!open) return open.error();
    auto quit = shell::MenuItem::create("quit", "Quit Velko", true, std::nullopt);
    if (!quit) return quit.error();
    auto menu = shell::Menu::create({*open, *quit});
    if (!menu) return menu.error();
    const auto& icon = app.default_window_icon();
    if (!icon) shell::fatal("window icon");

    shell::TrayIconOptions tray;
    tray.id = "main";
    tray.icon = *icon;
    tray.tooltip = "Velko";
    tray.menu = *menu;
    tray.menu_on_left_click = false;
    tray.on_menu_event = on_tray_menu_event;
    tray.on_tray_event = on_tray_event;
    return app.create_tray(std::move(tray));
}

void show_main_window(shell::Host& app) {
    auto window = app.find_window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
    retry_main_window(app);
}

void retry_main_window(shell::Host& app) {
    auto window = app.find_window("main");
    if (!window) return;
    auto stands_in_for = window->substituted_url();
    if (!stands_in_for || !*stands_in_for) return;
    // One load at a time: a retry under way (or any other load) is left to finish.
    auto loading = window->is_loading();
    if (!loading || *loading) return;
    (void)window->load_url(**stands_in_for);
}

std::optional<std::string> fallback_address(const shell::platform::LoadFailure& failure,
                                            const NavigationPolicy& policy, const AppManifest& manifest) {
    if (failure.kind != shell::platform::LoadFailureKind::network) return std::nullopt;
    // Asked of the host rule alone: the policy's refusal would hand the address to the browser.
    auto failed = shell::url::parse(failure.url);
    if (failed && policy.is_allowed_host(failed->hostname())) return failed->href();
    return manifest.back_office_url;
}

void on_main_load_failed(const shell::Window& window, const shell::platform::LoadFailure& failure,
                         const NavigationPolicy& policy, const AppManifest& manifest) {
    if (failure.certificate) {
        // Never bypassed and never asked about: one line for whoever reads the output.
        auto failed = shell::url::parse(failure.url);
        std::string host = failed ? failed->hostname() : failure.url;
        std::string line = "certificate of " + host + " refused: " + failure.reason;
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
    auto address = fallback_address(failure, policy, manifest);
    if (!address) return;
    // An address other than the entry that fails again when retried is given up: the page then
    // stands in for the entry, which is loaded at once. Whatever sent the window to that address
    // (a frame, a stale link), every later opening would otherwise retry it for ever.
    auto shown_for = window.substituted_url();
    bool retry_failed = shown_for && *shown_for && **shown_for == *address;
    if (retry_failed && *address != manifest.back_office_url) {
        (void)window.show_local_page(manifest.fallback_page_path, manifest.back_office_url);
        window.app().post([&app = window.app()] { retry_main_window(app); });
        return;
    }
    (void)window.show_local_page(manifest.fallback_page_path, *address);
}

}  // namespace velko
