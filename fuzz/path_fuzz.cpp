// The path commands' text operations, both flavours (posix_path, windows_path): any paths must give
// an answer without a crash, in time linear in their size (libFuzzer's -timeout catches a quadratic
// one on long inputs), and:
//   - normalize is idempotent, and join is the normalised joining; on Windows, as with Node, up to
//     the ".\" that guards a relative result which held a ':' (":\.." gives ".\.", then "."), and
//     a bare device root ("\\?\x\.." gives "\\?\", which is no root without a name after it);
//   - resolve gives an absolute path (POSIX: also normal, without a trailing '/' unless it is "/");
//   - extname is a suffix of basename, and basename a suffix of the path without trailing separators.
//
// Input layout: parts separated by NUL (a path cannot hold one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facilities/posix_path.h"
#include "shell/facilities/windows_path.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

bool is_normal_absolute(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    std::string_view rest(path);
    rest.remove_prefix(1);
    for (;;) {
        auto end = rest.find('/');
        auto segment = rest.substr(0, end);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (end == std::string_view::npos) return true;
        rest.remove_prefix(end + 1);
    }
}

// `normal` is normalize's answer: normalising it again changes nothing, or on Windows (`windows`)
// only what the header above lists, after which it is stable.
template <typename Normalize>
void check_normal(const std::string& normal, Normalize normalize, bool windows) {
    auto again = normalize(normal);
    if (again == normal) return;
    check(windows && normalize(again) == again);
    check(normal == ".\\" + again || normal == "\\\\.\\" || normal == "\\\\?\\");
}

// The properties both flavours share; `separators` are the flavour's.
template <typename Normalize, typename Basename, typename Extname, typename Dirname>
void check_parts(const std::vector<std::string>& parts, std::string_view separators, bool windows,
                 Normalize normalize, Basename basename, Extname extname, Dirname dirname) {
    for (auto& part : parts) {
        check_normal(normalize(part), normalize, windows);
        auto base = basename(part, "");
        std::string_view trimmed(part);
        while (trimmed.size() > 1 && separators.find(trimmed.back()) != std::string_view::npos) trimmed.remove_suffix(1);
        check(trimmed.ends_with(base));
        check(base.ends_with(extname(part)));
        check(!dirname(part).empty());
        (void)basename(part, parts.front());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= input.size();) {
        auto end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        parts.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }

    {
        namespace path = shell::facilities::posix_path;
        check_parts(parts, "/", false, path::normalize, path::basename, path::extname, path::dirname);
        check_normal(path::join(parts), path::normalize, false);
        auto resolved = path::resolve(parts, [] { return shell::Result<std::string>(std::string("/home/user/work")); });
        check(resolved.ok() && is_normal_absolute(*resolved));
    }
    {
        namespace path = shell::facilities::windows_path;
        check_parts(parts, "\\/", true, path::normalize, path::basename, path::extname, path::dirname);
        check_normal(path::join(parts), path::normalize, true);
        auto resolved = path::resolve(parts, [] { return shell::Result<std::string>(std::string("C:\\work")); });
        check(resolved.ok() && path::is_absolute(*resolved));
    }
    return 0;
}
