#include "shell/platform/gtk/web_view_defaults.h"

#include <string>

namespace shell::platform::gtk {
namespace {

namespace rules = web_defaults;

constexpr guint32 kFindOptions = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
constexpr guint kMaxMatches = 1000;

// What the key types, lower-cased; with Ctrl held on a layout without Latin letters (Cyrillic,
// Greek), what the same key types in the first layout, as browsers do for their shortcuts.
char32_t typed_character(const GdkEventKey* event) {
    gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_lower(event->keyval));
    if ((c == 0 || c >= 0x80) && (event->state & GDK_CONTROL_MASK)) {
        guint first_layout = 0;
        GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
        if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode,
                                                GdkModifierType(event->state & GDK_SHIFT_MASK), 0, &first_layout,
                                                nullptr, nullptr, nullptr))
            c = gdk_keyval_to_unicode(gdk_keyval_to_lower(first_layout));
    }
    return c;
}

rules::KeyPress key_press(const GdkEventKey* event) {
    rules::KeyPress press;
    press.ctrl = event->state & GDK_CONTROL_MASK;
    press.shift = event->state & GDK_SHIFT_MASK;
    press.alt = event->state & GDK_MOD1_MASK;
    press.super = event->state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_MOD4_MASK);
    switch (event->keyval) {
        case GDK_KEY_Escape: press.key = rules::Key::escape; break;
        case GDK_KEY_F3: press.key = rules::Key::f3; break;
        case GDK_KEY_F5: press.key = rules::Key::f5; break;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left: press.key = rules::Key::left; break;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right: press.key = rules::Key::right; break;
        case GDK_KEY_Back: press.key = rules::Key::browser_back; break;
        case GDK_KEY_Forward: press.key = rules::Key::browser_forward; break;
        case GDK_KEY_Refresh:
        case GDK_KEY_Reload: press.key = rules::Key::browser_refresh; break;
        default: press.character = typed_character(event); break;
    }
    return press;
}

// Items that would open a second window, which this shell never has.
bool opens_a_window(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW: return true;
        default: return false;
    }
}

// Separators at either end or next to each other, once items around them are gone.
void tidy_separators(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> doomed;
    WebKitContextMenuItem* last_kept = nullptr;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && (!last_kept || webkit_context_menu_item_is_separator(last_kept)))
            doomed.push_back(item);
        else
            last_kept = item;
    }
    if (last_kept && webkit_context_menu_item_is_separator(last_kept)) doomed.push_back(last_kept);
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
}

}  // namespace

