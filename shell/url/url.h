// WHATWG URL Standard: parsing against an optional base, the URL record, and its serialisations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::url {

enum class HostType { domain, ipv4, ipv6, opaque, empty };

struct Host {
    HostType type = HostType::empty;
    std::string serialized;  // as the standard serialises it ("[::1]" for IPv6)
    std::uint32_t ipv4 = 0;
    std::uint16_t ipv6[8] = {};
};

class Url {
public:
    // The URL record.
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    bool has_opaque_path = false;
    std::vector<std::string> path;  // list path (each segment already percent-encoded)
    std::string opaque_path;        // when has_opaque_path
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }

    // The standard's serialiser and the URL API's getters.
    std::string href() const;
    std::string href_without_fragment() const;
    std::string protocol() const;  // "https:"
    std::string host_and_port() const;  // the `host` getter
    std::string hostname() const;
    std::string port_string() const;  // "" when null
    std::string pathname() const;
    std::string search() const;  // "" or "?..."
    std::string hash() const;    // "" or "#..."
    std::string origin() const;  // "null" for opaque origins
};

// Parses `input` against `base` (may be null). A failure carries a short reason.
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// Domain to ASCII with the URL Standard's settings (UTS #46 non-transitional, CheckBidi and
// CheckJoiners on; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength follow `be_strict`).
// `domain` is UTF-8; ill-formed bytes count as U+FFFD, which makes the domain invalid.
Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict = false);

// Host parser of the standard (is_opaque: the URL is not special).
Result<Host> parse_host(std::string_view input, bool is_opaque);

// Percent-encode sets of the standard, for the parser and for URL Pattern.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };
// Appends `utf8` with every byte of the set (and every non-ASCII code point) escaped as %XX;
// ill-formed UTF-8 is escaped as U+FFFD. `form` escapes a space as %20, not '+'.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set);
std::string percent_decode(std::string_view input);

std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace shell::url
