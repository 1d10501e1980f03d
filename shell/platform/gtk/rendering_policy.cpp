/*
 * Decides whether WebKit renders in software or keeps its default, and records why.
 * detect_rendering_facts gathers the environment, /dev/dri and /sys into a RenderingFacts, and
 * choose_rendering works from those facts alone. An explicit request wins over Mesa's own
 * switches, which win over the drivers behind the render nodes. The resulting reason goes into the
 * text that describe builds.
 */
#include "shell/platform/gtk/rendering_policy.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace shell::platform::gtk {
namespace {

// Kernel drivers that give a render node without a GPU behind it: Mesa renders on them with
// llvmpipe. A driver not listed, or one that cannot be read (a container without /sys), is taken
// for a GPU, which keeps WebKit's default.
constexpr std::array<std::string_view, 3> kSoftwareDrivers{"vgem", "vkms", "simpledrm"};

// Mesa's own switches to its software rasterisers.
constexpr std::array<std::string_view, 4> kSoftwareGallium{"llvmpipe", "softpipe", "swr", "swrast"};

// The comparison is exact: "FALSE", "no" and "off" all count as true.
bool truthy(const std::string& value) { return !value.empty() && value != "0" && value != "false"; }

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

// The first match wins. Mesa's switches come before the nodes because they force software
// rendering even where a GPU exists.
RenderingChoice detect_choice(const RenderingFacts& facts) {
    if (truthy(facts.libgl_always_software))
        return {RenderingMode::software, "LIBGL_ALWAYS_SOFTWARE is set: OpenGL renders in software"};
    if (among(kSoftwareGallium, facts.gallium_driver))
        return {RenderingMode::software, "GALLIUM_DRIVER=" + facts.gallium_driver + " renders in software"};
    if (facts.render_node_drivers.empty())
        return {RenderingMode::software, "no GPU render node in /dev/dri: OpenGL would render in software"};
    std::vector<std::string> gpus;
    // One real GPU is enough: {"vgem", "i915"} leaves {"i915"} and keeps the default, while
    // {"vgem"} alone leaves nothing and gives software.
    for (const auto& driver : facts.render_node_drivers)
        if (!among(kSoftwareDrivers, driver)) gpus.push_back(driver);
    if (gpus.empty())
        return {RenderingMode::software,
                "no GPU behind the render nodes in /dev/dri (" + joined(facts.render_node_drivers) + ")"};
    return {RenderingMode::webkit_default, "GPU render node in /dev/dri (" + joined(gpus) + ")"};
}

// Unset and empty both come back as ""; a std::string must not be built from null.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

RenderingChoice choose_mode(const RenderingFacts& facts) {
    const std::string variable = kRenderingVariable;
    if (facts.requested_set && !facts.requested.empty() && facts.requested != "auto") {
        if (facts.requested == "accelerated")
            return {RenderingMode::webkit_default, variable + "=accelerated"};
        if (facts.requested == "software") return {RenderingMode::software, variable + "=software"};
        // An unrecognised value, "Software" with a capital included, is not an error: detection
        // decides and the reason mentions the ignored value.
        auto detected = detect_choice(facts);
        detected.reason += "; " + variable + "=\"" + facts.requested +
                           "\" ignored: it must be accelerated, software or auto";
        return detected;
    }
    return detect_choice(facts);
}

}  // namespace

RenderingChoice choose_rendering(const RenderingFacts& facts) {
    auto choice = choose_mode(facts);
    // Set whatever the mode, so a forced "accelerated" on a machine without render nodes still
    // carries it.
    choice.no_render_node = facts.render_node_drivers.empty();
    return choice;
}

RenderingFacts detect_rendering_facts() {
    namespace fs = std::filesystem;
    RenderingFacts facts;
    if (const char* requested = std::getenv(kRenderingVariable)) {
        facts.requested_set = true;
        facts.requested = requested;
    }
    facts.libgl_always_software = environment("LIBGL_ALWAYS_SOFTWARE");
    facts.gallium_driver = environment("GALLIUM_DRIVER");
    std::error_code error;
    // With the error_code overloads a missing /dev/dri throws nothing and leaves the list empty,
    // which detect_choice takes as no GPU.
    for (fs::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error)) {
        std::string node = it->path().filename().string();
        // Skips entries such as card0.
        if (node.rfind("renderD", 0) != 0) continue;
        std::error_code unreadable;
        // The link's last component is the driver's name. The error code is separate because the
        // loop stops once `error` is set; an unreadable link becomes "unknown", which counts as a
        // GPU.
        fs::path driver = fs::read_symlink("/sys/class/drm/" + node + "/device/driver", unreadable);
        facts.render_node_drivers.push_back(unreadable ? "unknown" : driver.filename().string());
    }
    return facts;
}

std::string describe(const RenderingChoice& choice) {
    const char* mode = choice.mode == RenderingMode::software
                           ? "software, accelerated compositing and the DMA-BUF renderer off"
                           : "WebKit's default, accelerated compositing";
    return std::string("rendering: ") + mode + " (" + choice.reason + ")";
}

std::string_view mode_name(RenderingMode mode) {
    return mode == RenderingMode::software ? "software" : "default";
}

std::optional<RenderingMode> mode_named(std::string_view name) {
    // Inverse of mode_name; a new mode must join this list to be found.
    for (auto mode : {RenderingMode::software, RenderingMode::webkit_default})
        if (name == mode_name(mode)) return mode;
    return std::nullopt;
}

}  // namespace shell::platform::gtk
