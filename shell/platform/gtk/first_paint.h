// Work that need not come before the first page is on screen waits until it is.
//
// Between exec and the first paint the UI process starts WebKit's processes and answers them;
// whatever else it does then (loading the spell checker's dictionaries, say) delays the page on
// a busy machine. The gate runs such tasks once the first web view has drawn after its first
// committed load, or after kFirstPaintWait where no page paints (a load that fails, no window).
//
// It also writes the start-up trace's web-view steps (shell/core/startup_trace.h). Main thread.
#pragma once

#include <functional>
#include <vector>

struct _WebKitWebView;

namespace shell::platform::gtk {

inline constexpr unsigned kFirstPaintWaitMs = 3000;

class FirstPaintGate {
public:
    FirstPaintGate() = default;
    FirstPaintGate(const FirstPaintGate&) = delete;
    FirstPaintGate& operator=(const FirstPaintGate&) = delete;
    ~FirstPaintGate();

    // Follows a new web view's loads until some web view has painted.
    void watch(struct _WebKitWebView* view);
    // Runs task at the first paint (at once when that has been); tasks run in the order given.
    void after_first_paint(std::function<void()> task);
    bool painted() const { return painted_; }

private:
    static void on_load_changed(struct _WebKitWebView* view, int event, void* self);
    static int on_draw(void* widget, void* cairo, void* self);
    static int on_wait_over(void* self);
    static void on_view_gone(void* self, void* view);
    void open();

    std::vector<struct _WebKitWebView*> views_;  // watched, still alive
    std::vector<struct _WebKitWebView*> committed_;
    std::vector<std::function<void()>> waiting_;
    unsigned wait_source_ = 0;
    bool painted_ = false;
};

}  // namespace shell::platform::gtk
