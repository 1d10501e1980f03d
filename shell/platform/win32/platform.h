// The Windows backend: Win32 windows whose client area is a WebView2 controller, Shell_NotifyIconW
// for the tray, toasts for notifications (balloons of the tray where Windows has no toasts),
// ShellExecuteExW and the shell's folder view for
// default handlers, a named mutex with WM_COPYDATA for the running-instance claim, and the
// Windows Imaging Component for images.
//
// The thread that creates it is its main thread and runs the message loop. A message-only window
// of its own receives posted tasks and the tray icons' messages.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/platform.h"
#include "shell/platform/task_queue.h"
#include "shell/platform/window_list.h"
#include "shell/platform/win32/instance.h"
#include "shell/platform/win32/menu.h"
#include "shell/platform/win32/toast.h"
#include "shell/platform/win32/tray.h"

namespace shell::platform::win32 {

class Win32Window;
class WebViewEnvironment;

class Win32Platform final : public Platform {
public:
    Win32Platform(std::vector<std::string> arguments, std::string working_directory);
    ~Win32Platform() override;
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    // --- for the backend's own parts (main thread)
    EventSink* sink() const { return sink_; }
    Menus& menus() { return menus_; }
    Trays& trays() { return *trays_; }
    Toasts& toasts() { return *toasts_; }
    // Every window's icons: the title bar's and the task switcher's at the system's sizes.
    HICON large_icon() const { return large_icon_; }
    HICON small_icon() const { return small_icon_; }
    const std::optional<LocalOrigin>& local_origin() const { return local_origin_; }
    const std::string& identifier() const { return identity_.identifier; }
    WebViewEnvironment& web_views();
    // A window was destroyed: reports it and drops the window object later.
    void forget_window(const std::string& label);

    // --- Platform
    void set_event_sink(EventSink* sink) override { sink_ = sink; }
    void set_local_origin(const LocalOrigin& origin) override { local_origin_ = origin; }
    void set_identity(const AppIdentity& identity) override;
    std::optional<Image> program_icon() override;
    void run(std::function<void()> on_started) override;
    void quit() override;
    void before_process_end() override { trays_->remove_all(); }
    void post(std::function<void()> task) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    std::vector<std::string> arguments() const override { return arguments_; }
    std::string working_directory() const override { return working_directory_; }
    Result<InstanceRole> claim_instance(const std::string& app_identifier, const HandOver& own,
                                        std::function<void(HandOver)> on_hand_over) override;
    void release_instance() override { instance_.release(); }
    NativeWindow* find_window(std::string_view label) override;
    std::vector<NativeWindow*> windows() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override;
    Result<Theme> theme() override;
    bool has_tray_host() override { return Trays::host_present(); }
    Result<std::uint64_t> show_notification(const NotificationSpec& spec) override;
    Status open_with_default_handler(const std::string& url) override;
    Status show_items_in_folder(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& items) override;
    Result<Image> decode_image(std::span<const std::uint8_t> bytes) override;

protected:
    Result<NativeWindow*> open_window(const WindowOptions& options) override;
    Status add_tray(const TraySpec& spec) override { return trays_->create(spec); }
    Status drop_tray(const std::string& id) override { return trays_->remove(id); }
    Status change_tray(const TraySpec& spec) override { return trays_->update(spec); }

private:
    static LRESULT CALLBACK messages(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    std::thread::id main_thread_;
    EventSink* sink_ = nullptr;
    std::vector<std::string> arguments_;
    std::string working_directory_;
    std::optional<LocalOrigin> local_origin_;
    AppIdentity identity_;  // without its icon
    HICON large_icon_ = nullptr;
    HICON small_icon_ = nullptr;
    HWND message_window_ = nullptr;
    UINT taskbar_created_ = 0;
    Menus menus_;
    std::unique_ptr<Trays> trays_;
    std::unique_ptr<Toasts> toasts_;
    InstanceClaim instance_;
    std::unique_ptr<WebViewEnvironment> web_views_;
    WindowList<Win32Window> windows_;
    bool com_initialised_ = false;
    TaskQueue tasks_;  // run on posted_message to the message window
};

// The known folders the path commands need, by Windows' names: "RoamingAppData",
// "LocalAppData", "Documents", "Downloads", "Desktop", "Pictures", "Music", "Videos", "Profile",
// "Templates", "Fonts", "Public". Unknown names and folders the system cannot tell fail.
Result<std::filesystem::path> known_folder(std::string_view name);

// The process's arguments as Windows passed them (the command line, split by the system's rules), in UTF-8.
std::vector<std::string> command_line_arguments();

}  // namespace shell::platform::win32
