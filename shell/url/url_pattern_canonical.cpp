// URL Pattern: canonicalisation of component values.
#include <charconv>

#include "shell/url/url_pattern_internal.h"

namespace shell::url::pattern_detail {

// ---------------------------------------------------------------------------------------------
// Canonicalisation of component values (pattern text and match input)

Result<std::string> canonicalize_protocol(std::string_view value) {
    // An empty value stands for an empty component and returns early; otherwise the parser would
    // be handed "://dummy.test", which has no scheme.
    if (value.empty()) return std::string();
    auto url = shell::url::parse(std::string(value) + "://dummy.test");
    if (!url) return make_error("invalid URL pattern: invalid protocol '" + std::string(value) + "'");
    return std::move(url->scheme);
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    std::string out;
    // There is no failure path here, and tabs and newlines go to the encoder as they are, unlike
    // in the path, search and hash versions, which drop them first.
    percent_encode_append(out, value, EncodeSet::userinfo);
    return out;
}

// The URL parser's hostname state with a state override, on a special URL unless `opaque`.
Result<std::string> canonicalize_host(std::string_view value, bool opaque) {
    if (value.empty()) return std::string();
    const std::string input = without_tab_or_newline(value);
    bool brackets = false;
    std::size_t end = 0;
    for (; end < input.size(); ++end) {
        const char c = input[end];
        // A colon outside brackets would begin a port, so it is an error and not a place to stop.
        // Inside brackets it belongs to an IPv6 address: "[::1]" gets through, "a:80" does not.
        if (c == ':' && !brackets) return make_error("invalid URL pattern: invalid hostname '" + std::string(value) + "'");
        // The host ends at the first delimiter and the rest is dropped: "example.com/x" stops with
        // end at 11 and yields "example.com". A backslash counts as a delimiter unless the host is
        // opaque.
        if (c == '/' || c == '?' || c == '#' || (!opaque && c == '\\')) break;
        if (c == '[') brackets = true;
        if (c == ']') brackets = false;
    }
    if (end == 0) {
        if (!opaque) return make_error("invalid URL pattern: empty hostname");
        return std::string();
    }
    auto host = parse_host(std::string_view(input).substr(0, end), opaque);
    if (!host) return make_error("invalid URL pattern: invalid hostname '" + std::string(value) + "': " + host.error().message);
    return std::move(host->serialized);
}

// Fixes `opaque` to false so that the function has the one-argument shape EncodingCallback
// requires.
Result<std::string> canonicalize_hostname(std::string_view value) { return canonicalize_host(value, false); }

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        // OR-ing 0x20 folds A-F onto a-f, so one range test covers both cases. Characters are
        // checked one by one, not the address as a whole, so a fragment of a pattern such as
        // "[2001:" passes.
        const bool hex = is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
        if (!hex && c != '[' && c != ']' && c != ':')
            return make_error("invalid URL pattern: invalid IPv6 hostname '" + std::string(value) + "'");
        out.push_back(ascii_lower(c));
    }
    return out;
}

// The port state with a state override: leading digits, then anything stops it.
Result<std::string> canonicalize_port_for(std::string_view value, std::optional<std::string_view> scheme) {
    if (value.empty()) return std::string();
    const std::string input = without_tab_or_newline(value);
    std::size_t n = 0;
    std::uint32_t port = 0;
    while (n < input.size() && is_ascii_digit(input[n])) {
        port = port * 10 + static_cast<std::uint32_t>(input[n] - '0');
        // Testing inside the loop keeps the arithmetic in range: port is at most 65535 before each
        // digit, so the next value is at most 655359 and a long run of digits cannot wrap.
        if (port > 65535) return make_error("invalid URL pattern: port '" + std::string(value) + "' out of range");
        ++n;
    }
    if (n == 0) return make_error("invalid URL pattern: invalid port '" + std::string(value) + "'");
    // A scheme's default port is held as empty, as in a parsed URL: "443" with "https" gives "".
    // Without a scheme the number stays, minus leading zeros, so "0080" gives "80".
    if (scheme && default_port(*scheme) == port) return std::string();
    return std::to_string(port);
}

Result<std::string> canonicalize_port(std::string_view value) { return canonicalize_port_for(value, std::nullopt); }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
    // The shortest spelling, "..", has 2 characters and the longest, "%2e%2e", has 6, so longer
    // segments are rejected without being copied.
    if (s.size() < 2 || s.size() > 6) return false;
    std::string lower;
    for (char c : s) lower.push_back(ascii_lower(c));
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path start state of a special URL with a state override.
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value[0] == '/';
    // Text without a leading slash gets "/-" in front, so "../a" becomes "/-../a". The "-" joins
    // the first segment and keeps it from being resolved as a dot segment.
    const std::string input = (leading_slash ? std::string() : std::string("/-")) + without_tab_or_newline(value);
    std::vector<std::string> segments;
    std::size_t pos = 1;  // the leading slash starts the path
    for (;;) {
        std::size_t end = pos;
        while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
        const std::string_view segment = std::string_view(input).substr(pos, end - pos);
        const bool last = end >= input.size();
        if (is_double_dot(segment)) {
            // At the root there is nothing to remove, so ".." is ignored there. A dot segment at
            // the end leaves an empty segment to keep the trailing slash: "/a/b/.." becomes "/a/".
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (is_single_dot(segment)) {
            if (last) segments.emplace_back();
        } else {
            std::string encoded;
            percent_encode_append(encoded, segment, EncodeSet::path);
            segments.push_back(std::move(encoded));
        }
        if (last) break;
        pos = end + 1;
    }
    std::string out;
    for (const auto& s : segments) {
        out += '/';
        out += s;
    }
    // Takes the added "/-" off again: "foo" was encoded as "/-foo" and comes back as "foo".
    if (!leading_slash) out.erase(0, std::min<std::size_t>(2, out.size()));
    return out;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    std::string out;
    // An opaque path is not split at slashes, and its dot segments stay as written.
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::c0_control);
    return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
    std::string out;
    // Nothing here strips a leading "?"; the constructor-string parser steps over that delimiter
    // before the component starts.
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::special_query);
    return out;
}

Result<std::string> canonicalize_hash(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::fragment);
    return out;
}

}  // namespace shell::url::pattern_detail
