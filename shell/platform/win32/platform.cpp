#include "shell/platform/win32/platform.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "shell/platform/monitors.h"
#include "shell/platform/win32/icon.h"
#include "shell/platform/win32/text.h"
#include "shell/platform/win32/web_view.h"
#include "shell/platform/win32/window.h"

namespace shell::platform::win32 {
namespace {

constexpr UINT posted_message = WM_APP + 3;
constexpr wchar_t message_class[] = L"ShellPlatformMessages";

std::string current_directory() {
    DWORD length = GetCurrentDirectoryW(0, nullptr);
    if (!length) return {};
    std::wstring buffer(length, L'\0');
    DWORD written = GetCurrentDirectoryW(length, buffer.data());
    if (!written || written >= length) return {};
    buffer.resize(written);
    return narrow(buffer);
}

double monitor_scale(HMONITOR monitor) {
    UINT x = 0, y = 0;
    if (FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return 1.0;
    return x / 96.0;
}

std::optional<Monitor> describe(HMONITOR handle, bool* primary = nullptr) {
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (!GetMonitorInfoW(handle, &info)) return std::nullopt;
    auto position = [](const RECT& r) { return PhysicalPosition{r.left, r.top}; };
    auto size = [](const RECT& r) { return PhysicalSize{std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)}; };
    if (primary) *primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    return Monitor{narrow(info.szDevice), position(info.rcMonitor), size(info.rcMonitor), position(info.rcWork),
                   size(info.rcWork), monitor_scale(handle)};
}

}  // namespace

std::vector<std::string> command_line_arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; list && i < count; ++i) out.push_back(narrow(list[i]));
    if (list) LocalFree(list);
    return out;
}

Result<std::filesystem::path> known_folder(std::string_view name) {
    static constexpr std::pair<std::string_view, const KNOWNFOLDERID*> folders[] = {
        {"RoamingAppData", &FOLDERID_RoamingAppData}, {"LocalAppData", &FOLDERID_LocalAppData},
        {"Documents", &FOLDERID_Documents},           {"Downloads", &FOLDERID_Downloads},
        {"Desktop", &FOLDERID_Desktop},               {"Pictures", &FOLDERID_Pictures},
        {"Music", &FOLDERID_Music},                   {"Videos", &FOLDERID_Videos},
        {"Profile", &FOLDERID_Profile},               {"Templates", &FOLDERID_Templates},
        {"Fonts", &FOLDERID_Fonts},                   {"Public", &FOLDERID_Public},
    };
    auto it = std::find_if(std::begin(folders), std::end(folders), [&](auto& f) { return f.first == name; });
    if (it == std::end(folders)) return make_error("no known folder is called \"" + std::string(name) + "\"");
    wchar_t* path = nullptr;
    HRESULT hr = SHGetKnownFolderPath(*it->second, KF_FLAG_DEFAULT, nullptr, &path);
    if (FAILED(hr)) {
        CoTaskMemFree(path);
        return hresult_error("the " + std::string(name) + " folder cannot be determined", hr);
    }
    std::filesystem::path out(path);
    CoTaskMemFree(path);
    return out;
}

