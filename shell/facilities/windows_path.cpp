// Windows path operations with the results of Node's `path.win32`: text only, no file system and no
// Windows header, so that they are built and checked on every platform.
#include "shell/facilities/windows_path.h"

#include "shell/facilities/path_common.h"

#include <array>
#include <cstddef>

namespace shell::facilities::windows_path {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool has_drive(std::string_view path) { return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_device(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

using path_common::utf16_length;

// Device names that Windows opens in any folder ("CON", "COM1"...), which a normalised relative
// path must not start with. Node takes the text before the first ':' or, when there is none, the
// path less its last UTF-16 unit; the comparison ignores ASCII case.
bool is_reserved_name(std::string_view path, std::size_t colon) {
    std::string_view name;
    if (colon == std::string_view::npos) {
        if (path.empty()) return false;
        std::size_t last = path.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(path[last]) & 0xC0) == 0x80) --last;
        if (static_cast<unsigned char>(path[last]) >= 0xF0) return false;  // half a surrogate pair would remain
        name = path.substr(0, last);
    } else {
        name = path.substr(0, colon);
    }
    static constexpr std::array<std::string_view, 28> reserved = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6",
        "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",
        "LPT8", "LPT9", "COM\u00b9", "COM\u00b2", "COM\u00b3", "LPT\u00b9", "LPT\u00b2", "LPT\u00b3"};
    for (auto candidate : reserved) {
        if (candidate.size() != name.size()) continue;
        bool equal = true;
        for (std::size_t i = 0; i < name.size() && equal; ++i)
            equal = (name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i]) == candidate[i];
        if (equal) return true;
    }
    return false;
}

struct Root {
    std::size_t end = 0;  // where the rest of the path starts
    bool has_device = false;
    std::string device;  // "C:", "\\server\share" or a reserved name's "CON:"
    bool absolute = false;
    bool reserved = false;
};

Root parse_root(std::string_view path, bool reserved_names) {
    Root root;
    const std::size_t len = path.size();
    if (len == 0) return root;
    if (is_separator(path[0])) {
        root.absolute = true;
        if (len == 1 || !is_separator(path[1])) {
            root.end = 1;
            return root;
        }
        // "\\server\share": a name, separators, a name; anything less leaves the root empty.
        std::size_t j = 2;
        while (j < len && !is_separator(path[j])) ++j;
        if (j == len || j == 2) return root;
        auto server = path.substr(2, j - 2);
        while (j < len && is_separator(path[j])) ++j;
        if (j == len) return root;
        std::size_t last = j;
        root.has_device = true;
        if (server == "." || server == "?") {
            // A device path ("\\.\COM1", "\\?\C:\x"): the root is "\\." or "\\?" alone.
            root.device = "\\\\" + std::string(server);
            root.end = last;
            return root;
        }
        while (j < len && !is_separator(path[j])) ++j;
        root.device = "\\\\" + std::string(server) + "\\" + std::string(path.substr(last, j - last));
        root.end = j;
        return root;
    }
    if (has_drive(path)) {
        root.has_device = true;
        root.device = std::string(path.substr(0, 2));
        root.end = 2;
        if (len > 2 && is_separator(path[2])) {
            root.absolute = true;
            root.end = 3;
        }
        return root;
    }
    if (reserved_names) {
        auto colon = path.find(':');
        if (is_reserved_name(path, colon)) {
            root.reserved = true;
            root.end = colon == std::string_view::npos ? 0 : colon + 1;
            root.has_device = colon != std::string_view::npos;
            root.device = std::string(path.substr(0, root.end));
        }
    }
    return root;
}

// The segments joined with '\', "." and empty ones dropped, ".." taking the one before it (kept
// when there is none and `above_root` allows it).
std::string normalize_segments(std::string_view path, bool above_root) {
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_separator(path[end])) ++end;
        auto segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (above_root) kept.push_back(segment);
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\\';
        out += kept[i];
    }
    return out;
}

}  // namespace

std::string normalize(std::string_view path) {
    const std::size_t len = path.size();
    if (len == 0) return ".";
    if (len == 1) return path[0] == '/' ? "\\" : std::string(path);
    auto root = parse_root(path, true);
    std::string tail = root.end < len ? normalize_segments(path.substr(root.end), !root.absolute) : "";
    if (tail.empty() && !root.absolute) tail = ".";
    if (!tail.empty() && is_separator(path.back())) tail += '\\';
    if (root.reserved) return ".\\" + root.device + tail;
    if (!root.absolute && !root.has_device && path.find(':') != std::string_view::npos) {
        // A relative path must not come out as one Windows reads as a drive ("C:x") or a
        // stream ("x:\y"): "x/../C:y" is ".\C:y".
        if (has_drive(tail)) return ".\\" + tail;
        for (auto colon = path.find(':'); colon != std::string_view::npos; colon = path.find(':', colon + 1))
            if (colon == len - 1 || is_separator(path[colon + 1])) return ".\\" + tail;
    }
    if (!root.has_device) {
        if (root.absolute) return "\\" + tail;
        // Node checks for a device name at the start of the input only, so that "a\..\CON:x" and
        // ".\CON:x" came out as the device path "CON:x"; the result is checked as well.
        if (is_reserved_name(tail, tail.find(':'))) return ".\\" + tail;
        return tail;
    }
    return root.absolute ? root.device + "\\" + tail : root.device + tail;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    const std::string* first = nullptr;
    for (auto& part : parts) {
        if (part.empty()) continue;
        if (!first) first = &part;
        else joined += '\\';
        joined += part;
    }
    if (!first) return ".";
    // Leading separators would read as a UNC root in normalize; they are one unless the first part
    // starts with exactly two and a name ("\\server" + "share" is a UNC path).
    bool unc = first->size() > 2 && is_separator((*first)[0]) && is_separator((*first)[1]) &&
               !is_separator((*first)[2]);
    if (!unc) {
        std::size_t separators = 0;
        while (separators < joined.size() && is_separator(joined[separators])) ++separators;
        if (separators >= 2) joined = "\\" + joined.substr(separators);
    }
    return normalize(joined);
}

