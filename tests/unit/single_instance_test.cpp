// single-instance on the headless platform: two HeadlessPlatforms in one process stand for two
// launches of the same user (claims are shared per application identifier).
#include <gtest/gtest.h>

#include <iostream>

#include "shell/app/app.h"
#include "shell/facilities/single_instance.h"
#include "shell/platform/headless/headless.h"
#include "tests/support/probe.h"
#include "src/velko.h"

namespace {

using shell::platform::HandOver;
using shell::platform::InstanceRole;
using shell::platform::headless::HeadlessPlatform;

const std::string identifier = "app.velko.desktop";

// Says on standard error when it is initialised.
std::unique_ptr<support::Probe> announcer() {
    auto probe = std::make_unique<support::Probe>("later");
    probe->initialized = [](shell::Host&, const shell::Json&) {
        std::cerr << "later facility initialised\n";
        return shell::Status{};
    };
    return probe;
}

// The running instance, as velko::run composes it: its window hidden in the tray and minimised;
// then another launch (with a velko link) hands over. What the running instance does with it is
// checked on its own loop, right after the hand-over, and reported by the exit status.
TEST(SingleInstanceDeathTest, ASecondLaunchBringsTheRunningWindowForwardAndNothingElse) {
    EXPECT_EXIT(
        {
            HeadlessPlatform::reset_instance_claims();
            auto owned = std::make_unique<HeadlessPlatform>();
            HeadlessPlatform* first = owned.get();
            first->post([first] {
                auto* window = first->window("main");
                if (!window) std::_Exit(10);
                window->record().visible = false;
                window->record().minimized = true;
                window->record().focused = false;
                window->record().calls.clear();

                HeadlessPlatform second;
                second.process_arguments = {"/usr/bin/velko-desktop", "velko://x"};
                auto role = second.claim_instance(identifier, {"/elsewhere", second.process_arguments}, {});
                if (!role || *role != InstanceRole::handed_over) std::_Exit(11);

                first->post([first] {
                    auto& record = first->window("main")->record();
                    std::cerr << "calls:";
                    for (auto& call : record.calls) std::cerr << " " << call;
                    std::cerr << "\n";
                    bool forward = record.visible && !record.minimized && record.focused;
                    std::_Exit(forward && record.loads == 1 ? 0 : 12);
                });
            });
            velko::run(std::move(owned));
        },
        testing::ExitedWithCode(0), "^calls: show unminimize set_focus\n$");
}

TEST(SingleInstanceDeathTest, ASecondLaunchEndsWithStatusZeroBeforeLaterFacilities) {
    HeadlessPlatform::reset_instance_claims();
    HeadlessPlatform running;
    ASSERT_EQ(*running.claim_instance(identifier, {"/", {"/usr/bin/app"}}, [](HandOver) {}), InstanceRole::primary);

    auto second_launch = [] {
        auto owned = std::make_unique<HeadlessPlatform>();
        owned->process_arguments = {"/usr/bin/app", "velko://x"};
        shell::App app(std::move(owned));
        app.register_facility(std::make_unique<shell::facilities::SingleInstance>(nullptr));
        app.register_facility(announcer());
        shell::Manifest manifest;
        manifest.identifier = identifier;
        (void)app.build(manifest);
        std::cerr << "still running\n";
        std::_Exit(3);
    };
    EXPECT_EXIT(second_launch(), testing::ExitedWithCode(0), "^$");

    // The hand-over reached the running instance's loop, as it was sent.
    std::vector<HandOver> delivered;
    HeadlessPlatform::reset_instance_claims();
    HeadlessPlatform holder;
    ASSERT_EQ(*holder.claim_instance(identifier, {}, [&](HandOver h) { delivered.push_back(std::move(h)); }),
              InstanceRole::primary);
    HeadlessPlatform later;
    ASSERT_EQ(*later.claim_instance(identifier, {"/w", {"/usr/bin/app", "velko://x"}}, {}), InstanceRole::handed_over);
    EXPECT_TRUE(delivered.empty()) << "delivered between loop events, not during the claim";
    holder.run_pending();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].working_directory, "/w");
    EXPECT_EQ(delivered[0].arguments, (std::vector<std::string>{"/usr/bin/app", "velko://x"}));
    HeadlessPlatform::reset_instance_claims();
}

// A running instance that does not take the hand-over in time still holds the claim: the launch
// ends all the same, before any later facility, and says why the window did not come forward.
TEST(SingleInstanceDeathTest, ALaunchTheRunningInstanceDoesNotTakeEndsWithStatusZeroAndSaysWhy) {
    HeadlessPlatform::reset_instance_claims();
    HeadlessPlatform running;
    ASSERT_EQ(*running.claim_instance(identifier, {"/", {"/usr/bin/app"}}, [](HandOver) {}), InstanceRole::primary);
    running.failing_operations.insert("receive_hand_over");

    auto second_launch = [] {
        auto owned = std::make_unique<HeadlessPlatform>();
        owned->process_arguments = {"/usr/bin/app", "velko://x"};
        shell::App app(std::move(owned));
        app.register_facility(std::make_unique<shell::facilities::SingleInstance>(nullptr));
        app.register_facility(announcer());
        shell::Manifest manifest;
        manifest.identifier = identifier;
        (void)app.build(manifest);
        std::cerr << "still running\n";
        std::_Exit(3);
    };
    EXPECT_EXIT(second_launch(), testing::ExitedWithCode(0),
                "^another instance is running but did not take this launch within 10 s: "
                "its window was not brought forward\n$");
    HeadlessPlatform::reset_instance_claims();
}

TEST(SingleInstance, AClaimThatCannotBeMadeLeavesAnOrdinaryInstanceThatSaysWhy) {
    HeadlessPlatform::reset_instance_claims();
    auto owned = std::make_unique<HeadlessPlatform>();
    owned->failing_operations.insert("claim_instance");
    shell::App app(std::move(owned));
    app.register_facility(std::make_unique<shell::facilities::SingleInstance>(nullptr));
    shell::Manifest manifest;
    manifest.identifier = identifier;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(app.build(manifest));
    EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with(
        "the running-instance claim cannot be made, so this launch runs on its own: "));
}

TEST(SingleInstance, AClaimGivenUpAtTheExitLetsTheNextLaunchRun) {
    HeadlessPlatform::reset_instance_claims();
    auto owned = std::make_unique<HeadlessPlatform>();
    owned->process_arguments = {"/usr/bin/app"};
    auto running = std::make_unique<shell::App>(std::move(owned));
    running->register_facility(std::make_unique<shell::facilities::SingleInstance>(nullptr));
    ASSERT_TRUE(running->build(velko::shell_manifest(*velko::build_manifest())));

    // Quit from the tray: the exit notice gives the claim up, and the next launch holds it.
    running->facility("single-instance")->on_exit(*running);
    HeadlessPlatform next;
    EXPECT_EQ(*next.claim_instance(identifier, {}, [](HandOver) {}), InstanceRole::primary);
    HeadlessPlatform::reset_instance_claims();
}

}  // namespace
