#include "shell/platform/gtk/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "shell/platform/gtk/display.h"
#include "shell/platform/gtk/platform.h"
#include "shell/platform/gtk/webkit_environment.h"
#include "shell/platform/gtk/web_process_protocol.h"
#include "shell/platform/gtk/web_view_defaults.h"
#include "shell/platform/monitors.h"

namespace shell::platform::gtk {
namespace {

// The one place that decides whether windows can be placed.
Status placement_supported() {
    if (display_places_windows()) return unsupported("window positions");
    return {};
}

int logical(double physical_pixels, int scale) { return int(std::lround(physical_pixels / scale)); }

// Navigations that never send a request, so that the web process never sees them: "about:"
// addresses other than about:srcdoc (which loads through the loader and only in subframes).
bool loads_without_request(const char* address) {
    return address && std::strncmp(address, "about:", 6) == 0 && std::strncmp(address, "about:srcdoc", 12) != 0;
}

// WebKit drops a document it cannot show, where a browser saves it: an export sent as a
// spreadsheet without "attachment" would do nothing. The main frame's such documents are
// downloaded; what WebKit decides for the rest (attachments are downloads already) stands.
gboolean download_unshowable(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response) ||
        webkit_response_policy_decision_is_mime_type_supported(response))
        return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
}

// Pages get none of the web view's own permissions: location, camera, microphone, the web view's
// notifications, pointer lock, device information, media keys, storage access, clipboard reads,
// and whatever a later WebKit asks about. Left unhandled, WebKit grants pointer lock.
gboolean refuse_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The one place that reads the error codes of a failed load. Network: the address could not be
// reached (no name, no route, refused, reset, timed out, TLS, the transport cancelled). Cancelled:
// the load was stopped on purpose (replaced by another, made a download). Everything else: other.
LoadFailureKind classify_load_error(const GError* error) {
    if (!error) return LoadFailureKind::other;
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        if (error->code == WEBKIT_NETWORK_ERROR_CANCELLED) return LoadFailureKind::cancelled;
        if (error->code == WEBKIT_NETWORK_ERROR_TRANSPORT || error->code == WEBKIT_NETWORK_ERROR_FAILED)
            return LoadFailureKind::network;
        return LoadFailureKind::other;
    }
    if (error->domain == WEBKIT_POLICY_ERROR)
        return error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE ? LoadFailureKind::cancelled
                                                                                         : LoadFailureKind::other;
    if (error->domain == G_RESOLVER_ERROR || error->domain == G_TLS_ERROR) return LoadFailureKind::network;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            // A navigation that was replaced, refused or made a download fails in WebKit's own
            // domains above; GIO's cancellation is the transport giving up on the connection
            // (seen when a refused certificate is met again on a retry).
            case G_IO_ERROR_CANCELLED:
            case G_IO_ERROR_HOST_NOT_FOUND:
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_CONNECTION_REFUSED:
            case G_IO_ERROR_CONNECTION_CLOSED:
            case G_IO_ERROR_NOT_CONNECTED:
            case G_IO_ERROR_TIMED_OUT:
            case G_IO_ERROR_PROXY_FAILED:
            case G_IO_ERROR_PROXY_NOT_ALLOWED:
                return LoadFailureKind::network;
            default:
                return LoadFailureKind::other;
        }
    }
    return LoadFailureKind::other;
}

// Why a certificate was refused, in words, from GIO's flags.
std::string certificate_problem(GTlsCertificateFlags flags) {
    static constexpr std::pair<GTlsCertificateFlags, const char*> problems[] = {
        {G_TLS_CERTIFICATE_UNKNOWN_CA, "not signed by a trusted authority"},
        {G_TLS_CERTIFICATE_BAD_IDENTITY, "not issued for this host"},
        {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not valid yet"},
        {G_TLS_CERTIFICATE_EXPIRED, "expired"},
        {G_TLS_CERTIFICATE_REVOKED, "revoked"},
        {G_TLS_CERTIFICATE_INSECURE, "insecure"},
        {G_TLS_CERTIFICATE_GENERIC_ERROR, "not valid"},
    };
    std::string text;
    for (auto [flag, words] : problems) {
        if (!(flags & flag)) continue;
        if (!text.empty()) text += ", ";
        text += words;
    }
    return text.empty() ? "not trusted" : text;
}

}  // namespace

