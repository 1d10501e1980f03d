// What the backend's tests share: a platform with a sink that records every event, and a loop
// pumped until a condition holds.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"
#include "shell/platform/win32/platform.h"

namespace shell::platform::win32::testing {

struct RecordingSink : EventSink {
    bool refuse_close = false;
    std::vector<std::string> closes, destroyed;
    std::vector<std::pair<std::string, PhysicalPosition>> moves;
    std::vector<std::pair<std::string, PhysicalSize>> resizes;
    std::vector<std::pair<std::string, TrayEvent>> tray_events;
    std::vector<std::uint64_t> menu_tokens;
    std::vector<std::pair<std::string, LoadFailure>> load_failures;
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> notification_actions;
    std::vector<std::uint64_t> notifications_closed;

    bool on_close_requested(const std::string& label) override {
        closes.push_back(label);
        return refuse_close;
    }
    void on_moved(const std::string& label, PhysicalPosition position) override { moves.emplace_back(label, position); }
    void on_resized(const std::string& label, PhysicalSize size) override { resizes.emplace_back(label, size); }
    void on_focus_changed(const std::string&, bool) override {}
    void on_destroyed(const std::string& label) override { destroyed.push_back(label); }
    shell::platform::NavigationVerdict on_navigation(const std::string&, const std::string&) override {
        return shell::platform::NavigationVerdict::allowed;
    }
    bool on_download_request(const std::string&, const std::string&) override { return false; }
    shell::platform::DownloadVerdict on_download_started(const std::string&, const shell::platform::DownloadStart&) override {
        return shell::platform::DownloadVerdict::refuse;
    }
    void on_page_call(const CallSource&, std::string, Reply reply) override { reply("{}"); }
    std::optional<LocalAsset> on_local_request(const std::string&) override { return std::nullopt; }
    void on_tray_event(const std::string& id, const TrayEvent& event) override { tray_events.emplace_back(id, event); }
    void on_menu_item_clicked(std::uint64_t token) override { menu_tokens.push_back(token); }
    void on_notification_action(std::uint64_t id, const std::optional<std::string>& action) override {
        notification_actions.emplace_back(id, action);
    }
    void on_notification_closed(std::uint64_t id) override { notifications_closed.push_back(id); }
    void on_load_failed(const std::string& label, const LoadFailure& failure) override {
        load_failures.emplace_back(label, failure);
    }
    void on_network_available() override {}
    int ends_requested = 0, ends_now = 0;
    void on_end_requested() override { ++ends_requested; }
    void on_end_now() override { ++ends_now; }
};

// Dispatches the thread's messages until `done` holds or `bound` passes; whether it held.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    auto give_up = std::chrono::steady_clock::now() + bound;
    for (;;) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= give_up) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
}

// This test program's own path, and a folder of its own for the files a test writes.
std::wstring own_path();
std::wstring scratch_folder();

// Runs this program with `arguments` (each quoted) and waits for it; its exit code.
DWORD run_self(const std::vector<std::wstring>& arguments);

// The --tray-app child of exit_test; it never returns but by ending the process.
int run_tray_app(const std::string& identifier);

}  // namespace shell::platform::win32::testing
