// The rendering choice: what was detected in, the mode and the reason out.
#include "shell/platform/gtk/rendering_policy.h"

#include <gtest/gtest.h>

namespace shell::platform::gtk {
namespace {

using Mode = RenderingMode;

// Sets the driver list and leaves the other facts at their defaults, so a case that needs an
// environment value has to add it itself, as the four below do.
RenderingFacts gpu(std::vector<std::string> drivers) {
    RenderingFacts facts;
    facts.render_node_drivers = std::move(drivers);
    return facts;
}

TEST(RenderingPolicy, ChoosesFromWhatRendersTheMachine) {
    struct Case {
        const char* name;
        RenderingFacts facts;
        Mode mode;
        const char* reason_has;
    };
    // Each of these four starts from a GPU that alone gives WebKit's default, so a software result
    // can only come from the variable set on top. With i915, "1" flips the mode and "0" does not:
    // the value counts, not its presence. With amdgpu, llvmpipe flips it and zink does not.
    auto forced_software = gpu({"i915"});
    forced_software.libgl_always_software = "1";
    auto forced_off = gpu({"i915"});
    forced_off.libgl_always_software = "0";
    auto llvmpipe = gpu({"amdgpu"});
    llvmpipe.gallium_driver = "llvmpipe";
    auto zink = gpu({"amdgpu"});
    zink.gallium_driver = "zink";
    const Case cases[] = {
        {"no render node", gpu({}), Mode::software, "no GPU render node"},
        {"a GPU", gpu({"i915"}), Mode::webkit_default, "(i915)"},
        {"only a virtual node", gpu({"vgem"}), Mode::software, "(vgem)"},
        {"a virtual node beside a GPU", gpu({"vkms", "amdgpu"}), Mode::webkit_default, "(amdgpu)"},
        {"a driver that cannot be read", gpu({"unknown"}), Mode::webkit_default, "(unknown)"},
        {"Mesa told to render in software", forced_software, Mode::software, "LIBGL_ALWAYS_SOFTWARE"},
        {"LIBGL_ALWAYS_SOFTWARE=0", forced_off, Mode::webkit_default, "(i915)"},
        {"a software Gallium driver", llvmpipe, Mode::software, "GALLIUM_DRIVER=llvmpipe"},
        {"a hardware Gallium driver", zink, Mode::webkit_default, "(amdgpu)"},
    };
    for (const auto& c : cases) {
        auto choice = choose_rendering(c.facts);
        EXPECT_EQ(choice.mode, c.mode) << c.name;
        EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << c.name << ": " << choice.reason;
        // The flag follows the driver list, not the mode: a machine with only vgem renders in
        // software too, yet it has a render node and the flag must stay false.
        EXPECT_EQ(choice.no_render_node, c.facts.render_node_drivers.empty()) << c.name;
    }
}

TEST(RenderingPolicy, TheVariableOverridesDetection) {
    struct Case {
        const char* value;
        RenderingFacts facts;
        Mode mode;
        const char* reason_has;
    };
    const Case cases[] = {
        {"software", gpu({"i915"}), Mode::software, "SHELL_RENDERING=software"},
        {"accelerated", gpu({}), Mode::webkit_default, "SHELL_RENDERING=accelerated"},
        {"auto", gpu({}), Mode::software, "no GPU render node"},
        {"", gpu({"i915"}), Mode::webkit_default, "(i915)"},
        // A value it does not know is said, and detection decides.
        {"gpu", gpu({}), Mode::software, "SHELL_RENDERING=\"gpu\" ignored: it must be accelerated, software or auto"},
        {"Software", gpu({"i915"}), Mode::webkit_default, "ignored"},
    };
    // Taken by value because the table is const and the request is filled in here, on the copy.
    for (auto c : cases) {
        // Whether the variable is set is a fact of its own, next to its text. Matching is exact:
        // "Software" on an i915 machine is reported as ignored, and detection then gives WebKit's
        // default.
        c.facts.requested_set = true;
        c.facts.requested = c.value;
        auto choice = choose_rendering(c.facts);
        EXPECT_EQ(choice.mode, c.mode) << c.value;
        EXPECT_NE(choice.reason.find(c.reason_has), std::string::npos) << c.value << ": " << choice.reason;
    }
}

TEST(RenderingPolicy, TheLineSaysTheModeAndTheReason) {
    // Compares the whole line, so a change of wording in describe() has to be made here as well.
    // describe() puts the parentheses around the reason; the reason passed in has none.
    EXPECT_EQ(describe({Mode::software, "no GPU render node in /dev/dri"}),
              "rendering: software, accelerated compositing and the DMA-BUF renderer off "
              "(no GPU render node in /dev/dri)");
    EXPECT_EQ(describe({Mode::webkit_default, "SHELL_RENDERING=accelerated"}),
              "rendering: WebKit's default, accelerated compositing (SHELL_RENDERING=accelerated)");
}

}  // namespace
}  // namespace shell::platform::gtk