GtkNativeWindow::GtkNativeWindow(GtkPlatform& platform, const WindowOptions& options, WebKitWebContext* context)
    : platform_(platform), label_(options.label) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, int(std::lround(options.inner_size.width)),
                                int(std::lround(options.inner_size.height)));
    view_ = create_web_view(options, context);
    // A link the context menu offers to download is the user's to take.
    defaults_ = std::make_unique<WebViewDefaults>(window_, view_, [this](const std::string& url) {
        bool offered = platform_.allow_download(label_, url);
        if (offered) note_user_request(url);
        return offered;
    });
    gtk_container_add(GTK_CONTAINER(window_), defaults_->widget());
    if (options.min_inner_size) apply_minimum_size(*options.min_inner_size);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure_event), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state_event), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

    if (options.center) center_on_primary_monitor(options.inner_size);
    load_.load_requested();
    webkit_web_view_load_uri(view_, options.url.c_str());
    if (options.visible) (void)show();
}

GtkNativeWindow::~GtkNativeWindow() {
    if (size_report_) g_source_remove(size_report_);
    for (auto* script : init_scripts_) webkit_user_script_unref(script);
    if (!window_) return;
    defaults_.reset();
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

WebKitWebView* GtkNativeWindow::create_web_view(const WindowOptions& options, WebKitWebContext* context) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    for (const auto& source : options.init_scripts) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        init_scripts_.push_back(script);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);  // the view holds its own
    webkit_environment::apply_process_rendering(view);
    platform_.first_paint().watch(view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_load_failed_with_tls_errors), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "permission-request", G_CALLBACK(refuse_permission), nullptr);
    return view;
}

void GtkNativeWindow::apply_minimum_size(LogicalSize size) {
    // A size request on the web view keeps the client area from shrinking below it, and GTK
    // passes it on to the window manager as the window's minimum size hint.
    gtk_widget_set_size_request(GTK_WIDGET(view_), int(std::lround(size.width)), int(std::lround(size.height)));
}

// Centres the client area on the primary monitor; the frame's corner goes where the client
// area's would, as on the in-memory backend.
void GtkNativeWindow::center_on_primary_monitor(LogicalSize inner) {
    if (!placement_supported()) return;
    auto monitor = platform_.primary_monitor();
    if (!monitor) return;
    int scale = std::max(1, int(monitor->scale_factor));  // GDK's monitor scales are whole numbers
    auto corner = centred_on(*monitor, PhysicalSize{std::uint32_t(std::lround(inner.width)) * std::uint32_t(scale),
                                                    std::uint32_t(std::lround(inner.height)) * std::uint32_t(scale)});
    gtk_window_move(window_, corner.x / scale, corner.y / scale);
}

std::uint64_t GtkNativeWindow::page_id() const { return view_ ? webkit_web_view_get_page_id(view_) : 0; }

std::string GtkNativeWindow::active_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

bool GtkNativeWindow::is_loading() const { return view_ && webkit_web_view_is_loading(view_); }

int GtkNativeWindow::scale() const { return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1; }

PhysicalPosition GtkNativeWindow::physical(int x, int y) const { return {x * scale(), y * scale()}; }

PhysicalSize GtkNativeWindow::physical_size(int width, int height) const {
    return {std::uint32_t(std::max(0, width) * scale()), std::uint32_t(std::max(0, height) * scale())};
}

// Brings the window to the front with the X server's current time, so that a window manager
// with focus-stealing prevention (openbox) sees a request newer than any user action and grants it.
void GtkNativeWindow::present() {
    gtk_window_present_with_time(window_, server_time(gtk_widget_get_window(GTK_WIDGET(window_))));
}

// ------------------------------------------------------------------ requests

Status GtkNativeWindow::show() {
    if (position_when_hidden_) {  // GTK forgets where a hidden window was; the window manager would re-place it
        gtk_window_move(window_, position_when_hidden_->first, position_when_hidden_->second);
        position_when_hidden_.reset();
    }
    gtk_widget_realize(GTK_WIDGET(window_));
    present();
    return {};
}

Status GtkNativeWindow::hide() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) && placement_supported()) {
        int x = 0, y = 0;
        gtk_window_get_position(window_, &x, &y);
        position_when_hidden_ = std::pair{x, y};
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Status GtkNativeWindow::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Status GtkNativeWindow::maximize() {
    gtk_window_maximize(window_);
    return {};
}

Status GtkNativeWindow::unmaximize() {
    gtk_window_unmaximize(window_);
    return {};
}

Status GtkNativeWindow::set_focus() {
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) present();  // a hidden window stays hidden
    return {};
}

Status GtkNativeWindow::set_title(std::string_view title) {
    gtk_window_set_title(window_, std::string(title).c_str());
    return {};
}

Status GtkNativeWindow::set_decorations(bool decorated) {
    gtk_window_set_decorated(window_, decorated);
    return {};
}

