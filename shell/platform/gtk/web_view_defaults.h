// What a browser's web view does for its users without being asked, for one window's WebKitGTK
// web view: the shortcuts of web_defaults.h (zoom, find, print, reload, back and forward) for keys
// the page left unhandled, Ctrl + scroll zoom, a find bar over the page, and a context menu without
// the items that cannot work in a single-window shell.
//
// Main thread only. Every navigation these cause (reload, back, forward) goes through the web
// view's loader like a link, so the navigation check judges it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/platform/web_defaults.h"

namespace shell::platform::gtk {

class WebViewDefaults {
public:
    // `may_download(url)`: whether the context menu may offer to download a link to `url`.
    WebViewDefaults(GtkWindow* window, WebKitWebView* view, std::function<bool(const std::string&)> may_download);
    // Disconnects from the widgets, which must still exist.
    ~WebViewDefaults();
    WebViewDefaults(const WebViewDefaults&) = delete;
    WebViewDefaults& operator=(const WebViewDefaults&) = delete;

    // The web view with the find bar over it: what goes into the window.
    GtkWidget* widget() const { return overlay_; }

private:
    static gboolean on_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer self);
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer self);
    static void on_search_changed(GtkSearchEntry*, gpointer self);
    static gboolean on_entry_key_press(GtkWidget*, GdkEventKey*, gpointer self);
    static void on_search_mode(GObject*, GParamSpec*, gpointer self);
    static void on_counted_matches(WebKitFindController*, guint count, gpointer self);

    bool perform(web_defaults::Action action);
    void zoom(double level);
    void open_find_bar();
    bool find_bar_open() const;
    void find_again(bool forward);
    void print();
    GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback clicked);

    GtkWindow* window_;
    WebKitWebView* view_;
    WebKitFindController* finder_;
    std::function<bool(const std::string&)> may_download_;
    web_defaults::ZoomScroll zoom_scroll_;

    GtkWidget* overlay_ = nullptr;
    GtkSearchBar* bar_ = nullptr;
    GtkEntry* entry_ = nullptr;
    GtkLabel* count_ = nullptr;
};

}  // namespace shell::platform::gtk