WebViewDefaults::WebViewDefaults(GtkWindow* window, WebKitWebView* view,
                                 std::function<bool(const std::string&)> may_download)
    : window_(window),
      view_(view),
      finder_(webkit_web_view_get_find_controller(view)),
      may_download_(std::move(may_download)) {
    // The find bar floats over the page's top right corner, as in a browser.
    overlay_ = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
    bar_ = GTK_SEARCH_BAR(gtk_search_bar_new());
    entry_ = GTK_ENTRY(gtk_search_entry_new());
    gtk_entry_set_width_chars(entry_, 24);
    count_ = GTK_LABEL(gtk_label_new(""));
    gtk_label_set_width_chars(count_, 12);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(entry_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(count_), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), icon_button("go-up-symbolic", "Previous match", G_CALLBACK(+[](GtkButton*, gpointer self) {
                           static_cast<WebViewDefaults*>(self)->find_again(false);
                       })), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), icon_button("go-down-symbolic", "Next match", G_CALLBACK(+[](GtkButton*, gpointer self) {
                           static_cast<WebViewDefaults*>(self)->find_again(true);
                       })), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(bar_), box);
    gtk_search_bar_connect_entry(bar_, entry_);  // Escape in the entry closes the bar
    gtk_search_bar_set_show_close_button(bar_, TRUE);
    gtk_widget_set_halign(GTK_WIDGET(bar_), GTK_ALIGN_END);
    gtk_widget_set_valign(GTK_WIDGET(bar_), GTK_ALIGN_START);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), GTK_WIDGET(bar_));
    gtk_widget_show_all(overlay_);

    g_signal_connect(entry_, "search-changed", G_CALLBACK(on_search_changed), this);
    g_signal_connect(entry_, "key-press-event", G_CALLBACK(on_entry_key_press), this);
    g_signal_connect_swapped(entry_, "activate", G_CALLBACK(+[](gpointer self) {
                                 static_cast<WebViewDefaults*>(self)->find_again(true);
                             }), this);
    g_signal_connect_swapped(entry_, "next-match", G_CALLBACK(+[](gpointer self) {
                                 static_cast<WebViewDefaults*>(self)->find_again(true);
                             }), this);
    g_signal_connect_swapped(entry_, "previous-match", G_CALLBACK(+[](gpointer self) {
                                 static_cast<WebViewDefaults*>(self)->find_again(false);
                             }), this);
    g_signal_connect(bar_, "notify::search-mode-enabled", G_CALLBACK(on_search_mode), this);
    g_signal_connect(finder_, "counted-matches", G_CALLBACK(on_counted_matches), this);

    // After the window's own handling, which gives the key to the focused widget first: the web
    // view hands a key to the page and lets it through here only when the page did not handle it
    // (nor a text field of the find bar).
    g_signal_connect_after(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect_after(window_, "scroll-event", G_CALLBACK(on_scroll), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

WebViewDefaults::~WebViewDefaults() {
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(finder_, this);
    g_signal_handlers_disconnect_by_data(entry_, this);
    g_signal_handlers_disconnect_by_data(bar_, this);
}

GtkWidget* WebViewDefaults::icon_button(const char* icon, const char* tooltip, GCallback clicked) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tooltip);
    gtk_widget_set_focus_on_click(button, FALSE);  // typing goes on in the entry
    g_signal_connect(button, "clicked", clicked, this);
    return button;
}

// ------------------------------------------------------------------ actions

bool WebViewDefaults::perform(rules::Action action) {
    using rules::Action;
    switch (action) {
        case Action::zoom_in: zoom(rules::zoom_in(webkit_web_view_get_zoom_level(view_))); return true;
        case Action::zoom_out: zoom(rules::zoom_out(webkit_web_view_get_zoom_level(view_))); return true;
        case Action::zoom_reset: zoom(1.0); return true;
        case Action::find: open_find_bar(); return true;
        case Action::find_next: find_again(true); return true;
        case Action::find_previous: find_again(false); return true;
        case Action::close_find:
            if (!find_bar_open()) return false;  // Escape is the page's, or nobody's
            gtk_search_bar_set_search_mode(bar_, FALSE);
            return true;
        case Action::print: print(); return true;
        case Action::reload: webkit_web_view_reload(view_); return true;
        case Action::reload_bypassing_cache: webkit_web_view_reload_bypass_cache(view_); return true;
        case Action::back:
            if (webkit_web_view_can_go_back(view_)) webkit_web_view_go_back(view_);
            return true;
        case Action::forward:
            if (webkit_web_view_can_go_forward(view_)) webkit_web_view_go_forward(view_);
            return true;
    }
    return false;
}

// The whole page scales (not its text alone); the level stays with the web view across loads.
void WebViewDefaults::zoom(double level) { webkit_web_view_set_zoom_level(view_, level); }

bool WebViewDefaults::find_bar_open() const { return gtk_search_bar_get_search_mode(bar_); }

void WebViewDefaults::open_find_bar() {
    if (find_bar_open())
        gtk_widget_grab_focus(GTK_WIDGET(entry_));  // selects what is there, for typing over
    else
        gtk_search_bar_set_search_mode(bar_, TRUE);  // focuses the entry
}

void WebViewDefaults::find_again(bool forward) {
    if (!find_bar_open()) return open_find_bar();
    if (*gtk_entry_get_text(entry_) == '\0') return;
    if (forward)
        webkit_find_controller_search_next(finder_);
    else
        webkit_find_controller_search_previous(finder_);
}

