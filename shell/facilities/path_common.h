// What the POSIX and the Windows path operations share of Node's algorithms, for their separators.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell::facilities::path_common {

// Node compares lengths in UTF-16 code units.
inline std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;
        if (c >= 0xF0) ++units;
    }
    return units;
}

// Node's basename when a suffix `ext` is given that is no longer than the path: the last name
// from `start` on, less `ext` where the name ends with it (a name that is all `ext` is kept).
template <class IsSeparator>
std::string basename_less_ext(std::string_view path, std::string_view ext, long start, IsSeparator is_separator) {
    if (ext == path) return "";
    // Signed positions: the scan runs down to the start, and -1 means "not found", as in Node.
    const long len = static_cast<long>(path.size());
    long end = -1;
    bool matched_separator = true;
    long ext_index = static_cast<long>(ext.size()) - 1;
    long first_non_separator_end = -1;
    for (long i = len - 1; i >= start; --i) {
        char c = path[static_cast<std::size_t>(i)];
        if (is_separator(c)) {
            if (!matched_separator) {
                start = i + 1;
                break;
            }
            continue;
        }
        if (first_non_separator_end == -1) {
            matched_separator = false;
            first_non_separator_end = i + 1;
        }
        if (ext_index >= 0) {
            if (c == ext[static_cast<std::size_t>(ext_index)]) {
                if (--ext_index == -1) end = i;
            } else {
                ext_index = -1;
                end = first_non_separator_end;
            }
        }
    }
    if (start == end) end = first_non_separator_end;  // the whole name is `ext`: kept
    else if (end == -1) end = len;
    return std::string(path.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

}  // namespace shell::facilities::path_common
