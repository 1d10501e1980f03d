// deep-link: which first-launch command lines record a current deep link, with Velko's
// configuration, and what "get_current" answers.
#include <gtest/gtest.h>

#include "shell/app/app.h"
#include "shell/facilities/deep_link.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"

namespace {

using shell::facilities::DeepLink;
using shell::platform::headless::HeadlessPlatform;
using json = shell::Json;

// The app owns the facility, so the plain pointer is valid just as long as the app beside it
// lives. Keep the whole struct while using it.
struct Launch {
    std::unique_ptr<shell::App> app;
    DeepLink* deep_link = nullptr;
};

// Builds an app on the headless platform with the given command line, which has to be set before
// the platform is moved into the app. A given config replaces the manifest's deep-link entry, and
// JSON null counts as given; without one the entry stays as it is. A failed build is reported but
// does not stop the caller.
Launch launch(std::vector<std::string> arguments, std::optional<json> config = std::nullopt) {
    auto platform = std::make_unique<HeadlessPlatform>();
    platform->process_arguments = std::move(arguments);
    Launch l{std::make_unique<shell::App>(std::move(platform))};
    l.app->register_facility(std::make_unique<DeepLink>());
    auto manifest = velko::shell_manifest(*velko::build_manifest());
    if (config) manifest.facility_config["deep-link"] = *config;
    auto built = l.app->build(manifest);
    EXPECT_TRUE(built) << (built ? "" : built.error().message);
    l.deep_link = l.app->facility_as<DeepLink>("deep-link");
    return l;
}

TEST(DeepLink, TheSchemeComesFromTheManifest) {
    EXPECT_EQ(launch({"/usr/bin/app"}).deep_link->schemes(), std::vector<std::string>{"velko"});
}

TEST(DeepLink, OnlyASingleUrlOfTheSchemeIsRecorded) {
    const std::string app = "/usr/bin/velko-desktop";
    struct Case {
        std::vector<std::string> arguments;
        json expected;
    } cases[] = {
        {{app, "velko://x"}, json::array({"velko://x"})},
        {{app, "VELKO://x"}, json::array({"velko://x"})},  // the parser lowers the scheme
        {{app, "velko://open/order?id=7#top"}, json::array({"velko://open/order?id=7#top"})},
        {{app}, nullptr},
        {{app, "velko://x", "--flag"}, nullptr},
        {{app, "velko://x", "velko://y"}, nullptr},
        {{app, "https://admin.velko.app/admin"}, nullptr},
        {{app, "velkox://x"}, nullptr},
        {{app, "not a url"}, nullptr},
        {{app, ""}, nullptr},
    };
    for (auto& c : cases) {
        auto l = launch(c.arguments);
        EXPECT_EQ(l.deep_link->current(), c.expected) << testing::PrintToString(c.arguments);
    }
}

TEST(DeepLink, GetCurrentAnswersTheRecordedLinkEveryTime) {
    auto l = launch({"/usr/bin/app", "velko://x"});
    json no_args = json::object();
    shell::Invocation call{*l.app, "deep-link", "get_current", no_args, "main", "main", {}, nullptr};
    // Asking twice shows that reading the link does not use it up.
    for (int i = 0; i < 2; ++i) {
        auto answer = l.deep_link->handle(call);
        ASSERT_TRUE(answer && answer->ok());
        EXPECT_EQ(**answer, json::array({"velko://x"}));
    }
    // A command the facility does not offer gives an empty outer result. That differs from
    // get_current without a link, which is an answer whose value is null.
    call.command = "register";
    EXPECT_FALSE(l.deep_link->handle(call)) << "registering the scheme is not offered";

    auto none = launch({"/usr/bin/app"});
    shell::Invocation empty{*none.app, "deep-link", "get_current", no_args, "main", "main", {}, nullptr};
    EXPECT_EQ(**none.deep_link->handle(empty), nullptr);
}

TEST(DeepLink, ConfigurationShapes) {
    EXPECT_EQ(launch({"/a", "x://y"}, json(nullptr)).deep_link->current(), nullptr);
    EXPECT_EQ(launch({"/a", "x://y"}, json{{"desktop", json::array({{{"schemes", {"w"}}}, {{"schemes", {"x"}}}})}})
                  .deep_link->current(),
              json::array({"x://y"}));

    // A bare string, schemes given as a string, and a number among the schemes each make the build
    // fail. The app is built by hand because launch() expects success.
    for (json bad : {json("velko"), json{{"desktop", {{"schemes", "velko"}}}}, json{{"desktop", {{"schemes", {1}}}}}}) {
        auto platform = std::make_unique<HeadlessPlatform>();
        shell::App app(std::move(platform));
        app.register_facility(std::make_unique<DeepLink>());
        shell::Manifest manifest;
        manifest.facility_config["deep-link"] = bad;
        EXPECT_FALSE(app.build(manifest)) << bad.dump();
    }
}

}  // namespace
