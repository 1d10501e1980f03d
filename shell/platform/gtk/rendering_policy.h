// How the web views of this process composite their pages, chosen once for the machine.
//
// WebKit's default is accelerated compositing through OpenGL. Where no GPU renders, that GL is
// Mesa's software rasteriser (llvmpipe): compositing then costs first-paint time and tens of
// megabytes in every process for nothing, and painting without it is faster. So where WebKit
// would composite with software only, accelerated compositing is turned off; where a GPU
// renders, WebKit's default stays. SHELL_RENDERING=accelerated|software|auto overrides the
// choice for diagnosis.
//
// choose_rendering is pure (what was detected in, the choice and its reason out) and has no
// GTK in its interface, so that it is tested without a display.
#pragma once

#include <string>
#include <vector>

namespace shell::platform::gtk {

inline constexpr const char* kRenderingVariable = "SHELL_RENDERING";

enum class RenderingMode {
    webkit_default,  // accelerated compositing as WebKit decides
    software,        // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
};

struct RenderingFacts {
    bool requested_set = false;  // the override variable is set (even empty)
    std::string requested;       // its value
    // The kernel drivers behind /dev/dri/renderD* ("i915", "amdgpu", "vgem"...), in any order;
    // empty when there is no render node. A node whose driver cannot be read is "unknown".
    std::vector<std::string> render_node_drivers;
    std::string libgl_always_software;  // LIBGL_ALWAYS_SOFTWARE, empty when unset
    std::string gallium_driver;         // GALLIUM_DRIVER, empty when unset
};

struct RenderingChoice {
    RenderingMode mode = RenderingMode::webkit_default;
    std::string reason;
};

RenderingChoice choose_rendering(const RenderingFacts& facts);

// What this machine and environment say, read from the environment, /dev/dri and /sys.
RenderingFacts detect_rendering_facts();

// The line written to standard error for a choice: "rendering: <mode> (<reason>)".
std::string describe(const RenderingChoice& choice);

// The choice of this process: detected, and written to standard error, at the first call
// (the first web view); the same afterwards. Main thread.
const RenderingChoice& process_rendering();

// Puts the process's choice into a web view's settings, before it loads anything. Main thread.
void apply_process_rendering(struct _WebKitWebView* view);

}  // namespace shell::platform::gtk
