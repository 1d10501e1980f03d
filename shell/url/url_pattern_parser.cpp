// URL Pattern: the pattern parser, and the pattern string generated back from parts.
#include "shell/url/url_pattern_internal.h"

namespace shell::url::pattern_detail {

// ---------------------------------------------------------------------------------------------
// Parts



std::string escape_regexp_string(std::string_view s) {
    // Each character with a meaning in regular expression syntax gets a backslash in front, so
    // "a.b" comes out as "a\.b" and matches only a literal dot.
    std::string out;
    for (char c : s) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The set holds the characters the tokenizer treats as pattern syntax. "a:b" becomes "a\:b", which
// reads back as plain text instead of starting a group name.
std::string escape_pattern_string(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The lazy expression for one or more characters up to the delimiter: '/' gives "[^\/]+?". A zero
// delimiter means there is nothing to stop at, and "[^]" then matches any character, line breaks
// included.
std::string segment_wildcard_regexp(const PatternOptions& options) {
    if (!options.delimiter) return "[^]+?";
    return "[^" + escape_regexp_string(std::string_view(&options.delimiter, 1)) + "]+?";
}



// Walks the token list once and collects parts in order. Literal text gathers in pending_ and
// becomes a part only when something else has to follow it. run() moves the result out, so an
// instance serves for one parse.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, EncodingCallback encode, const PatternOptions& options)
        : tokens_(std::move(tokens)), encode_(encode), options_(options), segment_(segment_wildcard_regexp(options)) {}

    Result<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // The character is taken before knowing whether a group follows, because it may be
            // that group's prefix, as '/' is in "/:id".
            const Token* char_token = try_consume(TokenType::character);
            const Token* name_token = try_consume(TokenType::name);
            const Token* wild_token = try_consume_regexp_or_wildcard(name_token);
            if (name_token || wild_token) {
                std::string prefix = char_token ? std::string(char_token->value) : std::string();
                // Only the configured prefix character attaches to the group. With '/' as prefix,
                // "/:id?" makes the slash optional along with the name, while in "a:id?" the "a"
                // goes back to the literal text and stays required.
                if (!prefix.empty() && (prefix.size() != 1 || prefix[0] != options_.prefix)) {
                    pending_ += prefix;
                    prefix.clear();
                }
                if (auto s = flush_pending(); !s) return s.error();
                const Token* modifier = try_consume_modifier();
                if (auto s = add_part(prefix, name_token, wild_token, "", modifier); !s) return s.error();
                continue;
            }
            // Escaped characters are looked at only after the group test, so they never become a
            // prefix: "\/:id" is the fixed text "/" followed by a group without prefix.
            const Token* fixed = char_token ? char_token : try_consume(TokenType::escaped_character);
            if (fixed) {
                pending_ += fixed->value;
                continue;
            }
            // Braces spell out prefix and suffix at any length: "{-:id.html}?" has prefix "-",
            // name "id" and suffix ".html", and the modifier covers all three.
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
            // Only the end token is acceptable from here on. Trailing literal text has to become a
            // part first, since nothing later would flush it.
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

    // Reads without a bounds check. That holds because the list ends with an end token, which
    // run() consumes as its last step. The returned pointer stays valid as tokens_ is not changed
    // during the parse.
    const Token* try_consume(TokenType type) {
        if (tokens_[index_].type != type) return nullptr;
        return &tokens_[index_++];
    }
    const Token* try_consume_modifier() {
        const Token* t = try_consume(TokenType::other_modifier);
        return t ? t : try_consume(TokenType::asterisk);
    }
    // After a name an asterisk is left alone for try_consume_modifier, so ":id*" repeats the name.
    // A regexp token is still taken, as in ":id(\d+)".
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

    // Encodes the gathered text as one run, so "abc" makes a single part. Empty text makes no
    // part, which lets callers flush without checking.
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
        // Braces around bare text change nothing, so "a{b}c" ends up as one part "abc". The suffix
        // can be ignored here: with no group in between, the prefix has already taken all the
        // text.
        if (!name_token && !wild_token && modifier == Modifier::none) {
            pending_ += prefix;
            return {};
        }
        if (auto s = flush_pending(); !s) return s;
        if (!name_token && !wild_token) {
            // "{}?" is accepted and leaves no part.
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
        // Types are decided by the text of the expression, not by how it was written. With
        // delimiter '/', ":id([^\/]+?)" gives the same part as ":id". The value is cleared because
        // the type already implies it.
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
        // Unlike flush_pending, this passes empty text to the callback too, so the callback has to
        // accept it.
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
    // Literal text not yet encoded. It must be flushed before another part is appended, or the
    // parts would come out in the wrong order.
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

// Tests the character as a later one in a name, so digits count: the question is whether this text
// would lengthen a name written just before it.
bool first_is_name_code_point(std::string_view s) {
    if (s.empty()) return false;
    std::size_t i = 0;
    return is_valid_name_code_point(next_code_point(s, i), false);
}

// The normalised pattern string that the component getters report.
std::string generate_pattern_string(const std::vector<Part>& parts, const PatternOptions& options) {
    // Braces and backslashes are added where the neighbouring text would otherwise be read as part
    // of the group, or the group as something else.
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& part = parts[i];
        const Part* previous = i > 0 ? &parts[i - 1] : nullptr;
        const Part* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == Modifier::none) {
                out += escape_pattern_string(part.value);
            } else {
                // Without braces the modifier would not apply to the text as a whole.
                out += '{';
                out += escape_pattern_string(part.value);
                out += '}';
                out += modifier_string(part.modifier);
            }
            continue;
        }
        // A leading digit marks a number given by add_part, which is not written out. Parts other
        // than fixed text must have a non-empty name for this access.
        const bool custom_name = !is_ascii_digit(part.name[0]);
        const bool prefix_is_option = part.prefix.size() == 1 && part.prefix[0] == options.prefix;
        bool grouping = !part.suffix.empty() || (!part.prefix.empty() && !prefix_is_option);
        // A bare name would swallow what follows: ":id" before the text "x" would read as ":idx",
        // and before "(\d+)" it would take over that expression. The results are "{:id}x" and
        // "{:id}(\d+)". A modifier already separates the two.
        if (!grouping && custom_name && part.type == PartType::segment_wildcard && part.modifier == Modifier::none &&
            next && next->prefix.empty() && next->suffix.empty()) {
            if (next->type == PartType::fixed_text) grouping = first_is_name_code_point(next->value);
            else grouping = is_ascii_digit(next->name[0]);
        }
        // Text ending in the prefix character would lend it to the group when read again. "/{:id}"
        // keeps the slash outside, where "/:id" would make it the prefix.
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
            // An unnamed segment wildcard has no short form, so its expression is written out in
            // full.
            out += '(' + segment_wildcard_regexp(options) + ')';
        } else if (part.type == PartType::full_wildcard) {
            // '*' is used only where it cannot pass for a modifier. After a group without one, as
            // in "{:id}(.*)", the long form is needed, and also after a name, since ":id*" means
            // repetition.
            if (!custom_name && (!previous || previous->type == PartType::fixed_text ||
                                 previous->modifier != Modifier::none || grouping || !part.prefix.empty()))
                out += '*';
            else
                out += "(.*)";
        }
        // Inside braces the suffix would run into the name. For name "id" and suffix "x" the
        // result is "{:id\x}", where the backslash ends the name.
        if (part.type == PartType::segment_wildcard && custom_name && first_is_name_code_point(part.suffix)) out += '\\';
        out += escape_pattern_string(part.suffix);
        if (grouping) out += '}';
        out += modifier_string(part.modifier);
    }
    return out;
}

// The tokens must end with an end token, as those from tokenize do.
Result<std::vector<Part>> parse_pattern(std::vector<Token> tokens, EncodingCallback encode, const PatternOptions& options) {
    return PatternParser(std::move(tokens), encode, options).run();
}

}  // namespace shell::url::pattern_detail
