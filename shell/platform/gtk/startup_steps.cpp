#include "shell/platform/gtk/startup_steps.h"

#include <webkit2/webkit2.h>

#include "shell/core/startup_trace.h"

namespace shell::platform::gtk {
namespace {

bool committed = false;
bool painted = false;

// The first draw of the web view after the first commit: the page's first frame reaches the
// window then (WebKitGTK reports no first paint of its own).
gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer) {
    if (committed && !painted) {
        painted = true;
        startup_trace::step("first draw of the web view after the commit");
        g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_draw), nullptr);
    }
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_STARTED) startup_trace::step("first load started");
    if (event != WEBKIT_LOAD_COMMITTED) return;
    committed = true;
    startup_trace::step("first load committed");
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
}

}  // namespace

void trace_first_load(WebKitWebView* view) {
    if (!startup_trace::enabled() || committed) return;
    startup_trace::step("web view created");
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), nullptr);
}

}  // namespace shell::platform::gtk
