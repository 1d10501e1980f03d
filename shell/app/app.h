// The application object: it composes the platform, the page bridge and the facilities (the
// built-in ones and those registered), and is the Host they all see. There is one per process.
//
// Threads: construct, register, build and run on the main thread. What Host offers to any
// thread stays so here. Everything the application registers (set-up hook, handlers) is called
// on the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/json.h"

#include "shell/base/result.h"
#include "shell/core/download_gate.h"
#include "shell/core/facility.h"
#include "shell/core/host.h"
#include "shell/core/manifest.h"
#include "shell/core/worker_pool.h"
#include "shell/platform/platform.h"

namespace shell {

namespace bridge {
class Bridge;
}

class App;
using SetupHook = std::function<Status(App&)>;

class App final : public Host {
public:
    // Creates the application with its defaults and draws the per-run invoke key.
    explicit App(std::unique_ptr<platform::Platform> platform);
    ~App() override;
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

    // --- queries
    const Manifest& manifest() const override { return manifest_; }
    const std::string& invoke_key() const override { return invoke_key_; }
    // Set on the platform by build().
    const platform::LocalOrigin& local_origin() const override { return local_origin_; }
    platform::Platform& platform() override { return *platform_; }
    WorkerPool& workers() { return workers_; }
    bridge::Bridge& bridge() { return *bridge_; }
    Facility* facility(std::string_view name);
    template <class F>
    F* facility_as(std::string_view name) { return dynamic_cast<F*>(facility(name)); }
    const std::vector<std::unique_ptr<Facility>>& facilities() const { return facilities_; }
    bool exiting() const override { return exiting_; }

    // --- Host
    void exit(int status) override;
    Result<Window> create_window(WindowBuilder builder) override;
    std::optional<Window> find_window(const std::string& label) override;
    std::optional<platform::LocalAsset> local_asset(const std::string& path) const override;
    Status create_tray(TrayIconOptions options) override;
    bool has_tray(std::string_view id) const override { return trays_.find(id) != trays_.end(); }
    void emit(const std::string& event, const Json& payload) override;
    void deliver(const std::string& window_label, std::uint32_t callback_id, const Json& payload) override;

private:
    class Events;
    // Main thread, once: the exit notice to every facility. False when an exit is under way.
    bool notify_exit(int status);
    // Main thread: the exit, then the end of the process right here, for when the loop cannot
    // run again (the display is gone).
    [[noreturn]] void exit_now(int status);
    [[noreturn]] void finish_exit();

    std::unique_ptr<platform::Platform> platform_;
    std::string invoke_key_;
    platform::LocalOrigin local_origin_{"app", "app.localhost"};
    WorkerPool workers_;
    std::unique_ptr<bridge::Bridge> bridge_;
    std::unique_ptr<Events> events_;
    std::vector<std::unique_ptr<Facility>> facilities_;  // built-in ones first
    SetupHook setup_;
    std::vector<WindowEventHandler> window_event_handlers_;
    std::map<std::string, NavigationHandler, std::less<>> navigation_handlers_;
    std::map<std::string, LoadFailedHandler, std::less<>> load_failed_handlers_;
    std::map<std::string, DownloadHandler, std::less<>> download_handlers_;
    std::map<std::string, DownloadGate, std::less<>> download_gates_;
    NetworkAvailableHandler network_available_;
    std::map<std::string, TrayIconOptions, std::less<>> trays_;
    // The menu entries of those icons by the token their clicks come back with: the icon's id and
    // the entry's. Counted down from the top of the range, which the facilities' menus, counting
    // up from 1, never reach.
    std::map<std::uint64_t, std::pair<std::string, std::string>> tray_entries_;
    std::uint64_t next_tray_token_ = ~std::uint64_t(0);
    Manifest manifest_;
    std::atomic<bool> exiting_{false};
    int exit_status_ = 0;
};

// Draws a fresh invoke key: 16 bytes of the system's random generator, Z85-encoded (20 chars).
std::string draw_invoke_key();

}  // namespace shell
