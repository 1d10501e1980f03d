// URL Pattern: tokenizer, pattern parser, constructor-string parser, component
// canonicalisation and the per-component matchers.
#include "shell/url/url_pattern.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <regex>

namespace shell::url {
namespace pattern_detail {

// ---------------------------------------------------------------------------------------------
// Code points

struct CodePointRange {
    char32_t first;
    char32_t last;
};

#include "shell/url/identifier_ranges.inc"

template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                      [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != std::begin(ranges) && cp <= (it - 1)->last;
}

bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp < 0x80) {
        const bool alpha = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        if (alpha || cp == '$' || cp == '_') return true;
        return !first && cp >= '0' && cp <= '9';
    }
    if (first) return in_ranges(kIdStart, cp);
    return cp == 0x200C || cp == 0x200D || in_ranges(kIdContinue, cp);
}

constexpr char32_t kReplacement = 0xFFFD;

// Reads the code point at `i` and advances past it; an ill-formed byte reads as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int extra;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
        extra = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        extra = 2;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        extra = 3;
        cp = b & 0x07;
    } else {
        return kReplacement;
    }
    if (i + extra > s.size()) return kReplacement;
    for (int k = 0; k < extra; ++k) {
        const auto n = static_cast<unsigned char>(s[i + k]);
        if ((n & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (n & 0x3F);
    }
    if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
        return kReplacement;
    i += extra;
    return cp;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string without_tab_or_newline(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

Error unsupported(std::string_view what) {
    return make_error("unsupported URL pattern syntax: " + std::string(what));
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class TokenType { open, close, regexp, name, character, escaped_character, other_modifier, asterisk, end, invalid_char };

struct Token {
    TokenType type;
    std::size_t index;
    std::string_view value;
};

enum class TokenizePolicy { strict, lenient };

class Tokenizer {
public:
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            seek_and_get(index_);
            if (cp_ == '*') {
                add_simple(TokenType::asterisk);
            } else if (cp_ == '+' || cp_ == '?') {
                add_simple(TokenType::other_modifier);
            } else if (cp_ == '\\') {
                if (next_ >= input_.size()) {
                    if (!error(next_, index_, "a pattern ends with a lone backslash")) break;
                    continue;
                }
                const std::size_t escaped = next_;
                get_next();
                add(TokenType::escaped_character, next_, escaped, next_ - escaped);
            } else if (cp_ == '{') {
                add_simple(TokenType::open);
            } else if (cp_ == '}') {
                add_simple(TokenType::close);
            } else if (cp_ == ':') {
                if (!name()) break;
            } else if (cp_ == '(') {
                if (!regexp()) break;
            } else {
                add_simple(TokenType::character);
            }
        }
        if (failure_) return make_error(*failure_);
        add(TokenType::end, index_, index_, 0);
        return std::move(tokens_);
    }

private:
    void get_next() { cp_ = next_code_point(input_, next_); }
    void seek_and_get(std::size_t at) {
        next_ = at;
        get_next();
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position, std::size_t value_length) {
        tokens_.push_back({type, index_, input_.substr(value_position, value_length)});
        index_ = next_position;
    }
    void add_simple(TokenType type) { add(type, next_, index_, next_ - index_); }

    // Strict: the whole pattern fails. Lenient: the offending text becomes an invalid-char token.
    bool error(std::size_t next_position, std::size_t value_position, std::string_view why) {
        if (policy_ == TokenizePolicy::strict) {
            failure_ = "invalid URL pattern: " + std::string(why);
            return false;
        }
        add(TokenType::invalid_char, next_position, value_position, next_position - value_position);
        return true;
    }

    bool name() {
        const std::size_t start = next_;
        std::size_t pos = start;
        while (pos < input_.size()) {
            seek_and_get(pos);
            if (!is_valid_name_code_point(cp_, pos == start)) break;
            pos = next_;
        }
        if (pos <= start) return error(start, index_, "a ':' is not followed by a group name");
        add(TokenType::name, pos, start, pos - start);
        return true;
    }

    bool regexp() {
        int depth = 1;
        const std::size_t start = next_;
        std::size_t pos = start;
        const auto fail = [&](std::string_view why) { return error(start, index_, why); };
        while (pos < input_.size()) {
            seek_and_get(pos);
            if (cp_ >= 0x80) return fail("a regular expression group contains a non-ASCII character");
            if (pos == start && cp_ == '?') return fail("a regular expression group starts with '?'");
            if (cp_ == '\\') {
                if (next_ >= input_.size()) return fail("a regular expression group ends with a backslash");
                get_next();
                if (cp_ >= 0x80) return fail("a regular expression group contains a non-ASCII character");
                pos = next_;
                continue;
            }
            if (cp_ == ')') {
                if (--depth == 0) {
                    pos = next_;
                    break;
                }
            } else if (cp_ == '(') {
                ++depth;
                if (next_ >= input_.size()) return fail("a regular expression group is not closed");
                const std::size_t after = next_;
                get_next();
                if (cp_ != '?') return fail("a nested regular expression group must start with '(?'");
                next_ = after;
            }
            pos = next_;
        }
        if (depth != 0) return fail("a regular expression group is not closed");
        const std::size_t length = pos - start - 1;
        if (length == 0) return fail("a regular expression group is empty");
        add(TokenType::regexp, pos, start, length);
        return true;
    }

    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_ = 0;
    char32_t cp_ = 0;
    std::optional<std::string> failure_;
};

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

std::string escape_regexp_string(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string escape_pattern_string(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string segment_wildcard_regexp(const PatternOptions& options) {
    if (!options.delimiter) return "[^]+?";
    return "[^" + escape_regexp_string(std::string_view(&options.delimiter, 1)) + "]+?";
}

constexpr std::string_view kFullWildcardRegexp = ".*";

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, EncodingCallback encode, const PatternOptions& options)
        : tokens_(std::move(tokens)), encode_(encode), options_(options), segment_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* wild_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || wild_token) {
                std::string prefix = char_token ? std::string(char_token->value) : std::string();
                if (!prefix.empty() && (prefix.size() != 1 || prefix[0] != options_.prefix)) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto s = flush_pending(); !s) return s.error();
                const Token* modifier = try_consume_modifier();
                if (auto s = add_part(prefix, name_token, wild_token, "", modifier); !s) return s.error();
                continue;
            }
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_character);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            if (try_consume(TokenType::open)) {
                std::string prefix = consume_text();
                const Token* inner_name = try_consume(TokenType::name);
                const Token* inner_wild = try_consume_regexp_or_wildcard(inner_name);
                std::string suffix = consume_text();
                if (!try_consume(TokenType::close)) return make_error("invalid URL pattern: a '{' group is not closed by '}'");
                const Token* modifier = try_consume_modifier();
                if (auto s = add_part(prefix, inner_name, inner_wild, suffix, modifier); !s) return s.error();
                continue;
            }
            if (auto s = flush_pending(); !s) return s.error();
            if (!try_consume(TokenType::end)) return unexpected(tokens_[index_]);
        }
        return std::move(parts_);
    }

