/*
 * Makes a native top-level window and drives it through Win32 calls, turning its messages into
 * reports to the platform's event sink. create() makes the window hidden and then attaches the
 * object and its message procedure; start() adds the web view and shows the window if asked. From
 * there handle() takes the messages, including those that the requests themselves cause: a resize
 * request returns its status, and the new size is reported from WM_SIZE. WM_DESTROY ends the link
 * between object and window, after which window_ is null and the platform is told to forget the
 * label.
 */
#include "shell/platform/win32/window.h"

#include <shellscalingapi.h>

#include <cmath>

#include "shell/platform/monitors.h"
#include "shell/platform/win32/platform.h"
#include "shell/platform/win32/text.h"
#include "shell/platform/win32/web_view.h"

namespace shell::platform::win32 {
namespace {

constexpr wchar_t window_class[] = L"ShellWindow";
// WS_VISIBLE is left out, so a new window stays hidden until show().
constexpr DWORD decorated_style = WS_OVERLAPPEDWINDOW;
// The decorated style without WS_CAPTION, as a popup. WS_THICKFRAME stays, so is_resizable() still
// answers true while is_decorated() turns false.
constexpr DWORD undecorated_style = WS_POPUP | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// 96 DPI is a scale of 100%: 800 logical at 144 DPI gives 1200 pixels. Halves round away from
// zero, so 101 at 144 DPI (151.5) gives 152.
int scaled(double logical, UINT dpi) { return int(std::lround(logical * dpi / 96.0)); }

// For use before there is a window to ask; dpi() serves afterwards. A failed call or a zero answer
// counts as 96, a scale of 1.
UINT monitor_dpi(HMONITOR monitor) {
    UINT x = 0, y = 0;
    return SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x ? x : 96;
}

// The class belongs to the process and is registered once. A failed registration leaves the flag
// false, so the next create() tries again, and the failure shows up when CreateWindowExW finds no
// class.
void register_class() {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.style = CS_HREDRAW | CS_VREDRAW;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hIcon = LoadIconW(nullptr, IDI_APPLICATION);  // each window gets the platform's own
    description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    description.lpszClassName = window_class;
    // Messages sent while CreateWindowExW runs have no object to go to yet, so the class starts
    // with the default procedure; create() puts the real one in each window.
    description.lpfnWndProc = [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); };
    registered = RegisterClassExW(&description) != 0;
}

}  // namespace

Win32Window::Win32Window(Win32Platform& platform, std::string label) : platform_(platform), label_(std::move(label)) {}

Result<std::unique_ptr<Win32Window>> Win32Window::create(Win32Platform& platform, const WindowOptions& options) {
    register_class();
    std::unique_ptr<Win32Window> self(new Win32Window(platform, options.label));
    self->min_inner_ = options.min_inner_size;
    // Sized for the primary monitor, where a new window opens; a move to another one changes the
    // DPI and Windows proposes the new size (WM_DPICHANGED).
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT dpi = monitor_dpi(monitor);
    int width = scaled(options.inner_size.width, dpi), height = scaled(options.inner_size.height, dpi);
    // There is no window yet, so this measures with decorated_style and no menu bar, which is what
    // is created below.
    SIZE frame = self->frame_for(width, height, dpi);
    // Windows picks the place unless centring is asked for and a primary monitor is known.
    int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
    if (options.center) {
        // The frame's corner goes where the client area's would, as on the other backends.
        if (auto primary = platform.primary_monitor()) {
            PhysicalPosition corner = centred_on(*primary, PhysicalSize{std::uint32_t(width), std::uint32_t(height)});
            x = corner.x;
            y = corner.y;
        }
    }
    HWND window = CreateWindowExW(0, window_class, widen(options.title).c_str(), decorated_style, x, y, frame.cx,
                                  frame.cy, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    // window_ is still null on this path, so the destructor has no window to destroy.
    if (!window) return system_error("the window cannot be made");
    self->window_ = window;
    if (HICON icon = platform.large_icon()) SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    if (HICON icon = platform.small_icon()) SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The pointer is stored before the procedure, so the first message that reaches procedure()
    // finds its object. The object is on the heap: its address holds when the unique_ptr is moved
    // to the caller.
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
    SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    return self;
}

void Win32Window::start(const WindowOptions& options) {
    // Messages that arrive while the web view is being built find web_view_ null, which is why
    // handle() tests it before each use.
    web_view_ = std::make_unique<WebView>(platform_, *this, options);
    if (options.visible) (void)show();
}

Win32Window::~Win32Window() {
    // The web view goes first, while the window that hosts it still exists. If WM_DESTROY has
    // already run, both it and window_ are null and these steps do nothing.
    web_view_.reset();
    if (window_) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);  // destroyed by its owner: nothing to report
        DestroyWindow(window_);
    }
    if (menu_bar_) platform_.menus().destroy(menu_bar_);
}

