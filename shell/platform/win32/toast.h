// Notifications as Windows toasts (Windows.UI.Notifications) under the application's user model
// id, with buttons, and clicks, dismissals and failures reported to the sink.
//
// Whether this system has toasts is found at the first notification and kept: where the runtime
// classes are missing (before Windows 10; Wine) show() says so and the caller falls back to the
// tray's balloons. WinRT raises the toasts' events on threads of its own; they reach the sink on
// the main thread through `post`. Main thread only otherwise.
#pragma once

#include <windows.h>
#include <inspectable.h>
#include <wrl/client.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"
#include "shell/platform/win32/toast_abi.h"

namespace shell::platform::win32 {

// Where the runtime classes come from: RoGetActivationFactory and RoActivateInstance.
struct WinRtActivation {
    std::function<HRESULT(HSTRING class_name, REFIID iid, void** factory)> factory;
    std::function<HRESULT(HSTRING class_name, IInspectable** instance)> instance;
};
WinRtActivation system_activation();

class Toasts {
public:
    using Post = std::function<void(std::function<void()>)>;
    Toasts(Post post, std::function<EventSink*()> sink, WinRtActivation activation = system_activation());
    ~Toasts();
    Toasts(const Toasts&) = delete;
    Toasts& operator=(const Toasts&) = delete;

    // Shows the notification as a toast of the application `app_identifier` (the process's own
    // when empty) and returns its id; nullopt when this system has no toasts. A toast Windows
    // refuses is lost without an error, and reported closed.
    std::optional<Result<std::uint64_t>> show(const NotificationSpec& spec, const std::string& app_identifier);
    // Whether toasts are used: nullopt until the first notification has decided it.
    std::optional<bool> available() const { return available_; }
    // The toasts still waiting for the user.
    std::size_t pending() const { return shown_.size(); }

    enum class Outcome { activated, dismissed, failed };
    struct Channel;
    // An event of toast `id` (with the activation's arguments), on the main thread: reported once.
    void ended(std::uint64_t id, Outcome outcome, const std::string& arguments);

private:
    struct Shown {
        Microsoft::WRL::ComPtr<abi::IToastNotification> toast;
        EventRegistrationToken activated{}, dismissed{}, failed{};
        bool report_clicks = false;
        std::vector<std::string> action_ids;
    };
    bool start(const std::string& app_identifier);
    Result<Microsoft::WRL::ComPtr<abi::IToastNotification>> make_toast(const std::string& xml);
    void forget(Shown& shown);

    std::function<EventSink*()> sink_;
    WinRtActivation activation_;
    std::shared_ptr<Channel> channel_;
    std::optional<bool> available_;
    Microsoft::WRL::ComPtr<abi::IToastNotifier> notifier_;
    Microsoft::WRL::ComPtr<abi::IToastNotificationFactory> factory_;
    std::map<std::uint64_t, Shown> shown_;
    std::uint64_t next_id_ = 1;
};

}  // namespace shell::platform::win32
