#include "shell/platform/win32/instance.h"

#include <algorithm>
#include <thread>

#include "shell/platform/hand_over.h"
#include "shell/platform/win32/text.h"

namespace shell::platform::win32 {
namespace {

constexpr UINT deliver_message = WM_APP + 2;

// Kernel object names take any character but the backslash, which names a namespace.
std::wstring object_name(const std::string& app_identifier) {
    std::wstring name = widen(app_identifier);
    for (auto& c : name)
        if (c == L'\\') c = L'_';
    return name;
}

}  // namespace

namespace instance {
std::wstring mutex_name(const std::string& app_identifier) { return L"Local\\" + object_name(app_identifier) + L".instance"; }
std::wstring receiver_class(const std::string& app_identifier) { return object_name(app_identifier) + L".instance-receiver"; }
}  // namespace instance

Result<InstanceRole> InstanceClaim::claim(const std::string& app_identifier, const HandOver& own,
                                          std::function<void(HandOver)> on_hand_over) {
    if (mutex_) return make_error("the running-instance claim is already held");
    std::wstring class_name = instance::receiver_class(app_identifier);
    std::string bytes = hand_over::encode(hand_over::Message{own, {}});
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + instance::hand_over_bound;

    // The mutex exists while its holder lives (the system closes a dead one's handle), so a launch
    // that finds it tries until the bound: the holder's receiver may still be on its way, and a
    // holder that ends meanwhile leaves the claim to this launch.
    for (;;) {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, instance::mutex_name(app_identifier).c_str());
        if (!mutex) return system_error("the running-instance claim cannot be made");
        if (GetLastError() != ERROR_ALREADY_EXISTS) return hold(mutex, std::move(class_name), std::move(on_hand_over));
        CloseHandle(mutex);

        if (HWND receiver = FindWindowExW(HWND_MESSAGE, nullptr, class_name.c_str(), nullptr)) {
            // The running instance may then bring its window to the front over this launch's.
            DWORD process = 0;
            GetWindowThreadProcessId(receiver, &process);
            if (process) AllowSetForegroundWindow(process);
            COPYDATASTRUCT data{instance::copy_data_tag, DWORD(bytes.size()), bytes.data()};
            DWORD_PTR answer = 0;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            LRESULT sent = SendMessageTimeoutW(receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                               SMTO_ABORTIFHUNG | SMTO_BLOCK, UINT(std::max<long long>(left.count(), 1)),
                                               &answer);
            if (sent && answer == TRUE) return InstanceRole::handed_over;
        }
        if (std::chrono::steady_clock::now() >= deadline) return InstanceRole::unclaimed;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Result<InstanceRole> InstanceClaim::hold(HANDLE mutex, std::wstring class_name, std::function<void(HandOver)> on_hand_over) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = receive;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = class_name.c_str();
    RegisterClassExW(&window_class);  // already registered by an earlier claim: fine
    receiver_ = CreateWindowExW(0, class_name.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                window_class.hInstance, nullptr);
    if (!receiver_) {
        auto error = system_error("the running-instance receiver cannot be made");
        CloseHandle(mutex);
        return error;
    }
    SetWindowLongPtrW(receiver_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    mutex_ = mutex;
    class_name_ = std::move(class_name);
    on_hand_over_ = std::move(on_hand_over);
    return InstanceRole::primary;
}

void InstanceClaim::release() {
    if (receiver_) DestroyWindow(receiver_);
    receiver_ = nullptr;
    if (mutex_) CloseHandle(mutex_);
    mutex_ = nullptr;
    received_.clear();
    quit_received_ = false;
}

// A hand-over is acknowledged as soon as it is read, and handed to the callback later from the
// loop, so that the sender is never held up by what the callback does.
LRESULT CALLBACK InstanceClaim::receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<InstanceClaim*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data && data->dwData == instance::quit_tag) {
            if (data->cbData != 0) return FALSE;
            self->quit_received_ = true;
            PostMessageW(window, deliver_message, 0, 0);
            return TRUE;
        }
        hand_over::Message decoded;
        if (!data || data->dwData != instance::copy_data_tag || !data->lpData ||
            hand_over::decode({static_cast<const char*>(data->lpData), data->cbData}, decoded) !=
                hand_over::Decoded::complete)
            return FALSE;
        self->received_.push_back(std::move(decoded.hand_over));
        PostMessageW(window, deliver_message, 0, 0);
        return TRUE;
    }
    if (self && message == deliver_message) {
        while (!self->received_.empty() && self->receiver_ == window) {
            HandOver next = std::move(self->received_.front());
            self->received_.pop_front();
            if (self->on_hand_over_) self->on_hand_over_(std::move(next));
        }
        if (self->quit_received_ && self->receiver_ == window) {
            self->quit_received_ = false;
            if (self->on_quit_) self->on_quit_();
        }
        return 0;
    }
    (void)wparam;
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace shell::platform::win32
