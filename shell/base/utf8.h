// UTF-8 decoding and encoding shared by the URL code and the JSON value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::utf8 {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i` the way the WHATWG UTF-8 decoder does: a broken sequence gives
// U+FFFD and consumes only the bytes that were valid so far (one U+FFFD per maximal invalid
// subpart). `valid` tells a decoded U+FFFD from a broken sequence.
inline char32_t decode(std::string_view s, std::size_t& i, bool& valid) {
    valid = true;
    const auto b = static_cast<unsigned char>(s[i++]);
    if (b < 0x80) return b;
    int needed;
    char32_t cp;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        needed = 2;
        cp = b & 0x0F;
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        needed = 3;
        cp = b & 0x07;
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
    } else {
        valid = false;
        return kReplacement;
    }
    for (; needed > 0; --needed) {
        if (i >= s.size()) {
            valid = false;
            return kReplacement;
        }
        const auto n = static_cast<unsigned char>(s[i]);
        if (n < lower || n > upper) {
            valid = false;
            return kReplacement;
        }
        cp = (cp << 6) | (n & 0x3F);
        ++i;
        lower = 0x80;
        upper = 0xBF;
    }
    return cp;
}

inline char32_t next_code_point(std::string_view s, std::size_t& i) {
    bool valid;
    return decode(s, i, valid);
}

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace shell::utf8
