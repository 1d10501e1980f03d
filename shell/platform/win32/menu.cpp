/*
 * Builds native menus from item specs and routes their command ids back to a window role or a
 * token. entries_ maps each live id to what it does, while owned_ lists the ids under each menu
 * that build() returned, submenus included. update() and destroy() find a menu's items through
 * that list; dispatch() needs only the id.
 */
#include "shell/platform/win32/menu.h"

#include "shell/platform/accelerator.h"
#include "shell/platform/win32/text.h"

namespace shell::platform::win32 {

std::wstring menu_text(const MenuItemSpec& item) {
    std::wstring text;
    // Windows takes a single ampersand as the mark of an underlined access key, so each one is
    // doubled to show as itself: "Save & Close" becomes "Save && Close".
    for (wchar_t c : widen(item.text)) {
        text += c;
        if (c == L'&') text += L'&';
    }
    if (item.accelerator)
        if (auto accelerator = parse_accelerator(*item.accelerator))
            text += L'\t' + widen(accelerator_text(*accelerator, "Win"));
    return text;
}

Menus::~Menus() {
    for (auto& [menu, ids] : owned_) DestroyMenu(menu);
}

// Searches onward from the last id tried and wraps at last_id, so a freed id is not handed out
// again at once. Nothing is reserved here: the id counts as used once fill() has stored its entry.
// 0 means that the whole range is in use.
UINT Menus::next_id() {
    for (UINT tries = 0; tries <= last_id - first_id; ++tries) {
        UINT id = next_;
        next_ = next_ == last_id ? first_id : next_ + 1;
        if (!entries_.contains(id)) return id;
    }
    return 0;
}

// Submenus are filled by recursion with the same ids vector, so the caller gets every command id
// of the tree, even after a failure part way. Separators and submenu headings get no id.
bool Menus::fill(HMENU menu, const std::vector<MenuItemSpec>& items, std::vector<UINT>& ids) {
    for (const auto& item : items) {
        if (item.kind == MenuItemKind::separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
        std::wstring text = menu_text(item);
        if (item.kind == MenuItemKind::submenu) {
            HMENU sub = CreatePopupMenu();
            if (!sub || !fill(sub, item.items, ids)) {
                if (sub) DestroyMenu(sub);
                return false;
            }
            if (!AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text.c_str())) return false;
            continue;
        }
        UINT id = next_id();
        if (!id) return false;
        if (item.kind == MenuItemKind::check && item.checked) flags |= MF_CHECKED;
        if (!AppendMenuW(menu, flags, id, text.c_str())) return false;
        entries_[id] = Entry{item.token, item.role, item.kind == MenuItemKind::check};
        ids.push_back(id);
    }
    return true;
}

HMENU Menus::build(const std::vector<MenuItemSpec>& items, bool bar) {
    HMENU menu = bar ? CreateMenu() : CreatePopupMenu();
    if (!menu) return nullptr;
    std::vector<UINT> ids;
    if (!fill(menu, items, ids)) {
        // Commands added before the failure already have entries; left behind, they would keep
        // their ids in use.
        for (UINT id : ids) entries_.erase(id);
        DestroyMenu(menu);
        return nullptr;
    }
    owned_[menu] = std::move(ids);
    return menu;
}

void Menus::destroy(HMENU menu) {
    auto it = owned_.find(menu);
    if (it == owned_.end()) return;
    for (UINT id : it->second) entries_.erase(id);
    owned_.erase(it);
    DestroyMenu(menu);
}

bool Menus::update(HMENU menu, const MenuItemSpec& spec) {
    auto owned = owned_.find(menu);
    // A token of 0 marks an item that cannot be addressed, so it must not match others without a
    // token.
    if (owned == owned_.end() || !spec.token) return false;
    for (UINT id : owned->second) {
        auto& entry = entries_[id];
        if (entry.token != spec.token) continue;
        // An item cannot turn into a check item or back here; false tells the caller that the
        // update was not made.
        if (entry.check != (spec.kind == MenuItemKind::check)) return false;
        std::wstring text = menu_text(spec);
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE;
        info.dwTypeData = text.data();
        info.fState = (spec.enabled ? MFS_ENABLED : MFS_DISABLED) | (spec.checked && entry.check ? MFS_CHECKED : 0);
        return SetMenuItemInfoW(menu, id, FALSE, &info);  // by command id, submenus included
    }
    return false;
}

bool Menus::dispatch(UINT command, NativeWindow* window) {
    auto it = entries_.find(command);
    if (it == entries_.end()) return false;
    Entry entry = it->second;  // the handler may rebuild the menu
    // A role goes to the window and its token is not reported. Without a window, the click falls
    // through to the sink.
    if (entry.role != MenuItemRole::none && window) {
        (void)window->perform_menu_role(entry.role);
        return true;
    }
    if (EventSink* sink = sink_(); sink && entry.token) sink->on_menu_item_clicked(entry.token);
    // True means that the id belongs to one of these menus, even when there was no sink or token
    // to report to.
    return true;
}

}  // namespace shell::platform::win32