Status GtkNativeWindow::set_fullscreen(bool fullscreen) {
    if (fullscreen)
        gtk_window_fullscreen(window_);
    else
        gtk_window_unfullscreen(window_);
    return {};
}

Status GtkNativeWindow::set_outer_position(PhysicalPosition position) {
    if (auto supported = placement_supported(); !supported) return supported;
    gtk_window_move(window_, logical(position.x, scale()), logical(position.y, scale()));
    return {};
}

Status GtkNativeWindow::set_inner_size(PhysicalSize size) {
    gtk_window_resize(window_, std::max(1, logical(size.width, scale())), std::max(1, logical(size.height, scale())));
    return {};
}

// ------------------------------------------------------------------ queries

Result<bool> GtkNativeWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
Result<bool> GtkNativeWindow::is_minimized() { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
Result<bool> GtkNativeWindow::is_maximized() { return (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0; }
Result<bool> GtkNativeWindow::is_fullscreen() { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
Result<bool> GtkNativeWindow::is_decorated() { return gtk_window_get_decorated(window_) != FALSE; }
Result<bool> GtkNativeWindow::is_focused() { return gtk_window_is_active(window_) != FALSE; }
Result<bool> GtkNativeWindow::is_resizable() { return gtk_window_get_resizable(window_) != FALSE; }
Result<double> GtkNativeWindow::scale_factor() { return double(scale()); }

Result<std::string> GtkNativeWindow::title() {
    const char* text = gtk_window_get_title(window_);
    return std::string(text ? text : "");
}

Result<PhysicalSize> GtkNativeWindow::inner_size() {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return physical_size(width, height);
}

Result<PhysicalSize> GtkNativeWindow::outer_size() {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native) return inner_size();
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    return physical_size(frame.width, frame.height);
}

Result<PhysicalPosition> GtkNativeWindow::inner_position() {
    if (auto supported = placement_supported(); !supported) return supported.error();
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native) return outer_position();
    int x = 0, y = 0;
    gdk_window_get_origin(native, &x, &y);
    return physical(x, y);
}

Result<PhysicalPosition> GtkNativeWindow::outer_position() {
    if (auto supported = placement_supported(); !supported) return supported.error();
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return physical(x, y);
}

// GDK knows the outputs a window is on, also under Wayland: the one with most of it.
Result<std::optional<Monitor>> GtkNativeWindow::current_monitor() {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native) return std::optional<Monitor>();
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gdk_window_get_display(native), native);
    if (!monitor) return std::optional<Monitor>();
    return platform_.describe_monitor(monitor);
}

Status GtkNativeWindow::evaluate_script(std::string_view script) {
    webkit_web_view_evaluate_javascript(view_, script.data(), gssize(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    return {};
}

// ------------------------------------------------------------------ loads

void GtkNativeWindow::apply_init_scripts() {
    bool wanted = load_.init_scripts_wanted();
    if (wanted == init_scripts_installed_) return;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
    if (wanted)
        for (auto* script : init_scripts_) webkit_user_content_manager_add_script(content, script);
    else
        webkit_user_content_manager_remove_all_scripts(content);
    init_scripts_installed_ = wanted;
}

Status GtkNativeWindow::load_url(std::string_view url) {
    // Before the load request, so that the web process has the scripts before the new document.
    load_.load_requested();
    apply_init_scripts();
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    return {};
}

// The document comes with no request, so neither the navigation check nor the web process's
// request hook sees it; the init scripts are taken out of the view first so that none runs in it.
// Its load is the next one to start.
Status GtkNativeWindow::show_substitute(const SubstitutePage& page) {
    load_.substitute_requested(page);
    apply_init_scripts();
    webkit_web_view_load_alternate_html(view_, page.html.c_str(), page.in_place_of.c_str(), page.document_url.c_str());
    return {};
}

Result<std::optional<std::string>> GtkNativeWindow::substituted_url() { return load_.substituted_url(); }

Result<bool> GtkNativeWindow::is_loading() { return load_.loading(); }

// ------------------------------------------------------------------ signals

gboolean GtkNativeWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    EventSink* sink = window->platform_.sink();
    return sink && sink->on_close_requested(std::string(window->label_)) ? TRUE : FALSE;
}

gboolean GtkNativeWindow::on_configure_event(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    EventSink* sink = window->platform_.sink();
    // The size is reported once the events queued with this one are handled: a compositor
    // sends a maximised window's new size before its new state (GTK under Wayland), and the
    // size would otherwise be taken for that of a normal window.
    if (!window->size_report_)
        window->size_report_ = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, report_size, window, nullptr);
    if (!placement_supported()) return FALSE;
    int x = 0, y = 0;
    gtk_window_get_position(window->window_, &x, &y);
    window->geometry_.moved(sink, window->label_, window->physical(x, y));
    return FALSE;
}

