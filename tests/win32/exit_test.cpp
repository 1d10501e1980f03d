// The application's exit under Wine's taskbar: whichever way it ends, its tray icon leaves the
// notification area with it. The taskbar keeps an icon whose process ended without taking it out
// (Windows until the pointer passes over it, Wine for good), so a second process, this program in
// --tray-app mode, runs a whole application with an icon and is made to end.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "shell/app/app.h"
#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {

// The --tray-app child: an application with a tray icon that then claims the instance `identifier`
// (so that the receiver's window tells the icon is there) and runs until it is made to end.
int run_tray_app(const std::string& identifier) {
    App app(std::make_unique<Win32Platform>(command_line_arguments(), ""));
    Manifest manifest;
    manifest.identifier = identifier;
    if (!app.build(manifest)) return 3;
    app.set_setup([identifier](App& a) -> Status {
        TrayIconOptions tray;
        tray.id = "main";
        tray.icon = Image{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 200)};
        tray.tooltip = "Tray at exit";
        if (auto made = a.create_tray(std::move(tray)); !made) return made;
        auto role = a.platform().claim_instance(identifier, {}, [](HandOver) {});
        if (!role || *role != InstanceRole::primary) return make_error("the instance is not this one's");
        return {};
    });
    app.run();
}

namespace {

HWND platform_window_of(DWORD process) {
    struct Search {
        DWORD process;
        HWND found = nullptr;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (owner != s->process || std::wstring(name) != L"ShellPlatformMessages") return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Whether the taskbar holds the icon: it takes a change to an icon it has, and only then.
bool taskbar_has(HWND owner, UINT number) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = number;
    data.uFlags = NIF_TIP;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

TEST(Exit, EveryWayOfEndingTakesTheTrayIconAway) {
    struct Way {
        const wchar_t* name;
        std::function<void(HWND receiver, HWND platform_window)> end;
    } ways[] = {
        // The installer's request (the tray's "Quit" ends the same way: the exit, then the loop's end).
        {L"quit-request",
         [](HWND receiver, HWND) {
             COPYDATASTRUCT quit{instance::quit_tag, 0, nullptr};
             DWORD_PTR answer = 0;
             SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&quit), SMTO_BLOCK, 10000, &answer);
             EXPECT_EQ(answer, DWORD_PTR(TRUE));
         }},
        // The session ends: the process ends inside the message's handler.
        {L"end-of-session",
         [](HWND, HWND platform_window) {
             DWORD_PTR answer = 0;
             SendMessageTimeoutW(platform_window, WM_ENDSESSION, TRUE, 0, SMTO_BLOCK, 10000, &answer);
         }},
    };
    for (auto& way : ways) {
        SCOPED_TRACE(narrow(way.name));
        std::wstring identifier = L"test.exit." + std::wstring(way.name) + L"." + std::to_wstring(GetCurrentProcessId());
        std::wstring line = L"\"" + own_path() + L"\" --tray-app " + identifier;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
        HWND receiver = nullptr;
        ASSERT_TRUE(pump_until(
            [&] {
                receiver = FindWindowExW(HWND_MESSAGE, nullptr, instance::receiver_class(narrow(identifier)).c_str(), nullptr);
                return receiver || WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0;
            },
            std::chrono::seconds(30)));
        ASSERT_TRUE(receiver) << "the child ended before its icon was up";
        HWND owner = platform_window_of(child.dwProcessId);
        ASSERT_TRUE(owner);
        EXPECT_TRUE(taskbar_has(owner, 1));

        way.end(receiver, owner);
        ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = DWORD(-1);
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u);
        EXPECT_FALSE(taskbar_has(owner, 1)) << "the icon outlived its process";
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}

// What the taskbar does with the icon of a process that ends without taking it away (as every
// exit did with _Exit alone): it keeps it. The test above would see that.
TEST(Exit, TheTaskbarKeepsTheIconOfAProcessThatDidNotTakeItAway) {
    std::wstring identifier = L"test.exit.terminated." + std::to_wstring(GetCurrentProcessId());
    std::wstring line = L"\"" + own_path() + L"\" --tray-app " + identifier;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child));
    ASSERT_TRUE(pump_until(
        [&] { return FindWindowExW(HWND_MESSAGE, nullptr, instance::receiver_class(narrow(identifier)).c_str(), nullptr); },
        std::chrono::seconds(30)));
    HWND owner = platform_window_of(child.dwProcessId);
    ASSERT_TRUE(owner);
    TerminateProcess(child.hProcess, 9);
    ASSERT_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(taskbar_has(owner, 1));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = 1;
    Shell_NotifyIconW(NIM_DELETE, &data);  // the taskbar is left as it was
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace shell::platform::win32::testing
