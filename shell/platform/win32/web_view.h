// The web view half of a window: a WebView2 controller filling the client area.
//
// Thin on purpose: every decision (which navigation proceeds, which document called, what runs in
// a document, what the local origin serves) is the event sink's; this file only wires WebView2's
// events to it. None of it runs under Wine, which has no WebView2 runtime: docs/windows.md lists
// what to check on a real Windows machine.
//
// The loader (WebView2Loader.dll, from the SDK, installed beside the executable) is loaded at run
// time, so that a missing loader or runtime is an error the application reports, not a process
// that cannot start. Main thread only.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/load_tracker.h"
#include "shell/platform/platform.h"

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2;

namespace shell::platform::win32 {

class Win32Platform;
class Win32Window;

// The one WebView2 environment of the process, created on first use; windows wait for it.
class WebViewEnvironment {
public:
    explicit WebViewEnvironment(Win32Platform& platform);
    ~WebViewEnvironment();
    WebViewEnvironment(const WebViewEnvironment&) = delete;
    WebViewEnvironment& operator=(const WebViewEnvironment&) = delete;

    // Calls `ready` with the environment, or with null and the reason it cannot be had.
    void when_ready(std::function<void(ICoreWebView2Environment*, const std::string& error)> ready);

private:
    void start();
    void finish(ICoreWebView2Environment* environment, std::string error);

    Win32Platform& platform_;
    HMODULE loader_ = nullptr;
    ICoreWebView2Environment* environment_ = nullptr;
    std::optional<std::string> error_;
    bool started_ = false;
    std::vector<std::function<void(ICoreWebView2Environment*, const std::string&)>> waiting_;
};

// The text shown when the WebView2 runtime or its loader cannot be found.
inline constexpr char missing_runtime[] =
    "The Microsoft Edge WebView2 Runtime is not installed: install it from Microsoft and start the application again";

class WebView {
public:
    WebView(Win32Platform& platform, Win32Window& window, const WindowOptions& options);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    void resize(const RECT& client);
    void focus();
    Result<std::string> url();
    Status evaluate_script(std::string_view script);
    Status load_url(std::string_view url);
    Status show_substitute(const SubstitutePage& page);
    Result<std::optional<std::string>> substituted_url() { return load_.substituted_url(); }
    Result<bool> is_loading() { return load_.loading(); }

private:
    struct Events;
    void attach(ICoreWebView2Controller* controller);
    void fail(const std::string& reason);
    // Adds the init scripts to the view or removes them, as the load tracker wants.
    void apply_init_scripts();
    void navigate(const std::string& url);

    Win32Platform& platform_;
    Win32Window& window_;
    std::string label_;
    std::shared_ptr<bool> alive_;  // cleared on destruction, for callbacks still to come
    ICoreWebView2Controller* controller_ = nullptr;
    ICoreWebView2* view_ = nullptr;
    std::unique_ptr<Events> events_;
    std::vector<std::string> init_scripts_;     // as given
    std::vector<std::wstring> init_script_ids_;  // as added, while installed
    bool init_scripts_installed_ = false;      // added to the view now
    std::string requested_url_;  // the last address asked for, until the view answers its own
    std::vector<std::string> pending_scripts_;  // evaluate_script before the view exists
    LoadTracker load_;  // its substitute is served from memory at its document address
};

// The page's side of the call transport, run before the shell's own scripts in main-frame
// documents: window.__desktop_ipc(body) posts "<id>:<body>" and settles with the answer that
// comes back as "<id>:<json>".
extern const char page_transport_script[];
// The init script, kept to main-frame documents (WebView2 runs such scripts in every frame).
std::string main_frame_only(const std::string& script);
// The call's id and body from "<id>:<body>"; nullopt when malformed.
std::optional<std::pair<std::uint64_t, std::string>> split_call(const std::string& message);

}  // namespace shell::platform::win32
