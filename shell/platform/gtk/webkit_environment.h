// What the launcher sets in the application's environment for WebKit, before any thread exists
// (setenv is not safe once threads read the environment), and how the application module learns
// what it set. Programs the application starts for the user are given their environment without
// what the launcher set; a value the user set is kept, for WebKit and for them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/gtk/rendering_policy.h"

struct _GAppLaunchContext;
struct _WebKitWebView;

namespace shell::platform::gtk::webkit_environment {

// WebKit's UI process would otherwise read /proc/meminfo every few seconds for the whole system's
// memory pressure, hidden or not: most of what the application costs while it waits in the tray.
// Each web and network process still checks its own footprint against its limit and lets memory
// go when over it. "0" keeps the watch.
inline constexpr const char* kNoSystemMemoryWatch = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";

// Set for the software rendering mode (rendering_policy.h): read by WebKit in the UI process, and
// inherited by the web processes it starts.
inline constexpr const char* kNoDmabufRenderer = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Set for the software mode on a machine without any render node, to a file that is none:
// WebKit otherwise opens an EGL display (Mesa's llvmpipe, about 150 ms and 17 MiB) in the UI process
// only to ask it for a render node, finds none, and starts the web process without one, as it
// does with this.
inline constexpr const char* kRenderDevice = "WEBKIT_WEB_RENDER_DEVICE_FILE";
inline constexpr const char* kNoRenderDevice = "/dev/null";

// The launcher's hand-over to the module: the rendering mode, then the names it set, separated
// by spaces ("software WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR WEBKIT_DISABLE_DMABUF_RENDERER ...").
// The module takes it out of the environment as it loads.
inline constexpr const char* kHandOverVariable = "SHELL_WEBKIT_ENVIRONMENT";

struct HandOver {
    RenderingMode rendering = RenderingMode::webkit_default;
    std::vector<std::string> set;  // only kNoSystemMemoryWatch, kNoDmabufRenderer, kRenderDevice; each once
};

std::string encode(const HandOver& hand_over);
// nullopt for text the launcher would not write: an unknown mode; unknown or repeated names.
std::optional<HandOver> decode(std::string_view text);

// The rendering choice for this machine and environment, written to standard error.
RenderingChoice choose_and_say();

// Launcher, before any thread: chooses (choose_and_say), sets the variables WebKit is to run with
// on this machine, unless the user set them, and the hand-over. Returns the choice.
RenderingChoice prepare();

// Module, main thread: the rendering mode of this process. The launcher's when it prepared the
// environment; otherwise (a program that links the backend without the launcher) chosen here at
// the first call and written to standard error then.
RenderingMode process_rendering();

// Puts the process's rendering mode into a web view's settings, before it loads anything.
void apply_process_rendering(_WebKitWebView* view);

// Takes out of a launch context's environment what the launcher set (not what the user set).
void unset_launcher_settings(_GAppLaunchContext* context);

}  // namespace shell::platform::gtk::webkit_environment
