// POSIX path operations with the results of Node's `path.posix`: text only, no file system.
#include "shell/facilities/posix_path.h"

namespace shell::facilities::posix_path {

std::string normalize(std::string_view path) {
    if (path.empty()) return ".";
    bool absolute = path.front() == '/';
    bool trailing = path.back() == '/';
    std::vector<std::string_view> kept;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto segment = path.substr(start, end - start);
        if (segment == "..") {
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
    path = strip_trailing_slashes(path);
    if (path == "/") return "";
    auto slash = path.rfind('/');
    auto base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext)) base.remove_suffix(ext.size());
    return std::string(base);
}

std::string dirname(std::string_view path) {
    if (path.empty()) return ".";
    path = strip_trailing_slashes(path);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(strip_trailing_slashes(path.substr(0, slash)));
}

std::string extname(std::string_view path) {
    auto base = basename(path, "");
    auto first = base.find_first_not_of('.');
    if (first == std::string::npos) return "";
    auto dot = base.rfind('.');
    if (dot == std::string::npos || dot < first) return "";
    return base.substr(dot);
}

Result<std::string> resolve(const std::vector<std::string>& parts,
                            const std::function<Result<std::string>()>& working_directory) {
    // From the last absolute part on, appended in order: prepending would copy the result once
    // per part.
    std::size_t first = parts.size();
    while (first > 0 && !(!parts[first - 1].empty() && parts[first - 1].front() == '/')) --first;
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
    return std::string(strip_trailing_slashes(normalize(resolved)));
}

}  // namespace shell::facilities::posix_path
