// Windows under Wine: geometry in physical pixels, the minimum size, the states, close requests,
// and a web view that reports the missing runtime (Wine has none).
#include <gtest/gtest.h>

#include <cmath>

#include "shell/platform/win32/web_view.h"
#include "shell/platform/win32/window.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

// Each test gets its own platform and recorder. The sink is declared before the platform, so it is
// destroyed after it, and the pointer handed over in SetUp stays valid for the platform's whole
// life.
struct WindowTest : ::testing::Test {
    RecordingSink sink;
    Win32Platform platform{{"test.exe"}, ""};
    void SetUp() override { platform.set_event_sink(&sink); }

    // A failed creation is recorded as a non-fatal failure with the platform's message and yields
    // null, so callers assert on the pointer before using it. The tests never delete it.
    NativeWindow* open(WindowOptions options) {
        auto window = platform.create_window(options);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }
    // Sizes here are logical, while the window reports physical pixels. The tests therefore
    // convert with px before comparing.
    static WindowOptions options(std::string label = "main") {
        WindowOptions o;
        o.label = std::move(label);
        o.url = "https://example.test/";
        o.title = "Main window";
        o.inner_size = {640, 480};
        o.min_inner_size = LogicalSize{400, 300};
        o.center = true;
        return o;
    }
    // Rounds to the nearest pixel: at a scale of 1.25, 640 becomes 800 and 300 becomes 375.
    static std::uint32_t px(double logical, double scale) { return std::uint32_t(std::lround(logical * scale)); }
};

TEST_F(WindowTest, OpensAtItsSizeCentredOnThePrimaryMonitor) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    double scale = *window->scale_factor();
    EXPECT_GE(scale, 1.0);
    EXPECT_EQ(*window->inner_size(), (PhysicalSize{px(640, scale), px(480, scale)}));
    auto monitor = platform.primary_monitor();
    ASSERT_TRUE(monitor);
    // The outer corner is expected where a rectangle of the client's size would be centred, so the
    // frame is left out of the sum. On a 1920 by 1080 monitor at scale 1 and origin 0, that gives
    // x = (1920 - 640) / 2 = 640 and y = (1080 - 480) / 2 = 300. The casts to signed keep the
    // difference right on a monitor smaller than the window.
    EXPECT_EQ(*window->outer_position(),
              (PhysicalPosition{monitor->position.x + (std::int32_t(monitor->size.width) - std::int32_t(px(640, scale))) / 2,
                                monitor->position.y + (std::int32_t(monitor->size.height) - std::int32_t(px(480, scale))) / 2}));
    // The frame surrounds the client area.
    auto outer = *window->outer_size();
    auto inner_at = *window->inner_position();
    auto outer_at = *window->outer_position();
    EXPECT_GT(outer.width, px(640, scale));
    EXPECT_GT(outer.height, px(480, scale));
    // The left edges may coincide, but the title bar must push the client area down, hence the
    // strict comparison for y only.
    EXPECT_GE(inner_at.x, outer_at.x);
    EXPECT_GT(inner_at.y, outer_at.y);
    EXPECT_EQ(*window->title(), "Main window");
}

// The side of an icon's colour image, in pixels; 0 without one.
int icon_side(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    int side = info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap) ? bitmap.bmWidth : 0;
    // GetIconInfo hands out new bitmaps that belong to the caller, so both are deleted here. The
    // icon itself is left alone, since it still belongs to the window.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return side;
}

// The program's own icon group at the system's two sizes, each from its own image of the group.
TEST_F(WindowTest, CarriesTheProgramsIconAtTheSystemsSizes) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    HWND handle = static_cast<Win32Window*>(window)->handle();
    auto icon = [&](WPARAM which) { return reinterpret_cast<HICON>(SendMessageW(handle, WM_GETICON, which, 0)); };
    EXPECT_EQ(icon_side(icon(ICON_BIG)), GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(icon_side(icon(ICON_SMALL)), GetSystemMetrics(SM_CXSMICON));
    // An image given with the identity does not take the place of the program's own icons.
    HICON before = icon(ICON_BIG);
    // The image is 2 by 2 pixels of four bytes, hence 16. The identity is set after the first
    // window opened, so only the second could pick it up; comparing handles shows that both carry
    // the very same icon, not just one of equal size.
    platform.set_identity({"app.test", "Test", Image{2, 2, std::vector<std::uint8_t>(16, 255)}, {}});
    NativeWindow* second = open(options("second"));
    ASSERT_TRUE(second);
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(static_cast<Win32Window*>(second)->handle(), WM_GETICON, ICON_BIG, 0)),
              before);
}

