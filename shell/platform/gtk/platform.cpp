#include "shell/platform/gtk/platform.h"

#include "shell/platform/gtk/image.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "shell/base/fatal.h"
#include "shell/os/startup_trace.h"
#include "shell/platform/gtk/display.h"
#include "shell/platform/gtk/downloads.h"
#include "shell/platform/gtk/notifications.h"
#include "shell/platform/gtk/web_context.h"
#include "shell/platform/gtk/webkit_environment.h"
#include "shell/platform/gtk/window.h"
#include "shell/platform/monitors.h"
#include "shell/platform/web_defaults.h"


namespace shell::platform::gtk {
namespace {

std::string current_directory() {
    char buffer[PATH_MAX];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

Status error_status(GError* error, const char* fallback) {
    std::string message = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return make_error(message);
}

// Text fields are checked in the user's languages, with the dictionaries the system has (Enchant
// finds hunspell's); without a language in the locale, WebKit takes the first dictionary it finds.
void enable_spell_checking(WebKitWebContext* context) {
    std::vector<std::string> names;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) names.emplace_back(*name);
    auto languages = web_defaults::spell_checking_languages(names);
    std::vector<const gchar*> list;
    for (const auto& language : languages) list.push_back(language.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

Monitor describe(GdkMonitor* monitor, int index) {
    int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    auto position = [scale](const GdkRectangle& r) { return PhysicalPosition{r.x * scale, r.y * scale}; };
    auto size = [scale](const GdkRectangle& r) {
        return PhysicalSize{std::uint32_t(r.width * scale), std::uint32_t(r.height * scale)};
    };
    return Monitor{model && *model ? model : "monitor " + std::to_string(index),
                   position(area), size(area), position(work), size(work), double(scale)};
}

}  // namespace

GtkPlatform::GtkPlatform(std::vector<std::string> arguments, std::string working_directory)
    : main_thread_(std::this_thread::get_id()),
      session_end_([this] { return sink_; }),
      arguments_(std::move(arguments)),
      working_directory_(std::move(working_directory)),
      notifier_(std::make_unique<Notifier>([this](std::function<void()> task) { post(std::move(task)); },
                                           [this] { return sink_; })),
      tray_([this] { return sink_; }) {
    network_changed_ = g_signal_connect(g_network_monitor_get_default(), "network-changed",
                                        G_CALLBACK(on_network_changed), this);
    session_end_.watch_display();
}

GtkPlatform::~GtkPlatform() {
    notifier_.reset();  // its thread posts here: stopped first
    if (spell_checking_source_) g_source_remove(spell_checking_source_);
    if (network_changed_) g_signal_handler_disconnect(g_network_monitor_get_default(), network_changed_);
    while (g_idle_remove_by_data(&tasks_)) {
    }
    windows_.clear();
    downloads_.reset();
    web_context_.reset();
}

// ------------------------------------------------------------------ loop and threads

void GtkPlatform::set_local_origin(const LocalOrigin& origin) {
    local_origin_ = origin;
    if (web_context_) web_context_->serve_local_origin(origin);
}

// A PNG file's image; null when the bytes are none.
static GdkPixbuf* pixbuf_from_png(std::string_view png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    read = gdk_pixbuf_loader_close(loader, nullptr) && read;
    GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return pixbuf;
}

// The program class (WM_CLASS under X11) and the program name (the application id under
// Wayland) are what docks and window switchers match against a desktop entry's StartupWMClass
// and file name; GTK takes both when a window is realised.
void GtkPlatform::set_identity(const AppIdentity& identity) {
    identity_.identifier = identity.identifier;
    identity_.name = identity.name;
    if (!identity.identifier.empty()) {
        g_set_prgname(identity.identifier.c_str());
        gdk_set_program_class(identity.identifier.c_str());
    }
    if (!identity.name.empty()) g_set_application_name(identity.name.c_str());
    // _NET_WM_ICON of every window without one of its own: every size, else the one image.
    GList* sizes = nullptr;
    for (auto png : identity.icon_pngs)
        if (GdkPixbuf* pixbuf = pixbuf_from_png(png)) sizes = g_list_append(sizes, pixbuf);
    if (sizes) {
        gtk_window_set_default_icon_list(sizes);
        g_list_free_full(sizes, g_object_unref);
        return;
    }
    const auto* icon = identity.icon ? &*identity.icon : nullptr;
    if (icon && icon->width > 0 && icon->height > 0 &&
        icon->rgba.size() == std::size_t(icon->width) * icon->height * 4) {
        GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                      int(icon->height), int(icon->width) * 4);
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(pixbuf);
        g_object_unref(pixbuf);
    }
}

void GtkPlatform::run(std::function<void()> on_started) {
    if (!tasks_.begin_run()) return;
    // High priority: the start runs before tasks posted ahead of the loop.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer data) -> gboolean {
            if (auto& start = *static_cast<std::function<void()>*>(data)) start();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(on_started)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    gtk_main();
    tasks_.end_run();
}

void GtkPlatform::quit() {
    if (tasks_.quit()) gtk_main_quit();
}

void GtkPlatform::post(std::function<void()> task) {
    if (tasks_.push(std::move(task))) g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, &tasks_, nullptr);
}

int GtkPlatform::run_posted(void* tasks) {
    static_cast<TaskQueue*>(tasks)->run_batch();
    return G_SOURCE_REMOVE;
}

// GIO's default monitor (netlink, NetworkManager or the portal) reports every change of the
// system's routes; each one after which the network is available is reported.
void GtkPlatform::on_network_changed(void*, int available, void* self) {
    auto* platform = static_cast<GtkPlatform*>(self);
    if (available && platform->sink_) platform->sink_->on_network_available();
}

// ------------------------------------------------------------------ process

Result<InstanceRole> GtkPlatform::claim_instance(const std::string& app_identifier, const HandOver& own,
                                                 std::function<void(HandOver)> on_hand_over) {
    return instance_.claim(app_identifier, own, std::move(on_hand_over));
}

void GtkPlatform::release_instance() { instance_.release(); }

// ------------------------------------------------------------------ windows

Status GtkPlatform::start_web_context() {
    if (web_context_) return {};
    auto created = WebContext::create(*this);
    if (!created) return created.error();
    web_context_ = std::move(*created);
    if (local_origin_) web_context_->serve_local_origin(*local_origin_);
    // Enchant loads its dictionaries at once, about 100 ms of the main thread: not before the first
    // load is under way, but while WebKit starts its processes and the main loop waits for them
    // (once the page shows, that stall would swallow the user's first keys).
    spell_checking_source_ = g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer self) -> gboolean {
            auto* platform = static_cast<GtkPlatform*>(self);
            platform->spell_checking_source_ = 0;
            enable_spell_checking(platform->web_context_->get());
            startup_trace::step("spell checking on");
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    Downloads::Host host;
    host.notify = [this](std::string title, std::string body, std::vector<NotificationSpec::Action> buttons,
                         std::function<void(const std::optional<std::string>&)> on_click) {
        notify(std::move(title), std::move(body), std::move(buttons), std::move(on_click));
    };
    host.reveal = [this](const std::filesystem::path& folder, const std::filesystem::path& file) {
        (void)show_items_in_folder(folder, {file});
    };
    host.admit = [this](WebKitDownload* download) { return admit_download(download); };
    downloads_ = std::make_unique<Downloads>(web_context_->get(), std::move(host));
    startup_trace::step("web context made");
    return {};
}

Result<NativeWindow*> GtkPlatform::open_window(const WindowOptions& options) {
    if (auto started = start_web_context(); !started) return started.error();
    return static_cast<NativeWindow*>(windows_.add(std::make_unique<GtkNativeWindow>(*this, options, web_context_->get())));
}

NativeWindow* GtkPlatform::find_window(std::string_view label) { return windows_.find(label); }

std::vector<NativeWindow*> GtkPlatform::windows() { return windows_.all(); }

void GtkPlatform::forget_window(const std::string& label) {
    windows_.remove(label, sink_, [this](std::function<void()> task) { post(std::move(task)); });
}

std::optional<std::string> GtkPlatform::window_label_for_page(std::uint64_t page_id) const {
    for (auto& window : windows_)
        if (window->page_id() == page_id) return window->label();
    return std::nullopt;
}

NavigationVerdict GtkPlatform::allow_main_frame_navigation(std::uint64_t page_id, const std::string& url, bool started_elsewhere) {
    auto label = window_label_for_page(page_id);
    if (!label) label = window_label_for_moved_page(page_id, url);
    if (!label) return NavigationVerdict::refused;
    // WebKit lets a frame of another site move the page to an address of the page's own site
    // without any click (a frame-busting rule that exempts same-site targets): such a move is
    // the user's only. Refused before the sink hears of it, so nothing is handed on either.
    if (started_elsewhere) {
        auto* window = windows_.find(*label);
        if (!window || !window->user_asked_for(url)) return NavigationVerdict::refused;
    }
    return allow_main_frame_navigation(*label, url);
}

static std::string_view without_fragment(std::string_view url) { return url.substr(0, url.find('#')); }

// WebKit may move a navigation to a new web process (for a response with
// Cross-Origin-Opener-Policy, say). The page there has an id of its own, which the view reports
// only once the move is committed, while the new process asks before its request leaves. That
// page is the one of the window whose view is loading that very address; it is remembered, so
// that its redirects are judged for the same window. Two windows loading the same address at
// once are not told apart: the page is refused.
std::optional<std::string> GtkPlatform::window_label_for_moved_page(std::uint64_t page_id, const std::string& url) {
    if (auto known = moved_pages_.find(page_id); known != moved_pages_.end()) {
        if (windows_.find(known->second)) return known->second;
        moved_pages_.erase(known);
    }
    std::optional<std::string> loading;
    for (auto& window : windows_) {
        if (!window->is_loading() || without_fragment(window->active_uri()) != without_fragment(url)) continue;
        if (loading) return std::nullopt;
        loading = window->label();
    }
    if (!loading) return std::nullopt;
    std::erase_if(moved_pages_, [&](const auto& entry) { return entry.second == *loading; });
    moved_pages_.emplace(page_id, *loading);
    return loading;
}

NavigationVerdict GtkPlatform::allow_main_frame_navigation(const std::string& label, const std::string& url) {
    return sink_ ? sink_->on_navigation(label, url) : NavigationVerdict::allowed;
}

bool GtkPlatform::allow_download(const std::string& label, const std::string& url) {
    return !sink_ || sink_->on_download_request(label, url);
}

DownloadVerdict GtkPlatform::admit_download(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    GtkNativeWindow* window = nullptr;
    for (auto& candidate : windows_)
        if (candidate->web_view() == view) window = candidate.get();
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (!window || !uri) return DownloadVerdict::refuse;
    DownloadStart start;
    start.url = uri;
    if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request))
        if (const char* referrer = soup_message_headers_get_one(headers, "Referer")) start.initiator = referrer;
    start.user_action = window->user_asked_for(start.url);
    return sink_ ? sink_->on_download_started(window->label(), start) : DownloadVerdict::accept;
}

