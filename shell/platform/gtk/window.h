// A GTK 3 window whose client area is one WebKitGTK web view.
//
// Main thread only, like every NativeWindow. GTK works in logical pixels; this class takes and
// reports physical pixels (logical x the window's scale factor). Under X11 the window's position is
// its frame's top-left corner (the default gravity); under a compositor that does not let clients
// place windows (Wayland) positions are unsupported and the rest works.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/geometry_reporter.h"
#include "shell/platform/load_tracker.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class GtkPlatform;
class WebViewDefaults;

class GtkNativeWindow final : public NativeWindow {
public:
    GtkNativeWindow(GtkPlatform& platform, const WindowOptions& options, WebKitWebContext* context);
    ~GtkNativeWindow() override;
    GtkNativeWindow(const GtkNativeWindow&) = delete;
    GtkNativeWindow& operator=(const GtkNativeWindow&) = delete;

    const std::string& label() const override { return label_; }
    // The id of the web view's page, as the web process knows it.
    std::uint64_t page_id() const;
    // The address the view is loading or shows (WebKit's active URI), and whether it is loading.
    std::string active_uri() const;
    bool is_loading() const;
    WebKitWebView* web_view() const { return view_; }
    // Whether the user asked for `url`: a navigation to it that WebKit marked as the user's
    // gesture, or a context menu that offered to download it, among the last few.
    bool user_asked_for(const std::string& url) const;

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
    Result<std::optional<Monitor>> current_monitor() override;
    Result<PhysicalPosition> outer_position() override;

    Status evaluate_script(std::string_view script) override;
    Status load_url(std::string_view url) override;
    Status show_substitute(const SubstitutePage& page) override;
    Result<std::optional<std::string>> substituted_url() override;
    Result<bool> is_loading() override;
    // In menu.cpp.
    Status set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) override;
    Status popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) override;
    Status update_menu_item(const MenuItemSpec& spec) override;
    Status perform_menu_role(MenuItemRole role) override;

private:
    // One handler per signal; each only reports or records.
    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self);
    static int report_size(void* self);
    static gboolean on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_window_state_event(GtkWidget*, GdkEventWindowState*, gpointer self);
    static void on_active_changed(GObject*, GParamSpec*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* address, GError*, gpointer self);
    static gboolean on_load_failed_with_tls_errors(WebKitWebView*, char* address, GTlsCertificate*,
                                                   GTlsCertificateFlags, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

    WebKitWebView* create_web_view(const WindowOptions& options, WebKitWebContext* context);
    void apply_minimum_size(LogicalSize size);
    void center_on_primary_monitor(LogicalSize inner);
    void present();
    // Puts the init scripts in the view's content manager or takes them out, as the tracker wants.
    void apply_init_scripts();
    int scale() const;
    PhysicalPosition physical(int x, int y) const;
    PhysicalSize physical_size(int width, int height) const;

    GtkPlatform& platform_;
    std::string label_;
    GtkWindow* window_ = nullptr;  // null once destroyed
    WebKitWebView* view_ = nullptr;
    std::unique_ptr<WebViewDefaults> defaults_;  // shortcuts, find bar, context menu; until destroyed
    GdkWindowState state_ = GdkWindowState(0);
    GeometryReporter geometry_;
    unsigned size_report_ = 0;  // the idle that reports the size once the state is known
    std::optional<std::pair<int, int>> position_when_hidden_;  // logical

    // Loads and substitutes (load_tracker.h).
    LoadTracker load_;
    std::vector<WebKitUserScript*> init_scripts_;  // one reference each
    bool init_scripts_installed_ = true;           // in the view's content manager now
    std::optional<std::string> certificate_problem_;
    // The addresses of the last few navigations the user started (newest last), for downloads.
    std::vector<std::string> user_requests_;
    void note_user_request(std::string url);  // of the load that is failing, for its report

    // The menu bar (menu.cpp): above what the window held before, in a vertical box made for it.
    GtkWidget* menu_box_ = nullptr;
    GtkWidget* menu_bar_ = nullptr;
    GtkAccelGroup* menu_accels_ = nullptr;  // the bar's shortcuts, held by the window
    std::map<std::uint64_t, GtkWidget*> menu_entries_;  // the bar's entries by token, while it lives
};

}  // namespace shell::platform::gtk
