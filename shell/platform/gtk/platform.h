// The Linux backend: GTK 3 windows with WebKitGTK 4.1 web views, GIO for default handlers and
// D-Bus, libnotify for notifications. Its tray (tray.h) and running-instance claim (instance.h)
// are classes of their own that this platform owns and forwards to.
//
// The thread that creates it (after gtk_init) is its main thread and runs the GTK main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/gtk/desktop_theme.h"
#include "shell/platform/gtk/first_paint.h"
#include "shell/platform/gtk/instance.h"
#include "shell/platform/gtk/session_end.h"
#include "shell/platform/gtk/tray.h"
#include "shell/platform/platform.h"
#include "shell/platform/task_queue.h"
#include "shell/platform/window_list.h"

typedef struct _WebKitDownload WebKitDownload;

namespace shell::platform::gtk {

class GtkNativeWindow;
class WebContext;
class Notifier;
class Downloads;

class GtkPlatform final : public Platform {
public:
    GtkPlatform(std::vector<std::string> arguments, std::string working_directory);
    ~GtkPlatform() override;
    GtkPlatform(const GtkPlatform&) = delete;
    GtkPlatform& operator=(const GtkPlatform&) = delete;

    // --- for the backend's own parts (main thread)
    EventSink* sink() const { return sink_; }
    // A window's GtkWindow was destroyed: reports it and drops the window object later.
    void forget_window(const std::string& label);
    // Whether the main frame of the page `page_id` may go to `url`, and over which scheme: the
    // sink decides; a page that belongs to no window is refused, and so is a navigation that a
    // frame of another origin started (`started_elsewhere`) unless the user did.
    NavigationVerdict allow_main_frame_navigation(std::uint64_t page_id, const std::string& url, bool started_elsewhere);
    std::optional<std::string> window_label_for_page(std::uint64_t page_id) const;
    std::optional<std::string> window_label_for_moved_page(std::uint64_t page_id, const std::string& url);
    NavigationVerdict allow_main_frame_navigation(const std::string& label, const std::string& url);
    // Whether the window's page may offer to download `url` outside a navigation: the sink decides.
    bool allow_download(const std::string& label, const std::string& url);
    // Whether a download that a web view is starting may go on: the sink decides, from what the
    // window knows of it (its document, the user's gesture). A download of no window is refused.
    DownloadVerdict admit_download(WebKitDownload* download);
    // A notification of the backend's own, under the application's identity; its clicks go to
    // `on_click` (nullopt: the notification itself) and never to the sink.
    void notify(std::string title, std::string body, std::vector<NotificationSpec::Action> buttons,
                std::function<void(const std::optional<std::string>&)> on_click);

    // --- Platform
    void set_event_sink(EventSink* sink) override { sink_ = sink; }
    void set_local_origin(const LocalOrigin& origin) override;
    void set_identity(const AppIdentity& identity) override;
    void run(std::function<void()> on_started) override;
    void quit() override;
    void post(std::function<void()> task) override;
    bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    std::vector<std::string> arguments() const override { return arguments_; }
    std::string working_directory() const override { return working_directory_; }
    Result<InstanceRole> claim_instance(const std::string& app_identifier, const HandOver& own,
                                        std::function<void(HandOver)> on_hand_over) override;
    void release_instance() override;
    NativeWindow* find_window(std::string_view label) override;
    std::vector<NativeWindow*> windows() override;
    std::vector<Monitor> monitors() override;
    std::optional<Monitor> primary_monitor() override;
    Result<PhysicalPosition> cursor_position() override;
    Result<Theme> theme() override { return theme_.current(); }
    bool has_tray_host() override { return tray_.host_registered(); }
    Result<std::uint64_t> show_notification(const NotificationSpec& spec) override;
    Status open_with_default_handler(const std::string& url) override;
    Status show_items_in_folder(const std::filesystem::path& folder,
                                const std::vector<std::filesystem::path>& items) override;
    Result<Image> decode_image(std::span<const std::uint8_t> bytes) override;

    // The monitor of GDK's list that `monitor` is, described; nullopt when it is not in the list.
    std::optional<Monitor> describe_monitor(void* gdk_monitor);

    // Follows the first page to the screen (first_paint.h).
    FirstPaintTrace& first_paint() { return first_paint_; }

protected:
    Result<NativeWindow*> open_window(const WindowOptions& options) override;
    Status add_tray(const TraySpec& spec) override;
    Status drop_tray(const std::string& id) override;
    Status change_tray(const TraySpec& spec) override;

private:
    static int run_posted(void* tasks);
    static void on_network_changed(void* monitor, int available, void* self);
    Status start_web_context();

    std::thread::id main_thread_;
    EventSink* sink_ = nullptr;
    SessionEnd session_end_;  // first: listens for the end from the start
    DesktopTheme theme_;
    std::vector<std::string> arguments_;
    std::string working_directory_;
    std::optional<LocalOrigin> local_origin_;
    FirstPaintTrace first_paint_;  // before the windows, so that it outlives their views
    std::unique_ptr<WebContext> web_context_;
    std::unique_ptr<Downloads> downloads_;
    AppIdentity identity_;  // without its icon
    WindowList<GtkNativeWindow> windows_;
    std::map<std::uint64_t, std::string> moved_pages_;  // see window_label_for_moved_page
    std::unique_ptr<Notifier> notifier_;
    TrayHost tray_;
    InstanceClaim instance_;
    unsigned spell_checking_source_ = 0;  // the idle that turns spell checking on
    unsigned long network_changed_ = 0;  // the handler on GIO's default network monitor
    TaskQueue tasks_;  // run by an idle source, while one is due (its data is the queue)
};

}  // namespace shell::platform::gtk