TEST_F(WindowTest, MovesAndResizesInPhysicalPixelsAndReportsIt) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    // The position is that of the frame and the size that of the client area. 900 by 700 stays at
    // or above the 400 by 300 logical minimum up to a scale of 2.25, where 400 becomes 900; beyond
    // that the minimum would change the result.
    ASSERT_TRUE(window->set_outer_position({37, 41}));
    ASSERT_TRUE(window->set_inner_size({900, 700}));
    EXPECT_EQ(*window->outer_position(), (PhysicalPosition{37, 41}));
    EXPECT_EQ(*window->inner_size(), (PhysicalSize{900, 700}));
    // Both reports are awaited by running the message loop. Only the last of each is compared,
    // because earlier positions and sizes may have been recorded too.
    ASSERT_TRUE(pump_until([&] { return !sink.moves.empty() && !sink.resizes.empty(); }));
    EXPECT_EQ(sink.moves.back().second, (PhysicalPosition{37, 41}));
    EXPECT_EQ(sink.resizes.back().second, (PhysicalSize{900, 700}));
}

TEST_F(WindowTest, KeepsItsMinimumSize) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    double scale = *window->scale_factor();
    // A size below the minimum is not an error: the call succeeds and the size is raised. At a
    // scale of 1.5 the result is 600 by 450.
    ASSERT_TRUE(window->set_inner_size({100, 100}));
    EXPECT_EQ(*window->inner_size(), (PhysicalSize{px(400, scale), px(300, scale)}));
    // What the user's resizing is held to: the frame around the minimum client area.
    MINMAXINFO limits{};
    // A message sent to a window of the same thread runs its window procedure directly, so the
    // limits are filled in when the call returns. They start at zero, so a handler that wrote
    // nothing would fail the comparison.
    SendMessageW(static_cast<Win32Window*>(window)->handle(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    auto outer = *window->outer_size();  // at the minimum now
    EXPECT_EQ(limits.ptMinTrackSize.x, LONG(outer.width));
    EXPECT_EQ(limits.ptMinTrackSize.y, LONG(outer.height));
}

TEST_F(WindowTest, ShowsHidesMinimisesMaximisesAndGoesFullscreen) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    EXPECT_TRUE(*window->is_visible());
    ASSERT_TRUE(window->hide());
    EXPECT_FALSE(*window->is_visible());
    ASSERT_TRUE(window->set_focus());  // a hidden window stays hidden
    EXPECT_FALSE(*window->is_visible());
    ASSERT_TRUE(window->show());
    EXPECT_TRUE(*window->is_visible());

    // As the user does: the application itself never minimises.
    ShowWindow(static_cast<Win32Window*>(window)->handle(), SW_MINIMIZE);
    EXPECT_TRUE(*window->is_minimized());
    ASSERT_TRUE(window->unminimize());
    EXPECT_FALSE(*window->is_minimized());

    ASSERT_TRUE(window->maximize());
    EXPECT_TRUE(*window->is_maximized());
    ASSERT_TRUE(window->unmaximize());
    EXPECT_FALSE(*window->is_maximized());

    // Taken after unmaximize, so it is the normal position that leaving fullscreen has to restore.
    auto before = *window->outer_position();
    ASSERT_TRUE(window->set_fullscreen(true));
    EXPECT_TRUE(*window->is_fullscreen());
    auto monitor = platform.primary_monitor();
    // Fullscreen covers the whole monitor, not just the work area beside the taskbar.
    EXPECT_EQ(*window->outer_size(), monitor->size);
    ASSERT_TRUE(window->set_fullscreen(false));
    EXPECT_FALSE(*window->is_fullscreen());
    EXPECT_EQ(*window->outer_position(), before);
    EXPECT_TRUE(*window->is_decorated());

    // Decorations and resizing are separate properties: removing the frame must leave the window
    // reported as resizable.
    ASSERT_TRUE(window->set_decorations(false));
    EXPECT_FALSE(*window->is_decorated());
    EXPECT_TRUE(*window->is_resizable());
}

TEST_F(WindowTest, AWindowHiddenAtFirstStaysHiddenUntilShown) {
    auto o = options();
    o.visible = false;
    NativeWindow* window = open(o);
    ASSERT_TRUE(window);
    EXPECT_FALSE(*window->is_visible());
}