private:
    static Error unexpected(const Token& t) {
        switch (t.type) {
            case TokenType::close: return make_error("invalid URL pattern: unmatched '}'");
            case TokenType::open: return make_error("invalid URL pattern: '{' groups cannot nest");
            case TokenType::other_modifier:
            case TokenType::asterisk:
                return make_error("invalid URL pattern: modifier '" + std::string(t.value) + "' has nothing to apply to");
            default: return make_error("invalid URL pattern: unexpected '" + std::string(t.value) + "'");
        }
    }

    const Token* try_consume(TokenType type) {
        if (tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::other_modifier);
        return t ? t : try_consume(TokenType::asterisk);
    }
    const Token* try_consume_regexp_or_wildcard(const Token* name_token) {
        const Token* t = try_consume(TokenType::regexp);
        if (!name_token && !t) t = try_consume(TokenType::asterisk);
        return t;
    }
    std::string consume_text() {
        std::string out;
        for (;;) {
            const Token* t = try_consume(TokenType::character);
            if (!t) t = try_consume(TokenType::escaped_character);
            if (!t) return out;
            out += t->value;
        }
    }

    Status flush_pending() {
        if (pending_.empty()) return {};
        auto encoded = encode_(pending_);
        if (!encoded) return encoded.error();
        pending_.clear();
        Part p;
        p.type = PartType::fixed_text;
        p.value = std::move(*encoded);
        parts_.push_back(std::move(p));
        return {};
    }

    Status add_part(const std::string& prefix, const Token* name_token, const Token* wild_token,
                    const std::string& suffix, const Token* modifier_token) {
        Modifier modifier = Modifier::none;
        if (modifier_token) {
            if (modifier_token->value == "?") modifier = Modifier::optional;
            else if (modifier_token->value == "*") modifier = Modifier::zero_or_more;
            else modifier = Modifier::one_or_more;
        }
        if (!name_token && !wild_token && modifier == Modifier::none) {
            pending_ += prefix;
            return {};
        }
        if (auto s = flush_pending(); !s) return s;
        if (!name_token && !wild_token) {
            if (prefix.empty()) return {};
            auto encoded = encode_(prefix);
            if (!encoded) return encoded.error();
            Part p;
            p.type = PartType::fixed_text;
            p.value = std::move(*encoded);
            p.modifier = modifier;
            parts_.push_back(std::move(p));
            return {};
        }
        std::string regexp_value;
        if (!wild_token) regexp_value = segment_;
        else if (wild_token->type == TokenType::asterisk) regexp_value = kFullWildcardRegexp;
        else regexp_value = wild_token->value;
        Part p;
        p.type = PartType::regexp;
        if (regexp_value == segment_) {
            p.type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcardRegexp) {
            p.type = PartType::full_wildcard;
            regexp_value.clear();
        }
        if (name_token) p.name = name_token->value;
        else p.name = std::to_string(next_numeric_name_++);
        for (const Part& other : parts_)
            if (other.name == p.name) return make_error("invalid URL pattern: duplicate group name '" + p.name + "'");
        auto encoded_prefix = encode_(prefix);
        if (!encoded_prefix) return encoded_prefix.error();
        auto encoded_suffix = encode_(suffix);
        if (!encoded_suffix) return encoded_suffix.error();
        p.value = std::move(regexp_value);
        p.modifier = modifier;
        p.prefix = std::move(*encoded_prefix);
        p.suffix = std::move(*encoded_suffix);
        parts_.push_back(std::move(p));
        return {};
    }

    std::vector<Token> tokens_;
    EncodingCallback encode_;
    PatternOptions options_;
    std::string segment_;
    std::vector<Part> parts_;
    std::string pending_;
    std::size_t index_ = 0;
    int next_numeric_name_ = 0;
};

std::string_view modifier_string(Modifier m) {
    switch (m) {
        case Modifier::optional: return "?";
        case Modifier::zero_or_more: return "*";
        case Modifier::one_or_more: return "+";
        default: return "";
    }
}

bool first_is_name_code_point(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    return is_valid_name_code_point(next_code_point(s, i), false);
}

// The normalised pattern string that the component getters report.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                out += escape_pattern_string(part.value);
            } else {
                out += '{';
                out += escape_pattern_string(part.value);
                out += '}';
                out += modifier_string(part.modifier);
            }
            continue;
        }
        const bool custom_name = !is_ascii_digit(part.name[0]);
        const bool prefix_is_option = part.prefix.size() == 1 && part.prefix[0] == options.prefix;
        bool grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option);
        if (!grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
            next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::fixed_text) grouping = first_is_name_code_point(next->value);
            else grouping = is_ascii_digit(next->name[0]);
        }
        if (!grouping && part.prefix.empty() && previous && previous->type == PartType::fixed_text &&
            !previous->value.empty() && options.prefix && previous->value.back() == options.prefix)
            grouping = true;
        if (grouping) out += '{';
        out += escape_pattern_string(part.prefix);
        if (custom_name) {
            out += ':';
            out += part.name;
        }
        if (part.type == PartType::regexp) {
            out += '(' + part.value + ')';
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            out += '(' + segment_wildcard_regexp(options) + ')';
        } else if (part.type == PartType::full_wildcard) {
            if (!custom_name && (!previous || previous->type == PartType::fixed_text ||
                                 previous->modifier != Modifier::none || grouping || !part.prefix.empty()))
                out += '*';
            else
                out += "(.*)";
        }
        if (part.type == PartType::segment_wildcard && custom_name && first_is_name_code_point(part.suffix)) out += '\\';
        out += escape_pattern_string(part.suffix);
        if (grouping) out += '}';
        out += modifier_string(part.modifier);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Custom regular expressions

