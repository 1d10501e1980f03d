// A Win32 top-level window whose whole client area is one web view (web_view.h).
//
// Main thread only, like every NativeWindow. Windows works in physical pixels here: the executable
// declares per-monitor DPI awareness (v2) in its manifest, so sizes given in logical pixels are
// scaled by the DPI of the window's monitor. Positions and outer sizes are the window rectangle's
// (GetWindowRect), inner ones the client area's.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "shell/platform/geometry_reporter.h"
#include "shell/platform/platform.h"

namespace shell::platform::win32 {

class Win32Platform;
class WebView;

class Win32Window final : public NativeWindow {
public:
    static Result<std::unique_ptr<Win32Window>> create(Win32Platform& platform, const WindowOptions& options);
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    // After the window is in the platform's list: starts its web view and shows it when asked.
    void start(const WindowOptions& options);
    HWND handle() const { return window_; }
    const std::string& label() const override { return label_; }

    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Status maximize() override;
    Status unmaximize() override;
    Status set_focus() override;
    Status set_title(std::string_view title) override;
    Status set_decorations(bool decorated) override;
    Status set_fullscreen(bool fullscreen) override;
    Status set_outer_position(PhysicalPosition position) override;
    Status set_inner_size(PhysicalSize size) override;

    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_fullscreen() override;
    Result<bool> is_decorated() override;
    Result<bool> is_focused() override;
    Result<bool> is_resizable() override;
    Result<std::string> title() override;
    Result<double> scale_factor() override;
    Result<PhysicalSize> inner_size() override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalPosition> inner_position() override;
    Result<PhysicalPosition> outer_position() override;

    Status evaluate_script(std::string_view script) override;
    Status load_url(std::string_view url) override;
    Status show_substitute(const SubstitutePage& page) override;
    Result<std::optional<std::string>> substituted_url() override;
    Result<bool> is_loading() override;
    Status set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) override;
    Status popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) override;
    Status update_menu_item(const MenuItemSpec& spec) override;
    Status perform_menu_role(MenuItemRole role) override;

private:
    Win32Window(Win32Platform& platform, std::string label);
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    UINT dpi() const;
    // The window rectangle's size for a client area of `width` x `height` with the current style.
    SIZE frame_for(int width, int height, UINT dpi) const;
    void report_geometry();
    void bring_forward();

    Win32Platform& platform_;
    std::string label_;
    HWND window_ = nullptr;  // null once destroyed
    std::unique_ptr<WebView> web_view_;
    std::optional<LogicalSize> min_inner_;
    bool fullscreen_ = false;
    LONG_PTR style_before_fullscreen_ = 0;
    WINDOWPLACEMENT placement_before_fullscreen_{};
    HMENU menu_bar_ = nullptr;
    GeometryReporter geometry_;
};

}  // namespace shell::platform::win32
