// The shell-style matcher for systems whose C library has no fnmatch(3) (Windows): fnmatch's
// rules with no flags, over UTF-8 characters (as fnmatch does in a UTF-8 locale). A byte that
// starts no valid sequence is a character of its own. POSIX systems use fnmatch itself.
#include <cstring>

#include "shell/os/os.h"

namespace shell::os {
namespace {

using Byte = unsigned char;

struct Char {
    char32_t code;
    std::size_t size;
};

Char decode(const Byte* s) {
    Byte b = s[0];
    if (b < 0x80) return {b, 1};
    std::size_t size = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (size == 0) return {0x80000000u | b, 1};
    char32_t code = b & (0x3F >> (size - 1));
    for (std::size_t i = 1; i < size; ++i) {
        if ((s[i] & 0xC0) != 0x80) return {0x80000000u | b, 1};
        code = (code << 6) | (s[i] & 0x3F);
    }
    // Overlong forms and surrogates are no characters either.
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[size] || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000)) return {0x80000000u | b, 1};
    return {code, size};
}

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

// The bracket expression that `p` opens ('['), against the character `c`. Gives the pattern
// just past its ']', or null when it is not closed (then '[' is an ordinary character).
const Byte* bracket(const Byte* p, char32_t c, bool& matched) {
    ++p;
    bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false, first = true;
    while (first || *p != ']') {
        if (*p == '\0') return nullptr;
        first = false;
        char32_t low;
        if (p[0] == '[' && p[1] == ':') {
            const char* end = std::strstr(reinterpret_cast<const char*>(p + 2), ":]");
            if (!end) return nullptr;
            std::string_view name(reinterpret_cast<const char*>(p + 2), std::size_t(end - reinterpret_cast<const char*>(p + 2)));
            if (in_class(name, c)) found = true;
            p = reinterpret_cast<const Byte*>(end) + 2;
            continue;
        }
        // A collating symbol or an equivalence class of one character stands for that character.
        auto single = [&](const Byte*& at) -> std::optional<char32_t> {
            if (at[0] == '[' && (at[1] == '.' || at[1] == '=') && at[2] != '\0') {
                Char inner = decode(at + 2);
                if (at[2 + inner.size] == at[1] && at[3 + inner.size] == ']') {
                    at += 4 + inner.size;
                    return inner.code;
                }
            }
            if (at[0] == '\\' && at[1] != '\0') ++at;
            if (at[0] == '\0') return std::nullopt;
            Char plain = decode(at);
            at += plain.size;
            return plain.code;
        };
        auto start = single(p);
        if (!start) return nullptr;
        low = *start;
        if (p[0] == '-' && p[1] != ']' && p[1] != '\0') {
            ++p;
            auto high = single(p);
            if (!high) return nullptr;
            if (c >= low && c <= *high) found = true;
        } else if (c == low) {
            found = true;
        }
    }
    matched = found != negated;
    return p + 1;
}

}  // namespace

bool glob_match(const char* pattern, const char* text) {
    auto p = reinterpret_cast<const Byte*>(pattern);
    auto t = reinterpret_cast<const Byte*>(text);
    // Where to go on after the last '*' when what follows it fails: one character further.
    const Byte *star_p = nullptr, *star_t = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') ++p;
            star_p = p;
            star_t = t;
            continue;
        }
        if (*t == '\0') return *p == '\0';
        Char c = decode(t);
        bool ok = false;
        const Byte* next = p;
        if (*p == '?') {
            ok = true;
            next = p + 1;
        } else if (*p == '[') {
            bool matched = false;
            if (const Byte* after = bracket(p, c.code, matched)) {
                ok = matched;
                next = after;
            } else {
                ok = c.code == '[';
                next = p + 1;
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
        if (!star_p) return false;
        star_t += decode(star_t).size;
        p = star_p;
        t = star_t;
    }
}

}  // namespace shell::os
