// The in-memory backend: deterministic windows, monitors, tray, notifications, opener, file
// manager and single-instance claims, all recorded so that tests can look at them. It implements
// the whole platform interface; unit tests of everything above the platform run on it.
//
// The thread that constructs it is its main thread. The loop runs posted tasks in order; tests
// drive it with run_pending() instead of run() when they want to stay in control. The `simulate_*`
// members stand for what a user or the system does, and report to the event sink as a real
// backend would (synchronously, on the main thread).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "shell/platform/geometry_reporter.h"
#include "shell/platform/load_tracker.h"
#include "shell/platform/platform.h"
#include "shell/platform/task_queue.h"
#include "shell/platform/window_list.h"

namespace shell::platform::headless {

struct WindowRecord {
    WindowOptions options;
    std::string title;
    std::string url;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = true;
    bool focused = false;
    bool resizable = true;
    double scale = 1.0;
    PhysicalSize inner;
    PhysicalPosition outer;
    PhysicalSize min_inner;
    PhysicalSize restored_inner;       // the size before maximise or fullscreen
    PhysicalPosition restored_outer;   // the position before maximise or fullscreen
    int loads = 1;                     // how often the page was loaded
    std::vector<std::string> calls;    // operations made on the window, in order
    std::set<std::string> failing;     // operations that fail, by name ("hide", "is_maximized")
    std::set<std::string> unsupported; // operations the system cannot do at all, as under Wayland
    std::vector<std::string> scripts;  // evaluate_script calls
    std::vector<std::string> loads_requested;  // load_url calls, in order
    // What the simulated web view shows and holds, as the load tracker had it applied.
    std::optional<SubstitutePage> substitute;  // shown now, until another page replaces it
    bool init_scripts_active = true;   // whether documents loaded from now on get the init scripts
    bool error_page = false;           // the web view's own error page is shown
    std::optional<std::vector<MenuItemSpec>> menu_bar;  // set_menu_bar's last menu
    struct Popup {
        std::vector<MenuItemSpec> items;
        std::optional<PhysicalPosition> position;
    };
    std::vector<Popup> popups;  // popup_menu calls, in order
    int menu_bars_set = 0;                // set_menu_bar calls that changed the bar
    std::vector<MenuItemRole> roles_performed;  // perform_menu_role calls, in order
};

class HeadlessPlatform;

class HeadlessWindow final : public NativeWindow {
public:
    HeadlessWindow(HeadlessPlatform& platform, WindowRecord record);
    const std::string& label() const override { return record_.options.label; }
    WindowRecord& record() { return record_; }
    LoadTracker& load() { return load_; }
    GeometryReporter& geometry() { return geometry_; }
    // Makes the simulated view hold the init scripts that the load tracker wants.
    void apply_init_scripts() { record_.init_scripts_active = load_.init_scripts_wanted(); }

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
    Status set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) override;
    Status popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) override;
    Status update_menu_item(const MenuItemSpec& spec) override;
    Status perform_menu_role(MenuItemRole role) override;

private:
    Status record_call(const std::string& name);
    template <class T>
    Result<T> query(const std::string& name, T value);
    void move_to(PhysicalPosition p);
    void resize_to(PhysicalSize s);

    HeadlessPlatform& platform_;
    WindowRecord record_;
    LoadTracker load_;
    GeometryReporter geometry_;
};

struct TrayRecord {
    TraySpec spec;
};

struct NotificationRecord {
    std::uint64_t id;
    NotificationSpec spec;
};

struct FolderShowRecord {
    std::filesystem::path folder;
    std::vector<std::filesystem::path> items;
};

class HeadlessPlatform final : public Platform {
public:
    HeadlessPlatform();
    ~HeadlessPlatform() override;

