// Window handles and window events.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "shell/base/result.h"
#include "shell/platform/platform.h"

namespace shell {

class Host;

// One event of a window, as handlers see it.
class WindowEvent {
public:
    enum class Kind { close_requested, moved, resized, focused, destroyed };

    static WindowEvent close_requested(bool& refused) { return WindowEvent(Kind::close_requested, &refused); }
    static WindowEvent moved(platform::PhysicalPosition p) {
        WindowEvent e(Kind::moved);
        e.position = p;
        return e;
    }
    static WindowEvent resized(platform::PhysicalSize s) {
        WindowEvent e(Kind::resized);
        e.size = s;
        return e;
    }
    static WindowEvent focus_changed(bool f) {
        WindowEvent e(Kind::focused);
        e.focused = f;
        return e;
    }
    static WindowEvent destroyed() { return WindowEvent(Kind::destroyed); }

    Kind kind;
    platform::PhysicalPosition position;  // moved
    platform::PhysicalSize size;          // resized
    bool focused = false;                 // focused

    // Close requests only: the window stays open.
    void prevent_close() const {
        if (refused_) *refused_ = true;
    }

private:
    explicit WindowEvent(Kind k, bool* refused = nullptr) : kind(k), refused_(refused) {}
    bool* refused_;
};

// A window found by label. Holds no native resource: every operation finds the window again on
// the main thread, so a handle outliving its window only yields "window not found" errors.
// Any thread may use it; from a worker, the call waits for the main thread.
class Window {
public:
    Window(Host& app, std::string label) : app_(&app), label_(std::move(label)) {}

    const std::string& label() const { return label_; }
    Host& app() const { return *app_; }

    // Runs `op(NativeWindow&)` on the main thread and returns its result.
    template <class Op>
    auto with_native(Op op) const -> decltype(op(std::declval<platform::NativeWindow&>()));

    Status show() const;
    Status hide() const;
    Status unminimize() const;
    Status set_focus() const;

    // Loads `url` in the web view's main frame (a navigation, judged by its navigation handler).
    Status load_url(const std::string& url) const;
    // Shows the embedded file at `path` of the local origin in place of the page, without a
    // navigation and with no script added; `in_place_of` is the address it stands in for.
    Status show_local_page(const std::string& path, const std::string& in_place_of) const;
    // The address the page shown by show_local_page stands in for; nullopt when none is shown.
    Result<std::optional<std::string>> substituted_url() const;
    // Whether a load of the main frame is under way.
    Result<bool> is_loading() const;

private:
    Host* app_;
    std::string label_;
};

}  // namespace shell
