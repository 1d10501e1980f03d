// Tray icons and their menus.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/result.h"
#include "shell/platform/platform.h"

namespace shell {

class Host;

struct MenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;

    // Fails on an empty id or an accelerator that is not of the form "Ctrl+Shift+Q".
    static Result<MenuItem> create(std::string id, std::string text, bool enabled,
                                   std::optional<std::string> accelerator);
};

struct Menu {
    std::vector<MenuItem> items;
    // Fails when two items share an id.
    static Result<Menu> create(std::vector<MenuItem> items);
};

// The tray icon as its event handler sees it.
struct TrayIcon {
    Host& app;
    std::string id;
};

struct TrayIconOptions {
    std::string id;
    platform::Image icon;
    std::string tooltip;
    Menu menu;
    bool menu_on_left_click = true;
    std::function<void(Host&, const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIcon&, const platform::TrayEvent&)> on_tray_event;
};

}  // namespace shell