// std::regex's ECMAScript grammar is the pre-2015 one; refuse what it would misread and what a
// browser (which compiles these in Unicode mode) rejects.
Status check_regexp(std::string_view re) {
    bool in_class = false;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const char c = re[i];
        if (c == '\\') {
            if (i + 1 >= re.size()) return make_error("invalid regular expression: trailing backslash");
            const char e = re[++i];
            if (e == 'p' || e == 'P') return unsupported("Unicode property escapes in regular expressions");
            if (e == 'k') return unsupported("named back references in regular expressions");
            if (e == 'u' && i + 1 < re.size() && re[i + 1] == '{')
                return unsupported("code point escapes in regular expressions");
            const bool letter = (e | 0x20) >= 'a' && (e | 0x20) <= 'z';
            if (letter && std::string_view("dDwWsSbBfnrtvcxu").find(e) == std::string_view::npos)
                return make_error(std::string("invalid regular expression: unknown escape \\") + e);
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            else if (c == '[') return unsupported("class set operations in regular expressions");
            else if ((c == '-' || c == '&') && i + 1 < re.size() && re[i + 1] == c)
                return unsupported("class set operations in regular expressions");
            continue;
        }
        if (c == '[') {
            in_class = true;
            if (i + 1 < re.size() && re[i + 1] == '^') ++i;
            continue;
        }
        if (c == '(' && re.substr(i, 3) == "(?<") return unsupported("named groups and lookbehind in regular expressions");
        if (c == '{' || c == '}' || c == ']') {
            // Unicode mode allows braces only as a quantifier, which std::regex validates itself.
            if (c != '{') return make_error(std::string("invalid regular expression: lone '") + c + "'");
        }
    }
    if (in_class) return make_error("invalid regular expression: unterminated character class");
    return {};
}

