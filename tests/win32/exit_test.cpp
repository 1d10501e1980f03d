// The application's exit: whichever way it ends, it takes its tray icon out of the notification
// area. Windows keeps the icon of a process that ended without doing so until the pointer passes
// over it; Wine's taskbar drops it with the process's windows, so under Wine what shows the fault
// is what the process tells the taskbar: a taskbar of the test's own (the first window of the
// taskbar's class, where Shell_NotifyIconW sends its WM_COPYDATA) records it. A second process,
// this program in --tray-app mode, runs a whole application with an icon and is made to end.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>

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

// The taskbar's side of Shell_NotifyIconW as Wine's shell32 speaks it: WM_COPYDATA to the first
// "Shell_TrayWnd", the command in dwData and the icon's owner in wParam. Topmost, so that it comes
// before Wine's own taskbar in the search.
struct RecordingTaskbar {
    static inline std::vector<std::pair<DWORD, HWND>> received;  // (NIM_ command, owner)
    HWND window = nullptr;

    RecordingTaskbar() {
        received.clear();
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = [](HWND w, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message != WM_COPYDATA) return DefWindowProcW(w, message, wparam, lparam);
            received.emplace_back(DWORD(reinterpret_cast<const COPYDATASTRUCT*>(lparam)->dwData), reinterpret_cast<HWND>(wparam));
            return TRUE;
        };
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"Shell_TrayWnd";
        RegisterClassExW(&window_class);
        window = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, window_class.hInstance, nullptr);
        SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    ~RecordingTaskbar() {
        DestroyWindow(window);
        UnregisterClassW(L"Shell_TrayWnd", GetModuleHandleW(nullptr));
    }
    static int count(DWORD command, HWND owner) {
        return int(std::count(received.begin(), received.end(), std::pair{command, owner}));
    }
};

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
             SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&quit), SMTO_NORMAL, 10000, &answer);
             EXPECT_EQ(answer, DWORD_PTR(TRUE));
         }},
        // The session ends: the process ends inside the message's handler.
        {L"end-of-session",
         [](HWND, HWND platform_window) {
             DWORD_PTR answer = 0;
             SendMessageTimeoutW(platform_window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 10000, &answer);
         }},
    };
    RecordingTaskbar taskbar;
    ASSERT_EQ(FindWindowExW(nullptr, nullptr, L"Shell_TrayWnd", nullptr), taskbar.window);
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
        EXPECT_EQ(RecordingTaskbar::count(NIM_ADD, owner), 1);

        way.end(receiver, owner);
        // The taskbar answers while the child ends.
        ASSERT_TRUE(pump_until([&] { return WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0; },
                               std::chrono::seconds(30)));
        DWORD code = DWORD(-1);
        GetExitCodeProcess(child.hProcess, &code);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(RecordingTaskbar::count(NIM_DELETE, owner), 1) << "the process ended with its icon in the taskbar";
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
}

}  // namespace
}  // namespace shell::platform::win32::testing
