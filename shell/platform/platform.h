// The one interface between the shell and the operating system.
//
// Calls go down: the core calls a Platform. Events come up one way: a backend reports them to the
// EventSink that the core installed, and never calls application code itself.
//
// Threads: every member of Platform and NativeWindow is called on the main thread (the thread that
// created the platform and runs its loop), except post(), is_main_thread() and the Reply callback,
// which any thread may use. EventSink members are called on the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::platform {

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};
struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    PhysicalPosition work_area_position;
    PhysicalSize work_area_size;
    double scale_factor = 1.0;
};

// An RGBA image, 8 bits per channel, rows top to bottom.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// The largest image the shell decodes or accepts from a page: at most 16384 pixels on a side and
// 16 Mi pixels in all (64 MiB of RGBA), so that a few bytes of a compressed image cannot make it
// allocate gigabytes.
inline constexpr std::uint32_t max_image_side = 16384;
inline constexpr std::uint64_t max_image_pixels = 16ull * 1024 * 1024;

// The longest answer to a page call that a backend delivers; a longer one fails its call with
// "the answer is too large". Commands whose answer grows with their data check against it first.
inline constexpr std::size_t max_page_answer_size = 256u * 1024 * 1024;

// A menu entry: a tray menu's items, and the menus that pages build (popups, menu bars).
enum class MenuItemKind { normal, check, separator, submenu };

// What a predefined entry does, on its window: the web view's editing commands on the focused
// element, and the window's own minimise and close (the title bar's: the close may be refused).
enum class MenuItemRole { none, undo, redo, cut, copy, paste, select_all, minimize, close };

struct MenuItemSpec {
    std::string id;
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;  // "Ctrl+Shift+Q"
    MenuItemKind kind = MenuItemKind::normal;
    bool checked = false;                     // a check item's state
    // Shown before the text; shared, never changed, so that one image on many entries is held once.
    std::shared_ptr<const Image> icon;
    std::vector<MenuItemSpec> items;          // a submenu's entries
    // In a window's menu bar or popup, the backend performs it on that window instead of
    // reporting the click; elsewhere (a tray menu) the click is reported by token. The
    // accelerator of such an entry is only shown: the web view keeps its own keys.
    MenuItemRole role = MenuItemRole::none;
    // The one key a click is reported by (EventSink::on_menu_item_clicked), which the shell keeps
    // unique across every menu; 0: clicks on the entry are not reported.
    std::uint64_t token = 0;
};

struct WindowOptions {
    std::string label;  // also the label of its web view
    std::string url;    // first address
    std::string title;
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size;
    bool center = false;
    bool visible = true;
    // Scripts run at document start in every main-frame document, in order, before the page's own.
    std::vector<std::string> init_scripts;
};

// A page shown in place of one that could not be loaded: the shell's own content, not a
// navigation (see NativeWindow::show_substitute).
struct SubstitutePage {
    std::string html;          // the document, shown exactly as given: no init script runs in it
    std::string document_url;  // its own address, which gives it its origin
    std::string in_place_of;   // the address it stands in for, which url() then answers
};

// Why a load of a window's main frame failed.
enum class LoadFailureKind {
    network,    // the address could not be reached: name not resolved, connection refused, reset or
                // timed out, TLS handshake failed, certificate not trusted
    cancelled,  // the load was stopped: refused by the navigation check, replaced by a newer one,
                // turned into a download
    other,      // anything else (an unknown scheme, a missing file, ...)
};

struct LoadFailure {
    std::string url;  // the address whose load failed
    LoadFailureKind kind = LoadFailureKind::other;
    std::string reason;        // the system's description
    bool certificate = false;  // the server's certificate was refused; `reason` says why
};

