// The module's half: what the launcher handed over, and where it is used.
#include <stdlib.h>

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include "shell/platform/gtk/webkit_environment.h"

namespace shell::platform::gtk::webkit_environment {
namespace {

// Read while this code is loaded, before any thread starts, and taken out of the environment, so
// that no child process sees it.
std::optional<HandOver> read_hand_over() {
    const char* text = ::getenv(kHandOverVariable);
    if (!text) return std::nullopt;
    auto hand_over = decode(text);
    ::unsetenv(kHandOverVariable);
    return hand_over;
}
const std::optional<HandOver> inherited = read_hand_over();

}  // namespace

RenderingMode process_rendering() {
    static const RenderingMode mode = inherited ? inherited->rendering : choose_and_say().mode;
    return mode;
}

void apply_process_rendering(WebKitWebView* view) {
    if (process_rendering() != RenderingMode::software) return;
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

void unset_launcher_settings(GAppLaunchContext* context) {
    if (!inherited) return;
    for (const auto& name : inherited->set) g_app_launch_context_unsetenv(context, name.c_str());
}

}  // namespace shell::platform::gtk::webkit_environment
