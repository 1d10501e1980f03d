// The application as velko::run composes it (velko::compose, the same function), on the
// headless platform: the fixture every test of the whole application starts from.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"

namespace support {

using shell::platform::headless::HeadlessPlatform;

struct Application : testing::Test {
    std::unique_ptr<HeadlessPlatform> owned = std::make_unique<HeadlessPlatform>();
    HeadlessPlatform* platform = owned.get();
    std::unique_ptr<shell::App> app;
    velko::AppManifest manifest = *velko::build_manifest();

    // Composes and builds the application with `manifest`; `before_build` may register more.
    void compose_and_build(const std::function<void(shell::App&)>& before_build = nullptr) {
        HeadlessPlatform::reset_instance_claims();
        app = std::make_unique<shell::App>(std::move(owned));
        velko::compose(*app, std::make_shared<const std::optional<velko::AppManifest>>(manifest));
        if (before_build) before_build(*app);
        ASSERT_TRUE(app->build(velko::shell_manifest(manifest)));
    }
    // What the set-up hook does as the loop starts.
    void set_up() { ASSERT_TRUE(velko::setup(*app, manifest)); }

    void TearDown() override {
        platform->run_pending();
        HeadlessPlatform::reset_instance_claims();
    }
};

}  // namespace support