Result<std::shared_ptr<const std::regex>> compile_regexp(const std::string& re, bool ignore_case) {
    if (auto s = check_regexp(re); !s) return s.error();
    try {
        auto flags = std::regex::ECMAScript | std::regex::optimize;
        if (ignore_case) flags |= std::regex::icase;
        return std::make_shared<const std::regex>(re, flags);
    } catch (const std::regex_error& e) {
        return make_error("invalid regular expression (" + re + "): " + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Compiled components and matching

struct Capture {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool matched = false;
};

constexpr std::size_t kMaxSteps = 1'000'000;
constexpr std::size_t kMaxDepth = 1'000;  // about 300 bytes of stack per level
constexpr std::size_t kMaxRegexpInput = 1'024;  // std::regex recurses per character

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

bool equal_text(std::string_view a, std::string_view b, bool ignore_case) {
    if (a.size() != b.size()) return false;
    if (!ignore_case) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// A backtracking matcher that follows the regular expression the standard generates for a
// part list (the same groups, the same greedy and lazy choices, the same empty-iteration rule),
// without building or running that expression.
class Matcher {
public:
    Matcher(const Component& c, std::string_view input, Capture* captures)
        : c_(c), in_(input), captures_(captures) {}

    bool run() { return match(0, 0) && !aborted_; }

private:
    struct DepthGuard {
        explicit DepthGuard(Matcher& m) : m_(m) {
            if (++m_.depth_ > kMaxDepth || ++m_.steps_ > kMaxSteps) m_.aborted_ = true;
        }
        ~DepthGuard() { --m_.depth_; }
        Matcher& m_;
    };

    bool abort() {
        aborted_ = true;
        return false;
    }

    bool literal_at(std::size_t pos, std::string_view text) const {
        return pos <= in_.size() && in_.size() - pos >= text.size() &&
               equal_text(in_.substr(pos, text.size()), text, c_.ignore_case);
    }
    void capture(std::size_t part, std::size_t begin, std::size_t end) {
        if (captures_) captures_[c_.group_of_part[part]] = {begin, end, true};
    }
    void uncapture(std::size_t part) {
        if (captures_) captures_[c_.group_of_part[part]] = {};
    }

    // Calls `next(length)` for each length the part's own expression can match at `pos`, in the
    // order a backtracking regular-expression engine would try them; stops at the first true.
    template <class F>
    bool each_length(std::size_t part, std::size_t pos, F&& next) {
        const Part& p = c_.parts[part];
        const std::size_t rest = in_.size() - pos;
        switch (p.type) {
            case PartType::segment_wildcard: {  // [^delimiter]+?  (lazy)
                for (std::size_t len = 1; len <= rest; ++len) {
                    if (c_.options.delimiter && in_[pos + len - 1] == c_.options.delimiter) return false;
                    if (aborted_ || ++steps_ > kMaxSteps) return abort();
                    if (next(len)) return true;
                }
                return false;
            }
            case PartType::full_wildcard: {  // .*  (greedy)
                for (std::size_t len = rest + 1; len-- > 0;) {
                    if (aborted_ || ++steps_ > kMaxSteps) return abort();
                    if (next(len)) return true;
                }
                return false;
            }
            case PartType::regexp: {  // longest match first
                if (in_.size() > kMaxRegexpInput) return abort();
                const std::regex& re = *c_.regexps[part];
                for (std::size_t len = rest + 1; len-- > 0;) {
                    if (aborted_ || (steps_ += 1 + len / 16) > kMaxSteps) return abort();
                    const char* b = in_.data() + pos;
                    if (std::regex_match(b, b + len, re) && next(len)) return true;
                }
                return false;
            }
            case PartType::fixed_text: break;
        }
        return false;
    }

    bool match(std::size_t i, std::size_t pos) {
        DepthGuard guard(*this);
        if (aborted_) return false;
        if (i == c_.parts.size()) return pos == in_.size();
        const Part& p = c_.parts[i];
        const bool repeated = p.modifier == Modifier::zero_or_more || p.modifier == Modifier::one_or_more;
        if (p.type == PartType::fixed_text) {
            const std::size_t len = p.value.size();
            if (p.modifier == Modifier::none) return literal_at(pos, p.value) && match(i + 1, pos + len);
            if (p.modifier == Modifier::optional)
                return (literal_at(pos, p.value) && match(i + 1, pos + len)) || match(i + 1, pos);
            std::size_t count = 0;
            while (len > 0 && literal_at(pos + count * len, p.value)) ++count;
            const std::size_t min = p.modifier == Modifier::one_or_more ? 1 : 0;
            for (std::size_t k = count + 1; k-- > min;)
                if (match(i + 1, pos + k * len)) return true;
            return false;
        }
        if (p.prefix.empty() && p.suffix.empty()) {
            if (p.modifier == Modifier::none)
                return each_length(i, pos, [&](std::size_t len) {
                    capture(i, pos, pos + len);
                    return match(i + 1, pos + len);
                });
            if (p.modifier == Modifier::optional) {
                const bool taken = each_length(i, pos, [&](std::size_t len) {
                    if (len == 0) return false;  // an empty optional iteration fails
                    capture(i, pos, pos + len);
                    return match(i + 1, pos + len);
                });
                if (taken) return true;
                uncapture(i);
                return match(i + 1, pos);
            }
            return repeat_plain(i, pos, pos, 0);
        }
        // (?:prefix (R) suffix) with its modifier; prefix or suffix is non-empty.
        if (!literal_at(pos, p.prefix)) {
            if (p.modifier == Modifier::none || p.modifier == Modifier::one_or_more) return false;
            uncapture(i);
            return match(i + 1, pos);
        }
        const std::size_t start = pos + p.prefix.size();
        bool taken;
        if (!repeated) {
            taken = each_length(i, start, [&](std::size_t len) {
                if (!literal_at(start + len, p.suffix)) return false;
                capture(i, start, start + len);
                return match(i + 1, start + len + p.suffix.size());
            });
        } else {
            taken = each_length(i, start, [&](std::size_t len) { return repeat_affixed(i, start, start + len); });
        }
        if (taken || p.modifier == Modifier::none || p.modifier == Modifier::one_or_more) return taken;
        uncapture(i);
        return match(i + 1, pos);
    }

    // ((?:R)*) or ((?:R)+): greedy; an iteration past the minimum may not be empty.
    bool repeat_plain(std::size_t i, std::size_t start, std::size_t pos, std::size_t count) {
        DepthGuard guard(*this);
        if (aborted_) return false;
        const std::size_t min = c_.parts[i].modifier == Modifier::one_or_more ? 1 : 0;
        const bool more = each_length(i, pos, [&](std::size_t len) {
            if (len == 0 && count >= min) return false;
            return repeat_plain(i, start, pos + len, count + 1);
        });
        if (more) return true;
        if (count < min) return false;
        capture(i, start, pos);
        return match(i + 1, pos);
    }

    // After prefix and a first R: (?:suffix prefix R)* greedily, then the suffix.
    bool repeat_affixed(std::size_t i, std::size_t start, std::size_t pos) {
        DepthGuard guard(*this);
        if (aborted_) return false;
        const Part& p = c_.parts[i];
        if (literal_at(pos, p.suffix) && literal_at(pos + p.suffix.size(), p.prefix)) {
            const std::size_t next = pos + p.suffix.size() + p.prefix.size();
            if (each_length(i, next, [&](std::size_t len) { return repeat_affixed(i, start, next + len); }))
                return true;
        }
        if (!literal_at(pos, p.suffix)) return false;
        capture(i, start, pos);
        return match(i + 1, pos + p.suffix.size());
    }

    const Component& c_;
    std::string_view in_;
    Capture* captures_;
    std::size_t steps_ = 0;
    std::size_t depth_ = 0;
    bool aborted_ = false;
};

bool Component::matches(std::string_view input) const {
    switch (shape) {
        case Shape::any: return true;
        case Shape::exact: return equal_text(input, head, ignore_case);
        case Shape::affix:
            return input.size() >= head.size() + tail.size() &&
                   equal_text(input.substr(0, head.size()), head, ignore_case) &&
                   equal_text(input.substr(input.size() - tail.size()), tail, ignore_case);
        case Shape::general: break;
    }
    return Matcher(*this, input, nullptr).run();
}

bool Component::exec(std::string_view input, std::vector<Capture>& captures) const {
    captures.assign(group_names.size(), Capture{});
    return Matcher(*this, input, captures.data()).run();
}

// Recognises the shapes that need no backtracking: everything, one exact text, or fixed text
// around one unmodified full wildcard ("/*", "/app/*", "*.example.com").
void classify(Component& c) {
    const auto& parts = c.parts;
    std::size_t wildcards = 0, wildcard_at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].modifier != Modifier::none) return;
        if (parts[i].type == PartType::fixed_text) continue;
        if (parts[i].type != PartType::full_wildcard) return;
        ++wildcards;
        wildcard_at = i;
    }
    if (wildcards == 0) {
        if (parts.size() > 1) return;
        c.shape = Component::Shape::exact;
        c.head = parts.empty() ? std::string() : parts[0].value;
        return;
    }
    if (wildcards > 1 || wildcard_at > 1 || parts.size() - wildcard_at > 2) return;
    c.head = (wildcard_at == 1 ? parts[0].value : std::string()) + parts[wildcard_at].prefix;
    c.tail = parts[wildcard_at].suffix + (wildcard_at + 1 < parts.size() ? parts[wildcard_at + 1].value : std::string());
    c.shape = c.head.empty() && c.tail.empty() ? Component::Shape::any : Component::Shape::affix;
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode, const PatternOptions& options,
                                    bool ignore_case) {
    auto tokens = Tokenizer(input, TokenizePolicy::strict).run();
    if (!tokens) return tokens.error();
    auto parts = PatternParser(std::move(*tokens), encode, options).run();
    if (!parts) return parts.error();
    Component c;
    c.parts = std::move(*parts);
    c.options = options;
    c.ignore_case = ignore_case;
    c.pattern = generate_pattern_string(c.parts, options);
    c.regexps.resize(c.parts.size());
    c.group_of_part.assign(c.parts.size(), -1);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        const Part& p = c.parts[i];
        if (p.type == PartType::fixed_text) continue;
        c.group_of_part[i] = static_cast<int>(c.group_names.size());
        c.group_names.push_back(p.name);
        if (p.type == PartType::regexp) {
            c.has_regexp_groups = true;
            auto re = compile_regexp(p.value, ignore_case);
            if (!re) return re.error();
            c.regexps[i] = std::move(*re);
        }
    }
    classify(c);
    return c;
}