Win32Platform::Win32Platform(std::vector<std::string> arguments, std::string working_directory)
    : main_thread_(std::this_thread::get_id()),
      arguments_(std::move(arguments)),
      working_directory_(std::move(working_directory)),
      menus_([this] { return sink_; }),
      // The installer's request to quit ends the application as its own exit request does.
      instance_([this] {
          if (sink_) sink_->on_end_requested();
      }) {
    // The web view and the shell's folder view want a single-threaded apartment on this thread.
    com_initialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = messages;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = message_class;
    RegisterClassExW(&window_class);
    // A hidden top-level window rather than a message-only one: the taskbar's "TaskbarCreated"
    // broadcast, which says the tray icons must be added again, reaches top-level windows only.
    message_window_ = CreateWindowExW(0, message_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                      window_class.hInstance, nullptr);
    SetWindowLongPtrW(message_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    trays_ = std::make_unique<Trays>(message_window_, menus_, [this] { return sink_; });
    toasts_ = std::make_unique<Toasts>([this](std::function<void()> task) { post(std::move(task)); },
                                       [this] { return sink_; });
    // Each at its size from the group's own images, rather than one image scaled.
    auto group_icon = [&](int width_metric, int height_metric) {
        return static_cast<HICON>(LoadImageW(window_class.hInstance, MAKEINTRESOURCEW(executable_icon_group), IMAGE_ICON,
                                             GetSystemMetrics(width_metric), GetSystemMetrics(height_metric), 0));
    };
    large_icon_ = group_icon(SM_CXICON, SM_CYICON);
    small_icon_ = group_icon(SM_CXSMICON, SM_CYSMICON);
}

Win32Platform::~Win32Platform() {
    windows_.clear();
    web_views_.reset();
    toasts_.reset();
    trays_.reset();
    instance_.release();
    if (message_window_) DestroyWindow(message_window_);
    if (large_icon_) DestroyIcon(large_icon_);
    if (small_icon_) DestroyIcon(small_icon_);
    if (com_initialised_) CoUninitialize();
}

WebViewEnvironment& Win32Platform::web_views() {
    if (!web_views_) web_views_ = std::make_unique<WebViewEnvironment>(*this);
    return *web_views_;
}

// The identifier is the process's application user model id: the taskbar groups the windows under
// it and pairs them with the start-menu shortcut that carries the same id, whose name and icon
// the system's notifications show.
void Win32Platform::set_identity(const AppIdentity& identity) {
    identity_.identifier = identity.identifier;
    identity_.name = identity.name;
    if (!identity.identifier.empty()) SetCurrentProcessExplicitAppUserModelID(widen(identity.identifier).c_str());
    // The program's own icons win; a program without them takes the identity's image.
    if (large_icon_ || !identity.icon) return;
    large_icon_ = icon_from_image(*identity.icon);
    small_icon_ = icon_from_image(*identity.icon);
}

std::optional<Image> Win32Platform::program_icon() { return executable_icon(); }

// ------------------------------------------------------------------ loop and threads

void Win32Platform::run(std::function<void()> on_started) {
    if (!tasks_.begin_run()) return;
    if (on_started) on_started();
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    tasks_.end_run();
}

void Win32Platform::quit() {
    if (tasks_.quit()) PostQuitMessage(0);
}

void Win32Platform::post(std::function<void()> task) {
    if (tasks_.push(std::move(task)) && !PostMessageW(message_window_, posted_message, 0, 0)) tasks_.wake_failed();
}

LRESULT CALLBACK Win32Platform::messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Win32Platform*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self) {
        if (message == posted_message) {
            self->tasks_.run_batch();
            return 0;
        }
        if (message == Trays::callback_message && self->trays_ && self->trays_->handle(wparam, lparam)) return 0;
        if (message == self->taskbar_created_ && self->taskbar_created_ && self->trays_) {
            self->trays_->restore();
            return 0;
        }
        // Log-off, restart and shutdown: nothing to ask the user, so the session may end. When it
        // does, Windows may end the process as soon as WM_ENDSESSION returns: the application's
        // exit (which writes the window state) runs to its end before that.
        if (message == WM_QUERYENDSESSION) return TRUE;
        if (message == WM_ENDSESSION) {
            if (wparam && self->sink_) self->sink_->on_end_now();
            return 0;
        }
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// Personalisation's "choose your app mode": AppsUseLightTheme 0 is dark; 1, or no value (as
// before Windows 10), is light.
Result<Theme> Win32Platform::theme() {
    DWORD light = 1, size = sizeof light;
    LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    if (read != ERROR_SUCCESS) return Theme::light;
    return light == 0 ? Theme::dark : Theme::light;
}

// ------------------------------------------------------------------ process

Result<InstanceRole> Win32Platform::claim_instance(const std::string& app_identifier, const HandOver& own,
                                                   std::function<void(HandOver)> on_hand_over) {
    return instance_.claim(app_identifier, own, std::move(on_hand_over));
}

// ------------------------------------------------------------------ windows

Result<NativeWindow*> Win32Platform::open_window(const WindowOptions& options) {
    auto window = Win32Window::create(*this, options);
    if (!window) return window.error();
    Win32Window* added = windows_.add(std::move(*window));
    added->start(options);
    return static_cast<NativeWindow*>(added);
}

NativeWindow* Win32Platform::find_window(std::string_view label) { return windows_.find(label); }

std::vector<NativeWindow*> Win32Platform::windows() { return windows_.all(); }

void Win32Platform::forget_window(const std::string& label) {
    windows_.remove(label, sink_, [this](std::function<void()> task) { post(std::move(task)); });
}

namespace {

std::vector<HMONITOR> monitor_handles() {
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM list) -> BOOL {
            reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    return handles;
}

// The monitors and the index of the one Windows calls primary, if it names one.
std::vector<Monitor> describe_all(std::optional<std::size_t>* primary) {
    std::vector<Monitor> out;
    for (HMONITOR handle : monitor_handles()) {
        bool is_primary = false;
        if (auto monitor = describe(handle, &is_primary)) {
            if (is_primary && primary) *primary = out.size();
            out.push_back(std::move(*monitor));
        }
    }
    return out;
}

}  // namespace

std::vector<Monitor> Win32Platform::monitors() { return describe_all(nullptr); }

std::optional<Monitor> Win32Platform::primary_monitor() {
    std::optional<std::size_t> primary;
    auto all = describe_all(&primary);
    return primary_or_first(all, primary);
}

Result<PhysicalPosition> Win32Platform::cursor_position() {
    POINT point{};
    if (!GetCursorPos(&point)) return system_error("the cursor position cannot be read");
    return PhysicalPosition{point.x, point.y};
}

// ------------------------------------------------------------------ notifications and handlers

// A toast where Windows has them, else a balloon of the tray.
Result<std::uint64_t> Win32Platform::show_notification(const NotificationSpec& spec) {
    if (auto shown = toasts_->show(spec, identity_.identifier)) return std::move(*shown);
    return trays_->notify(spec, large_icon_);
}

Status Win32Platform::open_with_default_handler(const std::string& url) {
    std::wstring target = widen(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // Returns once the handler is started; no message box of the system's own on failure.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = nullptr;  // the handler's own default verb, which need not be "open"
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return system_error("no default handler could be started");
    return {};
}

namespace {

// The shell's identifier of the item at `path`; owned by the caller, who frees it with ILFree.
Result<PIDLIST_ABSOLUTE> item_id_list(const std::filesystem::path& path) {
    if (PIDLIST_ABSOLUTE id = ILCreateFromPathW(path.c_str())) return id;
    return make_error("Failed to convert path '" + narrow(path.wstring()) + "' to ITEMIDLIST");
}

}  // namespace

Status Win32Platform::show_items_in_folder(const std::filesystem::path& folder,
                                           const std::vector<std::filesystem::path>& items) {
    std::vector<PIDLIST_ABSOLUTE> ids;  // the folder's, then the items'
    struct Freed {
        std::vector<PIDLIST_ABSOLUTE>& ids;
        ~Freed() {
            for (auto id : ids) ILFree(id);
        }
    } freed{ids};
    auto add = [&](const std::filesystem::path& path) -> Status {
        auto id = item_id_list(path);
        if (!id) return id.error();
        ids.push_back(*id);
        return {};
    };
    if (auto added = add(folder); !added) return added;
    for (const auto& item : items)
        if (auto added = add(item); !added) return added;
    std::vector<PCUITEMID_CHILD> children;
    for (std::size_t i = 1; i < ids.size(); ++i) children.push_back(ILFindLastID(ids[i]));
    // Explorer's own failure to show the folder is not the caller's to handle.
    (void)SHOpenFolderAndSelectItems(ids[0], UINT(children.size()), children.data(), 0);
    return {};
}

Result<Image> Win32Platform::decode_image(std::span<const std::uint8_t> bytes) { return win32::decode_image(bytes); }

}  // namespace shell::platform::win32

namespace shell::platform {

// argv as the C runtime made it is in the ANSI code page; Windows' own UTF-16 command line is used instead.
std::unique_ptr<Platform> create_native_platform(int, char**) {
    return std::make_unique<win32::Win32Platform>(win32::command_line_arguments(), win32::current_directory());
}

}  // namespace shell::platform