TEST_F(WindowTest, ACloseRequestGoesToTheSinkWhichMayRefuseIt) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    HWND handle = static_cast<Win32Window*>(window)->handle();
    // The same message is sent twice, with only the sink's answer changed. Refused, it is recorded
    // and the window stays registered; allowed, the window is gone from the platform and from
    // Windows by the time SendMessageW returns.
    sink.refuse_close = true;
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_EQ(sink.closes, std::vector<std::string>{"main"});
    EXPECT_TRUE(platform.find_window("main"));

    sink.refuse_close = false;
    SendMessageW(handle, WM_CLOSE, 0, 0);
    EXPECT_EQ(sink.destroyed, std::vector<std::string>{"main"});
    EXPECT_FALSE(platform.find_window("main"));
    EXPECT_FALSE(IsWindow(handle));
    // The condition is never true, so the loop runs for the full 50 milliseconds. The object
    // outlives its handle until then, and the pointer must not be used afterwards.
    pump_until([] { return false; }, std::chrono::milliseconds(50));  // frees the window object
}

TEST_F(WindowTest, AMenuBarsEntriesChangeInPlaceAndPredefinedOnesActOnTheWindow) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    HWND handle = static_cast<Win32Window*>(window)->handle();
    auto entry = [](std::string id, std::string text, std::uint64_t token, MenuItemRole role = MenuItemRole::none) {
        MenuItemSpec spec;
        spec.id = std::move(id);
        spec.text = std::move(text);
        spec.token = token;
        spec.role = role;
        return spec;
    };
    MenuItemSpec open_item = entry("open", "Open", 7);
    MenuItemSpec file = entry("file", "File", 0);
    file.kind = MenuItemKind::submenu;
    // The submenu holds a copy of open_item, so the later edits to that variable reach the menu
    // only through update_menu_item.
    file.items = {open_item, entry("min", "Minimize", 8, MenuItemRole::minimize),
                  entry("close", "Close Window", 9, MenuItemRole::close)};
    ASSERT_TRUE(window->set_menu_bar(std::vector<MenuItemSpec>{file}));
    HMENU entries = GetSubMenu(GetMenu(handle), 0);
    ASSERT_TRUE(entries);
    auto text = [&](int position) {
        wchar_t buffer[64] = {};
        GetMenuStringW(entries, UINT(position), buffer, 64, MF_BYPOSITION);
        return std::wstring(buffer);
    };

    open_item.text = "Open all";
    open_item.enabled = false;
    ASSERT_TRUE(window->update_menu_item(open_item));
    EXPECT_EQ(GetSubMenu(GetMenu(handle), 0), entries) << "changed in place, not built again";
    EXPECT_EQ(text(0), L"Open all");
    EXPECT_TRUE(GetMenuState(entries, 0, MF_BYPOSITION) & MF_GRAYED);
    // Neither the id nor the token of this entry is in the menu, so the update is refused.
    EXPECT_FALSE(window->update_menu_item(entry("none", "x", 99)));

    // A click on a predefined entry is done, not reported.
    SendMessageW(handle, WM_COMMAND, GetMenuItemID(entries, 1), 0);
    EXPECT_TRUE(*window->is_minimized());
    ASSERT_TRUE(window->unminimize());
    // The refusal keeps the window alive, as its handle and menu are needed for the last command
    // below.
    sink.refuse_close = true;
    SendMessageW(handle, WM_COMMAND, GetMenuItemID(entries, 2), 0);
    // The close request may come through the message loop rather than during the command itself,
    // so the test waits for it.
    EXPECT_TRUE(pump_until([&] { return !sink.closes.empty(); }));
    EXPECT_EQ(sink.closes, std::vector<std::string>{"main"}) << "as the title bar's button: the sink may refuse it";
    EXPECT_TRUE(sink.menu_tokens.empty());
    // Greying stops the user from choosing an entry, but not a command sent directly. This shows
    // that the updated entry still leads to token 7, and that tokens 8 and 9 were not reported
    // before it.
    SendMessageW(handle, WM_COMMAND, GetMenuItemID(entries, 0), 0);
    EXPECT_EQ(sink.menu_tokens, std::vector<std::uint64_t>{7});
}

TEST_F(WindowTest, LabelsAreUnique) {
    ASSERT_TRUE(open(options()));
    // Calls the platform directly, because open would record the expected refusal as a test
    // failure.
    auto again = platform.create_window(options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a window labelled \"main\" exists");
}

TEST_F(WindowTest, WithoutAWebViewRuntimeTheFirstLoadFailsWithTheReason) {
    NativeWindow* window = open(options());
    ASSERT_TRUE(window);
    // Reported from the loop, once the window is whole: the sink may act on the window then.
    EXPECT_TRUE(sink.load_failures.empty());
    ASSERT_TRUE(pump_until([&] { return !sink.load_failures.empty(); }));
    ASSERT_EQ(sink.load_failures.size(), 1u);
    EXPECT_EQ(sink.load_failures[0].first, "main");
    EXPECT_EQ(sink.load_failures[0].second.url, "https://example.test/");
    EXPECT_EQ(sink.load_failures[0].second.reason, missing_runtime);
    EXPECT_FALSE(*window->is_loading());
}