constexpr std::array<std::string_view, 6> kSpecialSchemes = {"ftp", "file", "http", "https", "ws", "wss"};

bool matches_special_scheme(const Component& protocol) {
    for (std::string_view s : kSpecialSchemes)
        if (protocol.matches(s)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------
// Canonicalisation of component values (pattern text and match input)

Result<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    auto url = shell::url::parse(std::string(value) + "://dummy.test");
    if (!url) return make_error("invalid URL pattern: invalid protocol '" + std::string(value) + "'");
    return std::move(url->scheme);
}

Result<std::string> canonicalize_userinfo(std::string_view value) {
    std::string out;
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
        if (c == ':' && !brackets) return make_error("invalid URL pattern: invalid hostname '" + std::string(value) + "'");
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

Result<std::string> canonicalize_hostname(std::string_view value) { return canonicalize_host(value, false); }

Result<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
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
        if (port > 65535) return make_error("invalid URL pattern: port '" + std::string(value) + "' out of range");
        ++n;
    }
    if (n == 0) return make_error("invalid URL pattern: invalid port '" + std::string(value) + "'");
    if (scheme && default_port(*scheme) == port) return std::string();
    return std::to_string(port);
}

Result<std::string> canonicalize_port(std::string_view value) { return canonicalize_port_for(value, std::nullopt); }

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
    if (s.size() < 2 || s.size() > 6) return false;
    std::string lower;
    for (char c : s) lower.push_back(ascii_lower(c));
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path start state of a special URL with a state override.
Result<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value[0] == '/';
    const std::string input = (leading_slash ? std::string() : std::string("/-")) + without_tab_or_newline(value);
    std::vector<std::string> segments;
    std::size_t pos = 1;  // the leading slash starts the path
    for (;;) {
        std::size_t end = pos;
        while (end < input.size() && input[end] != '/' && input[end] != '\\') ++end;
        const std::string_view segment = std::string_view(input).substr(pos, end - pos);
        const bool last = end >= input.size();
        if (is_double_dot(segment)) {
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
    if (!leading_slash) out.erase(0, std::min<std::size_t>(2, out.size()));
    return out;
}

Result<std::string> canonicalize_opaque_pathname(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::c0_control);
    return out;
}

Result<std::string> canonicalize_search(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::special_query);
    return out;
}

