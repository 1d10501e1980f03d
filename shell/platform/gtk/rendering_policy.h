// How the web views of this process render their pages, chosen once for the machine.
//
// WebKit's default is accelerated compositing through OpenGL, and frames handed from the web
// process to the window as DMA-BUF buffers. Where no GPU renders, that GL is Mesa's software
// rasteriser (llvmpipe): compositing then costs first-paint time and tens of megabytes in every
// process for nothing, and painting without it is faster; and the DMA-BUF renderer, which has no
// GPU memory to share, opens an EGL display in the UI process before the first web process may
// start. So where WebKit would render with software only, both are turned off; where a GPU
// renders, WebKit's default stays. SHELL_RENDERING=accelerated|software|auto overrides the
// choice for diagnosis.
//
// The launcher makes the choice (webkit_environment.h carries it into the application module);
// this file has no GTK or WebKit in it, so that the launcher links it and the tests run without a
// display.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform::gtk {

inline constexpr const char* kRenderingVariable = "SHELL_RENDERING";

enum class RenderingMode {
    webkit_default,  // accelerated compositing and the DMA-BUF renderer as WebKit decides
    software,        // WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, WEBKIT_DISABLE_DMABUF_RENDERER
};

// The mode's name in the launcher's hand-over ("software", "default"), and back; nullopt for
// any other text.
std::string_view mode_name(RenderingMode mode);
std::optional<RenderingMode> mode_named(std::string_view name);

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
    // The machine has no render node at all: in software mode WebKit is told so instead of opening
    // an EGL display in the UI process to look for one (webkit_environment.h).
    bool no_render_node = false;
};

RenderingChoice choose_rendering(const RenderingFacts& facts);

// What this machine and environment say, read from the environment, /dev/dri and /sys.
RenderingFacts detect_rendering_facts();

// The line written to standard error for a choice: "rendering: <mode> (<reason>)".
std::string describe(const RenderingChoice& choice);

}  // namespace shell::platform::gtk