// Read from the window each time, since it changes with the monitor. Without a window, or on a
// zero answer, it is 96.
UINT Win32Window::dpi() const {
    UINT value = window_ ? GetDpiForWindow(window_) : 0;
    return value ? value : 96;
}

SIZE Win32Window::frame_for(int width, int height, UINT dpi) const {
    // The call pushes left and top below zero, so the size is the difference of the edges: a
    // client area of 800 x 600 that becomes (-8, -31, 808, 608) needs a window of 816 x 639.
    RECT rect{0, 0, width, height};
    DWORD style = window_ ? DWORD(GetWindowLongPtrW(window_, GWL_STYLE)) : decorated_style;
    AdjustWindowRectExForDpi(&rect, style, menu_bar_ != nullptr, 0, dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK Win32Window::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null once WM_DESTROY or the destructor has cleared it; the messages that still follow, such
    // as WM_NCDESTROY, get the default handling.
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

// One branch per message; each only reports, records or passes on.
LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    // May be null, so each branch that calls it tests it first. A branch that returns has dealt
    // with the message; one that breaks leaves it to DefWindowProcW.
    EventSink* sink = platform_.sink();
    switch (message) {
        case WM_CLOSE:
            // True from the sink keeps the window open. With false, or with no sink, it is
            // destroyed here and WM_DESTROY does the rest.
            if (!sink || !sink->on_close_requested(std::string(label_))) DestroyWindow(window_);
            return 0;
        case WM_DESTROY: {
            HWND window = window_;
            // Order matters: later messages are cut off from the object, the web view is released
            // while its window still exists, window_ is cleared so the destructor does not destroy
            // it again, and the platform is told last.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            web_view_.reset();
            window_ = nullptr;
            platform_.forget_window(label_);  // `this` lives until the loop runs again
            return 0;
        }
        case WM_GETMINMAXINFO:
            if (min_inner_) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                // The limit Windows wants is for the whole window, so the logical minimum is
                // scaled and the frame added. Working it out at each message keeps it right after
                // a change of DPI, style or menu bar.
                UINT current = dpi();
                SIZE frame = frame_for(scaled(min_inner_->width, current), scaled(min_inner_->height, current), current);
                info->ptMinTrackSize = {frame.cx, frame.cy};
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The new size brings a WM_SIZE, which resizes the web view and reports the geometry.
            SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            if (web_view_) {
                RECT client{};
                GetClientRect(window_, &client);
                web_view_->resize(client);
            }
            // A minimized window has an empty client area and is parked off screen; neither is
            // reported. WM_SIZE and WM_MOVE are sent by DefWindowProcW when it handles
            // WM_WINDOWPOSCHANGED, so that message must go on reaching it.
            if (wparam != SIZE_MINIMIZED) report_geometry();
            return 0;
        case WM_MOVE:
            if (!IsIconic(window_)) report_geometry();
            return 0;
        case WM_ACTIVATE:
            if (sink) sink->on_focus_changed(label_, LOWORD(wparam) != WA_INACTIVE);
            // The default handling would give the keyboard to the window itself; the web view must
            // have it instead.
            if (LOWORD(wparam) != WA_INACTIVE && web_view_) web_view_->focus();
            return 0;
        case WM_COMMAND:
            // Zero in both places marks a menu entry: an accelerator has 1 in the high word, a
            // control its handle in lparam. Popup menus do not come this way, as popup_menu() gets
            // their command as a return value.
            if (HIWORD(wparam) == 0 && lparam == 0 && platform_.menus().dispatch(LOWORD(wparam), this)) return 0;
            break;
        default: break;
    }
    return DefWindowProcW(window_, message, wparam, lparam);
}

void Win32Window::report_geometry() {
    // Read afresh instead of taken from the message: WM_MOVE carries the client area's corner,
    // while the position reported is the window rectangle's. A failed reading is skipped.
    if (auto size = inner_size()) geometry_.resized(platform_.sink(), label_, *size);
    if (auto position = outer_position()) geometry_.moved(platform_.sink(), label_, *position);
}

// Windows lets a process take the foreground only in some cases: it has the user's last input, or
// the process that had it (a second launch) granted it with AllowSetForegroundWindow. Otherwise
// the taskbar button flashes, which is the system's own answer.
void Win32Window::bring_forward() {
    SetForegroundWindow(window_);
    SetActiveWindow(window_);
}

// ------------------------------------------------------------------ requests

Status Win32Window::show() {
    // A minimized window is shown but stays minimized and is not brought forward; unminimize() is
    // the call that restores it.
    ShowWindow(window_, IsIconic(window_) ? SW_SHOWMINIMIZED : SW_SHOW);
    if (!IsIconic(window_)) bring_forward();
    return {};
}

Status Win32Window::hide() {
    ShowWindow(window_, SW_HIDE);
    return {};
}

Status Win32Window::unminimize() {
    // The test matters: SW_RESTORE would also bring a maximized window back to its normal size.
    // unmaximize() tests for its own state likewise.
    if (IsIconic(window_)) ShowWindow(window_, SW_RESTORE);
    return {};
}

Status Win32Window::maximize() {
    ShowWindow(window_, SW_MAXIMIZE);
    return {};
}

Status Win32Window::unmaximize() {
    if (IsZoomed(window_)) ShowWindow(window_, SW_RESTORE);
    return {};
}

Status Win32Window::set_focus() {
    if (IsWindowVisible(window_)) bring_forward();  // a hidden window stays hidden
    return {};
}

Status Win32Window::set_title(std::string_view title) {
    if (!SetWindowTextW(window_, widen(title).c_str())) return system_error("the title cannot be set");
    return {};
}

Status Win32Window::set_decorations(bool decorated) {
    // Leaving fullscreen puts the saved style back, which would undo a change made meanwhile.
    if (fullscreen_) return make_error("a fullscreen window keeps its decorations until it leaves fullscreen");
    RECT client{};
    GetClientRect(window_, &client);
    LONG_PTR style = GetWindowLongPtrW(window_, GWL_STYLE);
    // Windows keeps the window's present state in these style bits; without them a visible window
    // would count as hidden.
    LONG_PTR kept = style & (WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    SetWindowLongPtrW(window_, GWL_STYLE, LONG_PTR(decorated ? decorated_style : undecorated_style) | kept);
    // The client size was taken before the style changed and the frame is measured after, as
    // frame_for() reads the current style. The content thus keeps its size while the frame changes
    // around it.
    SIZE frame = frame_for(client.right, client.bottom, dpi());
    SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return {};
}

Status Win32Window::set_fullscreen(bool fullscreen) {
    // More than a shortcut: entering twice would overwrite the saved style and placement with the
    // fullscreen ones.
    if (fullscreen == fullscreen_) return {};
    if (fullscreen) {
        // GetWindowPlacement fails unless the length is set beforehand.
        placement_before_fullscreen_.length = sizeof placement_before_fullscreen_;
        GetWindowPlacement(window_, &placement_before_fullscreen_);
        style_before_fullscreen_ = GetWindowLongPtrW(window_, GWL_STYLE);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
        SetWindowLongPtrW(window_, GWL_STYLE, (style_before_fullscreen_ & ~LONG_PTR(WS_OVERLAPPEDWINDOW)) | WS_POPUP);
        // The whole monitor, not its work area, so the window covers the taskbar's space too.
        const RECT& area = info.rcMonitor;
        SetWindowPos(window_, HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
        // The style returns first, then the placement with its normal rectangle and maximized
        // state. The last call moves nothing: SWP_FRAMECHANGED makes Windows work out the frame
        // again for the restored style.
        SetWindowLongPtrW(window_, GWL_STYLE, style_before_fullscreen_);
        SetWindowPlacement(window_, &placement_before_fullscreen_);
        SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    fullscreen_ = fullscreen;
    return {};
}

Status Win32Window::set_outer_position(PhysicalPosition position) {
    if (!SetWindowPos(window_, nullptr, position.x, position.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE))
        return system_error("the window cannot be moved");
    return {};
}

// The minimum size holds for requests too: Windows applies it to the user's resizing only.
Status Win32Window::set_inner_size(PhysicalSize size) {
    UINT current = dpi();
    // The request is in physical pixels and the minimum in logical ones. Zero becomes 1; with a
    // minimum width of 400 at 144 DPI, a request for 500 becomes 600.
    int width = int(std::max<std::uint32_t>(1, size.width)), height = int(std::max<std::uint32_t>(1, size.height));
    if (min_inner_) {
        width = std::max(width, scaled(min_inner_->width, current));
        height = std::max(height, scaled(min_inner_->height, current));
    }
    SIZE frame = frame_for(width, height, current);
    if (!SetWindowPos(window_, nullptr, 0, 0, frame.cx, frame.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE))
        return system_error("the window cannot be resized");
    return {};
}

// ------------------------------------------------------------------ queries

Result<bool> Win32Window::is_visible() { return IsWindowVisible(window_) != FALSE; }
Result<bool> Win32Window::is_minimized() { return IsIconic(window_) != FALSE; }
Result<bool> Win32Window::is_maximized() { return IsZoomed(window_) != FALSE; }
Result<bool> Win32Window::is_fullscreen() { return fullscreen_; }
Result<bool> Win32Window::is_decorated() {
    // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared. In
    // fullscreen the live style has lost its frame, and the saved one answers, as in
    // is_resizable().
    return fullscreen_ ? (style_before_fullscreen_ & WS_CAPTION) == WS_CAPTION
                       : (GetWindowLongPtrW(window_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
}
// Compares top-level windows, so it stays true while the web view inside has the keyboard.
Result<bool> Win32Window::is_focused() { return GetForegroundWindow() == window_; }
Result<bool> Win32Window::is_resizable() {
    return ((fullscreen_ ? style_before_fullscreen_ : GetWindowLongPtrW(window_, GWL_STYLE)) & WS_THICKFRAME) != 0;
}
Result<double> Win32Window::scale_factor() { return dpi() / 96.0; }

Result<std::string> Win32Window::title() {
    int length = GetWindowTextLengthW(window_);
    std::wstring text(std::size_t(length) + 1, L'\0');
    // The length asked for first may exceed the text, so the string is cut to the count really
    // copied. The extra place is for the closing NUL.
    text.resize(std::size_t(GetWindowTextW(window_, text.data(), length + 1)));
    return narrow(text);
}

Result<PhysicalSize> Win32Window::inner_size() {
    RECT client{};
    if (!GetClientRect(window_, &client)) return system_error("the window's size cannot be read");
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    return PhysicalSize{std::uint32_t(client.right), std::uint32_t(client.bottom)};
}

Result<PhysicalSize> Win32Window::outer_size() {
    RECT rect{};
    if (!GetWindowRect(window_, &rect)) return system_error("the window's size cannot be read");
    return PhysicalSize{std::uint32_t(rect.right - rect.left), std::uint32_t(rect.bottom - rect.top)};
}

Result<PhysicalPosition> Win32Window::inner_position() {
    POINT origin{0, 0};
    if (!ClientToScreen(window_, &origin)) return system_error("the window's position cannot be read");
    return PhysicalPosition{origin.x, origin.y};
}

Result<PhysicalPosition> Win32Window::outer_position() {
    RECT rect{};
    if (!GetWindowRect(window_, &rect)) return system_error("the window's position cannot be read");
    return PhysicalPosition{rect.left, rect.top};
}

// ------------------------------------------------------------------ web view

Status Win32Window::evaluate_script(std::string_view script) { return web_view_->evaluate_script(script); }
// Like the other calls passed on here, this needs the web view, which exists from start() until
// WM_DESTROY.
Status Win32Window::load_url(std::string_view url) { return web_view_->load_url(url); }
Status Win32Window::show_substitute(const SubstitutePage& page) { return web_view_->show_substitute(page); }
Result<std::optional<std::string>> Win32Window::substituted_url() { return web_view_->substituted_url(); }
Result<bool> Win32Window::is_loading() { return web_view_->is_loading(); }

// ------------------------------------------------------------------ menus

Status Win32Window::set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) {
    RECT client{};
    // Measured before SetMenu, which takes the bar's height from the client area. With a bar of 20
    // pixels, 600 drops to 580, and the resize at the end brings back 600.
    GetClientRect(window_, &client);
    HMENU menu = nullptr;
    if (items) {
        menu = platform_.menus().build(*items, true);
        if (!menu) return system_error("the menu bar cannot be made");
    }
    // A null menu removes the bar. The old one is destroyed only after it has been replaced, so a
    // failure leaves it in place and in use.
    if (!SetMenu(window_, menu)) {
        if (menu) platform_.menus().destroy(menu);
        return system_error("the menu bar cannot be set");
    }
    if (menu_bar_) platform_.menus().destroy(menu_bar_);
    // Must be set before the resize, as frame_for() adds room for a bar by looking at it.
    menu_bar_ = menu;
    // The web view keeps its size; the window grows or shrinks by the bar.
    return set_inner_size(PhysicalSize{std::uint32_t(client.right), std::uint32_t(client.bottom)});
}

// The menu runs its own loop until it closes: it is started from the loop, after this returns.
Status Win32Window::popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) {
    HMENU menu = platform_.menus().build(items, false);
    if (!menu) return system_error("the menu cannot be made");
    POINT at{};
    if (position) {
        at = {position->x, position->y};
        // A given position is relative to the client area, while the menu is placed in screen
        // coordinates, as the cursor's already are.
        ClientToScreen(window_, &at);
    } else {
        GetCursorPos(&at);
    }
    HWND owner = window_;
    Win32Platform* platform = &platform_;
    std::string label = label_;
    // The task holds copies and not `this`, since the window may be gone before it runs or while
    // the menu is open: the handle is tested first and the window looked up by label afterwards.
    // The task owns the menu and destroys it whether or not it was shown. A command of 0 means
    // nothing was chosen.
    platform_.post([platform, owner, menu, at, label] {
        UINT command = IsWindow(owner) ? UINT(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, owner, nullptr)) : 0;
        if (command) platform->menus().dispatch(command, platform->find_window(label));
        platform->menus().destroy(menu);
    });
    return {};
}

Status Win32Window::update_menu_item(const MenuItemSpec& spec) {
    if (!menu_bar_ || !platform_.menus().update(menu_bar_, spec)) return make_error("the menu bar has no such entry");
    // A changed bar is not repainted until this is called.
    DrawMenuBar(window_);
    return {};
}

// The editing commands as the keyboard gives them to the web view, which has the focus back once
// the menu has closed: WebView2 offers no call of its own for them.
Status Win32Window::perform_menu_role(MenuItemRole role) {
    WORD key = 0;
    bool shift = false;
    switch (role) {
        case MenuItemRole::undo: key = 'Z'; break;
        case MenuItemRole::redo: key = 'Z'; shift = true; break;
        case MenuItemRole::cut: key = 'X'; break;
        case MenuItemRole::copy: key = 'C'; break;
        case MenuItemRole::paste: key = 'V'; break;
        case MenuItemRole::select_all: key = 'A'; break;
        case MenuItemRole::minimize: ShowWindow(window_, SW_MINIMIZE); return {};
        // Posted, so the close is handled after this call has returned and the sink can still
        // refuse it.
        case MenuItemRole::close: PostMessageW(window_, WM_CLOSE, 0, 0); return {};  // as the title bar's button
        case MenuItemRole::none: return {};
    }
    // SendInput delivers to whatever has the focus, so this comes before the keys.
    if (web_view_) web_view_->focus();
    std::vector<INPUT> inputs;
    auto press = [&](WORD code, bool up) {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = code;
        input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(input);
    };
    // Keys are released in the reverse order of pressing: redo makes six events, copy four. Sent
    // in one call, they cannot be mixed with the user's own typing.
    press(VK_CONTROL, false);
    if (shift) press(VK_SHIFT, false);
    press(key, false);
    press(key, true);
    if (shift) press(VK_SHIFT, true);
    press(VK_CONTROL, true);
    // The result is the number of events accepted; fewer than asked means the input was blocked.
    if (SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size())
        return system_error("the editing command cannot be sent");
    return {};
}

}  // namespace shell::platform::win32
