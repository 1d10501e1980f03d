// The running-instance claim across two processes: this one holds it, a second launch (this
// program again, in --claim mode) hands its arguments over and ends.
#include <gtest/gtest.h>

#include <thread>

#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

constexpr int primary = 10, handed_over = 11, unclaimed = 12;

TEST(Instance, ASecondLaunchHandsItsArgumentsToTheRunningInstance) {
    Win32Platform platform{{"test.exe"}, ""};
    std::vector<HandOver> received;
    auto role = platform.claim_instance("test.instance.handover", {"", {"test.exe"}},
                                        [&](HandOver h) { received.push_back(std::move(h)); });
    ASSERT_TRUE(role);
    EXPECT_EQ(*role, InstanceRole::primary);

    // Arguments with spaces, quotes left out, and text beyond ASCII arrive as they were given.
    EXPECT_EQ(run_self({L"--claim", L"test.instance.handover", L"velko://x", L"two words", L"\u00e9t\u00e9 \u2713"}),
              DWORD(handed_over));
    ASSERT_TRUE(pump_until([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].working_directory, "C:\\launch");
    EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"velko://x", "two words", "\xc3\xa9t\xc3\xa9 \xe2\x9c\x93"}));

    EXPECT_EQ(run_self({L"--claim", L"test.instance.handover"}), DWORD(handed_over));
    ASSERT_TRUE(pump_until([&] { return received.size() == 2; }));
    EXPECT_TRUE(received[1].arguments.empty());
}

TEST(Instance, AfterTheReleaseTheNextLaunchRunsItself) {
    Win32Platform platform{{"test.exe"}, ""};
    ASSERT_EQ(*platform.claim_instance("test.instance.release", {}, [](HandOver) {}), InstanceRole::primary);
    platform.release_instance();
    platform.release_instance();  // twice is harmless
    EXPECT_EQ(run_self({L"--claim", L"test.instance.release"}), DWORD(primary));
}

// A live holder whose receiver refuses every hand-over (or hangs): the launch keeps trying until
// the bound, and is then unclaimed, never the holder of a claim of its own.
TEST(Instance, AHolderThatDoesNotTakeTheHandOverLeavesTheLaunchUnclaimedAfterTheBound) {
    const std::string identifier = "test.instance.refusing";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, instance::mutex_name(identifier).c_str());
    ASSERT_TRUE(mutex);
    std::wstring class_name = instance::receiver_class(identifier);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = [](HWND window, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
        return message == WM_COPYDATA ? FALSE : DefWindowProcW(window, message, wparam, lparam);
    };
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    RegisterClassExW(&window_class);
    HWND refusing = CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    window_class.hInstance, nullptr);
    ASSERT_TRUE(refusing);

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run_self({L"--claim", widen(identifier)}), DWORD(unclaimed));
    EXPECT_GE(std::chrono::steady_clock::now() - started, instance::hand_over_bound);
    DestroyWindow(refusing);
    CloseHandle(mutex);
}

// A holder that ends while a launch waits for its receiver leaves the claim to that launch.
TEST(Instance, AClaimWhoseHolderEndsMeanwhileIsTaken) {
    const std::string identifier = "test.instance.ending";
    HANDLE mutex = CreateMutexW(nullptr, FALSE, instance::mutex_name(identifier).c_str());
    ASSERT_TRUE(mutex);
    std::thread holder_ends([mutex] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        CloseHandle(mutex);
    });
    EXPECT_EQ(run_self({L"--claim", widen(identifier)}), DWORD(primary));
    holder_ends.join();
}

TEST(Instance, ClaimsOfOtherApplicationsDoNotMeet) {
    Win32Platform platform{{"test.exe"}, ""};
    ASSERT_EQ(*platform.claim_instance("test.instance.one", {}, [](HandOver) {}), InstanceRole::primary);
    EXPECT_EQ(run_self({L"--claim", L"test.instance.two"}), DWORD(primary));
}

TEST(Instance, AMessageThatIsNoHandOverIsRefused) {
    Win32Platform platform{{"test.exe"}, ""};
    bool called = false;
    ASSERT_EQ(*platform.claim_instance("test.instance.garbage", {}, [&](HandOver) { called = true; }),
              InstanceRole::primary);
    HWND receiver = FindWindowExW(HWND_MESSAGE, nullptr, instance::receiver_class("test.instance.garbage").c_str(), nullptr);
    ASSERT_TRUE(receiver);
    struct Case {
        ULONG_PTR tag;
        std::string bytes;
    } cases[] = {
        {instance::copy_data_tag, "SIH1 and then nonsense"},
        {instance::copy_data_tag, ""},
        {0x1234, "SIH1"},
    };
    for (auto& c : cases) {
        COPYDATASTRUCT data{c.tag, DWORD(c.bytes.size()), c.bytes.data()};
        EXPECT_EQ(SendMessageW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), FALSE) << c.bytes;
    }
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(called);
}

// The installer's request to quit: acknowledged at once, then reported to the sink from the loop
// as the system's own request to end; one that carries data is refused.
TEST(Instance, ARequestToQuitEndsTheApplicationAsTheSystemAsks) {
    RecordingSink sink;
    Win32Platform platform{{"test.exe"}, ""};
    platform.set_event_sink(&sink);
    ASSERT_EQ(*platform.claim_instance("test.instance.quit", {}, [](HandOver) {}), InstanceRole::primary);
    HWND receiver = FindWindowExW(HWND_MESSAGE, nullptr, instance::receiver_class("test.instance.quit").c_str(), nullptr);
    ASSERT_TRUE(receiver);

    char extra[] = "x";
    COPYDATASTRUCT with_data{instance::quit_tag, 1, extra};
    EXPECT_EQ(SendMessageW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&with_data)), FALSE);
    COPYDATASTRUCT quit{instance::quit_tag, 0, nullptr};
    EXPECT_EQ(SendMessageW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&quit)), TRUE);
    EXPECT_EQ(sink.ends_requested, 0);  // not while the sender waits
    ASSERT_TRUE(pump_until([&] { return sink.ends_requested == 1; }));
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(sink.ends_requested, 1);
    EXPECT_EQ(sink.ends_now, 0);
}

}  // namespace
}  // namespace shell::platform::win32::testing