Result<std::string> canonicalize_hash(std::string_view value) {
    std::string out;
    percent_encode_append(out, without_tab_or_newline(value), EncodeSet::fragment);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Constructor strings

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input) : input_(input) {}

    Result<UrlPatternInit> run() {
        auto tokens = Tokenizer(input_, TokenizePolicy::lenient).run();
        if (!tokens) return tokens.error();
        tokens_ = std::move(*tokens);
        while (index_ < tokens_.size()) {
            increment_ = 1;
            if (tokens_[index_].type == TokenType::end) {
                if (state_ == State::init) {
                    rewind();
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else change_state(State::pathname, 0);
                    index_ += increment_;
                    continue;
                }
                if (state_ == State::authority) {
                    rewind_and_set(State::hostname);
                    index_ += increment_;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (tokens_[index_].type == TokenType::open) {
                ++group_depth_;
                index_ += increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[index_].type == TokenType::close) {
                    --group_depth_;
                } else {
                    index_ += increment_;
                    continue;
                }
            }
            switch (state_) {
                case State::init:
                    if (is_char(index_, ':')) rewind_and_set(State::protocol);
                    break;
                case State::protocol:
                    if (is_char(index_, ':')) {
                        auto special = compute_protocol_matches_special_scheme();
                        if (!special) return special.error();
                        State next = State::pathname;
                        std::size_t skip = 1;
                        if (is_char(index_ + 1, '/') && is_char(index_ + 2, '/')) {
                            next = State::authority;
                            skip = 3;
                        } else if (protocol_is_special_) {
                            next = State::authority;
                        }
                        change_state(next, skip);
                    }
                    break;
                case State::authority:
                    if (is_char(index_, '@')) rewind_and_set(State::username);
                    else if (is_char(index_, '/') || is_search_prefix() || is_hash_prefix()) rewind_and_set(State::hostname);
                    break;
                case State::username:
                    if (is_char(index_, ':')) change_state(State::password, 1);
                    else if (is_char(index_, '@')) change_state(State::hostname, 1);
                    break;
                case State::password:
                    if (is_char(index_, '@')) change_state(State::hostname, 1);
                    break;
                case State::hostname:
                    if (is_char(index_, '[')) ++ipv6_depth_;
                    else if (is_char(index_, ']')) --ipv6_depth_;
                    else if (is_char(index_, ':') && ipv6_depth_ == 0) change_state(State::port, 1);
                    else if (is_char(index_, '/')) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::port:
                    if (is_char(index_, '/')) change_state(State::pathname, 0);
                    else if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::pathname:
                    if (is_search_prefix()) change_state(State::search, 1);
                    else if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::search:
                    if (is_hash_prefix()) change_state(State::hash, 1);
                    break;
                case State::hash:
                case State::done: break;
            }
            index_ += increment_;
        }
        // A hostname without a port means the scheme's default port, not any port.
        if (result_.hostname && !result_.port) result_.port = "";
        return std::move(result_);
    }

private:
    enum class State { init, protocol, authority, username, password, hostname, port, pathname, search, hash, done };

    const Token& safe_token(std::size_t i) const { return i < tokens_.size() ? tokens_[i] : tokens_.back(); }

    bool is_char(std::size_t i, char c) const {
        const Token& t = safe_token(i);
        if (t.value.size() != 1 || t.value[0] != c) return false;
        return t.type == TokenType::character || t.type == TokenType::escaped_character ||
               t.type == TokenType::invalid_char;
    }
    bool is_search_prefix() const {
        if (is_char(index_, '?')) return true;
        if (tokens_[index_].value != "?") return false;
        if (index_ == 0) return true;
        const TokenType previous = safe_token(index_ - 1).type;
        return !(previous == TokenType::name || previous == TokenType::regexp || previous == TokenType::close ||
                 previous == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_char(index_, '#'); }

    void rewind() {
        index_ = component_start_;
        increment_ = 0;
    }
    void rewind_and_set(State s) {
        rewind();
        state_ = s;
    }

    std::string component_string() const {
        const std::size_t begin = safe_token(component_start_).index;
        const std::size_t end = tokens_[index_].index;
        return std::string(input_.substr(begin, end - begin));
    }

    std::optional<std::string>* field(State s) {
        switch (s) {
            case State::protocol: return &result_.protocol;
            case State::username: return &result_.username;
            case State::password: return &result_.password;
            case State::hostname: return &result_.hostname;
            case State::port: return &result_.port;
            case State::pathname: return &result_.pathname;
            case State::search: return &result_.search;
            case State::hash: return &result_.hash;
            default: return nullptr;
        }
    }

    void change_state(State next, std::size_t skip) {
        if (auto* f = field(state_)) *f = component_string();
        if (state_ != State::init && next != State::done) {
            const bool before_host = state_ == State::protocol || state_ == State::authority ||
                                     state_ == State::username || state_ == State::password;
            const bool before_path = before_host || state_ == State::hostname || state_ == State::port;
            if (before_host && (next == State::port || next == State::pathname || next == State::search ||
                                next == State::hash) && !result_.hostname)
                result_.hostname = "";
            if (before_path && (next == State::search || next == State::hash) && !result_.pathname)
                result_.pathname = protocol_is_special_ ? "/" : "";
            if ((before_path || state_ == State::pathname) && next == State::hash && !result_.search)
                result_.search = "";
        }
        state_ = next;
        index_ += skip;
        component_start_ = index_;
        increment_ = 0;
    }

    Status compute_protocol_matches_special_scheme() {
        auto protocol = compile_component(component_string(), canonicalize_protocol, kDefaultOptions, false);
        if (!protocol) return protocol.error();
        protocol_is_special_ = matches_special_scheme(*protocol);
        return {};
    }

    std::string_view input_;
    std::vector<Token> tokens_;
    UrlPatternInit result_;
    std::size_t component_start_ = 0;
    std::size_t index_ = 0;
    std::size_t increment_ = 1;
    int group_depth_ = 0;
    int ipv6_depth_ = 0;
    bool protocol_is_special_ = false;
    State state_ = State::init;
};

// ---------------------------------------------------------------------------------------------
// Init dictionaries

enum class Mode { pattern, url };

std::string path_of(const Url& url) {
    if (url.has_opaque_path) return url.opaque_path;
    std::string out;
    for (const auto& s : url.path) {
        out += '/';
        out += s;
    }
    return out;
}

std::string port_of(const Url& url) { return url.port ? std::to_string(*url.port) : std::string(); }
std::string host_of(const Url& url) { return url.host ? url.host->serialized : std::string(); }

bool is_absolute_pathname(std::string_view p, Mode mode) {
    if (p.empty()) return false;
    if (p[0] == '/') return true;
    if (mode == Mode::url || p.size() < 2) return false;
    return (p[0] == '\\' || p[0] == '{') && p[1] == '/';
}

bool is_special(std::string_view scheme) {
    return std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), scheme) != kSpecialSchemes.end();
}

