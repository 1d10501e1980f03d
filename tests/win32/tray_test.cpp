// The tray icon under Wine's taskbar: registration, its clicks, its menu, and the menus' ids.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <thread>

#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

Image square(std::uint32_t side) {
    Image image{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = 200;
        image.rgba[i + 3] = 255;
    }
    return image;
}

TraySpec tray(std::vector<MenuItemSpec> menu = {}) {
    TraySpec spec;
    spec.id = "main";
    spec.icon = square(16);
    spec.tooltip = "Tooltip";
    spec.menu = std::move(menu);
    spec.menu_on_left_click = false;
    return spec;
}

MenuItemSpec item(std::string id, std::string text, std::uint64_t token = 0) {
    MenuItemSpec spec;
    spec.id = std::move(id);
    spec.text = std::move(text);
    spec.token = token;
    return spec;
}

struct TrayTest : ::testing::Test {
    RecordingSink sink;
    Win32Platform platform{{"test.exe"}, ""};
    void SetUp() override { platform.set_event_sink(&sink); }

    // What the taskbar sends for a mouse message on the icon, in the protocol the icon uses.
    void click(UINT mouse_message) {
        HWND owner = FindWindowW(L"ShellPlatformMessages", nullptr);
        UINT number = *platform.trays().icon_number("main");
        if (platform.trays().uses_version4("main"))
            SendMessageW(owner, Trays::callback_message, 0, MAKELPARAM(mouse_message, number));
        else
            SendMessageW(owner, Trays::callback_message, number, mouse_message);
    }
};

TEST_F(TrayTest, TheIconIsRegisteredWithTheTaskbar) {
    EXPECT_TRUE(platform.has_tray_host());
    ASSERT_TRUE(platform.create_tray(tray()));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = FindWindowW(L"ShellPlatformMessages", nullptr);
    data.uID = *platform.trays().icon_number("main");
    data.uFlags = NIF_TIP;
    // The taskbar knows the icon: it takes a change to it and refuses a second one of its number.
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data));

    auto again = platform.create_tray(tray());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a tray icon with the id \"main\" exists");
    ASSERT_TRUE(platform.update_tray(tray()));
    ASSERT_TRUE(platform.remove_tray("main"));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));
    EXPECT_EQ(platform.remove_tray("main").error().message, "no tray icon with the id \"main\"");
    EXPECT_EQ(platform.update_tray(tray()).error().message, "no tray icon with the id \"main\"");
}

TEST_F(TrayTest, AnIconWithoutAnImageIsRefused) {
    auto spec = tray();
    spec.icon = Image{16, 16, {1, 2, 3}};
    EXPECT_EQ(platform.create_tray(spec).error().message, "the tray icon's image is empty or malformed");
}

TEST_F(TrayTest, ClicksAreReportedWithTheirButton) {
    ASSERT_TRUE(platform.create_tray(tray()));
    click(WM_LBUTTONUP);
    click(WM_RBUTTONUP);
    click(WM_LBUTTONDBLCLK);
    ASSERT_EQ(sink.tray_events.size(), 3u);
    EXPECT_EQ(sink.tray_events[0].first, "main");
    EXPECT_EQ(sink.tray_events[0].second.kind, TrayEventKind::click);
    EXPECT_EQ(sink.tray_events[0].second.button, MouseButton::left);
    EXPECT_EQ(sink.tray_events[0].second.state, ButtonState::released);
    EXPECT_EQ(sink.tray_events[1].second.button, MouseButton::right);
    EXPECT_EQ(sink.tray_events[2].second.kind, TrayEventKind::double_click);
}

// The right button opens the menu at the pointer; a helper thread picks its second entry with the
// keyboard once the menu window is up, as a user would.
TEST_F(TrayTest, TheMenuOpensOnTheRightButtonAndReportsTheChosenEntry) {
    ASSERT_TRUE(platform.create_tray(tray({item("open", "Open", 1), item("quit", "Quit", 2)})));
    std::atomic<bool> done{false};
    std::thread chooser([&] {
        for (int i = 0; i < 500 && !done; ++i) {
            if (HWND menu = FindWindowW(L"#32768", nullptr); menu && IsWindowVisible(menu)) {
                for (WPARAM key : {WPARAM(VK_DOWN), WPARAM(VK_DOWN), WPARAM(VK_RETURN)}) {
                    PostMessageW(menu, WM_KEYDOWN, key, 0);
                    Sleep(50);
                }
                return;
            }
            Sleep(20);
        }
    });
    click(platform.trays().uses_version4("main") ? WM_CONTEXTMENU : WM_RBUTTONUP);
    done = true;
    chooser.join();
    EXPECT_EQ(sink.menu_tokens, std::vector<std::uint64_t>{2});
}

