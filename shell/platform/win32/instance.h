// The running-instance claim on Windows: a named mutex in the user's session decides who runs (the
// system frees it with its process), and a message-only window of a class named after the
// application receives hand-overs as WM_COPYDATA, in the backends' shared framing. The same window
// takes a request to quit (instance::quit_tag, no data), which the installer sends before it
// replaces the files of a running copy. Both reach only a window in the sender's own session, the
// same user's: the mutex is in the session's namespace and the window on its desktop.
//
// Main thread only; the hand-over callback runs on the main thread from the message loop,
// after the sender has its acknowledgement.
#pragma once

#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "shell/platform/hand_over.h"
#include "shell/platform/platform.h"

namespace shell::platform::win32 {

class InstanceClaim {
public:
    // `on_quit`: a request to quit was received, called from the loop after the sender has its
    // acknowledgement.
    explicit InstanceClaim(std::function<void()> on_quit = {}) : on_quit_(std::move(on_quit)) {}
    ~InstanceClaim() { release(); }
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

    // primary: this process holds the claim and receives. handed_over: the running instance
    // acknowledged `own`. unclaimed: a live instance held the claim throughout the bound but its
    // receiver could not be found or did not acknowledge.
    Result<InstanceRole> claim(const std::string& app_identifier, const HandOver& own,
                               std::function<void(HandOver)> on_hand_over);
    // Destroys the receiver and gives up the claim. Safe to call more than once.
    void release();

private:
    Result<InstanceRole> hold(HANDLE mutex, std::wstring class_name, std::function<void(HandOver)> on_hand_over);
    static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    HANDLE mutex_ = nullptr;
    HWND receiver_ = nullptr;
    std::wstring class_name_;
    std::function<void(HandOver)> on_hand_over_;
    std::deque<HandOver> received_;
    std::function<void()> on_quit_;
    bool quit_received_ = false;
};

namespace instance {

inline constexpr std::chrono::milliseconds hand_over_bound = hand_over::bound;
// WM_COPYDATA's tag for a hand-over.
inline constexpr ULONG_PTR copy_data_tag = 0x53494831;  // "SIH1"
// WM_COPYDATA's tag for a request to quit, which carries no data (an installer about to replace
// the program's files sends it).
inline constexpr ULONG_PTR quit_tag = 0x53495131;  // "SIQ1"

// The names of the system objects for an application identifier.
std::wstring mutex_name(const std::string& app_identifier);
std::wstring receiver_class(const std::string& app_identifier);

}  // namespace instance

}  // namespace shell::platform::win32
