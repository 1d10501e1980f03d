// The main window as the set-up hook creates it, and show_main_window, on the headless platform.
#include <gtest/gtest.h>

#include <chrono>

#include "shell/app/app.h"
#include "shell/core/download_gate.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/application.h"

namespace {

using shell::platform::headless::HeadlessPlatform;

// Builds the application but leaves the set-up hook to each test, because one of them needs the
// state before any window exists.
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
    // Logical sizes times 1.5: 1280 x 820 becomes 1920 x 1230 physical pixels.
    EXPECT_EQ(window->record().inner, (shell::platform::PhysicalSize{1920, 1230}));
    // Centred on the whole display, not on its work area: (2880 - 1920) / 2 = 480 and (1620 -
    // 1230) / 2 = 195. The work area's height of 1580 would give 175.
    EXPECT_EQ(window->record().outer, (shell::platform::PhysicalPosition{480, 195}));
    const auto& calls = window->record().calls;
    // Stops the test before the iterator arithmetic below could step in front of the first call.
    ASSERT_GE(calls.size(), 3u);
    // Only the tail is compared, so calls recorded while the window is created do not matter, but
    // the order of these three does.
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
    // Forgets the calls made during set-up, so that the comparison below sees show_main_window's
    // alone.
    record.calls.clear();
    // The first two requests fail, yet they are still recorded and the focus request must follow.
    // Stopping at the first failure would leave the list short and the window unfocused.
    record.failing = {"show", "unminimize"};
    // A copy, because record is a reference and would show the new count on both sides of the
    // later comparison.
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
    // The host has to end in an allowed suffix: "velko.app.evil.test" merely begins like one. A
    // blob address is not offered here, though the same address is accepted when a page starts the
    // download itself.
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
    // Differs from a refused navigation, which passes web addresses on to the default handler.
    EXPECT_TRUE(platform->opened_urls.empty());
}

// Downloads that a page starts: a third-party frame cannot save files without the user, and no
// page can start a burst of them.
TEST_F(MainWindowTest, DownloadsStartOnlyFromTrustedDocumentsOrTheUserAndNeverInABurst) {
    using shell::platform::DownloadStart;
    using shell::platform::DownloadVerdict;
    ASSERT_TRUE(velko::setup(*app, manifest));
    // The three arguments are the file's address, the document that started the download, and
    // whether the user did. The tests below vary them separately, because the address alone does
    // not decide.
    auto start = [&](std::string url, std::string initiator, bool user) {
        return platform->simulate_download_started("main", DownloadStart{std::move(url), std::move(initiator), user});
    };
    // A frame of another site, on its own: refused, and the user is told once.
    EXPECT_EQ(start("https://outside.test/run.sh", "https://outside.test/frame", false), DownloadVerdict::refuse_and_tell);
    // Twenty more attempts, each with a new address, stay silent: the notice belongs to the run of
    // refusals, not to the file.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(start("https://outside.test/run" + std::to_string(i) + ".desktop", "https://outside.test/frame", false),
                  DownloadVerdict::refuse);
    // An allowed file address does not make up for a missing initiator.
    EXPECT_EQ(start("https://admin.velko.app/x.csv", "", false), DownloadVerdict::refuse) << "no referrer: not trusted";
    EXPECT_EQ(start("data:text/plain,x", "https://evil.test/", false), DownloadVerdict::refuse);
    EXPECT_TRUE(platform->opened_urls.empty());
}

TEST_F(MainWindowTest, TheBackOfficeAndTheUserMayDownloadButNotABurst) {
    using shell::platform::DownloadStart;
    using shell::platform::DownloadVerdict;
    ASSERT_TRUE(velko::setup(*app, manifest));
    auto start = [&](std::string url, std::string initiator, bool user) {
        return platform->simulate_download_started("main", DownloadStart{std::move(url), std::move(initiator), user});
    };
    EXPECT_EQ(start("https://admin.velko.app/admin/export", "https://admin.velko.app/admin/orders", false),
              DownloadVerdict::accept);
    // The initiator is empty here too, but a blob address carries the origin that created it, and
    // that origin is allowed.
    EXPECT_EQ(start("blob:https://admin.velko.app/3f2a", "", false), DownloadVerdict::accept);
    EXPECT_EQ(start("https://outside.test/invoice.pdf", "https://outside.test/frame", true), DownloadVerdict::accept)
        << "the user's own click";
    // Starts at 3 because the three downloads accepted above already count towards the burst. The
    // loop uses up the remaining places, so the next request is the first one too many. Adding or
    // removing an accepted download above means changing this start.
    for (std::size_t i = 3; i < shell::DownloadGate::burst_limit; ++i)
        EXPECT_EQ(start("https://admin.velko.app/admin/export?" + std::to_string(i), "https://admin.velko.app/admin",
                        false),
                  DownloadVerdict::accept);
    // The limit outranks both reasons for accepting: this request comes from an allowed document
    // and from the user.
    EXPECT_EQ(start("https://admin.velko.app/admin/export?x", "https://admin.velko.app/admin", true),
              DownloadVerdict::refuse_and_tell) << "one more at once, even from the user";
    EXPECT_EQ(start("https://admin.velko.app/admin/export?y", "https://admin.velko.app/admin", false),
              DownloadVerdict::refuse);
}

// Drives the gate directly with times passed in, so nothing has to sleep and the exact boundaries
// can be tested. Either flag alone is enough to accept a download while there is room; with
// neither it is refused.
TEST(DownloadGate, ABurstIsRefusedAndToldOnceUntilThePageIsQuiet) {
    using shell::platform::DownloadVerdict;
    using namespace std::chrono_literals;
    constexpr auto period = shell::DownloadGate::burst_period;
    shell::DownloadGate gate;
    auto t = shell::DownloadGate::Clock::time_point{} + 1h;
    // Fills the limit with downloads one millisecond apart, starting exactly at t, which is the
    // moment the boundary checks below count from.
    for (std::size_t i = 0; i < shell::DownloadGate::burst_limit; ++i)
        EXPECT_EQ(gate.decide(false, true, t + i * 1ms), DownloadVerdict::accept);
    EXPECT_EQ(gate.decide(true, true, t + period / 2), DownloadVerdict::refuse_and_tell);
    // One millisecond before the first download is a period old the gate is still full, and this
    // refusal is the second of its run, so it is silent.
    EXPECT_EQ(gate.decide(true, true, t + period - 1ms), DownloadVerdict::refuse);
    // The first download is a period old: one more fits, while the refusals are still one burst.
    EXPECT_EQ(gate.decide(true, false, t + period), DownloadVerdict::accept);
    // Refused for want of either flag, not for the count. It stays silent because the previous
    // refusal was only 2 ms earlier.
    EXPECT_EQ(gate.decide(false, false, t + period + 1ms), DownloadVerdict::refuse);
    // Quiet for a period: the next refusal is news again.
    EXPECT_EQ(gate.decide(false, false, t + 2 * period + 1ms), DownloadVerdict::refuse_and_tell);
    // By now the downloads of the burst are more than a period old, and the refusals in between do
    // not block an acceptable one.
    EXPECT_EQ(gate.decide(false, true, t + 4 * period), DownloadVerdict::accept);
}

TEST_F(MainWindowTest, ShowMainWindowWithoutTheWindowDoesNothing) {
    // Must neither fail on the missing window nor create one in its place.
    velko::show_main_window(*app);  // before the set-up hook
    EXPECT_TRUE(platform->windows().empty());
}

}  // namespace