// Log-off and shutdown reach every top-level window of the thread, the hidden one of the
// platform included: the session may end, and when it does the sink hears it before the
// message returns (after which Windows may end the process).
TEST_F(WindowTest, TheEndOfTheSessionIsReportedBeforeWindowsEndsTheProcess) {
    open(options());
    struct Answers {
        std::vector<LRESULT> query;
    } answers;
    // The enumeration callback must be a plain function pointer, so its lambda cannot capture
    // anything and gets its state through the LPARAM. The pointer to the local call stays valid
    // because EnumThreadWindows returns only after the last callback.
    auto send_to_all = [&](UINT message, WPARAM wparam) {
        struct Call {
            UINT message;
            WPARAM wparam;
            Answers* answers;
        } call{message, wparam, &answers};
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND window, LPARAM data) -> BOOL {
                auto* c = reinterpret_cast<Call*>(data);
                LRESULT answer = SendMessageW(window, c->message, c->wparam, ENDSESSION_LOGOFF);
                if (c->message == WM_QUERYENDSESSION) c->answers->query.push_back(answer);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&call));
    };
    send_to_all(WM_QUERYENDSESSION, 0);
    // Without this check the loop below would pass even if no window had been asked.
    ASSERT_FALSE(answers.query.empty());
    for (LRESULT answer : answers.query) EXPECT_EQ(answer, TRUE) << "nothing holds the session up";
    send_to_all(WM_ENDSESSION, FALSE);
    EXPECT_EQ(sink.ends_now, 0) << "another program cancelled the end";
    send_to_all(WM_ENDSESSION, TRUE);
    // Several windows receive the message, yet the sink must hear of the end once only.
    EXPECT_EQ(sink.ends_now, 1);
}

TEST(Theme, FollowsThePersonalisationSetting) {
    Win32Platform platform{{"test.exe"}, ""};
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    auto set = [&](DWORD light) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light, sizeof light);
    };
    ASSERT_EQ(set(0), ERROR_SUCCESS);
    // Each fallback is the opposite of the expected theme, so a query that yields nothing fails
    // the test. The one platform object is asked after every change, so an answer kept from an
    // earlier query would fail too.
    EXPECT_EQ(platform.theme().value_or(Theme::light), Theme::dark);
    ASSERT_EQ(set(1), ERROR_SUCCESS);
    EXPECT_EQ(platform.theme().value_or(Theme::dark), Theme::light);
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    EXPECT_EQ(platform.theme().value_or(Theme::dark), Theme::light) << "no setting: light, as before app modes";
}

TEST(Monitors, ThePrimaryMonitorIsOneOfThemAndHoldsItsWorkArea) {
    Win32Platform platform{{"test.exe"}, ""};
    auto all = platform.monitors();
    ASSERT_FALSE(all.empty());
    auto primary = platform.primary_monitor();
    ASSERT_TRUE(primary);
    // The primary monitor is returned as a value of its own, so it is matched by name, position
    // and size.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Monitor& m) {
        return m.name == primary->name && m.position == primary->position && m.size == primary->size;
    }));
    EXPECT_GT(primary->size.width, 0u);
    EXPECT_GE(primary->scale_factor, 1.0);
    EXPECT_GE(primary->work_area_position.x, primary->position.x);
    EXPECT_LE(primary->work_area_size.width, primary->size.width);
    EXPECT_TRUE(platform.cursor_position());
}

// The split is at the first colon: "3:a:b" gives 3 and "a:b". An empty body is valid, but the id
// needs at least one digit and nothing else. The last case has 21 digits, while the largest 64-bit
// value has 20.
TEST(PageTransport, CallsAreSplitIntoIdAndBody) {
    struct Case {
        std::string message;
        std::optional<std::pair<std::uint64_t, std::string>> expected;
    } cases[] = {
        {"7:{\"cmd\":1}", std::pair<std::uint64_t, std::string>{7, "{\"cmd\":1}"}},
        {"12:", std::pair<std::uint64_t, std::string>{12, ""}},
        {"3:a:b", std::pair<std::uint64_t, std::string>{3, "a:b"}},
        {":body", std::nullopt},
        {"x1:body", std::nullopt},
        {"no colon", std::nullopt},
        {"123456789012345678901:body", std::nullopt},  // more digits than an id has
    };
    for (const auto& c : cases) EXPECT_EQ(split_call(c.message), c.expected) << c.message;
    // The newline after the script keeps a line comment at its end from swallowing the closing
    // brace.
    EXPECT_EQ(main_frame_only("run();"), "if (window.top === window) {\nrun();\n}\n");
}

}  // namespace
}  // namespace shell::platform::win32::testing
