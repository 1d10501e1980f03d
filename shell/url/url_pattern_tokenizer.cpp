// URL Pattern: the tokenizer.
#include <algorithm>

#include "shell/url/url_pattern_internal.h"

namespace shell::url::pattern_detail {

// ---------------------------------------------------------------------------------------------
// Code points

struct CodePointRange {
    // Both ends belong to the range.
    char32_t first;
    char32_t last;
};

#include "shell/url/identifier_ranges.inc"

// Binary search, so the table must be sorted by first and free of overlaps. The range before the
// first one starting above cp is the only candidate: with 10-20 and 30-40, 25 is checked against
// 20 and fails.
template <std::size_t N>
bool in_ranges(const CodePointRange (&ranges)[N], char32_t cp) {
    const auto* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                      [](char32_t v, const CodePointRange& r) { return v < r.first; });
    return it != std::begin(ranges) && cp <= (it - 1)->last;
}

bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp < 0x80) {
        // Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61).
        const bool alpha = (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
        if (alpha || cp == '$' || cp == '_') return true;
        return !first && cp >= '0' && cp <= '9';
    }
    if (first) return in_ranges(kIdStart, cp);
    // The zero-width non-joiner and joiner are accepted after the first position only, as in
    // ECMAScript identifiers.
    return cp == 0x200C || cp == 0x200D || in_ranges(kIdContinue, cp);
}

// ---------------------------------------------------------------------------------------------
// Tokenizer



class Tokenizer {
public:
    // The input is held as a view, so its text must outlive the tokenizer.
    Tokenizer(std::string_view input, TokenizePolicy policy) : input_(input), policy_(policy) {}

    Result<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            // Leaves the current code point in cp_ and the position after it in next_. The
            // branches below rely on both.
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
                // The value starts after the backslash, so "\:" yields the text ":".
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
        // Set only under the strict policy. Tokens gathered so far are dropped.
        if (failure_) return make_error(*failure_);
        // The parser has no other bounds check than this zero-length token.
        add(TokenType::end, index_, index_, 0);
        return std::move(tokens_);
    }

private:
    void get_next() { cp_ = next_code_point(input_, next_); }
    void seek_and_get(std::size_t at) {
        next_ = at;
        get_next();
    }
    // The token records index_ as its start before index_ moves on. For ":id" at the beginning the
    // position is 0, although the value "id" starts at 1.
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

    // pos moves only past accepted characters, while next_ already lies beyond the one that ended
    // the name. In ":id/" the name therefore ends at 3 and the slash is read again as its own
    // token.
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

    // Finds the matching ')' by counting depth. For "(a(?:b)c)" depth goes 1, 2, 1, 0, pos ends at
    // 9, and the value is the 7 characters "a(?:b)c".
    bool regexp() {
        int depth = 1;
        const std::size_t start = next_;
        std::size_t pos = start;
        // Resuming at start means that under the lenient policy only the '(' becomes invalid, and
        // the text after it is tokenized afresh.
        const auto fail = [&](std::string_view why) { return error(start, index_, why); };
        while (pos < input_.size()) {
            seek_and_get(pos);
            if (cp_ >= 0x80) return fail("a regular expression group contains a non-ASCII character");
            if (pos == start && cp_ == '?') return fail("a regular expression group starts with '?'");
            // An escaped character is skipped as a pair, so "\)" does not close the group and "\("
            // does not open one.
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
                // A plain nested '(' would add a capturing group of its own inside this one.
                if (cp_ != '?') return fail("a nested regular expression group must start with '(?'");
                // Steps back so the '?' passes through the loop like any other character.
                next_ = after;
            }
            pos = next_;
        }
        if (depth != 0) return fail("a regular expression group is not closed");
        // Leaves out the closing ')'. Depth 0 means one was read, so the subtraction cannot wrap.
        const std::size_t length = pos - start - 1;
        if (length == 0) return fail("a regular expression group is empty");
        add(TokenType::regexp, pos, start, length);
        return true;
    }

    std::string_view input_;
    TokenizePolicy policy_;
    std::vector<Token> tokens_;
    // Start of the token being read. It moves only in add, whereas next_ runs ahead during
    // scanning.
    std::size_t index_ = 0;
    std::size_t next_ = 0;
    char32_t cp_ = 0;
    std::optional<std::string> failure_;
};

Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy) { return Tokenizer(input, policy).run(); }

}  // namespace shell::url::pattern_detail