std::vector<Monitor> GtkPlatform::monitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Monitor> out;
    int count = display ? gdk_display_get_n_monitors(display) : 0;
    for (int i = 0; i < count; ++i) out.push_back(describe(gdk_display_get_monitor(display, i), i));
    return out;
}

std::optional<Monitor> GtkPlatform::describe_monitor(void* gdk_monitor) {
    GdkDisplay* display = gdk_display_get_default();
    for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i)
        if (gdk_display_get_monitor(display, i) == gdk_monitor) return describe(GDK_MONITOR(gdk_monitor), i);
    return std::nullopt;
}

std::optional<Monitor> GtkPlatform::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    std::optional<std::size_t> primary;
    if (GdkMonitor* named = gdk_display_get_primary_monitor(display)) {
        for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
            if (gdk_display_get_monitor(display, i) == named) primary = std::size_t(i);
    }
    return primary_or_first(monitors(), primary);
}

Result<PhysicalPosition> GtkPlatform::cursor_position() {
    if (display_places_windows()) return unsupported("the cursor position");
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return make_error("there is no pointer");
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    int scale = screen ? std::max(1, gdk_window_get_scale_factor(gdk_screen_get_root_window(screen))) : 1;
    return PhysicalPosition{x * scale, y * scale};
}

// ------------------------------------------------------------------ tray, notifications, handlers

