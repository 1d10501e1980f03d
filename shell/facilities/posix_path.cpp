// POSIX path operations with the results of Node's `path.posix`: text only, no file system.
#include "shell/facilities/posix_path.h"

#include "shell/facilities/path_common.h"

namespace shell::facilities::posix_path {

// Keeps the segments as a stack: "." and empty ones are skipped, and ".." removes the one before
// it. "/a/./b//../c/" stacks a and b, drops b, adds c and gives "/a/c/"; a trailing '/' is kept.
std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = path.front() == '/';
    bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    // `<=` lets the empty segment after a final '/' take its turn; the next start is then past the
    // size, which ends the loop.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "..") {
            // A ".." with nothing left to remove is kept in a relative path, so "../../a" stays as
            // it is, but dropped at the root: "/../a" gives "/a".
            if (!kept.empty() && kept.back() != "..") kept.pop_back();
            else if (!absolute) kept.push_back(segment);
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '/';
        out += kept[i];
    }
    // Segments that cancel out leave the current directory: "a/.." gives "." and "a/../" gives
    // "./".
    if (out.empty()) out = ".";
    if (trailing && out != "/") out += '/';
    return out;
}

std::string join(const std::vector<std::string>& parts) {
    std::string joined;
    for (auto& part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return normalize(joined);
}

namespace {

std::string_view strip_trailing_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

std::string basename(std::string_view path, std::string_view ext) {
    if (!ext.empty() && path_common::utf16_length(ext) <= path_common::utf16_length(path))
        return path_common::basename_less_ext(path, ext, 0, [](char c) { return c == '/'; });
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    bool rooted = path.front() == '/';
    // The separator before the last name (trailing ones skipped); only that one is dropped.
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    while (end > 1 && path[end - 1] != '/') --end;
    // No separator was found beyond the first character, so the parent is the root or the current
    // directory: "/a" gives "/", "a" gives ".".
    if (end <= 1) return rooted ? "/" : ".";
    if (rooted && end == 2) return "//";
    return std::string(path.substr(0, end - 1));
}

std::string extname(std::string_view path) {
    auto base = basename(path, "");
    auto dot = base.rfind('.');
    // A leading dot starts a name, not an extension, so ".profile" has none. ".." needs its own
    // test because its last dot is at 1.
    if (dot == std::string::npos || dot == 0 || base == "..") return "";
    return base.substr(dot);
}

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

Result<std::string> resolve(const std::vector<std::string>& parts,
                            const std::function<Result<std::string>()>& working_directory) {
    // From the last absolute part on, appended in order: prepending would copy the result once
    // per part.
    std::size_t first = parts.size();
    while (first > 0 && !(!parts[first - 1].empty() && parts[first - 1].front() == '/')) --first;
    // The loop stops one past the absolute part, so step back to include it: for "/a", "b", "/c",
    // "d" it stops at 3, and joining from 2 gives "/c/d".
    if (first > 0) --first;
    std::string resolved;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        if (!resolved.empty()) resolved += '/';
        resolved += parts[i];
    }
    if (resolved.empty() || resolved.front() != '/') {
        auto cwd = working_directory();
        if (!cwd) return cwd.error();
        resolved = *cwd + (resolved.empty() ? "" : "/" + resolved);
    }
    // normalize keeps a trailing '/', so it is cut here. The view refers to a temporary and must
    // be copied within this statement.
    return std::string(strip_trailing_slashes(normalize(resolved)));
}

}  // namespace shell::facilities::posix_path