int GtkNativeWindow::report_size(void* self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    window->size_report_ = 0;
    if (!window->window_) return G_SOURCE_REMOVE;  // destroyed meanwhile
    // The window's own size: under client-side decorations (Wayland) a configure event's is the
    // surface's, which takes in the frame's shadow and title bar.
    int width = 0, height = 0;
    gtk_window_get_size(window->window_, &width, &height);
    window->geometry_.resized(window->platform_.sink(), window->label_, window->physical_size(width, height));
    return G_SOURCE_REMOVE;
}

gboolean GtkNativeWindow::on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->state_ = event->new_window_state;
    return FALSE;
}

void GtkNativeWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    if (EventSink* sink = window->platform_.sink())
        sink->on_focus_changed(window->label_, gtk_window_is_active(window->window_) != FALSE);
}

void GtkNativeWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    window->defaults_.reset();  // while its widgets still exist
    window->window_ = nullptr;
    window->view_ = nullptr;
    window->platform_.forget_window(window->label_);
}

// Loads that send a request are judged in the web process, which knows their frame (see
// extension/web_extension.cpp). What is left here are "about:" navigations, which never reach the
// web process's loader and whose frame decide-policy does not tell: they are put to the sink as
// main-frame navigations. A subframe refused this way keeps the document it has, which for a new
// frame is the same empty document.
gboolean GtkNativeWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return download_unshowable(decision);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* window = static_cast<GtkNativeWindow*>(self);
    // Any frame's: a download that the navigation turns into is the user's only if this was.
    if (address && webkit_navigation_action_is_user_gesture(action)) window->note_user_request(address);
    if (!loads_without_request(address)) return FALSE;
    if (window->platform_.allow_main_frame_navigation(window->label_, address) != NavigationVerdict::refused)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Every failed load of the main frame is reported. A request that the web process refused fails
// at an address of its own and is reported as cancelled; WebKit would show an error page for it,
// in place of the page the window keeps. Any other failure keeps WebKit's error page unless the
// report put a substitute in its place.
gboolean GtkNativeWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* address, GError* error,
                                         gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    bool refused = address && std::strcmp(address, web_process::kRefusedAddress) == 0;
    LoadFailure failure;
    failure.url = address ? address : "";
    failure.kind = refused ? LoadFailureKind::cancelled : classify_load_error(error);
    failure.reason = error && error->message ? error->message : "";
    if (window->certificate_problem_) {
        failure.kind = LoadFailureKind::network;
        failure.reason = *window->certificate_problem_;
        failure.certificate = true;
        window->certificate_problem_.reset();
    }
    window->load_.load_failed();
    if (EventSink* sink = window->platform_.sink()) sink->on_load_failed(window->label_, failure);
    // The sink may have closed the window, which goes once this signal is over; a substitute it
    // showed takes the place of WebKit's error page.
    return window->load_.failure_reported(failure.kind) || refused;
}

// The certificate is refused, never allowed for the host: load-failed follows (the handler returns
// FALSE) and reports the failure with this reason.
gboolean GtkNativeWindow::on_load_failed_with_tls_errors(WebKitWebView*, char*, GTlsCertificate*,
                                                         GTlsCertificateFlags flags, gpointer self) {
    static_cast<GtkNativeWindow*>(self)->certificate_problem_ = certificate_problem(flags);
    return FALSE;
}

// The load state is the tracker's; the load that starts after show_substitute is the substitute's.
void GtkNativeWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    auto* window = static_cast<GtkNativeWindow*>(self);
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            window->load_.load_started();
            window->apply_init_scripts();
            break;
        case WEBKIT_LOAD_COMMITTED: window->load_.load_committed(); break;
        case WEBKIT_LOAD_FINISHED: window->load_.load_finished(); break;
        case WEBKIT_LOAD_REDIRECTED: break;
    }
}

void GtkNativeWindow::note_user_request(std::string url) {
    constexpr std::size_t kept = 16;
    if (user_requests_.size() == kept) user_requests_.erase(user_requests_.begin());
    user_requests_.push_back(std::move(url));
}

bool GtkNativeWindow::user_asked_for(const std::string& url) const {
    return std::find(user_requests_.begin(), user_requests_.end(), url) != user_requests_.end();
}

}  // namespace shell::platform::gtk