// A native window and its web view. Only valid on the main thread, and only until the window is
// destroyed: the core never keeps one; it finds windows again by label.
// The text of every "this backend cannot do that" error, decided in one place.
inline Error unsupported(std::string_view operation) {
    return Error{std::string(operation) + " is not supported on this platform", true};
}

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    virtual const std::string& label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status unminimize() = 0;
    virtual Status maximize() = 0;
    virtual Status unmaximize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_title(std::string_view title) = 0;
    virtual Status set_decorations(bool decorated) = 0;
    virtual Status set_fullscreen(bool fullscreen) = 0;
    virtual Status set_outer_position(PhysicalPosition position) = 0;
    virtual Status set_inner_size(PhysicalSize size) = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_fullscreen() = 0;
    virtual Result<bool> is_decorated() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_resizable() = 0;
    virtual Result<std::string> title() = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalPosition> inner_position() = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    // The monitor the window is on, as the system tells it (nullopt: on none), where it tells it
    // without the window's position (a Wayland compositor tells which outputs a window is on).
    virtual Result<std::optional<Monitor>> current_monitor() { return unsupported("the window's monitor"); }

    // The web view: a script run in its main frame.
    virtual Status evaluate_script(std::string_view script) = 0;

    // Loads `url` in the main frame: a navigation, put to EventSink::on_navigation like any other.
    virtual Status load_url(std::string_view url) = 0;
    // Shows `page` in the main frame in place of what is there, without a navigation: nothing
    // judges it and no init script runs in it. It stays until the main frame loads again. Called
    // from EventSink::on_load_failed, it takes the place of the web view's own error page.
    virtual Status show_substitute(const SubstitutePage& page) = 0;
    // The address that the substitute shown now stands in for; nullopt when none is shown.
    virtual Result<std::optional<std::string>> substituted_url() = 0;
    // Whether a load of the main frame is under way: from the request (load_url, a link, the
    // first address) until it ends, in success or failure. Showing a substitute is not a load.
    virtual Result<bool> is_loading() = 0;

    // A menu bar above the web view, which keeps the rest of the client area; nullopt removes it.
    virtual Status set_menu_bar(const std::optional<std::vector<MenuItemSpec>>& items) = 0;
    // Pops a menu up at `position` in the web view (physical pixels from its top-left corner),
    // or at the pointer. Returns once it is shown; clicks are reported later.
    virtual Status popup_menu(const std::vector<MenuItemSpec>& items, std::optional<PhysicalPosition> position) = 0;
    // Changes the menu bar's entry with `spec.token` in place (text, enabled, checked,
    // accelerator, icon); an error when the bar has no such entry or cannot change it so, and
    // the caller sets the whole bar again.
    virtual Status update_menu_item(const MenuItemSpec& spec) = 0;
    // Does what a predefined menu entry does (MenuItemRole) on this window.
    virtual Status perform_menu_role(MenuItemRole role) = 0;
};

// Where a page call came from, as the web view knows it (never a value the page sends).
struct CallSource {
    std::string window_label;
    std::string webview_label;
    std::string document_url;  // URL of the calling document
    bool main_frame = true;
};

// Answers one page call; may be called from any thread, exactly once.
using Reply = std::function<void(std::string json_reply)>;

struct LocalAsset {
    std::string mime_type;
    std::string body;
};

struct TraySpec {
    std::string id;
    Image icon;
    std::string tooltip;
    std::vector<MenuItemSpec> menu;
    bool menu_on_left_click = true;
    std::string title;    // empty: the tooltip stands for it
    bool visible = true;  // hosts hide an icon that is not
};

enum class MouseButton { left, right, middle };
enum class ButtonState { pressed, released };
enum class TrayEventKind { click, double_click, enter, move, leave };

struct TrayEvent {
    TrayEventKind kind = TrayEventKind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::released;
    PhysicalPosition position;
    PhysicalPosition rect_position;
    PhysicalSize rect_size;
};

// A desktop notification. The title and body are plain text, never markup.
struct NotificationSpec {
    std::string app_name;        // the sender's name, as the user knows the application
    std::string app_identifier;  // the desktop entry and the icon name
    std::string title;
    std::string body;
    // The sound, by the kinds pages name: each backend plays its own sound of that kind, or the
    // nearest one it has.
    enum class Sound {
        silent,          // no sound at all
        system_default,  // the notification service's own sound
        instant_message,
        mail,
        reminder,
        sms,
        alarm,  // the alarm numbered `sound_number`
        call,   // the call numbered `sound_number`
    };
    Sound sound = Sound::silent;
    int sound_number = 1;  // which of the ten alarms or calls: 1 to 10
    struct Action {
        std::string id;
        std::string title;
    };
    // Buttons, in order, at most max_actions. Only shown when `report_clicks` holds.
    static constexpr std::size_t max_actions = 5;
    std::vector<Action> actions;
    // Clicks on the notification and on its buttons are reported to
    // EventSink::on_notification_action; without it the notification has no actions at all.
    bool report_clicks = false;
};

// A second launch's hand-over to the running instance.
struct HandOver {
    std::string working_directory;
    std::vector<std::string> arguments;  // the executable path first
};

// What the check of a main-frame navigation decides. allowed_over_https: allowed, and an address
// over plain http is loaded over https in its place (the scheme alone changes: over_https).
enum class NavigationVerdict { refused, allowed, allowed_over_https };

