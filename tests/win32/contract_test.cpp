// The platform contract on the Win32 backend under Wine. Wine has no WebView2 runtime: the web
// view's loads cannot be followed here, and the suite checks that its failure is reported as a
// failed load (docs/windows.md lists what to check on Windows itself).
#include "tests/contract/platform_contract.h"

#include "shell/platform/win32/text.h"
#include "shell/platform/win32/window.h"
#include "tests/win32/support.h"

namespace contract {
namespace {

namespace win32 = shell::platform::win32;

struct Win32 {
    static constexpr const char* name = "win32";
    static constexpr Capabilities capabilities{.loads = false};

    std::unique_ptr<Platform> make() { return std::make_unique<win32::Win32Platform>(std::vector<std::string>{"test.exe"}, ""); }
    bool pump_until(Platform&, const std::function<bool()>& done, std::chrono::milliseconds bound) {
        return win32::testing::pump_until(done, bound);
    }
    void request_close(Platform&, NativeWindow& window) {
        PostMessageW(static_cast<win32::Win32Window&>(window).handle(), WM_CLOSE, 0, 0);
    }
    void end_load(Platform&, NativeWindow&, bool) {}
    // A second process of this program (main.cpp's --claim), while this one pumps its messages.
    InstanceRole second_launch(Platform&, const std::string& identifier, const HandOver& own) {
        std::vector<std::wstring> arguments{L"--claim", win32::widen(identifier)};
        for (const auto& argument : own.arguments) arguments.push_back(win32::widen(argument));
        DWORD code = win32::testing::run_self(arguments);
        return code >= 10 && code <= 12 ? InstanceRole(code - 10) : InstanceRole::unclaimed;
    }
};

INSTANTIATE_TYPED_TEST_SUITE_P(Win32, PlatformContract, Win32);

}  // namespace
}  // namespace contract
