// What the launcher sets for WebKit, and what it hands to the application module.
#include "shell/platform/gtk/webkit_environment.h"

#include <stdlib.h>

#include <gtest/gtest.h>

namespace shell::platform::gtk::webkit_environment {
namespace {

TEST(WebKitEnvironment, TheHandOverReadsBackOnlyWhatTheLauncherWrites) {
    const HandOver written[] = {
        {RenderingMode::software, {kNoSystemMemoryWatch, kNoDmabufRenderer}},
        {RenderingMode::webkit_default, {kNoSystemMemoryWatch}},
        {RenderingMode::software, {}},
    };
    for (const auto& hand_over : written) {
        auto read = decode(encode(hand_over));
        ASSERT_TRUE(read) << encode(hand_over);
        EXPECT_EQ(read->rendering, hand_over.rendering);
        EXPECT_EQ(read->set, hand_over.set);
    }
    EXPECT_EQ(encode(written[0]), "software WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR WEBKIT_DISABLE_DMABUF_RENDERER");
    // Anything else would make the module unset a variable the launcher never set.
    for (const char* text : {"", " ", "gpu", "Software", "software ", " software",
                             "software  WEBKIT_DISABLE_DMABUF_RENDERER", "software HOME",
                             "default PATH WEBKIT_DISABLE_DMABUF_RENDERER",
                             "software WEBKIT_DISABLE_DMABUF_RENDERER WEBKIT_DISABLE_DMABUF_RENDERER"})
        EXPECT_FALSE(decode(text)) << '"' << text << '"';
}

TEST(WebKitEnvironment, TheLauncherSetsWhatTheUserDidNotAndSaysWhichItSet) {
    struct Case {
        const char* rendering;
        const char* memory_watch_given;  // nullptr: the user did not set it
        const char* dmabuf_given;
        const char* memory_watch_after;
        const char* dmabuf_after;
        const char* hand_over;
    };
    const Case cases[] = {
        {"software", nullptr, nullptr, "1", "1",
         "software WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR WEBKIT_DISABLE_DMABUF_RENDERER"},
        {"software", "0", "0", "0", "0", "software"},
        {"accelerated", nullptr, nullptr, "1", nullptr, "default WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"},
        {"accelerated", nullptr, "1", "1", "1", "default WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"},
    };
    auto given = [](const char* name, const char* value) {
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    };
    auto value = [](const char* name) -> std::string {
        const char* v = ::getenv(name);
        return v ? v : "(unset)";
    };
    for (const auto& c : cases) {
        ::setenv("SHELL_RENDERING", c.rendering, 1);
        given(kNoSystemMemoryWatch, c.memory_watch_given);
        given(kNoDmabufRenderer, c.dmabuf_given);
        auto choice = prepare();
        EXPECT_EQ(mode_name(choice.mode), c.hand_over[0] == 's' ? "software" : "default") << c.rendering;
        EXPECT_EQ(value(kNoSystemMemoryWatch), c.memory_watch_after ? c.memory_watch_after : "(unset)") << c.hand_over;
        EXPECT_EQ(value(kNoDmabufRenderer), c.dmabuf_after ? c.dmabuf_after : "(unset)") << c.hand_over;
        EXPECT_EQ(value(kHandOverVariable), c.hand_over);
    }
    for (const char* name : {"SHELL_RENDERING", kNoSystemMemoryWatch, kNoDmabufRenderer, kHandOverVariable})
        ::unsetenv(name);
}

}  // namespace
}  // namespace shell::platform::gtk::webkit_environment
