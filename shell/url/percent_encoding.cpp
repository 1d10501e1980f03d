// Percent-encode sets, percent-encoding and -decoding, UTF-8 clean-up.
#include <array>

#include "shell/url/url.h"
#include "shell/url/url_internal.h"

namespace shell::url {
namespace {

using Bitmap = std::array<bool, 128>;

// The sets from query to form mostly grow from one another, so characters are added step by step
// and the function returns as soon as the requested set is complete. The order of the steps is
// therefore part of the definition.
constexpr Bitmap make_set(EncodeSet set) {
    Bitmap m{};
    for (int c = 0; c < 0x20; ++c) m[c] = true;
    m[0x7F] = true;
    if (set == EncodeSet::c0_control) return m;
    // fragment stands outside that chain: it escapes '`' but not '#', so it returns before the
    // shared query characters are added.
    if (set == EncodeSet::fragment) {
        for (char c : {' ', '"', '<', '>', '`'}) m[static_cast<unsigned char>(c)] = true;
        return m;
    }
    for (char c : {' ', '"', '#', '<', '>'}) m[static_cast<unsigned char>(c)] = true;
    if (set == EncodeSet::query) return m;
    if (set == EncodeSet::special_query) {
        m['\''] = true;
        return m;
    }
    // '%' is not in the path set, so existing escapes pass through unchanged and the parser can
    // still recognize %2e in an encoded segment.
    for (char c : {'?', '^', '`', '{', '}'}) m[static_cast<unsigned char>(c)] = true;
    if (set == EncodeSet::path) return m;
    for (char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '^', '|'}) m[static_cast<unsigned char>(c)] = true;
    if (set == EncodeSet::userinfo) return m;
    for (char c : {'$', '%', '&', '+', ','}) m[static_cast<unsigned char>(c)] = true;
    if (set == EncodeSet::component) return m;
    for (char c : {'!', '\'', '(', ')', '~'}) m[static_cast<unsigned char>(c)] = true;
    return m;  // form
}

// Indexed by the numeric value of EncodeSet, so the entries must stay in the order of the
// enumerators.
constexpr std::array<Bitmap, 8> kSets = {
    make_set(EncodeSet::c0_control), make_set(EncodeSet::fragment),  make_set(EncodeSet::query),
    make_set(EncodeSet::special_query), make_set(EncodeSet::path),   make_set(EncodeSet::userinfo),
    make_set(EncodeSet::component),  make_set(EncodeSet::form),
};

constexpr char kHex[] = "0123456789ABCDEF";

inline void append_escaped(std::string& out, unsigned char b) {
    const char esc[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
    out.append(esc, 3);
}

}  // namespace

// Appends to out without clearing it, which lets the parser build a segment or a password in
// place. With the path set, "a b" copies a, writes %20 and then copies b.
void percent_encode_append(std::string& out, std::string_view utf8, EncodeSet set) {
    const Bitmap& m = kSets[static_cast<std::size_t>(set)];
    std::size_t i = 0;
    while (i < utf8.size()) {
        // Copy the longest run that needs no escaping in one go.
        std::size_t run = i;
        while (run < utf8.size()) {
            const auto b = static_cast<unsigned char>(utf8[run]);
            // The test for 0x80 must come first, because the bitmap has just 128 entries.
            if (b >= 0x80 || m[b]) break;
            ++run;
        }
        out.append(utf8.data() + i, run - i);
        i = run;
        if (i >= utf8.size()) break;
        const auto b = static_cast<unsigned char>(utf8[i]);
        if (b < 0x80) {
            append_escaped(out, b);
            ++i;
            continue;
        }
        // Every set escapes all non-ASCII code points; ill-formed bytes count as U+FFFD.
        const std::size_t start = i;
        const char32_t cp = detail::next_code_point(utf8, i);
        // A replacement result has two causes. A genuine U+FFFD in the input is the three bytes EF
        // BF BD and goes to the copying branch; other cases are ill-formed bytes, whose own values
        // must not be written out.
        if (cp == detail::kReplacement && !(i - start == 3 && static_cast<unsigned char>(utf8[start]) == 0xEF)) {
            out.append("%EF%BF%BD");
        } else {
            for (std::size_t k = start; k < i; ++k) append_escaped(out, static_cast<unsigned char>(utf8[k]));
        }
    }
}

// Decodes once and from left to right, so %2541 becomes %41 and not A. A '%' without two hex
// digits after it is kept as it is. The result is raw bytes and need not be valid UTF-8.
std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '%' && i + 2 < input.size() && detail::is_ascii_hex(input[i + 1]) &&
            detail::is_ascii_hex(input[i + 2])) {
            out.push_back(static_cast<char>(detail::hex_value(input[i + 1]) * 16 + detail::hex_value(input[i + 2])));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

namespace detail {

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // Decoding reports an error as U+FFFD, so the length and first byte are needed to tell it
        // from a real U+FFFD, which is valid.
        if (next_code_point(s, i) == kReplacement &&
            !(i - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF))
            return false;
    }
    return true;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    // A replacement takes three bytes where the bad input may have taken one, so the result can
    // outgrow the input; the extra 8 bytes cover a few such cases.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t start = i;
        const char32_t cp = next_code_point(s, i);
        if (cp == kReplacement && !(i - start == 3 && static_cast<unsigned char>(s[start]) == 0xEF))
            append_utf8(out, kReplacement);
        else
            out.append(s.data() + start, i - start);
    }
    return out;
}

}  // namespace detail
}  // namespace shell::url
