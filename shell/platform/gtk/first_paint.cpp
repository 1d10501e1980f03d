#include "shell/platform/gtk/first_paint.h"

#include <webkit2/webkit2.h>

#include <algorithm>

#include "shell/core/startup_trace.h"

namespace shell::platform::gtk {

FirstPaintGate::~FirstPaintGate() {
    if (wait_source_) g_source_remove(wait_source_);
    for (auto* view : views_) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_weak_unref(G_OBJECT(view), reinterpret_cast<GWeakNotify>(on_view_gone), this);
    }
}

void FirstPaintGate::watch(WebKitWebView* view) {
    if (painted_) return;
    if (views_.empty()) startup_trace::step("first web view created");
    views_.push_back(view);
    g_object_weak_ref(G_OBJECT(view), reinterpret_cast<GWeakNotify>(on_view_gone), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    // After WebKit's own handler, so that the page's frame is in what was drawn.
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), this);
}

void FirstPaintGate::after_first_paint(std::function<void()> task) {
    if (painted_) return task();
    waiting_.push_back(std::move(task));
    if (!wait_source_) wait_source_ = g_timeout_add(kFirstPaintWaitMs, reinterpret_cast<GSourceFunc>(on_wait_over), this);
}

void FirstPaintGate::on_load_changed(WebKitWebView* view, int event, void* data) {
    auto* gate = static_cast<FirstPaintGate*>(data);
    if (event == WEBKIT_LOAD_STARTED && gate->committed_.empty()) startup_trace::step("first load started");
    if (event != WEBKIT_LOAD_COMMITTED) return;
    if (gate->committed_.empty()) startup_trace::step("first load committed");
    if (std::find(gate->committed_.begin(), gate->committed_.end(), view) == gate->committed_.end())
        gate->committed_.push_back(view);
}

int FirstPaintGate::on_draw(void* widget, void*, void* data) {
    auto* gate = static_cast<FirstPaintGate*>(data);
    auto* view = WEBKIT_WEB_VIEW(widget);
    if (std::find(gate->committed_.begin(), gate->committed_.end(), view) == gate->committed_.end()) return FALSE;
    startup_trace::step("first paint: a web view drew after its commit");
    gate->open();
    return FALSE;
}

int FirstPaintGate::on_wait_over(void* data) {
    auto* gate = static_cast<FirstPaintGate*>(data);
    gate->wait_source_ = 0;
    startup_trace::step("no paint yet: tasks waiting for it run now");
    gate->open();
    return G_SOURCE_REMOVE;
}

void FirstPaintGate::on_view_gone(void* data, void* view) {
    auto* gate = static_cast<FirstPaintGate*>(data);
    std::erase(gate->views_, static_cast<WebKitWebView*>(view));
    std::erase(gate->committed_, static_cast<WebKitWebView*>(view));
}

// Stops watching, then runs the waiting tasks (which may add more: those run at once).
void FirstPaintGate::open() {
    if (painted_) return;
    painted_ = true;
    if (wait_source_) g_source_remove(wait_source_);
    wait_source_ = 0;
    for (auto* view : views_) {
        g_signal_handlers_disconnect_by_data(view, this);
        g_object_weak_unref(G_OBJECT(view), reinterpret_cast<GWeakNotify>(on_view_gone), this);
    }
    views_.clear();
    committed_.clear();
    auto tasks = std::move(waiting_);
    waiting_.clear();
    for (auto& task : tasks) task();
}

}  // namespace shell::platform::gtk
