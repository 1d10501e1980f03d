// The grant: which pages may call which "plugin:" commands. Built once from the manifest's
// capabilities and read-only afterwards, so any thread may resolve against it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/base/json.h"

#include "shell/core/manifest.h"
#include "shell/base/result.h"
#include "shell/url/glob.h"
#include "shell/url/url.h"
#include "shell/url/url_pattern.h"

namespace shell::bridge {

// Where a call comes from, as far as the grant cares.
struct Origin {
    bool local = false;
    const url::Url* url = nullptr;  // the calling document's URL; null when it does not parse
};

// One way a command may be reached: an execution context and the labels it applies to.
struct GrantEntry {
    std::optional<url::UrlPattern> remote;  // none: the local context
    std::vector<url::Glob> windows;
    std::vector<url::Glob> webviews;
    const Json* scope = nullptr;  // a command-specific scope; none in the grants we build

    bool matches(std::string_view window_label, std::string_view webview_label, const Origin& origin) const;
};

// All entries for one command name, and what dispatch needs to know about it.
struct GrantRow {
    std::string name;      // "plugin:window|show"
    std::string facility;  // "window"
    std::string command;   // "show"
    std::vector<GrantEntry> entries;
};

// The entries of a row that matched a call.
struct Resolution {
    const GrantRow* row = nullptr;
    std::vector<const GrantEntry*> entries;
};

class Grant {
public:
    Grant(Grant&&) noexcept = default;
    Grant& operator=(Grant&&) noexcept = default;
    Grant(const Grant&) = delete;  // rows and entries are pointed to
    Grant& operator=(const Grant&) = delete;
    // Expands the capabilities; an unusable pattern or command name fails with a clear error.
    static Result<Grant> build(const std::vector<Capability>& capabilities);

    // The matching entries of a granted command, or nothing when the call is refused.
    std::optional<Resolution> resolve(std::string_view command, std::string_view window_label,
                                      std::string_view webview_label, const Origin& origin) const;

    const GrantRow* granted(std::string_view command) const;
    const GrantRow* denied(std::string_view command) const;
    std::size_t size() const { return granted_.size(); }
    // The facility-wide scope of `facility`, if a capability gives one.
    const Json* facility_scope(std::string_view facility) const;
    // Rows in the order the capabilities name them.
    const std::vector<const GrantRow*>& rows() const { return order_; }

private:
    Grant() = default;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using Table = std::unordered_map<std::string, GrantRow, Hash, std::equal_to<>>;

    Table granted_;
    Table denied_;
    std::vector<const GrantRow*> order_;
    // Stable addresses: entries point into it.
    std::shared_ptr<std::map<std::string, Json, std::less<>>> scopes_;
};

// "plugin:<facility>|<command>" split into its parts; nothing when the name is not of that form.
struct CommandName {
    std::string_view facility;
    std::string_view command;
};
std::optional<CommandName> split_command(std::string_view name);

inline constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace shell::bridge
