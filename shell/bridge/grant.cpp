/*
 * Turns capabilities into tables of granted and denied commands, then decides whether a call from
 * a given window, webview and origin may run. build expands each capability into entries, one per
 * context, and copies them into the row of each command it names. resolve looks at the denials
 * first, then collects the granted entries that match. Scopes are merged per facility and play no
 * part in resolve; they are read through facility_scope.
 */
#include "shell/bridge/grant.h"

#include <algorithm>

namespace shell::bridge {

std::optional<CommandName> split_command(std::string_view name) {
    if (!name.starts_with(plugin_prefix)) return std::nullopt;
    name.remove_prefix(plugin_prefix.size());
    auto bar = name.find('|');
    // Both parts must be non-empty, so "plugin:|show" and "plugin:window|" are refused. Only the
    // first bar splits: "plugin:a|b|c" gives the command "b|c". The returned views point into the
    // caller's text and live no longer than it does.
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == name.size()) return std::nullopt;
    return CommandName{name.substr(0, bar), name.substr(bar + 1)};
}

bool GrantEntry::matches(std::string_view window_label, std::string_view webview_label, const Origin& origin) const {
    // One matching pattern in either list is enough. any_of is false for an empty list, so an
    // entry without patterns matches no call.
    bool labelled = std::any_of(windows.begin(), windows.end(), [&](const url::Glob& g) { return g.matches(window_label); }) ||
                    std::any_of(webviews.begin(), webviews.end(), [&](const url::Glob& g) { return g.matches(webview_label); });
    if (!labelled) return false;
    if (!remote) return origin.local;
    // A remote entry never covers a local page, and an origin whose URL did not parse is refused
    // before the pointer is followed.
    return !origin.local && origin.url && remote->test(*origin.url);
}

namespace {

Result<std::vector<url::Glob>> compile_globs(const std::vector<std::string>& patterns, const Capability& capability) {
    std::vector<url::Glob> globs;
    for (auto& pattern : patterns) {
        auto glob = url::Glob::parse(pattern);
        if (!glob)
            return make_error("capability \"" + capability.identifier + "\": invalid label pattern \"" + pattern +
                              "\": " + glob.error().message);
        globs.push_back(std::move(*glob));
    }
    return globs;
}

// The contexts one capability grants: local first, then each remote pattern in order.
Result<std::vector<GrantEntry>> capability_entries(const Capability& capability) {
    auto windows = compile_globs(capability.window_patterns, capability);
    if (!windows) return windows.error();
    auto webviews = compile_globs(capability.webview_patterns, capability);
    if (!webviews) return webviews.error();

    std::vector<GrantEntry> entries;
    // The globs are copied, not moved, because each remote pattern below needs them again: a local
    // capability with two remote URLs yields three entries.
    if (capability.local) entries.push_back(GrantEntry{std::nullopt, *windows, *webviews, nullptr});
    for (auto& text : capability.remote_urls) {
        auto pattern = url::UrlPattern::parse(text);
        if (!pattern)
            return make_error("capability \"" + capability.identifier + "\": invalid remote URL pattern \"" + text +
                              "\": " + pattern.error().message);
        entries.push_back(GrantEntry{std::move(*pattern), *windows, *webviews, nullptr});
    }
    return entries;
}

}  // namespace

Result<Grant> Grant::build(const std::vector<Capability>& capabilities) {
    Grant grant;
    // Created even when no capability has a scope, since facility_scope dereferences the pointer
    // unchecked.
    grant.scopes_ = std::make_shared<std::map<std::string, Json, std::less<>>>();

    auto add = [](Table& table, const std::string& name, const std::vector<GrantEntry>& entries,
                  const Capability& capability) -> Result<GrantRow*> {
        auto parts = split_command(name);
        if (!parts)
            return make_error("capability \"" + capability.identifier + "\": invalid command name \"" + name +
                              "\" (expected plugin:<facility>|<command>)");
        auto [row, fresh] = table.try_emplace(name);
        if (fresh) {
            row->second.name = name;
            row->second.facility = std::string(parts->facility);
            row->second.command = std::string(parts->command);
        }
        // Capabilities naming the same command add up: each appends its entries to the one row.
        row->second.entries.insert(row->second.entries.end(), entries.begin(), entries.end());
        // Null here is a success, not an error: it tells the caller that the row already existed.
        return fresh ? &row->second : nullptr;
    };

    for (auto& capability : capabilities) {
        auto entries = capability_entries(capability);
        if (!entries) return entries.error();
        for (auto& name : capability.commands) {
            auto row = add(grant.granted_, name, *entries, capability);
            if (!row) return row.error();
            // Only new rows are listed, so a command named by two capabilities keeps its first
            // place. The stored addresses stay valid because unordered_map does not relocate its
            // elements when it grows or is moved.
            if (*row) grant.order_.push_back(*row);
        }
        for (auto& name : capability.denied_commands)
            if (auto row = add(grant.denied_, name, *entries, capability); !row) return row.error();
        for (auto& [facility, scope] : capability.scopes) {
            auto& merged = (*grant.scopes_)[facility];
            // operator[] creates a null value for a new facility; both lists are set up so that a
            // scope giving just one still leaves the other as an empty array.
            if (merged.is_null()) merged = {{"allow", Json::array()}, {"deny", Json::array()}};
            for (const char* list : {"allow", "deny"}) {
                if (!scope.contains(list)) continue;
                if (!scope[list].is_array())
                    return make_error("capability \"" + capability.identifier + "\": the " + list +
                                      " list of the scope of \"" + facility + "\" is not a list");
                for (auto& item : scope[list]) merged[list].push_back(item);
            }
        }
    }
    return grant;
}

const GrantRow* Grant::granted(std::string_view command) const {
    auto row = granted_.find(command);
    return row == granted_.end() ? nullptr : &row->second;
}

const GrantRow* Grant::denied(std::string_view command) const {
    auto row = denied_.find(command);
    return row == denied_.end() ? nullptr : &row->second;
}

const Json* Grant::facility_scope(std::string_view facility) const {
    auto scope = scopes_->find(facility);
    return scope == scopes_->end() ? nullptr : &scope->second;
}

std::optional<Resolution> Grant::resolve(std::string_view command, std::string_view window_label,
                                         std::string_view webview_label, const Origin& origin) const {
    // One matching denial refuses the call, whichever capability granted the command and in
    // whatever order they were read.
    if (auto* denial = denied(command))
        for (auto& entry : denial->entries)
            if (entry.matches(window_label, webview_label, origin)) return std::nullopt;

    auto* row = granted(command);
    if (!row) return std::nullopt;
    // The resolution holds pointers into this grant's tables, so it must not outlive them.
    Resolution resolution{row, {}};
    for (auto& entry : row->entries)
        if (entry.matches(window_label, webview_label, origin)) resolution.entries.push_back(&entry);
    if (resolution.entries.empty()) return std::nullopt;
    return resolution;
}

}  // namespace shell::bridge
