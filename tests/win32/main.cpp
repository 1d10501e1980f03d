// The backend's tests under Wine. The program is also its own second launch and recorder:
//   --claim ID ARG...          claims the instance ID, handing ARGs over; exits with the role
//   --record OUTPUT ARG...     appends its ARGs, one a line, to OUTPUT (a default handler)
//   --tray-app ID              an application with a tray icon, holding the instance ID (exit_test)
#include <gtest/gtest.h>

#include <fstream>

#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {

std::wstring own_path() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), DWORD(path.size())));
    return path;
}

std::wstring scratch_folder() {
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetTempPathW(DWORD(folder.size()), folder.data()));
    folder += L"shell-win32-tests";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

DWORD run_self(const std::vector<std::wstring>& arguments) {
    std::wstring line = L"\"" + own_path() + L"\"";
    for (const auto& argument : arguments) line += L" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return DWORD(-1);
    // The child's hand-over waits for this thread's loop: pump while it runs.
    pump_until([&] { return WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, std::chrono::seconds(30));
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

}  // namespace shell::platform::win32::testing

int main(int argc, char** argv) {
    using namespace shell::platform;
    auto arguments = win32::command_line_arguments();
    if (arguments.size() >= 3 && arguments[1] == "--claim") {
        win32::Win32Platform platform(arguments, "");
        HandOver own{"C:\\launch", std::vector<std::string>(arguments.begin() + 3, arguments.end())};
        auto role = platform.claim_instance(arguments[2], own, [](HandOver) {});
        return role ? int(*role) + 10 : 1;
    }
    if (arguments.size() >= 3 && arguments[1] == "--record") {
        std::ofstream out(std::filesystem::path(win32::widen(arguments[2])), std::ios::app);
        for (std::size_t i = 3; i < arguments.size(); ++i) out << arguments[i] << "\n";
        return 0;
    }
    if (arguments.size() == 3 && arguments[1] == "--tray-app") return win32::testing::run_tray_app(arguments[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
