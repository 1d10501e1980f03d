// Helpers shared by the URL sources; not part of the shell_url interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/result.h"
#include "shell/base/utf8.h"

namespace shell::url::detail {

using utf8::kReplacement;
using utf8::next_code_point;

inline bool is_ascii_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(unsigned char c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
inline int hex_value(unsigned char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

inline void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

// True when `s` is well-formed UTF-8 (the common case, checked without copying).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// UTS #46 ToASCII on a UTF-8 domain with the URL Standard's options (see idna.cpp).
Result<std::string> idna_to_ascii(std::string_view domain, bool be_strict);

}  // namespace shell::url::detail
