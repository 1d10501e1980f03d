// The path commands' text operations: any paths must give an answer without a crash, in time
// linear in their size (libFuzzer's -timeout catches a quadratic one on long inputs), and:
//   - normalize is idempotent, and join is the normalised joining;
//   - resolve gives an absolute, normal path without a trailing '/' (unless it is "/");
//   - extname is a suffix of basename, and basename a suffix of the path without trailing '/'.
//
// Input layout: parts separated by NUL (a path cannot hold one).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shell/facilities/posix_path.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace path = shell::facilities::posix_path;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= input.size();) {
        auto end = input.find('\0', start);
        if (end == std::string_view::npos) end = input.size();
        parts.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }

    for (auto& part : parts) {
        auto normal = path::normalize(part);
        check(path::normalize(normal) == normal);
        auto base = path::basename(part, "");
        std::string_view trimmed(part);
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
        check(trimmed.ends_with(base));
        check(base.ends_with(path::extname(part)));
        auto dir = path::dirname(part);
        check(!dir.empty());
        (void)path::basename(part, parts.front());
    }
    check(path::join(parts) == path::normalize(path::join(parts)));

    auto resolved = path::resolve(parts, [] { return shell::Result<std::string>(std::string("/home/user/work")); });
    check(resolved.ok() && is_normal_absolute(*resolved));
    return 0;
}
