// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH[-PRE][+BUILD].
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Kept without the leading '-', as the build is without its '+'; empty means the version has
    // none and to_string omits it.
    std::string pre_release;
    std::string build;

    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

}  // namespace shell
