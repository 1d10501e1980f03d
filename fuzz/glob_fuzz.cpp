// The label globs of the grant: any pattern must build a glob or give an error without a crash,
// and a glob must match exactly the labels fnmatch(3) (no flags) matches.
//
// Input layout: the pattern, '\n', then the label.
#include <fnmatch.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/url/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto newline = input.find('\n');
    std::string pattern(input.substr(0, newline));
    std::string label(newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1));
    auto glob = shell::url::Glob::parse(pattern);
    if (!glob) return 0;
    bool ours = glob->matches(label);
    // fnmatch(3) reads C strings: compare only where neither holds a NUL.
    if (pattern.find('\0') != std::string::npos || label.find('\0') != std::string::npos) return 0;
    bool theirs = ::fnmatch(pattern.c_str(), label.c_str(), 0) == 0;
    if (ours != theirs) {
        std::fprintf(stderr, "glob \"%s\" on \"%s\": %d, fnmatch: %d\n", pattern.c_str(), label.c_str(), ours, theirs);
        std::abort();
    }
    return 0;
}
