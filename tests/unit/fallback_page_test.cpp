// The fallback page in the main window when the back office cannot be reached, and the retries:
// on the headless platform, where load failures are simulated.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/app/app.h"
#include "shell/facilities/opener.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/application.h"

namespace {

using shell::platform::LoadFailure;
using shell::platform::LoadFailureKind;
using shell::platform::headless::HeadlessPlatform;

constexpr const char* back_office = "https://admin.velko.app/admin";

std::string dist_page() {
    std::ifstream file(VELKO_SOURCE_DIR "/dist/index.html", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

LoadFailure network_failure(std::string url = back_office) {
    return LoadFailure{std::move(url), LoadFailureKind::network, "Connection refused", false};
}

struct FallbackTest : support::Application {
    void SetUp() override {
        compose_and_build();
        set_up();
    }

    shell::platform::headless::WindowRecord& main() { return platform->window("main")->record(); }

    // The first load fails at the network level: the fallback page is shown.
    void start_offline() {
        platform->simulate_load_failed("main", network_failure());
        ASSERT_TRUE(main().substitute);
    }
};

TEST_F(FallbackTest, OnlyANetworkFailureShowsTheFallbackPage) {
    struct Case {
        LoadFailureKind kind;
        bool fallback;
        bool error_page;
    };
    for (auto [kind, fallback, error_page] : {Case{LoadFailureKind::network, true, false},
                                              Case{LoadFailureKind::cancelled, false, false},
                                              Case{LoadFailureKind::other, false, true}}) {
        SCOPED_TRACE(int(kind));
        TearDown();
        owned = std::make_unique<HeadlessPlatform>();
        platform = owned.get();
        SetUp();
        platform->simulate_load_failed("main", LoadFailure{back_office, kind, "reason", false});

        EXPECT_EQ(bool(main().substitute), fallback);
        EXPECT_EQ(main().error_page, error_page);
        EXPECT_EQ(main().init_scripts_active, !fallback);
        EXPECT_TRUE(platform->opened_urls.empty());
        if (!fallback) continue;
        // The embedded page exactly, at the local origin, in place of the failed address; no
        // navigation, so nothing was put to the policy or handed to the browser.
        EXPECT_EQ(main().substitute->html, dist_page());
        EXPECT_EQ(main().substitute->document_url, "app://app.localhost/index.html");
        EXPECT_EQ(main().substitute->in_place_of, back_office);
        EXPECT_EQ(main().url, back_office);
    }
}

TEST_F(FallbackTest, TheFailedAddressIsRetriedWhenThePolicyAllowsItElseTheBackOffice) {
    velko::NavigationPolicy policy(*app, manifest);
    struct Case {
        const char* failed;
        const char* retried;
    };
    for (auto [failed, retried] : {
             Case{"https://admin.velko.app/admin/orders?id=7", "https://admin.velko.app/admin/orders?id=7"},
             Case{"https://checkout.stripe.com/pay/cs_1", "https://checkout.stripe.com/pay/cs_1"},
             Case{"https://velko.app/", "https://velko.app/"},
             Case{"https://evil.test/", back_office},
             Case{"https://stripe.com/", back_office},
             Case{"app://app.localhost/index.html", back_office},
             Case{"not a url", back_office},
         }) {
        SCOPED_TRACE(failed);
        auto address = velko::fallback_address(network_failure(failed), policy, manifest);
        ASSERT_TRUE(address);
        EXPECT_EQ(*address, retried);
    }
    EXPECT_FALSE(velko::fallback_address(LoadFailure{back_office, LoadFailureKind::cancelled, "", false}, policy,
                                         manifest));
    EXPECT_TRUE(platform->opened_urls.empty()) << "an address the policy refuses is not handed to the browser";

    // The window retries what the page stands in for.
    platform->simulate_load_failed("main", network_failure("https://evil.test/"));
    velko::show_main_window(*app);
    EXPECT_EQ(main().loads_requested, std::vector<std::string>{back_office});
}

TEST_F(FallbackTest, ShowMainWindowRetriesOneLoadAtATimeWhileTheFallbackIsShown) {
    start_offline();
    ASSERT_TRUE(platform->simulate_close_request("main"));

    velko::show_main_window(*app);
    EXPECT_TRUE(main().visible);
    EXPECT_EQ(main().loads_requested, std::vector<std::string>{back_office});
    EXPECT_TRUE(main().init_scripts_active) << "the retried page gets the bridge again";

    // A tray click, a second launch and the network coming up while that load is under way.
    velko::show_main_window(*app);
    platform->simulate_network_available();
    EXPECT_EQ(main().loads_requested.size(), 1u);

    // Still unreachable: the fallback page again, and the next opening tries again.
    platform->simulate_load_failed("main", network_failure());
    EXPECT_TRUE(main().substitute);
    velko::show_main_window(*app);
    EXPECT_EQ(main().loads_requested.size(), 2u);

    // Reachable: the back office shows, and opening the window never reloads it again.
    platform->simulate_load_finished("main");
    EXPECT_FALSE(main().substitute);
    auto loads = main().loads;
    velko::show_main_window(*app);
    platform->simulate_network_available();
    EXPECT_EQ(main().loads_requested.size(), 2u);
    EXPECT_EQ(main().loads, loads);
}

// A page sent the window to an address of the product that cannot be reached: its first failure
// stands in for it, but once a retry of it fails too, the window goes back to the back office.
TEST_F(FallbackTest, AnotherAddressThatFailsAgainWhenRetriedGivesWayToTheBackOffice) {
    const std::string dead = "https://dead.velko.app/admin";
    platform->simulate_load_finished("main");
    platform->simulate_load_failed("main", network_failure(dead));
    ASSERT_TRUE(main().substitute);
    EXPECT_EQ(main().substitute->in_place_of, dead);

    velko::show_main_window(*app);
    EXPECT_EQ(main().loads_requested, std::vector<std::string>{dead});
    platform->simulate_load_failed("main", network_failure(dead));
    platform->run_pending();
    ASSERT_TRUE(main().substitute);
    EXPECT_EQ(main().substitute->in_place_of, back_office);
    EXPECT_EQ(main().loads_requested, (std::vector<std::string>{dead, back_office}));

    // The back office failing too is the plain offline case: it waits for the next opening.
    platform->simulate_load_failed("main", network_failure());
    platform->run_pending();
    EXPECT_EQ(main().loads_requested.size(), 2u);
    velko::show_main_window(*app);
    EXPECT_EQ(main().loads_requested, (std::vector<std::string>{dead, back_office, back_office}));
    platform->simulate_load_finished("main");
    EXPECT_FALSE(main().substitute);
}

TEST_F(FallbackTest, ARetryThatIsCancelledKeepsTheFallbackPageForTheNextOpening) {
    start_offline();
    velko::show_main_window(*app);
    platform->simulate_load_failed("main", LoadFailure{back_office, LoadFailureKind::cancelled, "", false});
    EXPECT_TRUE(main().substitute);
    EXPECT_FALSE(main().error_page);
    velko::show_main_window(*app);
    EXPECT_EQ(main().loads_requested.size(), 2u);
}

TEST_F(FallbackTest, TheNetworkComingUpRetriesOnceWhetherTheWindowIsShownOrNot) {
    platform->simulate_network_available();
    EXPECT_TRUE(main().loads_requested.empty()) << "nothing to retry while the page is not the fallback";

    start_offline();
    ASSERT_TRUE(platform->simulate_close_request("main"));
    main().calls.clear();
    platform->simulate_network_available();
    EXPECT_EQ(main().loads_requested, std::vector<std::string>{back_office});
    EXPECT_EQ(main().calls, std::vector<std::string>{"load_url"}) << "the window stays hidden";
    EXPECT_FALSE(main().visible);
    platform->simulate_network_available();
    EXPECT_EQ(main().loads_requested.size(), 1u);
}

TEST_F(FallbackTest, ARefusedCertificateShowsTheFallbackAndOneLineOnStandardError) {
    testing::internal::CaptureStderr();
    platform->simulate_load_failed("main", LoadFailure{back_office, LoadFailureKind::network,
                                                       "not signed by a trusted authority", true});
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "certificate of admin.velko.app refused: not signed by a trusted authority\n");
    ASSERT_TRUE(main().substitute);
    EXPECT_EQ(main().substitute->in_place_of, back_office);

    testing::internal::CaptureStderr();
    platform->simulate_load_failed("main", network_failure());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "other failures are not written";
}

}  // namespace
