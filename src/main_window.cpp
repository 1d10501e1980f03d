#include "shell/core/fatal.h"
#include "src/velko.h"

namespace velko {

shell::Status setup(shell::App& app, const AppManifest& manifest) {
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
    if (auto created = app.create_window(std::move(window)); !created) return created.error();

    show_main_window(app);
    return create_tray(app);
}

shell::Status create_tray(shell::App& app) {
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

void show_main_window(shell::App& app) {
    auto window = app.find_window("main");
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

}  // namespace velko
