// The WebKit context shared by the platform's web views: the shell's web-process extension with
// the UI ends of its verdict and call channels (web_process_protocol.h), the local origin's URI
// scheme, and the cookie store that keeps persistent cookies across runs.
//
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/platform/platform.h"

namespace shell::platform::gtk {

class GtkPlatform;

// The cookie store's file, in WebKit's base data folder for the program.
inline constexpr char cookie_file_name[] = "cookies.sqlite";
class PageCallChannel;
class VerdictChannel;

class WebContext {
public:
    // Fails when the web-process extension cannot be found: without it no navigation would be
    // checked and pages could not call the shell.
    static Result<std::unique_ptr<WebContext>> create(GtkPlatform& platform);
    ~WebContext();
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    WebKitWebContext* get() const { return context_; }
    // Serves `origin` from the sink's local requests; only its own host, anything else is not found.
    void serve_local_origin(const LocalOrigin& origin);

private:
    WebContext(GtkPlatform& platform, std::filesystem::path extensions_dir);

    static void on_initialize_extensions(WebKitWebContext*, gpointer self);
    static gboolean on_extension_message(WebKitWebContext*, WebKitUserMessage*, gpointer self);
    static void on_local_request(WebKitURISchemeRequest*, gpointer self);
    void open_verdict_channel(int fd);
    void open_call_channel(int fd);

    GtkPlatform& platform_;
    std::filesystem::path extensions_dir_;
    WebKitWebContext* context_ = nullptr;
    std::optional<LocalOrigin> local_origin_;
    std::vector<std::unique_ptr<VerdictChannel>> verdict_channels_;
    std::vector<std::shared_ptr<PageCallChannel>> call_channels_;
};

// Where the web-process extension is: next to the executable first (an installed tree can be
// moved), then where the build put it.
std::optional<std::filesystem::path> find_extensions_dir();

}  // namespace shell::platform::gtk
