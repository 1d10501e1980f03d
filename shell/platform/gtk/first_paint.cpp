/*
 * Turns WebKitGTK signals into start-up trace steps. Watched views share one set of flags and
 * lists, so the steps describe whichever view gets there first. A draw counts only if its view is
 * already in committed_; that draw sets painted_ and calls stop(), after which watch() returns at
 * once.
 */
#include "shell/platform/gtk/first_paint.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/os/startup_trace.h"

namespace shell::platform::gtk {

void FirstPaintTrace::watch(WebKitWebView* view) {
    if (painted_ || !startup_trace::enabled()) return;
    if (views_.empty()) startup_trace::step("first web view created");
    views_.push_back(view);
    // views_ holds plain pointers and no reference, so this notice is what takes a destroyed view
    // out of both lists.
    g_object_weak_ref(G_OBJECT(view), reinterpret_cast<GWeakNotify>(on_view_gone), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // After WebKit's own handler, so that the page's frame is in what was drawn.
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
}

void FirstPaintTrace::on_load_changed(WebKitWebView* view, int event, void* data) {
    auto* trace = static_cast<FirstPaintTrace*>(data);
    if (event == WEBKIT_LOAD_STARTED && !trace->started_) {
        trace->started_ = true;
        startup_trace::step("first load started");
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (trace->committed_.empty()) startup_trace::step("first load committed");
    // A view commits again on each navigation, but is listed once.
    if (std::find(trace->committed_.begin(), trace->committed_.end(), view) == trace->committed_.end())
        trace->committed_.push_back(view);
}

int FirstPaintTrace::on_draw(void* widget, void*, void* data) {
    auto* trace = static_cast<FirstPaintTrace*>(data);
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (std::find(trace->committed_.begin(), trace->committed_.end(), view) == trace->committed_.end()) return FALSE;
    startup_trace::step("first paint: a web view drew after its commit");
    trace->painted_ = true;
    trace->stop();
    // FALSE lets the draw signal carry on to other handlers.
    return FALSE;
}

void FirstPaintTrace::on_view_gone(void* data, void* view) {
    auto* trace = static_cast<FirstPaintTrace*>(data);
    std::erase(trace->views_, static_cast<WebKitWebView*>(view));
    std::erase(trace->committed_, static_cast<WebKitWebView*>(view));
}

void FirstPaintTrace::stop() {
    for (auto* view : views_) {
        // Matches both signal handlers, since each was connected with this as its data.
        g_signal_handlers_disconnect_by_data(view, this);
        // Without this, a view outliving the trace would call on_view_gone with a dangling
        // pointer.
        g_object_weak_unref(G_OBJECT(view), reinterpret_cast<GWeakNotify>(on_view_gone), this);
    }
    views_.clear();
    committed_.clear();
}

}  // namespace shell::platform::gtk