// `address` (an http one) with the https scheme, all else as it was.
inline std::string over_https(std::string_view address) {
    auto colon = address.find(':');
    return "https" + std::string(colon == std::string_view::npos ? std::string_view() : address.substr(colon));
}

enum class InstanceRole {
    primary,      // this process holds the claim and receives hand-overs
    handed_over,  // another instance took this launch's hand-over
    unclaimed,    // another instance holds the claim but did not take the hand-over in time
};

// A download that a window's web view is about to start.
struct DownloadStart {
    std::string url;
    // The address of the document that started it, as far as the web view tells (the request's
    // referrer); empty when it does not.
    std::string initiator;
    // The user started it: a click or key on the page, or a context menu's "download linked file".
    bool user_action = false;
};

enum class DownloadVerdict {
    accept,
    refuse,           // the download does not start, silently
    refuse_and_tell,  // the download does not start, and the user is told (the backend's own notification)
};

class EventSink {
public:
    virtual ~EventSink() = default;
    // A close request (title-bar button, Alt+F4, the window manager). True: the close is refused.
    virtual bool on_close_requested(const std::string& label) = 0;
    virtual void on_moved(const std::string& label, PhysicalPosition position) = 0;
    virtual void on_resized(const std::string& label, PhysicalSize size) = 0;
    virtual void on_focus_changed(const std::string& label, bool focused) = 0;
    virtual void on_destroyed(const std::string& label) = 0;
    // Before a top-level navigation of the main frame, redirects included: whether it proceeds,
    // and over which scheme.
    virtual NavigationVerdict on_navigation(const std::string& label, const std::string& url) = 0;
    // Whether the window's page may offer to download `url` outside a navigation (a context
    // menu's "download linked file"): true, it may. Only a question: nothing is opened or refused.
    virtual bool on_download_request(const std::string& label, const std::string& url) = 0;
    // A download is about to start in the window's web view (from a link, a navigation, a script,
    // or the context menu): whether it may.
    virtual DownloadVerdict on_download_started(const std::string& label, const DownloadStart& start) = 0;
    // A page call; `reply` answers it.
    virtual void on_page_call(const CallSource& source, std::string body, Reply reply) = 0;
    // A request to the local origin for `path`; nullopt: not found.
    virtual std::optional<LocalAsset> on_local_request(const std::string& path) = 0;
    virtual void on_tray_event(const std::string& tray_id, const TrayEvent& event) = 0;
    // A click on a menu entry whose spec has a token (MenuItemSpec::token), in any menu.
    virtual void on_menu_item_clicked(std::uint64_t /*token*/) {}
    // A click on a notification shown with report_clicks, by the id show_notification gave:
    // `action_id` is the clicked button's id, or nullopt for a click on the notification itself.
    virtual void on_notification_action(std::uint64_t notification_id, const std::optional<std::string>& action_id) = 0;
    // The notification was dismissed, expired or withdrawn: no click on it will be reported.
    virtual void on_notification_closed(std::uint64_t notification_id) = 0;
    // A load of the window's main frame failed. The web view shows its own error page unless a
    // substitute is shown meanwhile (NativeWindow::show_substitute).
    virtual void on_load_failed(const std::string& label, const LoadFailure& failure) = 0;
    // The system reports that the network became available (again).
    virtual void on_network_available() = 0;
    // The system asks the application to end (a termination signal: the session ends, the
    // service manager stops it, the terminal goes): the loop runs on.
    virtual void on_end_requested() {}
    // The application must end before this returns: the display connection is gone, or the
    // session ends now. The loop will not run again.
    virtual void on_end_now() {}
};

// The desktop's colour preference for applications.
enum class Theme { light, dark };

// Who the application is, for the desktop. `identifier` names its desktop entry: every window's
// program class and application id are this, so that docks and window switchers pair the windows
// with the entry. Every window's default icon is, where the program file carries none
// (program_icon), the icon at each size of `icon_pngs` (PNG files), else `icon`.
struct AppIdentity {
    std::string identifier;
    std::string name;
    std::optional<Image> icon;
    std::vector<std::string_view> icon_pngs;
};

// The local origin: a scheme of the shell's own whose host is `name` + ".localhost".
struct LocalOrigin {
    std::string scheme;
    std::string host;
};

class Platform {
public:
    virtual ~Platform() = default;

