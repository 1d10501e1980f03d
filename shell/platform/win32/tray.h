// Tray icons (Shell_NotifyIconW) with their menus, and the notifications shown as their balloons
// where Windows has no toasts (toast.h).
//
// Every icon belongs to the platform's message window, which passes on the icons' callback
// message (handle()) and the taskbar's re-creation (restore()). Main thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/platform/platform.h"
#include "shell/platform/win32/menu.h"

namespace shell::platform::win32 {

class Trays {
public:
    static constexpr UINT callback_message = WM_APP + 1;
    // The number of the icon a balloon brings when no tray icon is there to carry it.
    static constexpr UINT balloon_icon_number = 0xB000;

    Trays(HWND owner, Menus& menus, std::function<EventSink*()> sink);
    ~Trays();
    Trays(const Trays&) = delete;
    Trays& operator=(const Trays&) = delete;

    Status create(const TraySpec& spec);
    Status remove(const std::string& id);
    Status update(const TraySpec& spec);
    // Whether a taskbar runs that shows notification icons.
    static bool host_present();
    // The icons' callback message; true when it was one of theirs.
    bool handle(WPARAM wparam, LPARAM lparam);
    // Takes every icon, and every balloon's own icon, out of the notification area. The taskbar
    // keeps an icon whose process ended until the pointer passes over it, so the process does
    // this before it ends.
    void remove_all();
    // The taskbar was (re)created: every icon is added again.
    void restore();
    // The icon's number for Shell_NotifyIconW, for tests: nullopt when there is no such icon.
    std::optional<UINT> icon_number(const std::string& id) const;
    // Whether the taskbar took version 4 of the icon protocol for it (which decides how its
    // callback message is laid out).
    bool uses_version4(const std::string& id) const;

    // A notification as a balloon of the first visible icon, or of an icon of its own that goes
    // with the balloon. Buttons cannot be shown on a balloon; a click on it is reported as a click
    // on the notification. `app_icon` is the icon for a balloon without a tray icon.
    Result<std::uint64_t> notify(const NotificationSpec& spec, HICON app_icon);

private:
    struct Icon {
        TraySpec spec;
        UINT number = 0;
        HICON icon = nullptr;
        HMENU menu = nullptr;
        bool version4 = false;
    };
    struct Balloon {
        std::uint64_t id = 0;
        bool report_clicks = false;
        bool own_icon = false;  // the icon goes with the balloon
    };
    Status add(Icon& icon);
    Status apply(Icon& icon, DWORD message);
    void release(Icon& icon);
    void show_menu(Icon& icon);
    void report(const Icon& icon, TrayEventKind kind, MouseButton button, ButtonState state);
    void balloon_ended(UINT number, bool clicked);
    Icon* by_number(UINT number);

    HWND owner_;
    Menus& menus_;
    std::function<EventSink*()> sink_;
    std::map<std::string, Icon> icons_;
    std::map<UINT, Balloon> balloons_;  // by icon number
    UINT next_number_ = 1;
    std::uint64_t next_notification_ = 1;
};

}  // namespace shell::platform::win32