std::string basename(std::string_view path, std::string_view ext) {
    long start = has_drive(path) ? 2 : 0;
    if (!ext.empty() && utf16_length(ext) <= utf16_length(path))
        return path_common::basename_less_ext(path, ext, start, is_separator);
    // Signed positions: the scan runs down to the start, and -1 means "not found", as in Node.
    const long len = static_cast<long>(path.size());
    long end = -1;
    bool matched_separator = true;
    for (long i = len - 1; i >= start; --i) {
        if (is_separator(path[static_cast<std::size_t>(i)])) {
            if (!matched_separator) {
                start = i + 1;
                break;
            }
        } else if (end == -1) {
            matched_separator = false;
            end = i + 1;
        }
    }
    if (end == -1) return "";
    return std::string(path.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

std::string dirname(std::string_view path) {
    const long len = static_cast<long>(path.size());
    if (len == 0) return ".";
    if (len == 1) return is_separator(path[0]) ? std::string(path) : ".";
    long root_end = -1;
    long offset = 0;
    if (is_separator(path[0])) {
        root_end = offset = 1;
        if (is_separator(path[1])) {
            long j = 2;
            while (j < len && !is_separator(path[static_cast<std::size_t>(j)])) ++j;
            if (j < len && j != 2) {
                while (j < len && is_separator(path[static_cast<std::size_t>(j)])) ++j;
                if (j < len) {
                    long last = j;
                    while (j < len && !is_separator(path[static_cast<std::size_t>(j)])) ++j;
                    if (j == len) return std::string(path);  // a UNC root alone
                    if (j != last) root_end = offset = j + 1;  // the separator after the share is part of the root
                }
            }
        }
    } else if (has_drive(path)) {
        root_end = offset = len > 2 && is_separator(path[2]) ? 3 : 2;
    }
    long end = -1;
    bool matched_separator = true;
    for (long i = len - 1; i >= offset; --i) {
        if (is_separator(path[static_cast<std::size_t>(i)])) {
            if (!matched_separator) {
                end = i;
                break;
            }
        } else {
            matched_separator = false;
        }
    }
    if (end == -1) {
        if (root_end == -1) return ".";
        end = root_end;
    }
    return std::string(path.substr(0, static_cast<std::size_t>(end)));
}

std::string extname(std::string_view path) {
    const long len = static_cast<long>(path.size());
    long start = has_drive(path) ? 2 : 0;
    long start_part = start;
    long start_dot = -1;
    long end = -1;
    bool matched_separator = true;
    // 0: no character before the last dot yet; 1: only dots; -1: something else.
    int before_dot = 0;
    for (long i = len - 1; i >= start; --i) {
        char c = path[static_cast<std::size_t>(i)];
        if (is_separator(c)) {
            if (!matched_separator) {
                start_part = i + 1;
                break;
            }
            continue;
        }
        if (end == -1) {
            matched_separator = false;
            end = i + 1;
        }
        if (c == '.') {
            if (start_dot == -1) start_dot = i;
            else if (before_dot != 1) before_dot = 1;
        } else if (start_dot != -1) {
            before_dot = -1;
        }
    }
    if (start_dot == -1 || end == -1 || before_dot == 0 ||
        (before_dot == 1 && start_dot == end - 1 && start_dot == start_part + 1))  // the name is ".."
        return "";
    return std::string(path.substr(static_cast<std::size_t>(start_dot), static_cast<std::size_t>(end - start_dot)));
}

bool is_absolute(std::string_view path) {
    if (path.empty()) return false;
    return is_separator(path[0]) || (path.size() > 2 && has_drive(path) && is_separator(path[2]));
}

Result<std::string> resolve(const std::vector<std::string>& parts,
                            const std::function<Result<std::string>()>& working_directory) {
    std::string device;
    bool absolute = false;
    // The tails from the right; joined at the end, as prepending would copy the result per part.
    std::vector<std::string_view> tails;
    std::string cwd;
    for (std::size_t k = parts.size() + 1; k-- > 0;) {
        std::string_view path;
        if (k > 0) {
            path = parts[k - 1];
            if (path.empty()) continue;
        } else {
            auto asked = working_directory();
            if (!asked) return asked.error();
            cwd = std::move(*asked);
            // A path relative to another drive starts from that drive's root.
            if (!device.empty() && !same_device(std::string_view(cwd).substr(0, 2), device) && cwd.size() > 2 &&
                cwd[2] == '\\')
                cwd = device + "\\";
            path = cwd;
        }
        auto root = parse_root(path, false);
        if (root.has_device) {
            if (device.empty()) device = root.device;
            else if (!same_device(root.device, device)) continue;  // on another drive: does not apply
        }
        if (absolute) {
            if (!device.empty()) break;
        } else {
            tails.push_back(path.substr(root.end));
            absolute = root.absolute;
            if (absolute && !device.empty()) break;
        }
    }
    std::string joined;
    for (auto tail = tails.rbegin(); tail != tails.rend(); ++tail) {
        joined += *tail;
        joined += '\\';
    }
    auto tail = normalize_segments(joined, !absolute);
    if (absolute) return device + "\\" + tail;
    auto relative = device + tail;
    return relative.empty() ? std::string(".") : relative;
}

}  // namespace shell::facilities::windows_path
