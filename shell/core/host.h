// What facilities, window handles, tray handlers and the application's callbacks use of the
// running application: its manifest, the platform, the main thread, windows, trays and events
// to pages. App (shell/app/) is the one implementation; it composes the bridge and the
// facilities, which see it only through this interface.
//
// Threads: exit(), post(), run_on_main(), find_window(), emit() and deliver() may be used from
// any thread; create_window() and create_tray() on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "shell/base/json.h"

#include "shell/base/result.h"
#include "shell/core/manifest.h"
#include "shell/core/tray.h"
#include "shell/core/window.h"
#include "shell/platform/platform.h"
#include "shell/url/url.h"

namespace shell {

using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using NavigationHandler = std::function<bool(const url::Url&)>;
using DownloadHandler = std::function<bool(const url::Url&)>;
using LoadFailedHandler = std::function<void(const Window&, const platform::LoadFailure&)>;
using NetworkAvailableHandler = std::function<void(Host&)>;

struct WindowBuilder {
    platform::WindowOptions options;
    NavigationHandler on_navigation;  // none: every navigation proceeds
    LoadFailedHandler on_load_failed;  // none: the web view shows its own error page
    // Whether an address is one whose documents the window trusts with downloads: asked of a
    // context menu's link ("download linked file" is offered for it), and of the document that
    // starts a download without the user's action (it may). A question only, with no side
    // effects. None: every document may. Every download also passes the shell's DownloadGate.
    DownloadHandler on_download;
};

class Host {
public:
    virtual ~Host() = default;

    // --- queries
    virtual const Manifest& manifest() const = 0;
    virtual const std::string& invoke_key() const = 0;
    // The shell's own origin, which serves the embedded files.
    virtual const platform::LocalOrigin& local_origin() const = 0;
    const std::optional<platform::Image>& default_window_icon() const { return manifest().default_window_icon; }
    virtual platform::Platform& platform() = 0;
    virtual bool exiting() const = 0;

    // Any thread: every facility gets the exit notice, then the process ends with `status`.
    virtual void exit(int status) = 0;

    // --- main thread
    bool is_main_thread() { return platform().is_main_thread(); }
    void post(std::function<void()> task) { platform().post(std::move(task)); }
    // Runs `fn` on the main thread and returns its result: at once on the main thread, else
    // queued and waited for. Never call it from a worker while holding a lock that a main-thread
    // handler takes.
    template <class Fn>
    auto run_on_main(Fn fn) -> std::invoke_result_t<Fn>;

    // --- windows (main thread)
    virtual Result<Window> create_window(WindowBuilder builder) = 0;
    // Any thread: the window with this label, if it exists now.
    virtual std::optional<Window> find_window(const std::string& label) = 0;
    // The embedded file at `path`, decompressed; nullopt when there is none.
    virtual std::optional<platform::LocalAsset> local_asset(const std::string& path) const = 0;

    // --- tray (main thread)
    virtual Status create_tray(TrayIconOptions options) = 0;
    // Whether `id` is a tray icon made by create_tray.
    virtual bool has_tray(std::string_view id) const = 0;

    // --- pages (any thread)
    // `event` to every page listener of it.
    virtual void emit(const std::string& event, const Json& payload) = 0;
    // `payload` to the page callback `callback_id` of the window's main frame, on the main
    // thread, in the order of the calls. A window that is gone is skipped.
    virtual void deliver(const std::string& window_label, std::uint32_t callback_id, const Json& payload) = 0;
};

template <class Fn>
auto Host::run_on_main(Fn fn) -> std::invoke_result_t<Fn> {
    using R = std::invoke_result_t<Fn>;
    if (is_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result.get();
}

template <class Op>
auto Window::with_native(Op op) const -> decltype(op(std::declval<platform::NativeWindow&>())) {
    using R = decltype(op(std::declval<platform::NativeWindow&>()));
    return app_->run_on_main([this, &op]() -> R {
        auto* native = app_->platform().find_window(label_);
        if (!native) return make_error("window not found: " + label_);
        return op(*native);
    });
}

}  // namespace shell