    // --- set-up, before use
    std::vector<Monitor> monitor_layout{{"primary", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1080}, 1.0}};
    std::vector<std::string> process_arguments{"/usr/bin/app"};
    std::string process_working_directory = "/";
    std::set<std::string> failing_operations;  // platform operations that fail ("create_window", ...)
    std::set<std::filesystem::path> unresolvable_paths;  // paths show_items_in_folder cannot resolve
    bool tray_host = true;  // whether a tray host shows icons; a test may change it at any time
    std::optional<Image> program_file_icon;  // the icon the program file carries (program_icon)
    Theme desktop_theme = Theme::light;  // the user's preference; a test may change it at any time

    // --- what the shell asked for
    std::vector<std::string> opened_urls;
    std::vector<NotificationRecord> notifications;
    std::vector<FolderShowRecord> folder_shows;
    std::map<std::string, TrayRecord, std::less<>> trays;
    std::optional<LocalOrigin> local_origin;
    std::optional<AppIdentity> identity;
    bool quit_requested = false;
    // What decode_image answers for given bytes; any other bytes are no image.
    std::map<std::vector<std::uint8_t>, Image> decodable_images;
    HeadlessWindow* window(std::string_view label);
    // The entry with this id in a menu, submenus included; null when there is none.
    static const MenuItemSpec* find_menu_item(const std::vector<MenuItemSpec>& items, std::string_view id);

    // --- the loop, for tests
    // Runs queued tasks until none is left (tasks queued meanwhile included).
    void run_pending();
    // Runs tasks until `done()` holds or `timeout_ms` passes; true when it holds.
    bool run_until(const std::function<bool()>& done, int timeout_ms = 5000);

    // --- what users and the system do
    // A close request; true when it was refused. A close that goes ahead destroys the window.
    bool simulate_close_request(const std::string& label);
    void simulate_move(const std::string& label, PhysicalPosition p);
    void simulate_resize(const std::string& label, PhysicalSize s);
    void simulate_minimize(const std::string& label);
    // A top-level navigation; true when it proceeds (the page then counts a load, at the address
    // the check gave: over https for an allowed http one).
    bool simulate_navigation(const std::string& label, const std::string& url);
    // The web view asks whether its page may offer to download `url` (a context menu on a link).
    bool simulate_download_request(const std::string& label, const std::string& url);
    // A download is about to start in the window's web view: what the sink answers.
    DownloadVerdict simulate_download_started(const std::string& label, const DownloadStart& start);
    // The main frame's load under way ends: with its page shown (which replaces a substitute), or
    // failed as `failure` says (an empty url: the address being loaded). A failure that is not a
    // cancellation and that the sink answers with no substitute shows the web view's error page;
    // a cancelled load leaves the page that was shown.
    void simulate_load_finished(const std::string& label);
    void simulate_load_failed(const std::string& label, LoadFailure failure);
    void simulate_network_available();
    // The system asks the application to end (a termination signal).
    void simulate_end_request();
    // A page call from `source`; the reply arrives through `reply` (from any thread).
    void simulate_page_call(const CallSource& source, std::string body, Reply reply);
    std::optional<LocalAsset> simulate_local_request(const std::string& path);
    void simulate_tray_event(const std::string& tray_id, const TrayEvent& event);
    // A click on the entry with this token (MenuItemSpec::token), in a popup, a menu bar or a
    // tray menu.
    void simulate_menu_item_click(std::uint64_t token);
    // The notification service reports a click on notification `id` (nullopt: on the
    // notification itself), or its closing. Reported as given, as a service would send it.
    void simulate_notification_action(std::uint64_t id, const std::optional<std::string>& action_id);
    void simulate_notification_closed(std::uint64_t id);
    // Another process of the same user: a second platform's claims compete with this one's.
    // Claims are per app identifier across every HeadlessPlatform of the process.
    static void reset_instance_claims();

    // --- Platform
    void set_event_sink(EventSink* sink) override { sink_ = sink; }
    void set_local_origin(const LocalOrigin& origin) override { local_origin = origin; }
    void set_identity(const AppIdentity& given) override { identity = given; }
    std::optional<Image> program_icon() override { return program_file_icon; }
    void run(std::function<void()> on_started) override;
    void quit() override;
    void post(std::function<void()> task) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    std::vector<std::string> arguments() const override { return process_arguments; }
    std::string working_directory() const override { return process_working_directory; }
    Result<InstanceRole> claim_instance(const std::string& app_identifier, const HandOver& own,
                                        std::function<void(HandOver)> on_hand_over) override;
    void release_instance() override;
    NativeWindow* find_window(std::string_view label) override;
    std::vector<NativeWindow*> windows() override;
    std::vector<Monitor> monitors() override { return monitor_layout; }
    std::optional<Monitor> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override { return PhysicalPosition{0, 0}; }
    Result<Theme> theme() override { return desktop_theme; }
    bool has_tray_host() override { return tray_host; }
    Result<std::uint64_t> show_notification(const NotificationSpec& spec) override;
    Status open_with_default_handler(const std::string& url) override;
    Status show_items_in_folder(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& items) override;
    Result<Image> decode_image(std::span<const std::uint8_t> bytes) override;

    EventSink* sink() { return sink_; }
    // Destroys the window without asking, as the system does when its owner goes.
    void destroy_window(const std::string& label);

protected:
    Result<NativeWindow*> open_window(const WindowOptions& options) override;
    Status add_tray(const TraySpec& spec) override;
    Status drop_tray(const std::string& id) override;
    Status change_tray(const TraySpec& spec) override;

private:
    Status fail_if(const std::string& operation) const;

    std::thread::id main_thread_;
    EventSink* sink_ = nullptr;
    WindowList<HeadlessWindow> windows_;
    TaskQueue tasks_;
    std::optional<std::string> claimed_identifier_;
    std::uint64_t next_notification_ = 1;
};

}  // namespace shell::platform::headless
