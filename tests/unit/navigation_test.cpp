// The main window's navigation policy, through the window the set-up hook creates on the headless
// platform: what proceeds, and what reaches the default handler.
#include <gtest/gtest.h>

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/application.h"

namespace {

using shell::platform::headless::HeadlessPlatform;

struct NavigationTest : support::Application {
    void SetUp() override {
        compose_and_build();
        set_up();
        ASSERT_NE(platform->window("main"), nullptr);
    }
};

struct Case {
    const char* address;
    bool proceeds;
    const char* handed_over;  // what the default handler gets, or null
};

TEST_F(NavigationTest, AllowsTheProductAndTheTwoServicesAndHandsOverOtherWebMailAndPhoneAddresses) {
    const Case cases[] = {
        // On the allow-list: stays in the window, whatever the scheme, port or path.
        {"https://admin.velko.app/admin", true, nullptr},
        {"https://velko.app/", true, nullptr},
        {"https://admin.velko.app:8443/admin", true, nullptr},
        {"http://x.velko.app/page?q=1#f", true, nullptr},
        {"https://deep.sub.velko.app/", true, nullptr},
        {"https://checkout.stripe.com/pay", true, nullptr},
        {"https://abc.supabase.co/rest", true, nullptr},
        {"HTTPS://ADMIN.Velko.App/", true, nullptr},  // the parser lower-cases the host
        {"wss://admin.velko.app/socket", true, nullptr},
        // Refused; web, mail and telephone addresses go out as the parser writes them.
        {"https://stripe.com/", false, "https://stripe.com/"},
        {"https://supabase.co/", false, "https://supabase.co/"},
        {"https://evilvelko.app/", false, "https://evilvelko.app/"},
        {"https://xstripe.com/", false, "https://xstripe.com/"},
        {"https://velko.app.evil.test/x", false, "https://velko.app.evil.test/x"},
        {"https://velko.app./", false, "https://velko.app./"},  // no trailing-dot removal
        {"HTTPS://Evil.Test/A%7e?b", false, "https://evil.test/A%7e?b"},
        {"http://127.0.0.1:8080/", false, "http://127.0.0.1:8080/"},
        {"http://0x7f.1/", false, "http://127.0.0.1/"},
        {"https://[::1]/", false, "https://[::1]/"},
        {"mailto:support@velko.app", false, "mailto:support@velko.app"},
        {"tel:+15555550100", false, "tel:+15555550100"},
        // Refused and kept: no web, mail or telephone address.
        {"about:blank", false, nullptr},
        {"file:///etc/hostname", false, nullptr},
        {"data:text/html,hi", false, nullptr},
        {"javascript:alert(1)", false, nullptr},
        {"ftp://evil.test/", false, nullptr},
        {"app://app.localhost/index.html", false, nullptr},  // the local origin
        {"ftp://admin.velko.app/", true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        platform->opened_urls.clear();
        EXPECT_EQ(platform->simulate_navigation("main", c.address), c.proceeds);
        std::vector<std::string> expected;
        if (c.handed_over) expected.emplace_back(c.handed_over);
        EXPECT_EQ(platform->opened_urls, expected);
    }
}

// An allowed address over plain http loads over https: the shell decides it for every backend,
// which only changes the scheme. A refused one is handed over as it was.
TEST_F(NavigationTest, AnAllowedHttpAddressLoadsOverHttps) {
    struct {
        const char* address;
        const char* loaded;
    } cases[] = {
        {"http://x.velko.app/page?q=1#f", "https://x.velko.app/page?q=1#f"},
        {"http://velko.app:8080/", "https://velko.app:8080/"},
        {"https://admin.velko.app/admin", "https://admin.velko.app/admin"},
        {"wss://admin.velko.app/socket", "wss://admin.velko.app/socket"},
    };
    auto& record = platform->window("main")->record();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_TRUE(platform->simulate_navigation("main", c.address));
        EXPECT_EQ(record.url, c.loaded);
    }
    ASSERT_TRUE(platform->window("main")->load_url("http://admin.velko.app/admin"));
    EXPECT_EQ(record.url, "https://admin.velko.app/admin") << "a load the application asks for, too";

    EXPECT_FALSE(platform->simulate_navigation("main", "http://evil.test/plain"));
    EXPECT_EQ(platform->opened_urls, std::vector<std::string>{"http://evil.test/plain"});
    EXPECT_EQ(record.url, "https://admin.velko.app/admin");
}

TEST_F(NavigationTest, AFailingDefaultHandlerStillRefusesAndNothingElseHappens) {
    platform->failing_operations.insert("open_with_default_handler");
    auto loads = platform->window("main")->record().loads;
    EXPECT_FALSE(platform->simulate_navigation("main", "https://evil.test/"));
    EXPECT_EQ(platform->opened_urls, std::vector<std::string>{"https://evil.test/"});
    EXPECT_EQ(platform->window("main")->record().url, manifest.back_office_url);
    EXPECT_EQ(platform->window("main")->record().loads, loads);
}

TEST_F(NavigationTest, AnAddressThatDoesNotParseIsRefusedAndNotHandedOver) {
    auto loads = platform->window("main")->record().loads;
    for (const char* address : {"https://exa mple.test/", "https://admin.velko.app:99999/", "http://[::1/", ""}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(platform->simulate_navigation("main", address));
    }
    EXPECT_TRUE(platform->opened_urls.empty());
    EXPECT_EQ(platform->window("main")->record().loads, loads);
}

TEST(NavigationPolicy, ComparesHostsByteForByte) {
    HeadlessPlatform::reset_instance_claims();
    shell::App app(std::make_unique<HeadlessPlatform>());
    velko::NavigationPolicy policy(app, *velko::build_manifest());
    EXPECT_TRUE(policy.is_allowed_host("velko.app"));
    EXPECT_TRUE(policy.is_allowed_host(".velko.app"));  // the suffix itself, as bytes
    EXPECT_FALSE(policy.is_allowed_host("VELKO.APP"));
    EXPECT_FALSE(policy.is_allowed_host("velko.app."));
    EXPECT_FALSE(policy.is_allowed_host("stripe.com"));
    EXPECT_FALSE(policy.is_allowed_host(""));
    EXPECT_FALSE(policy.is_allowed_host(std::string("a.velko.app\0", 12)));
}

}  // namespace
