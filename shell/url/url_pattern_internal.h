// What the stages of URL Pattern share: tokens, parts, compiled components, the
// canonicalisation of component values and the entry point of each stage. Not part of the
// shell_url interface.
//   url_pattern_tokenizer.cpp    pattern text -> tokens
//   url_pattern_parser.cpp       tokens -> parts, and parts -> pattern text
//   url_pattern_constructor.cpp  a constructor string -> an init dictionary
//   url_pattern_canonical.cpp    component values as a URL would hold them
//   url_pattern_matcher.cpp      parts -> a compiled component, and matching it
//   url_pattern.cpp              init dictionaries and the UrlPattern interface
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"
#include "shell/url/url_internal.h"
#include "shell/url/url_pattern.h"

namespace shell::url::pattern_detail {

using detail::ascii_lower;
using detail::is_ascii_digit;
using detail::next_code_point;

// ---------------------------------------------------------------------------------------------
// Code points and text

// Whether `cp` may stand in a group name (first: at its start): ECMAScript's IdentifierStart
// and IdentifierPart.
bool is_valid_name_code_point(char32_t cp, bool first);
inline std::string without_tab_or_newline(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

inline Error unsupported(std::string_view what) {
    return make_error("unsupported URL pattern syntax: " + std::string(what));
}

// ---------------------------------------------------------------------------------------------
// Tokens

enum class TokenType { open, close, regexp, name, character, escaped_character, other_modifier, asterisk, end, invalid_char };

struct Token {
    TokenType type;
    std::size_t index;
    std::string_view value;
};

enum class TokenizePolicy { strict, lenient };

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy);

// ---------------------------------------------------------------------------------------------
// Parts

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class Modifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;  // fixed text, or the custom regular expression
    Modifier modifier = Modifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct PatternOptions {
    char delimiter = 0;  // 0: none
    char prefix = 0;     // 0: none
};

constexpr PatternOptions kDefaultOptions{};
constexpr PatternOptions kHostnameOptions{'.', 0};
constexpr PatternOptions kPathnameOptions{'/', '/'};

using EncodingCallback = Result<std::string> (*)(std::string_view);

constexpr std::string_view kFullWildcardRegexp = ".*";

Result<std::vector<Part>> parse_pattern(std::vector<Token> tokens, EncodingCallback encode, const PatternOptions& options);
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options);
std::string escape_pattern_string(std::string_view s);

// ---------------------------------------------------------------------------------------------
// Compiled components

struct Capture {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
};

// A component's pattern, compiled: its parts, their groups, and a shape for the common cases
// that need no matcher.
struct Component {
    enum class Shape { any, exact, affix, general };

    std::string pattern;
    std::vector<Part> parts;
    std::vector<std::shared_ptr<const std::regex>> regexps;  // per part; null unless a custom group
    std::vector<int> group_of_part;                          // -1 for fixed text
    std::vector<std::string> group_names;
    PatternOptions options;
    bool ignore_case = false;
    bool has_regexp_groups = false;
    Shape shape = Shape::general;
    std::string head;  // exact text, or the text before the wildcard of an affix
    std::string tail;  // the text after the wildcard of an affix

    bool matches(std::string_view input) const;
    bool exec(std::string_view input, std::vector<Capture>& captures) const;
};

Result<Component> compile_component(std::string_view input, EncodingCallback encode, const PatternOptions& options,
                                    bool ignore_case);

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};
bool matches_special_scheme(const Component& protocol);

// ---------------------------------------------------------------------------------------------
// Canonicalisation of component values (pattern text and match input)

Result<std::string> canonicalize_protocol(std::string_view value);
Result<std::string> canonicalize_userinfo(std::string_view value);
Result<std::string> canonicalize_host(std::string_view value, bool opaque);
Result<std::string> canonicalize_hostname(std::string_view value);
Result<std::string> canonicalize_ipv6_hostname(std::string_view value);
Result<std::string> canonicalize_port_for(std::string_view value, std::optional<std::string_view> scheme);
Result<std::string> canonicalize_port(std::string_view value);
Result<std::string> canonicalize_pathname(std::string_view value);
Result<std::string> canonicalize_opaque_pathname(std::string_view value);
Result<std::string> canonicalize_search(std::string_view value);
Result<std::string> canonicalize_hash(std::string_view value);

// ---------------------------------------------------------------------------------------------
// Constructor strings

Result<UrlPatternInit> parse_constructor_string(std::string_view input);

}  // namespace shell::url::pattern_detail
