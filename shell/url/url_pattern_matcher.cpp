// URL Pattern: custom regular expressions, compiled components and their matcher.
#include "shell/url/url_pattern_internal.h"

namespace shell::url::pattern_detail {

// ---------------------------------------------------------------------------------------------
// Custom regular expressions

// std::regex's ECMAScript grammar is the pre-2015 one; refuse what it would misread and what a
// browser (which compiles these in Unicode mode) rejects.
Status check_regexp(std::string_view re) {
    bool in_class = false;
    for (std::size_t i = 0; i < re.size(); ++i) {
        const char c = re[i];
        if (c == '\\') {
            // A lone backslash at the end has no character to escape, and stopping here also keeps
            // the read on the next line in bounds.
            if (i + 1 >= re.size()) return make_error("invalid regular expression: trailing backslash");
            // Consuming the escaped character together with its backslash keeps "\[" or "\(" from
            // being taken below for the start of a class or group.
            const char e = re[++i];
            if (e == 'p' || e == 'P') return unsupported("Unicode property escapes in regular expressions");
            if (e == 'k') return unsupported("named back references in regular expressions");
            if (e == 'u' && i + 1 < re.size() && re[i + 1] == '{')
                return unsupported("code point escapes in regular expressions");
            const bool letter = (e | 0x20) >= 'a' && (e | 0x20) <= 'z';
            // Unicode mode rejects letter escapes that have no meaning, so "\a" is an error.
            // Escaped digits and punctuation pass through to std::regex.
            if (letter && std::string_view("dDwWsSbBfnrtvcxu").find(e) == std::string_view::npos)
                return make_error(std::string("invalid regular expression: unknown escape \\") + e);
            continue;
        }
        if (in_class) {
            // Inside a class the group checks further down do not apply. An unescaped "[" and the
            // doubled "--" and "&&" are refused, as newer grammars read them as nested classes and
            // set operators.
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
        // The three characters "(?<" begin named groups and both kinds of lookbehind, so one test
        // covers them, while "(?:" and "(?=" pass.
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
    // Runs before the constructor because std::regex could accept some of this syntax with another
    // meaning instead of reporting it.
    if (auto s = check_regexp(re); !s) return s.error();
    try {
        auto flags = std::regex::ECMAScript | std::regex::optimize;
        if (ignore_case) flags |= std::regex::icase;
        // std::regex reports syntax errors by throwing, and the handler turns that into an
        // ordinary error result. The shared pointer to const lets copies of a Component use one
        // compiled expression.
        return std::make_shared<const std::regex>(re, flags);
    } catch (const std::regex_error& e) {
        return make_error("invalid regular expression (" + re + "): " + e.what());
    }
}

// ---------------------------------------------------------------------------------------------
// Compiled components and matching

constexpr std::size_t kMaxSteps = 1'000'000;
// Counts nested match, repeat_plain and repeat_affixed calls together, so a long part list uses it
// up as well as many repetitions.
constexpr std::size_t kMaxDepth = 1'000;  // about 300 bytes of stack per level
constexpr std::size_t kMaxRegexpInput = 1'024;  // std::regex recurses per character

bool equal_text(std::string_view a, std::string_view b, bool ignore_case) {
    // Equal sizes are required first, which also lets the loop below index both strings by one
    // counter. Case folding goes through ascii_lower, byte by byte.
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
    // `captures` is null when the caller wants just yes or no; otherwise it needs one slot per
    // group. The component and the input are referenced, not copied, and must outlive the matcher.
    Matcher(const Component& c, std::string_view input, Capture* captures)
        : c_(c), in_(input), captures_(captures) {}

    // The second test makes exceeding a limit count as no match, even if a call higher up still
    // managed to return true.
    bool run() { return match(0, 0) && !aborted_; }

private:
    struct DepthGuard {
        explicit DepthGuard(Matcher& m) : m_(m) {
            if (++m_.depth_ > kMaxDepth || ++m_.steps_ > kMaxSteps) m_.aborted_ = true;
        }
        // Depth is given back on each way out of a call, but steps_ is not, so the step limit
        // bounds the work of the whole run, not of one branch.
        ~DepthGuard() { --m_.depth_; }
        Matcher& m_;
    };

    bool abort() {
        aborted_ = true;
        return false;
    }

    bool literal_at(std::size_t pos, std::string_view text) const {
        // Testing pos first keeps the unsigned subtraction from wrapping when pos lies past the
        // end.
        return pos <= in_.size() && in_.size() - pos >= text.size() &&
               equal_text(in_.substr(pos, text.size()), text, c_.ignore_case);
    }
    void capture(std::size_t part, std::size_t begin, std::size_t end) {
        if (captures_) captures_[c_.group_of_part[part]] = {begin, end, true};
    }
    void uncapture(std::size_t part) {
        // Clears what an abandoned attempt wrote, so a group that is finally skipped reports no
        // value.
        if (captures_) captures_[c_.group_of_part[part]] = {};
    }

    // Calls `next(length)` for each length the part's own expression can match at `pos`, in the
    // order a backtracking regular-expression engine would try them; stops at the first true.
    template <class F>
    bool each_length(std::size_t part, std::size_t pos, F&& next) {
        const Part& p = c_.parts[part];
        // Needs pos to be within the input; callers get there after matching literal text or an
        // earlier length.
        const std::size_t rest = in_.size() - pos;
        switch (p.type) {
            case PartType::segment_wildcard: {  // [^delimiter]+?  (lazy)
                // Starts at 1 because the wildcard needs at least one character, and grows from
                // there. With delimiter "/" on "foo/bar" it offers lengths 1, 2 and 3, then gives
                // up at the slash.
                for (std::size_t len = 1; len <= rest; ++len) {
                    if (c_.options.delimiter && in_[pos + len - 1] == c_.options.delimiter) return false;
                    if (aborted_ || ++steps_ > kMaxSteps) return abort();
                    if (next(len)) return true;
                }
                return false;
            }
            case PartType::full_wildcard: {  // .*  (greedy)
                // Runs from the whole remainder down to nothing: with rest at 2 it offers 2, 1, 0.
                // Starting at rest + 1 and decrementing inside the test lets the unsigned counter
                // reach 0 without wrapping.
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
                    // Longer attempts are charged more, since std::regex has more text to read: a
                    // length of 160 costs 1 + 10 = 11 steps.
                    if (aborted_ || (steps_ += 1 + len / 16) > kMaxSteps) return abort();
                    const char* b = in_.data() + pos;
                    // regex_match has to cover the whole range, so each length is a separate try.
                    // If the rest of the pattern then rejects it, the loop goes on to a shorter
                    // one, which gives backtracking into a custom group.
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
        // match(i, pos) is true when the parts from i onwards consume the input from pos exactly
        // to its end, so leftover text means failure and sends the callers back to try other
        // lengths.
        if (i == c_.parts.size()) return pos == in_.size();
        const Part& p = c_.parts[i];
        const bool repeated = p.modifier == Modifier::zero_or_more || p.modifier == Modifier::one_or_more;
        if (p.type == PartType::fixed_text) {
            const std::size_t len = p.value.size();
            if (p.modifier == Modifier::none) return literal_at(pos, p.value) && match(i + 1, pos + len);
            if (p.modifier == Modifier::optional)
                return (literal_at(pos, p.value) && match(i + 1, pos + len)) || match(i + 1, pos);
            // Counts how many copies fit, then gives them back one at a time. Text "ab" on
            // "ababab" gives count 3, so the following parts are tried at offsets 6, 4, 2 and, for
            // zero-or-more, 0. The len > 0 test keeps empty text from looping forever.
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
                    // Refusing length 0 sends an empty match down the skip path below, which
                    // leaves the group without a value instead of with an empty one.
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
            // Without the prefix no iteration can start. One-or-more and unmodified parts fail at
            // once; the other two modifiers allow the part to be skipped.
            if (p.modifier == Modifier::none || p.modifier == Modifier::one_or_more) return false;
            uncapture(i);
            return match(i + 1, pos);
        }
        // The capture leaves out prefix and suffix: with prefix "/" on "/42" it covers 1 to 3,
        // which is "42".
        const std::size_t start = pos + p.prefix.size();
        bool taken;
        if (!repeated) {
            taken = each_length(i, start, [&](std::size_t len) {
                // A length counts only if the suffix follows it, so a lazy wildcard keeps growing
                // until the suffix fits.
                if (!literal_at(start + len, p.suffix)) return false;
                capture(i, start, start + len);
                return match(i + 1, start + len + p.suffix.size());
            });
        } else {
            // Finds the first repetition here; repeat_affixed then adds further ones and hands
            // over to the next part.
            taken = each_length(i, start, [&](std::size_t len) { return repeat_affixed(i, start, start + len); });
        }
        if (taken || p.modifier == Modifier::none || p.modifier == Modifier::one_or_more) return taken;
        // Optional and zero-or-more parts get a last chance by being skipped, even though their
        // prefix was present. pos still points before the prefix, so the next part sees that text.
        uncapture(i);
        return match(i + 1, pos);
    }

    // ((?:R)*) or ((?:R)+): greedy; an iteration past the minimum may not be empty.
    bool repeat_plain(std::size_t i, std::size_t start, std::size_t pos, std::size_t count) {
        DepthGuard guard(*this);
        if (aborted_) return false;
        const std::size_t min = c_.parts[i].modifier == Modifier::one_or_more ? 1 : 0;
        // Each level tries one more repetition before settling for those it has, which makes the
        // repeat greedy. `start` is passed down unchanged, so the group spans all repetitions and
        // not just the last.
        const bool more = each_length(i, pos, [&](std::size_t len) {
            // Past the minimum, an empty repetition would recurse at the same position without
            // progress until the depth limit stopped it.
            if (len == 0 && count >= min) return false;
            return repeat_plain(i, start, pos + len, count + 1);
        });
        if (more) return true;
        if (count < min) return false;
        // Zero repetitions of a zero-or-more part are captured as an empty but matched group,
        // unlike a skipped optional part, which has no value.
        capture(i, start, pos);
        return match(i + 1, pos);
    }

    // After prefix and a first R: (?:suffix prefix R)* greedily, then the suffix.
    bool repeat_affixed(std::size_t i, std::size_t start, std::size_t pos) {
        DepthGuard guard(*this);
        if (aborted_) return false;
        const Part& p = c_.parts[i];
        // Another round needs the suffix of this one followed by the prefix of the next. For a
        // segment wildcard with prefix "/" on "/a/b", start is 1 and the first round ends at 2;
        // the slash there puts next at 3, and the second round ends at 4, so the capture is "a/b".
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
            // The length test keeps head and tail from sharing characters: head "ab" and tail "bc"
            // must not accept "abc". It also keeps both substr() calls within range.
            return input.size() >= head.size() + tail.size() &&
                   equal_text(input.substr(0, head.size()), head, ignore_case) &&
                   equal_text(input.substr(input.size() - tail.size()), tail, ignore_case);
        case Shape::general: break;
    }
    return Matcher(*this, input, nullptr).run();
}

bool Component::exec(std::string_view input, std::vector<Capture>& captures) const {
    // Clears results of an earlier call and gives every group a slot. After a false return the
    // slots can hold leftovers from failed attempts, so read them only on success. The shortcuts
    // in matches() are not used here, as they record no groups.
    captures.assign(group_names.size(), Capture{});
    return Matcher(*this, input, captures.data()).run();
}

// Recognises the shapes that need no backtracking: everything, one exact text, or fixed text
// around one unmodified full wildcard ("/*", "/app/*", "*.example.com").
void classify(Component& c) {
    const auto& parts = c.parts;
    std::size_t wildcards = 0, wildcard_at = 0;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // Returning early leaves the shape at general, which sends matching to the backtracking
        // matcher.
        if (parts[i].modifier != Modifier::none) return;
        if (parts[i].type == PartType::fixed_text) continue;
        if (parts[i].type != PartType::full_wildcard) return;
        ++wildcards;
        wildcard_at = i;
    }
    if (wildcards == 0) {
        if (parts.size() > 1) return;
        c.shape = Component::Shape::exact;
        // An empty part list becomes an exact match of the empty string, so such a component
        // accepts only empty input.
        c.head = parts.empty() ? std::string() : parts[0].value;
        return;
    }
    // An affix allows at most one fixed text on each side of the wildcard; longer lists are left
    // to the matcher.
    if (wildcards > 1 || wildcard_at > 1 || parts.size() - wildcard_at > 2) return;
    // The wildcard's own prefix and suffix join the neighbouring text: fixed text "/app" before a
    // wildcard with prefix "/" gives the head "/app/".
    c.head = (wildcard_at == 1 ? parts[0].value : std::string()) + parts[wildcard_at].prefix;
    c.tail = parts[wildcard_at].suffix + (wildcard_at + 1 < parts.size() ? parts[wildcard_at + 1].value : std::string());
    c.shape = c.head.empty() && c.tail.empty() ? Component::Shape::any : Component::Shape::affix;
}

Result<Component> compile_component(std::string_view input, EncodingCallback encode, const PatternOptions& options,
                                    bool ignore_case) {
    auto tokens = tokenize(input, TokenizePolicy::strict);
    if (!tokens) return tokens.error();
    auto parts = parse_pattern(std::move(*tokens), encode, options);
    if (!parts) return parts.error();
    Component c;
    c.parts = std::move(*parts);
    c.options = options;
    c.ignore_case = ignore_case;
    // Built from the parsed parts rather than from `input`, so it is the normalised form of the
    // pattern.
    c.pattern = generate_pattern_string(c.parts, options);
    // regexps and group_of_part run parallel to parts, and the matcher indexes all three by part
    // number.
    c.regexps.resize(c.parts.size());
    c.group_of_part.assign(c.parts.size(), -1);
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
        const Part& p = c.parts[i];
        if (p.type == PartType::fixed_text) continue;
        // Taken before the name is added, so it is that name's index: the first group gets 0.
        // Fixed text keeps -1 and must not reach capture().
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

bool matches_special_scheme(const Component& protocol) {
    // The question is whether the pattern can match at least one special scheme, so "*" counts as
    // special as well as "https".
    for (std::string_view s : kSpecialSchemes)
        if (protocol.matches(s)) return true;
    return false;
}

}  // namespace shell::url::pattern_detail
