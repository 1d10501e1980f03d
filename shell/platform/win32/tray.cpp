/*
 * Puts icons in the Windows notification area, shows balloons on them and turns the taskbar's
 * callback messages into sink events. An icon's number ties it together: the shell knows the icon
 * by it, balloons_ is keyed by it, and handle() uses it to route a message to report(),
 * show_menu() or balloon_ended(). Icons and menus are raw handles owned by the entries of icons_
 * and are freed by hand. The sink is called synchronously and its handlers may change both maps,
 * so entries have to be looked up again after such a call.
 */
#include "shell/platform/win32/tray.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>

#include "shell/platform/win32/icon.h"
#include "shell/platform/win32/text.h"

namespace shell::platform::win32 {
namespace {

// Cuts the text to fit with its terminator: in a field of 128, 200 characters become 127 and a
// null. `capacity` must be at least 1, or the subtraction wraps.
void copy_text(wchar_t* field, std::size_t capacity, const std::string& text) {
    std::wstring wide = widen(text);
    if (wide.size() >= capacity) wide.resize(capacity - 1);
    std::wmemcpy(field, wide.c_str(), wide.size() + 1);
}

NOTIFYICONDATAW data_for(HWND owner, UINT number) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = number;
    return data;
}

}  // namespace

Trays::Trays(HWND owner, Menus& menus, std::function<EventSink*()> sink)
    : owner_(owner), menus_(menus), sink_(std::move(sink)) {}

Trays::~Trays() { remove_all(); }

