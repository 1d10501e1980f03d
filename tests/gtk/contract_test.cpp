// The platform contract on the GTK backend: real windows under openbox on a display of the test's
// own, real WebKit loads from the local origin (run_display.sh).
#include "tests/contract/platform_contract.h"

#include <gtk/gtk.h>

#include "shell/platform/gtk/instance.h"
#include "shell/platform/gtk/window.h"

namespace contract {
namespace {

struct Gtk {
    static constexpr const char* name = "gtk";
    static constexpr Capabilities capabilities{};

    std::unique_ptr<Platform> make() {
        static char program[] = "gtk_contract_tests";
        static char* argv[] = {program, nullptr};
        return create_native_platform(1, argv);
    }
    // The main context's events until `done` holds; a timer wakes the wait so that `done` is
    // asked again even when nothing else happens.
    bool pump_until(Platform&, const std::function<bool()>& done, std::chrono::milliseconds bound) {
        auto give_up = std::chrono::steady_clock::now() + bound;
        guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool held = false;
        while (!(held = done()) && std::chrono::steady_clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
        g_source_remove(tick);
        return held;
    }
    void request_close(Platform&, NativeWindow& window) {
        auto& gtk_window = static_cast<shell::platform::gtk::GtkNativeWindow&>(window);
        gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(gtk_window.web_view()))));
    }
    void end_load(Platform&, NativeWindow&, bool) {}  // WebKit's loads end by themselves
    // WebKit starts the substitute's own load some loop turns after it is asked for, and a load
    // asked for before that one ends cancels it: the substitute shows once WebKit shows its
    // document at the failed address and loads nothing more.
    bool wait_for_substitute(Platform& platform, NativeWindow& window, const std::string& failed_url) {
        auto* view = static_cast<shell::platform::gtk::GtkNativeWindow&>(window).web_view();
        return pump_until(
            platform,
            [&] {
                const char* uri = webkit_web_view_get_uri(view);
                return uri && failed_url == uri && !webkit_web_view_is_loading(view);
            },
            std::chrono::seconds(30));
    }
    // Another launch: the same claim the platform makes, on a thread, while this one runs the loop.
    InstanceRole second_launch(Platform& platform, const std::string& identifier, const HandOver& own) {
        std::optional<shell::Result<InstanceRole>> role;
        std::atomic<bool> done = false;
        std::thread launch([&] {
            shell::platform::gtk::InstanceClaim claim;
            role.emplace(claim.claim(identifier, own, [](HandOver) {}));
            done = true;
        });
        pump_until(platform, [&] { return done.load(); }, std::chrono::seconds(15));
        launch.join();
        return role && role->ok() ? **role : InstanceRole::unclaimed;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Gtk, PlatformContract, Gtk);

}  // namespace
}  // namespace contract
