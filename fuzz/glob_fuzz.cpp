// The label globs of the grant: any pattern must build a glob or give an error without a crash,
// and a glob must match exactly the labels fnmatch(3) (no flags) matches.
//
// The glob counts UTF-8 characters where fnmatch in the C locale (this program sets no other)
// counts bytes; so fnmatch is asked about the pattern and the label written again with one byte
// for each character, those beyond ASCII given the bytes from 0x80 on in their order (ranges keep
// their meaning). The shell's patterns and labels are JSON text, valid UTF-8: the glob must take
// other bytes without a crash, and is compared on valid text only.
//
// Input layout: the pattern, '\n', then the label.
#include <fnmatch.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/utf8.h"
#include "shell/url/glob.h"

namespace {

// The code points of `text`, or nothing when it is not valid UTF-8.
std::optional<std::vector<char32_t>> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        bool valid = true;
        out.push_back(shell::utf8::decode(text, i, valid));
        if (!valid) return std::nullopt;
    }
    return out;
}

}  // namespace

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
    auto pattern_points = code_points(pattern);
    auto label_points = code_points(label);
    if (!pattern_points || !label_points) return 0;
    std::vector<char32_t> wide;
    for (auto* points : {&*pattern_points, &*label_points})
        for (char32_t c : *points)
            if (c >= 0x80) wide.push_back(c);
    std::sort(wide.begin(), wide.end());
    wide.erase(std::unique(wide.begin(), wide.end()), wide.end());
    if (wide.size() > 0x80) return 0;
    auto narrow = [&](const std::vector<char32_t>& points) {
        std::string out;
        for (char32_t c : points)
            out.push_back(c < 0x80 ? char(c) : char(0x80 + (std::lower_bound(wide.begin(), wide.end(), c) - wide.begin())));
        return out;
    };
    std::string their_pattern = narrow(*pattern_points), their_label = narrow(*label_points);
    bool theirs = ::fnmatch(their_pattern.c_str(), their_label.c_str(), 0) == 0;
    if (ours != theirs) {
        std::fprintf(stderr, "glob \"%s\" on \"%s\": %d, fnmatch: %d\n", pattern.c_str(), label.c_str(), ours, theirs);
        std::abort();
    }
    return 0;
}
