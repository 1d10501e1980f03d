#include <optional>

#include "shell/base/fatal.h"
#include "shell/os/startup_trace.h"
#include "shell/os/os.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/notification.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/single_instance.h"
#include "shell/facilities/window_state.h"
#include "src/velko.h"

namespace velko {
namespace {

constexpr std::size_t manifest_stack_size = 8 * 1024 * 1024;

// The manifest is built on a thread of its own with an 8 MiB stack; the caller waits for it.
AppManifest build_on_manifest_thread(const ManifestBuilder& build) {
    struct Job {
        const ManifestBuilder* build;
        std::optional<shell::Result<AppManifest>> result;
    } job{&build, std::nullopt};

    auto ran = shell::os::run_on_thread_with_stack(manifest_stack_size, [&job] { job.result = (*job.build)(); });
    if (!ran) shell::fatal("unable to create thread with 8MiB stack: " + ran.error().message);
    if (!job.result || !job.result->ok()) {
        std::string reason = job.result ? job.result->error().message : "no result";
        shell::fatal("failed to create the application manifest: " + reason, 101);
    }
    return std::move(*job.result).value();
}

}  // namespace

void compose(shell::App& app, std::shared_ptr<const std::optional<AppManifest>> manifest) {
    using namespace shell::facilities;
    app.register_facility(std::make_unique<SingleInstance>(
        [](shell::Host& a, std::vector<std::string>, std::string) { show_main_window(a); }));
    app.register_facility(std::make_unique<DeepLink>());
    app.register_facility(std::make_unique<Notification>());
    app.register_facility(std::make_unique<Opener>());
    app.register_facility(std::make_unique<WindowState>(WindowStateOptions{55, ".window-state.json"}));

    app.set_setup([manifest](shell::Host& a) { return setup(a, **manifest); });
    app.add_window_event_handler(on_window_event);
    app.set_network_available_handler(retry_main_window);
}

void run(std::unique_ptr<shell::platform::Platform> platform, ManifestBuilder build) {
    shell::App app(std::move(platform));
    // The hook runs after the manifest exists; it reads it through this holder.
    auto manifest = std::make_shared<std::optional<AppManifest>>();
    compose(app, manifest);

    *manifest = build_on_manifest_thread(build);
    shell::startup_trace::step("manifest built");

    if (auto built = app.build(shell_manifest(**manifest)); !built)
        shell::fatal("error while running Velko: " + built.error().message);
    app.run();
}

void on_window_event(const shell::Window& window, const shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::Kind::close_requested) return;
    // Without a tray host no icon is shown, so a hidden window could never be quit: the close
    // quits as the tray's "Quit Velko" does, and the window stays until the exit saves its state.
    if (!window.app().platform().has_tray_host()) {
        event.prevent_close();
        window.app().exit(0);
        return;
    }
    (void)window.hide();
    event.prevent_close();
}

}  // namespace velko
