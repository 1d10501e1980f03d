/*
 * Turns version text into a SemVer and back. The parser cuts optional parts off the right end,
 * first the build and then the pre-release, checks their identifiers, and reads the three numbers
 * from what is left. A failing step ends the parse with one error that quotes the whole input.
 */
#include "shell/base/semver.h"

#include <charconv>

namespace shell {
namespace {

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Rejects "01" but takes "0". The end check refuses trailing text such as "1x", and a number
// beyond 64 bits fails through `ec`.
bool parse_number(std::string_view part, std::uint64_t& out) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return false;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size();
}

// Dot-separated identifiers; numeric ones without leading zeros when `strict_numbers`.
bool valid_identifiers(std::string_view text, bool strict_numbers) {
    if (text.empty()) return false;
    std::size_t start = 0;
    // `<=` gives a trailing dot one more round: for "a.", start becomes 2, the identifier is empty
    // and the text is refused.
    while (start <= text.size()) {
        auto dot = text.find('.', start);
        auto id = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            if (!is_identifier_char(c)) return false;
            if (c < '0' || c > '9') numeric = false;
        }
        // With strict numbers "01" fails, while "0" and "01a" pass.
        if (strict_numbers && numeric && id.size() > 1 && id[0] == '0') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    SemVer v;
    auto fail = [&] { return make_error("invalid semantic version \"" + std::string(text) + "\""); };
    auto rest = text;
    // The build goes first because it may contain '-': "1.0.0+a-b" has the build "a-b" and no
    // pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return fail();
        rest = rest.substr(0, plus);
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        if (!valid_identifiers(v.pre_release, true)) return fail();
        rest = rest.substr(0, dash);
    }
    std::uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return fail();
        if (!parse_number(rest.substr(0, dot), *fields[i])) return fail();
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }
    return v;
}

std::string SemVer::to_string() const {
    auto s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre_release.empty()) s += "-" + pre_release;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace shell
