/*
 * Routes tray input: the quit entry exits with code 0, the open entry and a left click show the
 * main window, and other input is ignored.
 */
#include "src/velko.h"

namespace velko {

void on_tray_menu_event(shell::Host& app, const std::string& item_id) {
    if (item_id == "quit")
        app.exit(0);
    else if (item_id == "open")
        show_main_window(app);
}

void on_tray_event(const shell::TrayIcon& tray, const shell::platform::TrayEvent& event) {
    if (event.kind == shell::platform::TrayEventKind::click && event.button == shell::platform::MouseButton::left)
        show_main_window(tray.app);
}

}  // namespace velko