// The standard's "process a URLPatternInit". In pattern mode values stay pattern text (a base
// URL's values escaped); in url mode they are canonicalised as URL components.
Result<UrlPatternInit> process_init(const UrlPatternInit& init, Mode mode, UrlPatternInit result) {
    std::optional<Url> base;
    const auto from_base = [&](std::string s) { return mode == Mode::pattern ? escape_pattern_string(s) : s; };
    if (init.base_url) {
        auto parsed = shell::url::parse(*init.base_url);
        if (!parsed) return make_error("invalid base URL '" + *init.base_url + "': " + parsed.error().message);
        base = std::move(*parsed);
        const Url& u = *base;
        const bool p = init.protocol.has_value(), h = init.hostname.has_value(), o = init.port.has_value();
        const bool n = init.pathname.has_value(), s = init.search.has_value();
        if (!p) result.protocol = from_base(u.scheme);
        if (mode != Mode::pattern && !p && !h && !o && !init.username) result.username = from_base(u.username);
        if (mode != Mode::pattern && !p && !h && !o && !init.username && !init.password)
            result.password = from_base(u.password);
        if (!p && !h) result.hostname = from_base(host_of(u));
        if (!p && !h && !o) result.port = from_base(port_of(u));
        if (!p && !h && !o && !n) result.pathname = from_base(path_of(u));
        if (!p && !h && !o && !n && !s) result.search = from_base(u.query.value_or(""));
        if (!p && !h && !o && !n && !s && !init.hash) result.hash = from_base(u.fragment.value_or(""));
    }
    const auto canonical = [&](const std::optional<std::string>& value, auto&& canonicalize,
                               std::optional<std::string>& out) -> Status {
        if (!value) return {};
        if (mode == Mode::pattern) {
            out = *value;
            return {};
        }
        auto r = canonicalize(*value);
        if (!r) return r.error();
        out = std::move(*r);
        return {};
    };
    if (init.protocol) {
        std::string_view v = *init.protocol;
        if (!v.empty() && v.back() == ':') v.remove_suffix(1);
        if (auto s = canonical(std::string(v), canonicalize_protocol, result.protocol); !s) return s.error();
    }
    if (auto s = canonical(init.username, canonicalize_userinfo, result.username); !s) return s.error();
    if (auto s = canonical(init.password, canonicalize_userinfo, result.password); !s) return s.error();
    const std::string protocol = result.protocol.value_or("");
    const auto host = [&](std::string_view v) { return canonicalize_host(v, !protocol.empty() && !is_special(protocol)); };
    if (auto s = canonical(init.hostname, host, result.hostname); !s) return s.error();
    const auto port = [&](std::string_view v) { return canonicalize_port_for(v, protocol); };
    if (auto s = canonical(init.port, port, result.port); !s) return s.error();
    if (init.pathname) {
        std::string p = *init.pathname;
        if (base && !base->has_opaque_path && !is_absolute_pathname(p, mode)) {
            const std::string base_path = from_base(path_of(*base));
            const auto slash = base_path.rfind('/');
            if (slash != std::string::npos) p = base_path.substr(0, slash + 1) + p;
        }
        const auto path = [&](std::string_view v) {
            return protocol.empty() || is_special(protocol) ? canonicalize_pathname(v) : canonicalize_opaque_pathname(v);
        };
        if (auto s = canonical(p, path, result.pathname); !s) return s.error();
    }
    if (init.search) {
        std::string_view v = *init.search;
        if (!v.empty() && v.front() == '?') v.remove_prefix(1);
        if (auto s = canonical(std::string(v), canonicalize_search, result.search); !s) return s.error();
    }
    if (init.hash) {
        std::string_view v = *init.hash;
        if (!v.empty() && v.front() == '#') v.remove_prefix(1);
        if (auto s = canonical(std::string(v), canonicalize_hash, result.hash); !s) return s.error();
    }
    return result;
}

bool hostname_pattern_is_ipv6(std::string_view h) {
    if (h.size() < 2) return false;
    return h[0] == '[' || ((h[0] == '{' || h[0] == '\\') && h[1] == '[');
}

}  // namespace pattern_detail

using namespace pattern_detail;

struct UrlPattern::Components {
    Component protocol, username, password, hostname, port, pathname, search, hash;
};

UrlPattern::UrlPattern() : c_(std::make_unique<Components>()) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::UrlPattern(const UrlPattern& other) : c_(std::make_unique<Components>(*other.c_)) {}
UrlPattern& UrlPattern::operator=(const UrlPattern& other) {
    if (this != &other) c_ = std::make_unique<Components>(*other.c_);
    return *this;
}
UrlPattern::~UrlPattern() = default;

Result<UrlPattern> UrlPattern::parse(std::string_view constructor_string, std::optional<std::string_view> base_url,
                                     UrlPatternOptions options) {
    auto init = ConstructorStringParser(constructor_string).run();
    if (!init) return init.error();
    if (!base_url && !init->protocol)
        return make_error("invalid URL pattern '" + std::string(constructor_string) +
                          "': a relative pattern needs a base URL");
    if (base_url) init->base_url = std::string(*base_url);
    return create(std::move(*init), options);
}

Result<UrlPattern> UrlPattern::from_init(const UrlPatternInit& init, UrlPatternOptions options) {
    return create(init, options);
}

Result<UrlPattern> UrlPattern::create(UrlPatternInit init, UrlPatternOptions options) {
    auto processed = process_init(init, Mode::pattern, UrlPatternInit{});
    if (!processed) return processed.error();
    UrlPatternInit& p = *processed;
    for (auto* f : {&p.protocol, &p.username, &p.password, &p.hostname, &p.port, &p.pathname, &p.search, &p.hash})
        if (!*f) *f = "*";
    if (is_special(*p.protocol) && default_port(*p.protocol) && *p.port == std::to_string(*default_port(*p.protocol)))
        p.port = "";

    UrlPattern pattern;
    Components& c = *pattern.c_;
    const bool ic = options.ignore_case;
    const auto compile = [&](Component& out, const std::string& text, EncodingCallback encode,
                             const PatternOptions& o, std::string_view what) -> Status {
        auto r = compile_component(text, encode, o, ic);
        if (!r) return make_error(r.error().message + " (in the " + std::string(what) + " '" + text + "')");
        out = std::move(*r);
        return {};
    };
    if (auto s = compile(c.protocol, *p.protocol, canonicalize_protocol, kDefaultOptions, "protocol"); !s) return s.error();
    if (auto s = compile(c.username, *p.username, canonicalize_userinfo, kDefaultOptions, "username"); !s) return s.error();
    if (auto s = compile(c.password, *p.password, canonicalize_userinfo, kDefaultOptions, "password"); !s) return s.error();
    const EncodingCallback host_encode =
        hostname_pattern_is_ipv6(*p.hostname) ? canonicalize_ipv6_hostname : canonicalize_hostname;
    if (auto s = compile(c.hostname, *p.hostname, host_encode, kHostnameOptions, "hostname"); !s) return s.error();
    if (auto s = compile(c.port, *p.port, canonicalize_port, kDefaultOptions, "port"); !s) return s.error();
    const bool special = matches_special_scheme(c.protocol);
    if (auto s = special ? compile(c.pathname, *p.pathname, canonicalize_pathname, kPathnameOptions, "pathname")
                         : compile(c.pathname, *p.pathname, canonicalize_opaque_pathname, kDefaultOptions, "pathname");
        !s)
        return s.error();
    if (auto s = compile(c.search, *p.search, canonicalize_search, kDefaultOptions, "search"); !s) return s.error();
    if (auto s = compile(c.hash, *p.hash, canonicalize_hash, kDefaultOptions, "hash"); !s) return s.error();
    return pattern;
}

namespace {

// The eight inputs of a match, as views into a URL record or an init dictionary.
struct ComponentInputs {
    std::string_view protocol, username, password, hostname, port, pathname, search, hash;
};

std::string_view port_view(const Url& url, char (&buffer)[8]) {
    if (!url.port) return {};
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, *url.port);
    return std::string_view(buffer, static_cast<std::size_t>(r.ptr - buffer));
}