NotificationSpec notification(bool report_clicks) {
    NotificationSpec spec;
    spec.app_name = "Test";
    spec.title = "Title";
    spec.body = "Body";
    spec.report_clicks = report_clicks;
    spec.actions = {{"later", "Later"}};  // a balloon has no buttons
    return spec;
}

// A notification is a balloon of the tray icon: a click on it is a click on the notification,
// and a newer one closes the one it replaces.
TEST_F(TrayTest, ANotificationIsABalloonOfTheIconWhoseClickIsReported) {
    ASSERT_TRUE(platform.create_tray(tray()));
    auto first = platform.show_notification(notification(true));
    ASSERT_TRUE(first);
    auto second = platform.show_notification(notification(true));
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(sink.notifications_closed, std::vector<std::uint64_t>{*first});
    click(NIN_BALLOONUSERCLICK);
    using Action = std::pair<std::uint64_t, std::optional<std::string>>;
    EXPECT_EQ(sink.notification_actions, std::vector<Action>{Action(*second, std::nullopt)});
    EXPECT_EQ(sink.notifications_closed, (std::vector<std::uint64_t>{*first, *second}));
    click(NIN_BALLOONUSERCLICK);  // it is gone: nothing more
    EXPECT_EQ(sink.notification_actions.size(), 1u);
}

// Without a tray icon the balloon brings an icon of its own, which goes with it; without
// report_clicks a click is not reported.
TEST_F(TrayTest, ANotificationWithoutATrayIconBringsItsOwn) {
    auto id = platform.show_notification(notification(false));
    ASSERT_TRUE(id);
    HWND owner = FindWindowW(L"ShellPlatformMessages", nullptr);
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = Trays::balloon_icon_number;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));  // the taskbar has it
    SendMessageW(owner, Trays::callback_message, Trays::balloon_icon_number, NIN_BALLOONUSERCLICK);
    EXPECT_TRUE(sink.notification_actions.empty());
    EXPECT_EQ(sink.notifications_closed, std::vector<std::uint64_t>{*id});
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &data));  // and took it away again
}

TEST(Menus, ClicksAreReportedByTokenWhileTheMenuLives) {
    RecordingSink sink;
    Menus menus([&] { return static_cast<EventSink*>(&sink); });
    MenuItemSpec sub = item("", "More");
    sub.kind = MenuItemKind::submenu;
    sub.items = {item("inner", "Not reported", 0), item("", "By token", 42)};
    MenuItemSpec separator;
    separator.kind = MenuItemKind::separator;
    HMENU menu = menus.build({item("first", "A & B", 7), separator, sub}, false);
    ASSERT_TRUE(menu);
    ASSERT_EQ(GetMenuItemCount(menu), 3);
    wchar_t text[32]{};
    GetMenuStringW(menu, 0, text, 32, MF_BYPOSITION);
    EXPECT_STREQ(text, L"A && B");  // a single "&" would underline the next letter
    HMENU inner = GetSubMenu(menu, 2);
    ASSERT_TRUE(inner);

    EXPECT_TRUE(menus.dispatch(GetMenuItemID(menu, 0)));
    EXPECT_TRUE(menus.dispatch(GetMenuItemID(inner, 0)));
    EXPECT_TRUE(menus.dispatch(GetMenuItemID(inner, 1)));
    EXPECT_EQ(sink.menu_tokens, (std::vector<std::uint64_t>{7, 42}));

    UINT gone = GetMenuItemID(menu, 0);
    menus.destroy(menu);
    EXPECT_FALSE(menus.dispatch(gone));
}

// As Windows writes them, with each modifier's one meaning (accelerator.h).
TEST(Menus, TextsCarryTheirAccelerator) {
    MenuItemSpec spec = item("quit", "Quit");
    for (auto [given, shown] : {std::pair{"Ctrl+Q", L"Quit\tCtrl+Q"}, std::pair{"CmdOrCtrl+Q", L"Quit\tCtrl+Q"},
                                std::pair{"Cmd+Shift+Q", L"Quit\tShift+Win+Q"}}) {
        spec.accelerator = given;
        EXPECT_EQ(menu_text(spec), shown) << given;
    }
}

}  // namespace
}  // namespace shell::platform::win32::testing
