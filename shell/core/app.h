// The application object: facility registry, set-up hook, window-event handlers, windows, tray,
// the page bridge and exit. There is one per process.
//
// Threads: construct, register, build and run on the main thread. exit(), post(), run_on_main(),
// find_window() and the Window handles may be used from any thread. Everything the application
// registers (set-up hook, handlers) is called on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/facility.h"
#include "shell/core/manifest.h"
#include "shell/core/result.h"
#include "shell/core/tray.h"
#include "shell/core/window.h"
#include "shell/core/worker_pool.h"
#include "shell/platform/platform.h"
#include "shell/url/url.h"

namespace shell {

namespace bridge {
class Bridge;
}

using SetupHook = std::function<Status(App&)>;
using WindowEventHandler = std::function<void(const Window&, const WindowEvent&)>;
using NavigationHandler = std::function<bool(const url::Url&)>;
using DownloadHandler = std::function<bool(const url::Url&)>;
using LoadFailedHandler = std::function<void(const Window&, const platform::LoadFailure&)>;
using NetworkAvailableHandler = std::function<void(App&)>;

struct WindowBuilder {
    platform::WindowOptions options;
    NavigationHandler on_navigation;  // none: every navigation proceeds
    LoadFailedHandler on_load_failed;  // none: the web view shows its own error page
    // Whether the page may download an address outside a navigation (a context menu's "download
    // linked file"); a question only, with no side effects. None: every download may.
    DownloadHandler on_download;
};

class App {
public:
    // Creates the application with its defaults and draws the per-run invoke key.
    explicit App(std::unique_ptr<platform::Platform> platform);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // --- composition, before build()
    void register_facility(std::unique_ptr<Facility> facility);
    void set_setup(SetupHook hook);
    void add_window_event_handler(WindowEventHandler handler);
    // Called on the main thread each time the system reports that the network became available.
    void set_network_available_handler(NetworkAvailableHandler handler);

    // Initialises the built-in facilities, then the registered ones in registration order, each
    // with its manifest entry or null. The first failure comes back as the error.
    Status build(Manifest manifest);
    // Runs the event loop; the set-up hook runs once as it starts (its failure is fatal:
    // "Failed to setup app: <error>"). Ends the process with the status given to exit().
    [[noreturn]] void run();
    // Any thread: every facility gets the exit notice, then the process ends with `status`.
    void exit(int status);

    // --- queries
    const Manifest& manifest() const { return manifest_; }
    const std::string& invoke_key() const { return invoke_key_; }
    // The shell's own origin, which serves the embedded files (set on the platform by build()).
    const platform::LocalOrigin& local_origin() const { return local_origin_; }
    const std::optional<platform::Image>& default_window_icon() const { return manifest_.default_window_icon; }
    platform::Platform& platform() { return *platform_; }
    WorkerPool& workers() { return workers_; }
    bridge::Bridge& bridge() { return *bridge_; }
    Facility* facility(std::string_view name);
    template <class F>
    F* facility_as(std::string_view name) { return dynamic_cast<F*>(facility(name)); }
    const std::vector<std::unique_ptr<Facility>>& facilities() const { return facilities_; }
    bool exiting() const { return exiting_; }

    // --- main thread
    bool is_main_thread() const { return platform_->is_main_thread(); }
    void post(std::function<void()> task) { platform_->post(std::move(task)); }
    // Runs `fn` on the main thread and returns its result: at once on the main thread, else
    // queued and waited for. Never call it from a worker while holding a lock that a main-thread
    // handler takes.
    template <class Fn>
    auto run_on_main(Fn fn) -> std::invoke_result_t<Fn>;

    // --- windows (main thread)
    Result<Window> create_window(WindowBuilder builder);
    // Any thread: the window with this label, if it exists now.
    std::optional<Window> find_window(const std::string& label);
    // The embedded file at `path`, decompressed; nullopt when there is none.
    std::optional<platform::LocalAsset> local_asset(const std::string& path) const;

    // --- tray (main thread)
    Status create_tray(TrayIconOptions options);
    // Whether `id` is a tray icon made by create_tray.
    bool has_tray(std::string_view id) const { return trays_.find(id) != trays_.end(); }

    // --- events to pages (any thread): delivered to every listener of `event`.
    void emit(const std::string& event, const nlohmann::json& payload);

private:
    class Events;
    [[noreturn]] void finish_exit();

    std::unique_ptr<platform::Platform> platform_;
    std::string invoke_key_;
    platform::LocalOrigin local_origin_{"app", "app.localhost"};
    WorkerPool workers_;
    std::unique_ptr<bridge::Bridge> bridge_;
    std::unique_ptr<Events> events_;
    std::vector<std::unique_ptr<Facility>> facilities_;  // built-in ones first
    std::size_t builtin_count_ = 0;
    SetupHook setup_;
    std::vector<WindowEventHandler> window_event_handlers_;
    std::map<std::string, NavigationHandler, std::less<>> navigation_handlers_;
    std::map<std::string, LoadFailedHandler, std::less<>> load_failed_handlers_;
    std::map<std::string, DownloadHandler, std::less<>> download_handlers_;
    NetworkAvailableHandler network_available_;
    std::map<std::string, TrayIconOptions, std::less<>> trays_;
    Manifest manifest_;
    std::atomic<bool> exiting_{false};
    int exit_status_ = 0;
};

// Draws a fresh invoke key: 16 bytes of the system's random generator, Z85-encoded (20 chars).
std::string draw_invoke_key();

template <class Fn>
auto App::run_on_main(Fn fn) -> std::invoke_result_t<Fn> {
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