// Serialises a list path into a reused buffer, so testing a URL allocates nothing.
std::string_view path_view(const Url& url, std::string& buffer) {
    if (url.has_opaque_path) return url.opaque_path;
    buffer.clear();
    for (const auto& s : url.path) {
        buffer += '/';
        buffer += s;
    }
    return buffer;
}

UrlPatternComponentResult component_result(const Component& c, std::string_view input,
                                           const std::vector<Capture>& captures) {
    UrlPatternComponentResult r;
    r.input = std::string(input);
    for (std::size_t g = 0; g < c.group_names.size(); ++g) {
        std::optional<std::string> value;
        if (captures[g].matched) value = std::string(input.substr(captures[g].begin, captures[g].end - captures[g].begin));
        r.groups.emplace_back(c.group_names[g], std::move(value));
    }
    return r;
}

}  // namespace

bool UrlPattern::test(const Url& url) const {
    const Components& c = *c_;
    if (!c.protocol.matches(url.scheme)) return false;
    if (!c.hostname.matches(url.host ? std::string_view(url.host->serialized) : std::string_view())) return false;
    char port_buffer[8];
    if (!c.port.matches(port_view(url, port_buffer))) return false;
    if (!c.username.matches(url.username) || !c.password.matches(url.password)) return false;
    if (!c.search.matches(url.query ? std::string_view(*url.query) : std::string_view())) return false;
    if (!c.hash.matches(url.fragment ? std::string_view(*url.fragment) : std::string_view())) return false;
    if (c.pathname.shape == Component::Shape::any) return true;
    thread_local std::string path_buffer;
    return c.pathname.matches(path_view(url, path_buffer));
}

namespace {

std::optional<Url> parse_input(std::string_view input, std::optional<std::string_view> base) {
    std::optional<Url> base_url;
    if (base) {
        auto b = shell::url::parse(*base);
        if (!b) return std::nullopt;
        base_url = std::move(*b);
    }
    auto url = shell::url::parse(input, base_url ? &*base_url : nullptr);
    if (!url) return std::nullopt;
    return std::move(*url);
}

std::optional<UrlPatternInit> canonical_input(const UrlPatternInit& input) {
    UrlPatternInit empty;
    for (auto* f : {&empty.protocol, &empty.username, &empty.password, &empty.hostname, &empty.port, &empty.pathname,
                    &empty.search, &empty.hash})
        *f = "";
    auto r = process_init(input, Mode::url, std::move(empty));
    if (!r) return std::nullopt;
    return std::move(*r);
}

}  // namespace

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    return url && test(*url);
}

bool UrlPattern::test(const UrlPatternInit& input) const {
    const auto v = canonical_input(input);
    if (!v) return false;
    const Components& c = *c_;
    return c.protocol.matches(*v->protocol) && c.username.matches(*v->username) &&
           c.password.matches(*v->password) && c.hostname.matches(*v->hostname) && c.port.matches(*v->port) &&
           c.pathname.matches(*v->pathname) && c.search.matches(*v->search) && c.hash.matches(*v->hash);
}

namespace {

std::optional<UrlPatternResult> exec_components(const UrlPattern::Components& c, const ComponentInputs& in);

}  // namespace

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    char port_buffer[8];
    std::string path;
    const ComponentInputs in{url.scheme,
                             url.username,
                             url.password,
                             url.host ? std::string_view(url.host->serialized) : std::string_view(),
                             port_view(url, port_buffer),
                             path_view(url, path),
                             url.query ? std::string_view(*url.query) : std::string_view(),
                             url.fragment ? std::string_view(*url.fragment) : std::string_view()};
    return exec_components(*c_, in);
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input, std::optional<std::string_view> base) const {
    const auto url = parse_input(input, base);
    if (!url) return std::nullopt;
    return exec(*url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    const auto v = canonical_input(input);
    if (!v) return std::nullopt;
    const ComponentInputs in{*v->protocol, *v->username, *v->password, *v->hostname,
                             *v->port,     *v->pathname, *v->search,   *v->hash};
    return exec_components(*c_, in);
}

namespace {

std::optional<UrlPatternResult> exec_components(const UrlPattern::Components& c, const ComponentInputs& in) {
    UrlPatternResult result;
    std::vector<Capture> captures;
    const std::pair<const Component*, std::pair<std::string_view, UrlPatternComponentResult*>> steps[] = {
        {&c.protocol, {in.protocol, &result.protocol}}, {&c.username, {in.username, &result.username}},
        {&c.password, {in.password, &result.password}}, {&c.hostname, {in.hostname, &result.hostname}},
        {&c.port, {in.port, &result.port}},             {&c.pathname, {in.pathname, &result.pathname}},
        {&c.search, {in.search, &result.search}},       {&c.hash, {in.hash, &result.hash}},
    };
    for (const auto& [component, target] : steps) {
        if (!component->exec(target.first, captures)) return std::nullopt;
        *target.second = component_result(*component, target.first, captures);
    }
    return result;
}

}  // namespace

const std::string& UrlPattern::protocol() const { return c_->protocol.pattern; }
const std::string& UrlPattern::username() const { return c_->username.pattern; }
const std::string& UrlPattern::password() const { return c_->password.pattern; }
const std::string& UrlPattern::hostname() const { return c_->hostname.pattern; }
const std::string& UrlPattern::port() const { return c_->port.pattern; }
const std::string& UrlPattern::pathname() const { return c_->pathname.pattern; }
const std::string& UrlPattern::search() const { return c_->search.pattern; }
const std::string& UrlPattern::hash() const { return c_->hash.pattern; }

bool UrlPattern::has_regexp_groups() const {
    const Components& c = *c_;
    for (const Component* x : {&c.protocol, &c.username, &c.password, &c.hostname, &c.port, &c.pathname, &c.search, &c.hash})
        if (x->has_regexp_groups) return true;
    return false;
}

}  // namespace shell::url