Status GtkPlatform::add_tray(const TraySpec& spec) {
    auto created = tray_.create(spec);
    if (startup_trace::enabled()) startup_trace::step("tray icon " + spec.id + " registered");
    return created;
}
Status GtkPlatform::drop_tray(const std::string& id) { return tray_.remove(id); }
Status GtkPlatform::change_tray(const TraySpec& spec) { return tray_.update(spec); }
Result<Image> GtkPlatform::decode_image(std::span<const std::uint8_t> bytes) { return gtk::decode_image(bytes); }

Result<std::uint64_t> GtkPlatform::show_notification(const NotificationSpec& spec) { return notifier_->show(spec); }

void GtkPlatform::notify(std::string title, std::string body, std::vector<NotificationSpec::Action> buttons,
                         std::function<void(const std::optional<std::string>&)> on_click) {
    NotificationSpec spec;
    spec.app_name = identity_.name.empty() ? (g_get_application_name() ? g_get_application_name() : "") : identity_.name;
    spec.app_identifier = identity_.identifier;
    spec.title = std::move(title);
    spec.body = std::move(body);
    spec.sound = NotificationSpec::Sound::system_default;
    spec.report_clicks = bool(on_click);
    if (spec.report_clicks) spec.actions = std::move(buttons);
    notifier_->show(std::move(spec), std::move(on_click));
}

