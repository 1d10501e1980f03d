// URL Pattern (WHATWG URL Pattern Standard): the constructor-string syntax and init
// dictionaries, compiled once into per-component matchers, then tested against URLs.
//
// Supported: fixed text, `:name` groups, `*` wildcards, `{...}` groups, the modifiers `?`,
// `*` and `+`, and the ignoreCase option. Custom regular-expression groups `(...)` are
// matched with std::regex (ECMAScript grammar), longest match first, so where a browser would
// prefer a shorter alternative the reported group values can differ, and anchors or lookaheads
// inside a group see only the group's own text. `(.*)` and the segment wildcard's own expression are recognised as the wildcards
// they are and never reach std::regex. Regular-expression features std::regex lacks (named
// groups, lookbehind, `\p{...}`, `\u{...}`, class set operations) are refused when the
// pattern is built, with an error that begins "unsupported URL pattern syntax".
//
// Matching is fail-closed: a component that would need more than a million backtracking steps
// or more than a thousand nested repetitions, or a component longer than 1 KiB matched against
// a custom regular expression (std::regex recurses per character), does not match.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/base/result.h"
#include "shell/url/url.h"

namespace shell::url {

// The standard's URLPatternInit dictionary. As a pattern its fields are pattern strings;
// as an input to match they are URL component values.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Groups in pattern order; a group that took no part in the match has no value.
    std::vector<std::pair<std::string, std::optional<std::string>>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

class UrlPattern {
public:
    // `constructor_string` such as "https://*.example.com/*". Components before the first
    // one given come from `base_url` (which is required when the string has no protocol);
    // components left out after it match anything, except that a given hostname without a
    // port means the scheme's default port.
    static Result<UrlPattern> parse(std::string_view constructor_string,
                                    std::optional<std::string_view> base_url = {},
                                    UrlPatternOptions options = {});
    static Result<UrlPattern> from_init(const UrlPatternInit& init, UrlPatternOptions options = {});

    bool test(const Url& url) const;
    // False when `input` (or `base`) does not parse as a URL.
    bool test(std::string_view input, std::optional<std::string_view> base = {}) const;
    // `input` as URL components; false when they cannot be canonicalised.
    bool test(const UrlPatternInit& input) const;

    std::optional<UrlPatternResult> exec(const Url& url) const;
    std::optional<UrlPatternResult> exec(std::string_view input,
                                         std::optional<std::string_view> base = {}) const;
    std::optional<UrlPatternResult> exec(const UrlPatternInit& input) const;

    // The normalised pattern string of each component.
    const std::string& protocol() const;
    const std::string& username() const;
    const std::string& password() const;
    const std::string& hostname() const;
    const std::string& port() const;
    const std::string& pathname() const;
    const std::string& search() const;
    const std::string& hash() const;
    bool has_regexp_groups() const;

    // The compiled components (defined with the implementation).
    struct Components;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    UrlPattern(const UrlPattern&);
    UrlPattern& operator=(const UrlPattern&);
    ~UrlPattern();

private:
    UrlPattern();
    static Result<UrlPattern> create(UrlPatternInit init, UrlPatternOptions options);

    std::unique_ptr<Components> c_;
};

}  // namespace shell::url
