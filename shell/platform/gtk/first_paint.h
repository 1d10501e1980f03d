// The start-up trace's steps that only the web views see (shell/os/startup_trace.h): the first
// load started and committed, and the first paint, i.e. the first draw of a web view after its
// commit (WebKitGTK reports no paint of its own). With the trace off it watches nothing.
// Main thread.
#pragma once

#include <vector>

struct _WebKitWebView;

namespace shell::platform::gtk {

class FirstPaintTrace {
public:
    FirstPaintTrace() = default;
    FirstPaintTrace(const FirstPaintTrace&) = delete;
    FirstPaintTrace& operator=(const FirstPaintTrace&) = delete;
    ~FirstPaintTrace() { stop(); }

    // Follows a new web view's loads until some web view has painted.
    void watch(struct _WebKitWebView* view);

private:
    static void on_load_changed(struct _WebKitWebView* view, int event, void* self);
    static int on_draw(void* widget, void* cairo, void* self);
    static void on_view_gone(void* self, void* view);
    void stop();

    std::vector<struct _WebKitWebView*> views_;  // watched, still alive
    std::vector<struct _WebKitWebView*> committed_;
    bool started_ = false;
    bool painted_ = false;
};

}  // namespace shell::platform::gtk
