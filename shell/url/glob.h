// Label globs: `*`, `?` and bracket expressions (`[a-z]`, `[!x]`, `[^x]`, `[[:alpha:]]`) matched
// against a whole label with fnmatch(3) semantics and no flags, so `*` also crosses '/' and '.',
// over UTF-8 characters. A backslash makes the next character literal; a pattern that ends in a
// lone backslash is refused. A '[' with no closing ']' is an ordinary character, as fnmatch(3)
// takes it. The matcher is the shell's own on every system; fuzz/glob_fuzz.cpp holds it to
// fnmatch(3).
#pragma once

#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace shell::url {

class Glob {
public:
    static Result<Glob> parse(std::string_view pattern);

    bool matches(std::string_view label) const;
    const std::string& pattern() const { return pattern_; }

private:
    Glob() = default;

    std::string pattern_;
    std::string literal_;  // the label a pattern without wildcards stands for
    bool is_literal_ = false;
};

}  // namespace shell::url