// The environment of a program started for the user: the application's own, less what the
// launcher set for WebKit in this process only.
static GAppLaunchContext* new_launch_context() {
    GAppLaunchContext* context = g_app_launch_context_new();
    webkit_environment::unset_launcher_settings(context);
    return context;
}

static gboolean launch_default_for_uri(const char* uri, GError** error) {
    GAppLaunchContext* context = new_launch_context();
    gboolean launched = g_app_info_launch_default_for_uri(uri, context, error);
    g_object_unref(context);
    return launched;
}

Status GtkPlatform::open_with_default_handler(const std::string& url) {
    GError* error = nullptr;
    if (!launch_default_for_uri(url.c_str(), &error))
        return error_status(error, "no default handler could be started");
    return {};
}

// The file manager's answer to ShowItems. Where none takes the call, the folder itself goes to
// its default handler; a failure of either is not reported, like a failed show.
static void on_show_items_answered(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::string> folder_uri(static_cast<std::string*>(data));
    GError* error = nullptr;
    if (GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error)) {
        g_variant_unref(answer);
        return;
    }
    g_clear_error(&error);
    if (!launch_default_for_uri(folder_uri->c_str(), &error)) g_clear_error(&error);
}

// The file: address of an absolute path, or an error that names the path.
static Result<std::string> file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return make_error("Failed to convert path '" + path.string() + "' to URI");
    std::string out(uri);
    g_free(uri);
    return out;
}

// Asynchronous, so that a file manager slow to answer never holds up the main loop; calls on one
// connection reach the file manager in the order they are made.
Status GtkPlatform::show_items_in_folder(const std::filesystem::path& folder,
                                         const std::vector<std::filesystem::path>& items) {
    auto folder_uri = file_uri(folder);
    if (!folder_uri) return folder_uri.error();
    std::vector<std::string> item_uris;
    for (const auto& item : items) {
        auto uri = file_uri(item);
        if (!uri) return uri.error();
        item_uris.push_back(std::move(*uri));
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        (void)open_with_default_handler(*folder_uri);  // like a file manager that cannot show it
        return {};
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& uri : item_uris) g_variant_builder_add(&uris, "s", uri.c_str());
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items_answered,
                           new std::string(std::move(*folder_uri)));
    g_object_unref(bus);
    return {};
}

}  // namespace shell::platform::gtk

namespace shell::platform {

std::unique_ptr<Platform> create_native_platform(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);  // as launched, before GTK takes its options
    startup_trace::step("main");
    if (!gtk_init_check(&argc, &argv)) fatal("cannot open the display");
    startup_trace::step("display opened");
    return std::make_unique<gtk::GtkPlatform>(std::move(arguments), gtk::current_directory());
}

}  // namespace shell::platform
