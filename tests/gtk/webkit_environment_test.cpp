// What the launcher sets for WebKit, and what it hands to the application module.
#include "shell/platform/gtk/webkit_environment.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace shell::platform::gtk::webkit_environment {
namespace {

TEST(WebKitEnvironment, TheHandOverReadsBackOnlyWhatTheLauncherWrites) {
    const HandOver written[] = {
        {RenderingMode::software, {kNoSystemMemoryWatch, kNoDmabufRenderer, kRenderDevice}},
        {RenderingMode::webkit_default, {kNoSystemMemoryWatch}},
        {RenderingMode::software, {}},
    };
    // Runs each value through encode() and decode(). The last one sets no variable, so the mode
    // word on its own must be a complete hand-over.
    for (const auto& hand_over : written) {
        auto read = decode(encode(hand_over));
        // Must stop the test on failure, since the next lines dereference the result.
        ASSERT_TRUE(read) << encode(hand_over);
        EXPECT_EQ(read->rendering, hand_over.rendering);
        EXPECT_EQ(read->set, hand_over.set);
    }
    // Pins the text itself, which a round trip would not: the mode word, then the names in the
    // order given, with one space between them.
    EXPECT_EQ(encode(written[0]),
              "software WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_WEB_RENDER_DEVICE_FILE");
    // Anything else would make the module unset a variable the launcher never set.
    for (const char* text : {"", " ", "gpu", "Software", "software ", " software",
                             "software  WEBKIT_DISABLE_DMABUF_RENDERER", "software HOME",
                             "default PATH WEBKIT_DISABLE_DMABUF_RENDERER",
                             "software WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_DMABUF_RENDERER"})
        EXPECT_FALSE(decode(text)) << '"' << text << '"';
}

TEST(WebKitEnvironment, TheLauncherSetsWhatTheUserDidNotAndSaysWhichItSet) {
    // The render device is set only where the machine has no render node at all.
    const bool no_node = detect_rendering_facts().render_node_drivers.empty();
    // The leading space is the separator, as this is appended to a hand-over that already ends in
    // a name.
    const std::string device = no_node ? " WEBKIT_WEB_RENDER_DEVICE_FILE" : "";
    struct Case {
        const char* rendering;
        // One value serves all three variables. With "0" each must still read "0" after prepare(),
        // and the hand-over shrinks to "software", because the launcher set none of them.
        const char* given;  // the user's value of each variable; nullptr: the user did not set it
        const char* memory_watch_after;
        const char* dmabuf_after;
        std::string device_after;
        std::string hand_over;
    };
    const Case cases[] = {
        {"software", nullptr, "1", "1", no_node ? "/dev/null" : "(unset)",
         "software WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR WEBKIT_DISABLE_DMABUF_RENDERER" + device},
        {"software", "0", "0", "0", "0", "software"},
        {"accelerated", nullptr, "1", "(unset)", "(unset)", "default WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"},
    };
    // Turns a missing variable into text, since a std::string must not be built from a null
    // pointer.
    auto value = [](const char* name) -> std::string {
        const char* v = ::getenv(name);
        return v ? v : "(unset)";
    };
    for (const auto& c : cases) {
        ::setenv("SHELL_RENDERING", c.rendering, 1);
        // Every case needs its own start: the first leaves "1" behind, which the third would
        // otherwise take for the user's choice.
        for (const char* name : {kNoSystemMemoryWatch, kNoDmabufRenderer, kRenderDevice}) {
            if (c.given) ::setenv(name, c.given, 1);
            else ::unsetenv(name);
        }
        // Reads the real environment and machine. SHELL_RENDERING fixes the mode in each case, so
        // only the render device depends on where the test runs.
        auto choice = prepare();
        EXPECT_EQ(choice.mode == RenderingMode::software, c.hand_over.starts_with("software")) << c.rendering;
        EXPECT_EQ(value(kNoSystemMemoryWatch), c.memory_watch_after) << c.hand_over;
        EXPECT_EQ(value(kNoDmabufRenderer), c.dmabuf_after) << c.hand_over;
        EXPECT_EQ(value(kRenderDevice), c.device_after) << c.hand_over;
        EXPECT_EQ(value(kHandOverVariable), c.hand_over);
    }
    // Removes what prepare() wrote, so that later tests in this process do not inherit it. The
    // loop uses EXPECT and not ASSERT, so a failed case still gets here.
    for (const char* name : {"SHELL_RENDERING", kNoSystemMemoryWatch, kNoDmabufRenderer, kRenderDevice, kHandOverVariable})
        ::unsetenv(name);
}

}  // namespace
}  // namespace shell::platform::gtk::webkit_environment
