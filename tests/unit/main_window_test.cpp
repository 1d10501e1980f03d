// The main window as the set-up hook creates it, and show_main_window, on the headless platform.
#include <gtest/gtest.h>

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/application.h"

namespace {

using shell::platform::headless::HeadlessPlatform;

struct MainWindowTest : support::Application {
    void SetUp() override {
        // A display at 150 %: creation sizes are logical.
        platform->monitor_layout = {{"wide", {0, 0}, {2880, 1620}, {0, 0}, {2880, 1580}, 1.5}};
        compose_and_build();
    }
};

TEST_F(MainWindowTest, IsCreatedWithItsSettingsAndBroughtForward) {
    ASSERT_TRUE(velko::setup(*app, manifest));
    auto* window = platform->window("main");
    ASSERT_NE(window, nullptr);
    const auto& options = window->record().options;
    EXPECT_EQ(options.url, "https://admin.velko.app/admin");
    EXPECT_EQ(options.title, "Velko");
    EXPECT_EQ(options.inner_size.width, 1280);
    EXPECT_EQ(options.inner_size.height, 820);
    ASSERT_TRUE(options.min_inner_size);
    EXPECT_EQ(options.min_inner_size->width, 1024);
    EXPECT_EQ(options.min_inner_size->height, 700);
    EXPECT_TRUE(options.center);
    EXPECT_EQ(window->record().inner, (shell::platform::PhysicalSize{1920, 1230}));
    EXPECT_EQ(window->record().outer, (shell::platform::PhysicalPosition{480, 195}));
    const auto& calls = window->record().calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
              (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(window->record().visible);
    EXPECT_TRUE(window->record().focused);
}

TEST_F(MainWindowTest, ShowMainWindowMakesEveryRequestWhateverFailsAndNeverReloads) {
    ASSERT_TRUE(velko::setup(*app, manifest));
    auto& record = platform->window("main")->record();
    ASSERT_TRUE(platform->simulate_close_request("main"));
    platform->simulate_minimize("main");
    record.calls.clear();
    record.failing = {"show", "unminimize"};
    auto loads = record.loads;

    velko::show_main_window(*app);
    EXPECT_EQ(record.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(record.focused);
    EXPECT_EQ(record.loads, loads);
}

// The context menu asks before offering "download linked file": the answer is the policy's host
// rule, and asking hands nothing to the browser.
TEST_F(MainWindowTest, DownloadsOutsideANavigationAreOfferedForAllowedHostsOnly) {
    ASSERT_TRUE(velko::setup(*app, manifest));
    struct Case {
        std::string url;
        bool offered;
    } cases[] = {
        {"https://admin.velko.app/admin/export?id=1", true},
        {"https://files.abc.supabase.co/report.pdf", true},
        {"https://evil.test/report.pdf", false},
        {"https://velko.app.evil.test/x", false},
        {"blob:https://admin.velko.app/3f2a", false},
        {"not a url", false},
    };
    for (const auto& c : cases) EXPECT_EQ(platform->simulate_download_request("main", c.url), c.offered) << c.url;
    EXPECT_TRUE(platform->opened_urls.empty());
}

TEST_F(MainWindowTest, ShowMainWindowWithoutTheWindowDoesNothing) {
    velko::show_main_window(*app);  // before the set-up hook
    EXPECT_TRUE(platform->windows().empty());
}

}  // namespace