void Trays::remove_all() {
    for (auto& [id, icon] : icons_) release(icon);
    icons_.clear();
    for (auto& [number, balloon] : balloons_) {
        // A balloon on a tray icon has no icon of its own to delete; release() has already taken
        // its host away.
        if (!balloon.own_icon) continue;
        auto data = data_for(owner_, number);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    balloons_.clear();
}

bool Trays::host_present() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

Status Trays::apply(Icon& icon, DWORD message) {
    auto data = data_for(owner_, icon.number);
    // The full state is sent each time, so the same code serves NIM_ADD and NIM_MODIFY.
    // NIF_SHOWTIP is needed because version 4 otherwise suppresses the standard tooltip.
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_STATE | NIF_SHOWTIP;
    data.uCallbackMessage = callback_message;
    data.hIcon = icon.icon;
    copy_text(data.szTip, std::size(data.szTip), icon.spec.tooltip.empty() ? icon.spec.title : icon.spec.tooltip);
    data.dwStateMask = NIS_HIDDEN;
    data.dwState = icon.spec.visible ? 0 : NIS_HIDDEN;
    if (!Shell_NotifyIconW(message, &data)) return system_error("the tray icon cannot be shown");
    return {};
}

Status Trays::add(Icon& icon) {
    if (auto added = apply(icon, NIM_ADD); !added) return added;
    auto data = data_for(owner_, icon.number);
    data.uVersion = NOTIFYICON_VERSION_4;
    // The version can only be set on an icon that exists, and must be set again after each
    // NIM_ADD. A refusal is no error: version4 stays false and handle() reads the old message
    // layout.
    icon.version4 = Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    return {};
}

// Also serves an icon the shell never accepted, as when add() fails in create(). The handles are
// nulled so that a second release cannot destroy them twice; the maps are left to the caller.
void Trays::release(Icon& icon) {
    auto data = data_for(owner_, icon.number);
    Shell_NotifyIconW(NIM_DELETE, &data);
    if (icon.icon) DestroyIcon(icon.icon);
    if (icon.menu) menus_.destroy(icon.menu);
    icon.icon = nullptr;
    icon.menu = nullptr;
}

Status Trays::create(const TraySpec& spec) {
    Icon icon{spec, next_number_++, icon_from_image(spec.icon), nullptr, false};
    if (!icon.icon) return make_error("the tray icon's image is empty or malformed");
    icon.menu = spec.menu.empty() ? nullptr : menus_.build(spec.menu, false);
    if (!spec.menu.empty() && !icon.menu) {
        // Icon has no destructor that frees its handles, so an early return has to do it.
        DestroyIcon(icon.icon);
        return system_error("the tray menu cannot be made");
    }
    if (auto added = add(icon); !added) {
        release(icon);
        return added;
    }
    icons_.emplace(spec.id, std::move(icon));
    return {};
}

Status Trays::remove(const std::string& id) {
    auto it = icons_.find(id);
    if (it == icons_.end()) return {};  // the platform has checked the id
    release(it->second);
    // Must come before the erase below, which destroys the entry that holds the number.
    balloons_.erase(it->second.number);
    icons_.erase(it);
    return {};
}

// The new image and menu are both made before the old ones are touched, so a failure in either
// leaves the present icon whole. The number and the protocol version carry over, since the icon is
// modified and not added again.
Status Trays::update(const TraySpec& spec) {
    auto it = icons_.find(spec.id);
    if (it == icons_.end()) return {};  // the platform has checked the id
    HICON image = icon_from_image(spec.icon);
    if (!image) return make_error("the tray icon's image is empty or malformed");
    HMENU menu = spec.menu.empty() ? nullptr : menus_.build(spec.menu, false);
    if (!spec.menu.empty() && !menu) {
        DestroyIcon(image);
        return system_error("the tray menu cannot be made");
    }
    Icon& icon = it->second;
    if (icon.icon) DestroyIcon(icon.icon);
    if (icon.menu) menus_.destroy(icon.menu);
    icon.spec = spec;
    icon.icon = image;
    icon.menu = menu;
    return apply(icon, NIM_MODIFY);
}

void Trays::restore() {
    // Numbers and handles are reused, while add() settles the protocol version afresh with the new
    // taskbar. One icon's failure does not keep the others from being added.
    for (auto& [id, icon] : icons_) (void)add(icon);
}

std::optional<UINT> Trays::icon_number(const std::string& id) const {
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second.number;
}

bool Trays::uses_version4(const std::string& id) const {
    auto it = icons_.find(id);
    return it != icons_.end() && it->second.version4;
}

Trays::Icon* Trays::by_number(UINT number) {
    for (auto& [id, icon] : icons_)
        if (icon.number == number) return &icon;
    return nullptr;
}

void Trays::report(const Icon& icon, TrayEventKind kind, MouseButton button, ButtonState state) {
    EventSink* sink = sink_();
    if (!sink) return;
    TrayEvent event;
    event.kind = kind;
    event.button = button;
    event.state = state;
    POINT cursor{};
    if (GetCursorPos(&cursor)) event.position = {cursor.x, cursor.y};
    NOTIFYICONIDENTIFIER which{};
    which.cbSize = sizeof which;
    which.hWnd = owner_;
    which.uID = icon.number;
    RECT rect{};
    if (SUCCEEDED(Shell_NotifyIconGetRect(&which, &rect))) {
        event.rect_position = {rect.left, rect.top};
        event.rect_size = {std::uint32_t(rect.right - rect.left), std::uint32_t(rect.bottom - rect.top)};
    }
    sink->on_tray_event(icon.spec.id, event);
}

// The menu belongs to the foreground window while it is up, so that a click elsewhere closes it;
// the message posted after it lets the next one open on the first click.
void Trays::show_menu(Icon& icon) {
    if (!icon.menu) return;
    POINT cursor{};
    GetCursorPos(&cursor);
    SetForegroundWindow(owner_);
    // With TPM_RETURNCMD the choice comes back as the result instead of a WM_COMMAND message; 0
    // means the menu closed without one.
    UINT command = UINT(TrackPopupMenuEx(icon.menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, cursor.x,
                                         cursor.y, owner_, nullptr));
    PostMessageW(owner_, WM_NULL, 0, 0);
    if (command) menus_.dispatch(command);
}

bool Trays::handle(WPARAM wparam, LPARAM lparam) {
    // Version 4 puts the event in the low word of lparam and the icon in its high word; the old
    // protocol (a taskbar without version 4, and the balloons' own icons) puts the event in lparam
    // and the icon in wparam. Icon numbers start at 1, and the old protocol's high word is 0.
    UINT event = UINT(lparam), number = UINT(wparam);
    // For icon 3 and WM_CONTEXTMENU (0x007B), version 4 sends lparam 0x0003007B. The old layout
    // sends lparam 0x007B and wparam 3; its high word 0 matches no icon, so the values above
    // stand.
    if (Icon* icon = by_number(HIWORD(lparam)); icon && icon->version4) {
        event = LOWORD(lparam);
        number = HIWORD(lparam);
    }
    Icon* icon = by_number(number);
    if (!icon && !balloons_.contains(number)) return false;
    switch (event) {
        case NIN_BALLOONUSERCLICK: balloon_ended(number, true); return true;
        case NIN_BALLOONHIDE:
        case NIN_BALLOONTIMEOUT: balloon_ended(number, false); return true;
        default: break;
    }
    // Only a balloon's own icon gets here without an entry in icons_; its mouse events are
    // swallowed, as there is no tray id to report them under.
    if (!icon) return true;
    std::string id = icon->spec.id;  // a handler may remove the icon
    switch (event) {
        case WM_LBUTTONDOWN: report(*icon, TrayEventKind::click, MouseButton::left, ButtonState::pressed); break;
        case WM_LBUTTONUP:
            report(*icon, TrayEventKind::click, MouseButton::left, ButtonState::released);
            // Looked up again by the copied id, because the report just made may have removed the
            // icon.
            if (auto it = icons_.find(id); it != icons_.end() && it->second.spec.menu_on_left_click) show_menu(it->second);
            break;
        case WM_LBUTTONDBLCLK:
            report(*icon, TrayEventKind::double_click, MouseButton::left, ButtonState::released);
            break;
        case WM_RBUTTONDOWN: report(*icon, TrayEventKind::click, MouseButton::right, ButtonState::pressed); break;
        case WM_RBUTTONUP:
            report(*icon, TrayEventKind::click, MouseButton::right, ButtonState::released);
            if (!icon->version4)
                if (auto it = icons_.find(id); it != icons_.end()) show_menu(it->second);
            break;
        case WM_CONTEXTMENU:
            // Version 4 announces the menu request with this message, so the menu opens here and
            // not on the button's release.
            if (icon->version4) show_menu(*icon);
            break;
        case WM_MBUTTONUP:
            report(*icon, TrayEventKind::click, MouseButton::middle, ButtonState::released);
            break;
        case WM_MOUSEMOVE: report(*icon, TrayEventKind::move, MouseButton::left, ButtonState::released); break;
        default: break;
    }
    return true;
}

Result<std::uint64_t> Trays::notify(const NotificationSpec& spec, HICON app_icon) {
    std::uint64_t id = next_notification_++;
    Icon* host = nullptr;
    // The map is ordered by id, so the host is the visible icon whose id sorts first, not the
    // oldest.
    for (auto& [name, icon] : icons_)
        if (icon.spec.visible) {
            host = &icon;
            break;
        }
    UINT number = host ? host->number : balloon_icon_number;
    auto data = data_for(owner_, number);
    data.uFlags = NIF_INFO;
    copy_text(data.szInfoTitle, std::size(data.szInfoTitle), spec.title);
    // The shell takes an empty text as a request to remove the balloon, so a space stands in for
    // an empty body.
    copy_text(data.szInfo, std::size(data.szInfo), spec.body.empty() ? " " : spec.body);
    data.dwInfoFlags = NIIF_USER | NIIF_LARGE_ICON | (spec.sound == NotificationSpec::Sound::silent ? NIIF_NOSOUND : 0);
    bool own_icon = !host;
    if (own_icon) {
        data.uFlags |= NIF_ICON | NIF_MESSAGE | NIF_TIP;
        data.uCallbackMessage = callback_message;
        data.hIcon = app_icon ? app_icon : LoadIconW(nullptr, IDI_APPLICATION);
        copy_text(data.szTip, std::size(data.szTip), spec.app_name);
        // The balloon icon stays in the area while its balloon is pending, and adding the same
        // number twice would fail. The contains() test comes first so that operator[] cannot
        // insert an entry.
        if (!balloons_.contains(number) || !balloons_[number].own_icon) Shell_NotifyIconW(NIM_ADD, &data);
    }
    // An icon carries one balloon at a time, so the new one ends the previous. It is erased before
    // the sink is told, so that it cannot be reported closed a second time.
    if (auto previous = balloons_.find(number); previous != balloons_.end()) {
        auto replaced = previous->second.id;
        balloons_.erase(previous);
        if (EventSink* sink = sink_()) sink->on_notification_closed(replaced);
    }
    // A refused balloon is lost without an error, as the interface has it for a refused notification.
    Shell_NotifyIconW(NIM_MODIFY, &data);
    balloons_[number] = Balloon{id, spec.report_clicks, own_icon};
    return id;
}

// The entry is copied and erased before the sink is called, so a later event for the same balloon
// finds nothing and each ending is reported once. A click gives an action, if the spec asked for
// clicks, and then the closing; a timeout or hide gives the closing alone.
void Trays::balloon_ended(UINT number, bool clicked) {
    auto it = balloons_.find(number);
    if (it == balloons_.end()) return;
    Balloon balloon = it->second;
    balloons_.erase(it);
    if (balloon.own_icon) {
        auto data = data_for(owner_, number);
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    EventSink* sink = sink_();
    if (!sink) return;
    if (clicked && balloon.report_clicks) sink->on_notification_action(balloon.id, std::nullopt);
    // Asked for again, since the action handler may have taken the sink away.
    if ((sink = sink_())) sink->on_notification_closed(balloon.id);
}

}  // namespace shell::platform::win32