// Through the system's print dialog; the operation lives until printing has finished.
void WebViewDefaults::print() {
    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    if (webkit_print_operation_run_dialog(operation, window_) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
        g_object_unref(operation);
        return;
    }
    g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* done, gpointer) {
                         g_object_unref(done);
                     }), nullptr);
}

// ------------------------------------------------------------------ signals

gboolean WebViewDefaults::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto action = rules::shortcut(key_press(event));
    return action && static_cast<WebViewDefaults*>(self)->perform(*action);
}

// Ctrl + wheel zooms, when the page did not take the wheel itself.
gboolean WebViewDefaults::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer self) {
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    double dx = 0, dy = 0;
    switch (event->direction) {
        case GDK_SCROLL_UP: dy = -1; break;
        case GDK_SCROLL_DOWN: dy = 1; break;
        case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(event), &dx, &dy); break;
        default: return FALSE;
    }
    auto* defaults = static_cast<WebViewDefaults*>(self);
    for (int steps = defaults->zoom_scroll_.add(dy); steps != 0; steps += steps > 0 ? -1 : 1)
        defaults->perform(steps > 0 ? rules::Action::zoom_in : rules::Action::zoom_out);
    return TRUE;
}

// Keeps what works here and drops what cannot: opening anything in a new window, and downloading a
// link that the application would not let the window show (it asks, through the sink).
gboolean WebViewDefaults::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult* hit, gpointer self) {
    auto* defaults = static_cast<WebViewDefaults*>(self);
    const char* link = webkit_hit_test_result_context_is_link(hit) ? webkit_hit_test_result_get_link_uri(hit) : nullptr;
    bool link_downloadable = link && defaults->may_download_ && defaults->may_download_(link);
    std::vector<WebKitContextMenuItem*> doomed;
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        auto action = webkit_context_menu_item_get_stock_action(item);
        if (opens_a_window(action) || (action == WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK && !link_downloadable))
            doomed.push_back(item);
    }
    for (auto* item : doomed) webkit_context_menu_remove(menu, item);
    tidy_separators(menu);
    return FALSE;  // show what is left
}

void WebViewDefaults::on_search_changed(GtkSearchEntry*, gpointer self) {
    auto* defaults = static_cast<WebViewDefaults*>(self);
    const char* text = gtk_entry_get_text(defaults->entry_);
    if (*text == '\0') {
        webkit_find_controller_search_finish(defaults->finder_);
        gtk_label_set_text(defaults->count_, "");
        return;
    }
    webkit_find_controller_count_matches(defaults->finder_, text, kFindOptions, kMaxMatches);
    webkit_find_controller_search(defaults->finder_, text, kFindOptions, kMaxMatches);
}

// Shift + Enter goes back, as in a browser's find bar (Enter goes on: "activate").
gboolean WebViewDefaults::on_entry_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter || event->keyval == GDK_KEY_ISO_Enter;
    if (!enter || !(event->state & GDK_SHIFT_MASK)) return FALSE;
    static_cast<WebViewDefaults*>(self)->find_again(false);
    return TRUE;
}

// A closed bar (Escape, its close button) ends the search and gives the keys back to the page.
void WebViewDefaults::on_search_mode(GObject*, GParamSpec*, gpointer self) {
    auto* defaults = static_cast<WebViewDefaults*>(self);
    if (defaults->find_bar_open()) return;
    webkit_find_controller_search_finish(defaults->finder_);
    gtk_label_set_text(defaults->count_, "");
    gtk_widget_grab_focus(GTK_WIDGET(defaults->view_));
}

void WebViewDefaults::on_counted_matches(WebKitFindController*, guint count, gpointer self) {
    auto* defaults = static_cast<WebViewDefaults*>(self);
    if (*gtk_entry_get_text(defaults->entry_) == '\0') return;  // a count for a search already given up
    std::string text = count == 0                ? "No matches"
                       : count == 1              ? "1 match"
                       : count > kMaxMatches     ? "More than " + std::to_string(kMaxMatches) + " matches"
                                                 : std::to_string(count) + " matches";
    gtk_label_set_text(defaults->count_, text.c_str());
}

}  // namespace shell::platform::gtk
