// What the shell needs to know about the application it runs: identity, embedded files, facility
// configuration and the page capability. The application fills one at start-up and hands it to
// App::build; nothing here is read from disk at run time.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "shell/base/json.h"

#include "shell/base/semver.h"
#include "shell/platform/platform.h"

namespace shell {

// A file served by the local origin, stored Brotli-compressed or, in builds without a Brotli
// decoder (Windows), as it is.
struct EmbeddedAsset {
    enum class Storage { brotli, plain };
    std::string mime_type;
    std::string_view bytes;
    Storage storage = Storage::brotli;
};

// Who may call which page commands: one capability of the grant.
struct Capability {
    std::string identifier;
    std::vector<std::string> window_patterns;   // label globs
    std::vector<std::string> webview_patterns;  // label globs
    bool local = false;                         // pages of the local origin
    std::vector<std::string> remote_urls;       // URL Pattern constructor strings
    std::vector<std::string> commands;          // "plugin:<facility>|<command>"
    std::vector<std::string> denied_commands;
    // Facility-wide scopes, by facility name: {"allow": [...], "deny": [...]}.
    std::map<std::string, Json> scopes;
};

struct Manifest {
    std::string product_name;
    SemVer version;
    std::string identifier;
    // Embedded files by path ("/index.html").
    std::map<std::string, EmbeddedAsset> assets;
    // Each facility's configuration by registered name; absent names get null.
    std::map<std::string, Json> facility_config;
    bool inject_global_bridge = true;
    std::optional<std::string> content_security_policy;  // none: no policy header
    bool freeze_object_prototype = false;
    std::vector<Capability> capabilities;
    // The default window icon: the tray's, and a window's where the desktop takes one image.
    // Where the program file carries an icon of its own (Platform::program_icon), that one.
    std::optional<platform::Image> default_window_icon;
    // The icon drawn at each size, as PNG files, smallest first: every window offers them all, so
    // that docks and window switchers pick a size instead of scaling one image up.
    std::vector<std::string_view> window_icon_pngs;
};

}  // namespace shell