    // --- loop and threads
    virtual void set_event_sink(EventSink* sink) = 0;
    virtual void set_local_origin(const LocalOrigin& origin) = 0;
    // Before the first window: windows created later carry this identity.
    virtual void set_identity(const AppIdentity& identity) = 0;
    // The icon the running program file carries, at the system's large-icon size, where programs
    // carry one (Windows); nullopt elsewhere.
    virtual std::optional<Image> program_icon() { return std::nullopt; }
    // Runs the event loop; `on_started` runs once on the loop's thread as it starts. Returns
    // after quit().
    virtual void run(std::function<void()> on_started) = 0;
    virtual void quit() = 0;
    // Main thread: the process ends right after this returns, without unwinding. What the system
    // would keep showing for a process until it notices the process is gone (Windows' tray icons)
    // is taken away here.
    virtual void before_process_end() {}
    // Any thread: queues `task` for the main thread and wakes the loop; tasks run in the order made.
    virtual void post(std::function<void()> task) = 0;
    virtual bool is_main_thread() const = 0;

    // --- process
    virtual std::vector<std::string> arguments() const = 0;  // the executable path first
    virtual std::string working_directory() const = 0;       // empty when unknown

    // --- single instance, keyed on the application identifier. `on_hand_over` runs on the main
    // thread, between other events of the loop, for every hand-over of a later launch.
    virtual Result<InstanceRole> claim_instance(const std::string& app_identifier, const HandOver& own,
                                                std::function<void(HandOver)> on_hand_over) = 0;
    virtual void release_instance() = 0;

    // --- windows. A label names one window: a window with a label in use is refused, here, for
    // every backend.
    Result<NativeWindow*> create_window(const WindowOptions& options);
    virtual NativeWindow* find_window(std::string_view label) = 0;
    virtual std::vector<NativeWindow*> windows() = 0;
    virtual std::vector<Monitor> monitors() = 0;
    virtual std::optional<Monitor> primary_monitor() = 0;

    // --- optional capabilities: the cursor, the tray, notifications and showing items in a folder.
    // A backend that lacks one keeps these bodies, which answer "unsupported" (no tray host).
    virtual Result<PhysicalPosition> cursor_position() { return unsupported("the cursor position"); }
    // Whether the user prefers light or dark applications, as the desktop says now.
    virtual Result<Theme> theme() { return unsupported("reading the window theme"); }

    // --- tray. An id names one icon: an icon with an id in use is refused, and an id that names
    // none is an error, here, for every backend.
    Status create_tray(const TraySpec& spec);
    Status remove_tray(const std::string& id);
    // Replaces every setting of the tray icon `spec.id`.
    Status update_tray(const TraySpec& spec);
    // Whether a tray host shows tray icons right now. Without one, an icon is never seen, so a
    // window hidden to the tray could only come back by a second launch. Asked when it matters
    // (a close request), so it follows hosts that come and go.
    virtual bool has_tray_host() { return false; }

    // --- notifications and default handlers
    // Hands the notification to the desktop's notification service and returns its id at once,
    // without waiting for the service: a notification the service refuses, or that no service
    // takes, is lost without an error.
    virtual Result<std::uint64_t> show_notification(const NotificationSpec&) { return unsupported("a notification"); }
    // Opens `url` with the user's default handler; returns once the handler is started.
    virtual Status open_with_default_handler(const std::string& url) = 0;
    // Shows `items` selected in a file manager window of `folder`. Fails, showing nothing, when
    // the folder or an item cannot be resolved to what the file manager takes (the error names
    // the path); once it has them, whether the file manager shows them is not reported.
    virtual Status show_items_in_folder(const std::filesystem::path& /*folder*/,
                                        const std::vector<std::filesystem::path>& /*items*/) {
        return unsupported("showing items in a folder");
    }

    // --- images. Any thread: PNG, JPEG or ICO bytes as RGBA; an image larger than
    // max_image_side or max_image_pixels, or bytes that are no such image, fail.
    virtual Result<Image> decode_image(std::span<const std::uint8_t> bytes) = 0;

protected:
    // What a backend writes for the members above, which have checked the label or id.
    virtual Result<NativeWindow*> open_window(const WindowOptions& options) = 0;
    virtual Status add_tray(const TraySpec&) { return unsupported("a tray icon"); }
    virtual Status drop_tray(const std::string&) { return unsupported("a tray icon"); }
    virtual Status change_tray(const TraySpec&) { return unsupported("a tray icon"); }

private:
    std::set<std::string, std::less<>> tray_ids_;  // the icons made and not removed
};

// The backend that ships on this system (GTK + WebKitGTK on Linux).
std::unique_ptr<Platform> create_native_platform(int argc, char** argv);

}  // namespace shell::platform
