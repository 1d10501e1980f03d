// Menus built from MenuItemSpec: the tray's, the menu bars and the popups. Each entry gets a
// command id, unique while its menu lives, which a click (WM_COMMAND or TrackPopupMenu's answer)
// brings back and which is reported by token. Main thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace shell::platform::win32 {

// The text Windows shows for an entry: "&" doubled (it marks a mnemonic), then after a tab the
// accelerator as Windows writes it ("Ctrl+Shift+Q", the logo key as "Win": accelerator.h).
std::wstring menu_text(const MenuItemSpec& item);

class Menus {
public:
    explicit Menus(std::function<EventSink*()> sink) : sink_(std::move(sink)) {}
    ~Menus();
    Menus(const Menus&) = delete;
    Menus& operator=(const Menus&) = delete;

    // A popup menu (tray, context) or a menu bar; null when Windows refuses one.
    HMENU build(const std::vector<MenuItemSpec>& items, bool bar);
    // Destroys a menu made by build() and frees its command ids.
    void destroy(HMENU menu);
    // Reports a click on the entry `command`; false when no live menu has it. A predefined
    // entry of a window's menu (`window` given) is performed on that window instead.
    bool dispatch(UINT command, NativeWindow* window = nullptr);
    // Changes the entry of `menu` (made by build()) with `spec.token` in place: text, enabled,
    // checked. False when it has none, or when it differs in kind.
    bool update(HMENU menu, const MenuItemSpec& spec);

private:
    struct Entry {
        std::uint64_t token = 0;
        MenuItemRole role = MenuItemRole::none;
        bool check = false;
    };
    bool fill(HMENU menu, const std::vector<MenuItemSpec>& items, std::vector<UINT>& ids);
    UINT next_id();

    std::function<EventSink*()> sink_;
    std::map<UINT, Entry> entries_;
    std::map<HMENU, std::vector<UINT>> owned_;
    UINT next_ = first_id;
    static constexpr UINT first_id = 0x1000, last_id = 0x7FFF;
};

}  // namespace shell::platform::win32
