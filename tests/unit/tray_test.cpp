// Velko's tray icon and menu on the headless platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "tests/support/probe.h"
#include "src/velko.h"
#include "tests/support/application.h"

namespace {

using shell::platform::ButtonState;
using shell::platform::MouseButton;
using shell::platform::TrayEvent;
using shell::platform::TrayEventKind;
using shell::platform::headless::HeadlessPlatform;

// Composes, builds and sets up the application before each test, so the helpers can count on a
// main window and a tray icon. The two static helpers need no fixture object, which lets the plain
// death test below call the click helper with a platform of its own.
struct Tray : support::Application {
    void SetUp() override {
        compose_and_build();
        set_up();
    }

    shell::platform::headless::WindowRecord& window() { return platform->window("main")->record(); }
    // The window hidden in the tray and minimised, with no operations recorded yet.
    void put_away() {
        // Each flag is set to the opposite of what expect_brought_forward() checks, so a pass
        // shows that the event changed all three. Clearing the calls drops those made during
        // set-up, which would otherwise break the exact comparison.
        window().visible = false;
        window().minimized = true;
        window().focused = false;
        window().calls.clear();
    }
    void expect_brought_forward() {
        // The whole list is compared, so a wrong order fails, and so does an extra or repeated
        // call.
        EXPECT_EQ(window().calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
        EXPECT_TRUE(window().visible);
        EXPECT_FALSE(window().minimized);
        EXPECT_TRUE(window().focused);
    }
    // A click on the entry `id` of the icon's menu, reported as the backends report it: by its token.
    static void click(HeadlessPlatform& platform, const std::string& id) {
        // The entry is looked up by id but clicked by token, and a zero token counts as no entry.
        // A failed assertion here leaves only this helper; the calling test goes on.
        const auto* entry = HeadlessPlatform::find_menu_item(platform.trays.at("main").spec.menu, id);
        ASSERT_TRUE(entry && entry->token) << id;
        platform.simulate_menu_item_click(entry->token);
    }
    static TrayEvent event(TrayEventKind kind, MouseButton button, ButtonState state = ButtonState::released) {
        TrayEvent e;
        e.kind = kind;
        e.button = button;
        e.state = state;
        return e;
    }
};

TEST_F(Tray, SetupCreatesTheIconWithItsTwoItemMenu) {
    ASSERT_EQ(platform->trays.size(), 1u);
    const auto& spec = platform->trays.at("main").spec;
    EXPECT_EQ(spec.id, "main");
    EXPECT_EQ(spec.tooltip, "Velko");
    EXPECT_FALSE(spec.menu_on_left_click);
    // The size is asserted, not just expected, because the lines below index both entries.
    ASSERT_EQ(spec.menu.size(), 2u);
    EXPECT_EQ(spec.menu[0].id, "open");
    EXPECT_EQ(spec.menu[0].text, "Open Velko");
    EXPECT_EQ(spec.menu[1].id, "quit");
    EXPECT_EQ(spec.menu[1].text, "Quit Velko");
    for (auto& item : spec.menu) {
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.accelerator);
    }
    // The tray must show the same pixels as the default window icon. The dereference needs that
    // icon to be set.
    const auto& icon = *app->default_window_icon();
    EXPECT_EQ(spec.icon.width, icon.width);
    EXPECT_EQ(spec.icon.rgba, icon.rgba);
}

TEST_F(Tray, BothHalvesOfALeftClickBringTheWindowForward) {
    for (auto state : {ButtonState::pressed, ButtonState::released}) {
        // Put away again on each pass; otherwise the released half would start from the window
        // that the pressed half had already shown.
        put_away();
        platform->simulate_tray_event("main", event(TrayEventKind::click, MouseButton::left, state));
        expect_brought_forward();
    }
}

TEST_F(Tray, OtherTrayEventsDoNothing) {
    put_away();
    for (auto button : {MouseButton::left, MouseButton::middle, MouseButton::right})
        platform->simulate_tray_event("main", event(TrayEventKind::double_click, button));
    for (auto button : {MouseButton::middle, MouseButton::right})
        for (auto state : {ButtonState::pressed, ButtonState::released})
            platform->simulate_tray_event("main", event(TrayEventKind::click, button, state));
    for (auto kind : {TrayEventKind::enter, TrayEventKind::move, TrayEventKind::leave})
        platform->simulate_tray_event("main", event(kind, MouseButton::left));
    // Calls pile up in the record, so one check at the end covers all ten events above.
    EXPECT_TRUE(window().calls.empty());
    EXPECT_FALSE(window().visible);
}

TEST_F(Tray, OpenBringsTheSameWindowBackAndOtherEntriesDoNothing) {
    put_away();
    const auto& menu = platform->trays.at("main").spec.menu;
    EXPECT_NE(menu[0].token, menu[1].token);
    // Tokens of no entry of this menu: none, a facility's first, one past the menu's.
    for (std::uint64_t other : {std::uint64_t(0), std::uint64_t(1), std::min(menu[0].token, menu[1].token) - 1})
        platform->simulate_menu_item_click(other);
    // Work that a click only queued runs here; without this, a late reaction would go unseen by
    // the checks below.
    platform->run_pending();
    EXPECT_TRUE(window().calls.empty());
    EXPECT_FALSE(platform->quit_requested);

    click(*platform, "open");
    expect_brought_forward();
    EXPECT_EQ(window().loads, 1) << "the page is not reloaded";
}

// Says on standard error when it gets the exit notice.
std::unique_ptr<support::Probe> exit_notice(const std::string& name) {
    auto probe = std::make_unique<support::Probe>(name);
    // The name is captured by value because the callback runs long after this function's reference
    // parameter is gone.
    probe->exiting = [name](shell::Host&) { std::cerr << "exit notice " << name << "\n"; };
    return probe;
}

TEST(TrayDeathTest, QuitEndsWithStatusZeroAfterEveryExitNotice) {
    EXPECT_EXIT(
        {
            auto owned = std::make_unique<HeadlessPlatform>();
            HeadlessPlatform* platform = owned.get();
            shell::App app(std::move(owned));
            app.register_facility(exit_notice("first"));
            app.register_facility(exit_notice("second"));
            app.add_window_event_handler(velko::on_window_event);
            auto manifest = *velko::build_manifest();
            app.set_setup([&](shell::Host& a) {
                // Setup must come first, since the click needs the tray menu it creates. Quit is
                // clicked before run() is entered, and the anchored pattern still demands both
                // notices, in order of registration.
                auto done = velko::setup(a, manifest);
                if (!platform->simulate_close_request("main")) std::_Exit(5);  // hidden in the tray
                Tray::click(*platform, "quit");
                return done;
            });
            (void)app.build(velko::shell_manifest(manifest));
            app.run();
        },
        testing::ExitedWithCode(0), "^exit notice first\nexit notice second\n$");
}

TEST(TrayDeathTest, NoDefaultWindowIconEndsStartUp) {
    EXPECT_EXIT(
        {
            shell::App app(std::make_unique<HeadlessPlatform>());
            auto manifest = *velko::build_manifest();
            auto shell_manifest = velko::shell_manifest(manifest);
            shell_manifest.default_window_icon.reset();
            (void)app.build(shell_manifest);
            (void)velko::setup(app, manifest);
            std::_Exit(7);
        },
        testing::ExitedWithCode(1), "^window icon\n$");
}

}  // namespace
