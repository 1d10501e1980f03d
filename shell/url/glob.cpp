#include "shell/url/glob.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "shell/base/utf8.h"

namespace shell::url {
namespace {

// fnmatch(3)'s rules with no flags, written out so that every system matches alike, over UTF-8
// characters where fnmatch in the C locale reads bytes: one `?` takes "é", and the classes
// ([:alpha:], ...) are ASCII's. A broken sequence reads as U+FFFD, as everywhere in the shell.
// The pattern is a C string (Glob::parse refuses NUL); the text is bounded.
using Byte = unsigned char;

struct Char {
    char32_t code;
    std::size_t size;
};

// The character at `s`, of at most `available` bytes (at least one).
Char decode(const Byte* s, std::size_t available) {
    std::size_t size = 0;
    char32_t code = utf8::next_code_point(std::string_view(reinterpret_cast<const char*>(s), available), size);
    return {code, size};
}

// A character of the pattern; at its end, NUL.
Char decode(const Byte* s) {
    std::size_t available = 0;
    while (available < 4 && s[available] != '\0') ++available;
    if (available == 0) return {0, 1};
    return decode(s, available);
}

constexpr std::string_view class_names[] = {"alpha", "digit", "alnum", "upper", "lower", "space",
                                             "blank", "punct", "print", "graph", "cntrl", "xdigit"};

bool in_class(std::string_view name, char32_t c) {
    if (c > 0x7F) return false;
    int ch = int(c);
    auto between = [&](int lo, int hi) { return ch >= lo && ch <= hi; };
    bool upper = between('A', 'Z'), lower = between('a', 'z'), digit = between('0', '9');
    bool graph = between(0x21, 0x7E);
    if (name == "alpha") return upper || lower;
    if (name == "digit") return digit;
    if (name == "alnum") return upper || lower || digit;
    if (name == "upper") return upper;
    if (name == "lower") return lower;
    if (name == "space") return ch == ' ' || between('\t', '\r');
    if (name == "blank") return ch == ' ' || ch == '\t';
    if (name == "punct") return graph && !upper && !lower && !digit;
    if (name == "print") return between(0x20, 0x7E);
    if (name == "graph") return graph;
    if (name == "cntrl") return ch < 0x20 || ch == 0x7F;
    if (name == "xdigit") return digit || between('a', 'f') || between('A', 'F');
    return false;
}

// How a bracket expression takes a character of the text. A malformed one either makes its '['
// an ordinary character or matches nothing, each where fnmatch does, read the same way: one
// element after another, the rest passed over once a member matched.
enum class Taken { yes, no, as_literal };
struct Bracket {
    Taken taken;
    const Byte* next = nullptr;  // just past the ']'
};

// fnmatch's limit on the letters of a class name: at so many the bracket matches nothing.
constexpr std::size_t class_name_limit = 2048;

// The letters that may make a class name, as fnmatch takes them ('z' is not among them).
bool class_letter(Byte b) { return b >= 'a' && b < 'z'; }

// Past a "[." collating symbol whose '.' is at `dot`: the symbol's one character, or nothing when
// it is unterminated or not of one character (then the bracket matches nothing).
std::optional<char32_t> collating_symbol(const Byte* dot, const Byte*& after) {
    const Byte* q = dot + 1;
    std::size_t count = 0;
    char32_t first = 0;
    while (!(q[0] == '.' && q[1] == ']')) {
        if (*q == '\0') return std::nullopt;
        Char c = decode(q);
        if (count++ == 0) first = c.code;
        q += c.size;
    }
    after = q + 2;
    if (count != 1) return std::nullopt;
    return first;
}

// The rest of a bracket after a member matched, from `p`: passed over to its ']'.
Bracket after_match(const Byte* p, bool negated) {
    for (;;) {
        Byte c = *p++;
        if (c == '\0') return {Taken::as_literal};
        if (c == '\\') {
            if (*p == '\0') return {Taken::no};
            p += decode(p).size;
        } else if (c == '[' && *p == ':') {
            std::size_t letters = 0;
            while (letters < class_name_limit - 1 && class_letter(p[1 + letters])) ++letters;
            if (letters == class_name_limit - 1) return {Taken::no};
            if (p[1 + letters] == ':' && p[2 + letters] == ']') p += 3 + letters;
        } else if (c == '[' && *p == '=') {
            if (p[1] == '\0') return {Taken::no};
            const Byte* after = p + 1 + decode(p + 1).size;
            if (after[0] != '=' || after[1] != ']') return {Taken::no};
            p = after + 2;
        } else if (c == '[' && *p == '.') {
            const Byte* q = p + 1;
            while (!(q[0] == '.' && q[1] == ']')) {
                if (*q == '\0') return {Taken::no};
                q += decode(q).size;
            }
            p = q + 2;
        } else if (c == ']') {
            return {negated ? Taken::no : Taken::yes, p};
        }
    }
}

// The bracket expression that `open` opens ('['), against the character `fn`.
Bracket bracket(const Byte* open, char32_t fn) {
    const Byte* p = open + 1;
    const bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    const Bracket fails{Taken::no};
    auto next = [&p] {
        Char c = decode(p);
        p += c.size;
        return c.code;
    };
    char32_t c = next();
    for (;;) {
        std::optional<char32_t> ordinary;  // a character that stands for itself
        std::optional<char32_t> low;       // a member that may start a range
        if (c == '\\') {
            if (*p == '\0') return fails;
            ordinary = next();
        } else if (c == '[' && *p == ':') {
            std::size_t letters = 0;
            while (letters < class_name_limit && class_letter(p[1 + letters])) ++letters;
            if (letters == class_name_limit) return fails;
            if (p[1 + letters] == ':' && p[2 + letters] == ']') {
                std::string_view name(reinterpret_cast<const char*>(p + 1), letters);
                if (std::find(std::begin(class_names), std::end(class_names), name) == std::end(class_names))
                    return fails;
                p += 3 + letters;
                if (in_class(name, fn)) return after_match(p, negated);
                c = next();
            } else {
                ordinary = '[';  // not a class: the '[' stands for itself, the ':' comes next
            }
        } else if (c == '[' && *p == '=') {
            const Byte* after = p[1] == '\0' ? nullptr : p + 1 + decode(p + 1).size;
            if (after && after[0] == '=' && after[1] == ']') {
                char32_t member = decode(p + 1).code;
                p = after + 2;
                if (fn == member) return after_match(p, negated);
                c = next();
            } else {
                ordinary = '[';
            }
        } else if (c == '\0') {
            return {Taken::as_literal};
        } else if (c == '[' && *p == '.') {
            const Byte* after = nullptr;
            auto symbol = collating_symbol(p, after);
            if (!symbol) return fails;
            p = after;
            bool range_follows = *p == '-' && p[1] != '\0';
            if (!range_follows && fn == *symbol) return after_match(p, negated);
            low = *symbol;
            c = next();
        } else {
            ordinary = c;
        }
        if (ordinary) {
            bool range_follows = *p == '-' && p[1] != '\0' && p[1] != ']';
            if (!range_follows && fn == *ordinary) return after_match(p, negated);
            low = *ordinary;
            c = next();
        }
        if (low && c == '-' && *p != ']') {
            char32_t high = next();
            if (high == '[' && *p == '.') {
                const Byte* after = nullptr;
                auto symbol = collating_symbol(p, after);
                if (!symbol) return fails;
                p = after;
                high = *symbol;
            } else {
                if (high == '\\') high = next();  // an escaped '[' starts no collating symbol
                if (high == '\0') return fails;
            }
            if (*low <= fn && fn <= high) return after_match(p, negated);
            c = next();
        }
        if (c == ']') break;
    }
    return {negated ? Taken::yes : Taken::no, p};
}

bool glob_match(const char* pattern, std::string_view text) {
    auto p = reinterpret_cast<const Byte*>(pattern);
    auto t = reinterpret_cast<const Byte*>(text.data());
    const Byte* end = t + text.size();
    // Where to go on after the last '*' when what follows it fails: one character further.
    const Byte *star_p = nullptr, *star_t = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') ++p;
            star_p = p;
            star_t = t;
            continue;
        }
        if (t == end) return *p == '\0';
        Char c = decode(t, std::size_t(end - t));
        bool ok = false;
        const Byte* next = p;
        if (*p == '?') {
            ok = true;
            next = p + 1;
        } else if (*p == '[') {
            auto taken = bracket(p, c.code);
            if (taken.taken == Taken::as_literal) {
                ok = c.code == '[';
                next = p + 1;
            } else {
                ok = taken.taken == Taken::yes;
                next = taken.next;
            }
        } else if (*p == '\\') {
            // A trailing backslash matches nothing.
            if (p[1] != '\0') {
                Char quoted = decode(p + 1);
                ok = quoted.code == c.code;
                next = p + 1 + quoted.size;
            }
        } else if (*p != '\0') {
            Char own = decode(p);
            ok = own.code == c.code;
            next = p + own.size;
        }
        if (ok) {
            p = next;
            t += c.size;
            continue;
        }
        // Every failure is at a character of the text, so the '*' has one more to take.
        if (!star_p) return false;
        star_t += decode(star_t, std::size_t(end - star_t)).size;
        p = star_p;
        t = star_t;
    }
}

}  // namespace

Result<Glob> Glob::parse(std::string_view pattern) {
    if (pattern.find('\0') != std::string_view::npos) return make_error("invalid label glob: it contains a NUL byte");
    Glob g;
    g.pattern_ = std::string(pattern);
    g.is_literal_ = true;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (++i == pattern.size())
                return make_error("invalid label glob '" + g.pattern_ + "': it ends with a lone backslash");
            g.literal_.push_back(pattern[i]);
        } else if (c == '*' || c == '?' || c == '[') {
            g.is_literal_ = false;
        } else {
            g.literal_.push_back(c);
        }
    }
    if (!g.is_literal_) g.literal_.clear();
    return g;
}

bool Glob::matches(std::string_view label) const {
    if (is_literal_) return label == literal_;
    // A C-string matcher never saw past a NUL; a label holding one matches no wildcard pattern.
    if (label.find('\0') != std::string_view::npos) return false;
    return glob_match(pattern_.c_str(), label);
}

}  // namespace shell::url
