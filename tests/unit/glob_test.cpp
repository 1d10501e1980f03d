#include "shell/url/glob.h"

#include <gtest/gtest.h>

namespace {

using shell::url::Glob;

TEST(Glob, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        std::string label;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "Main", false},
        {"main", "", false},
        {"", "", true},
        {"*", "", true},
        {"*", "any/thing.at all", true},  // no path semantics: '*' crosses '/' and '.'
        {"main-*", "main-2", true},
        {"main-*", "main", false},
        {"*-child", "popup-child", true},
        {"win-?", "win-7", true},
        {"win-?", "win-10", false},
        {"win-[0-9]", "win-4", true},
        {"win-[0-9]", "win-x", false},
        {"win-[!0-9]", "win-x", true},
        {"win-[^0-9]", "win-4", false},
        {"[[:upper:]]*", "Main", true},
        {"[]]", "]", true},
        {"a\\*", "a*", true},  // an escaped wildcard is literal
        {"a\\*", "ab", false},
        {"a[b", "a[b", true},  // an unterminated '[' is an ordinary character
        {"a[b", "ab", false},
        {"*a*a*a*a*a*b", std::string(60, 'a'), false},
        {"*a*b", "aXbYa", false},  // the last '*' must give back what it took
        {"*a*b", "aXbYab", true},
#if defined(_WIN32)
        // Characters of several bytes: the written-out matcher counts UTF-8 characters; fnmatch
        // on POSIX follows the process's locale (bytes in the C locale these tests run in).
        {"win-?", "win-\u00e9", true},
        {"win-??", "win-\u00e9", false},
        {"[\u00e0-\u00ff]", "\u00e9", true},
#endif
        {"[[:digit:][:space:]]x", " x", true},
        {"[a-]", "-", true},
        {"[!]]", "]", false},
        {"[\\]]", "]", true},  // an escaped ']' inside, then the closing one
        {"\\[a]", "[a]", true},
        {"[[.-.]]", "-", true},
    };
    for (const auto& c : cases) {
        auto g = Glob::parse(c.pattern);
        ASSERT_TRUE(g.ok()) << c.pattern << ": " << g.error().message;
        EXPECT_EQ(g->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
    }
}

TEST(Glob, LongAndOddLabels) {
    auto g = Glob::parse("w*");
    ASSERT_TRUE(g.ok());
    EXPECT_TRUE(g->matches("w" + std::string(1000, 'x')));  // longer than the stack copy
    EXPECT_FALSE(g->matches(std::string("w\0x", 3)));        // a NUL never matches a wildcard pattern
    auto literal = Glob::parse("main");
    ASSERT_TRUE(literal.ok());
    EXPECT_FALSE(literal->matches(std::string("main\0", 5)));
}

TEST(Glob, RefusesMalformedPatterns) {
    for (std::string_view bad : {std::string_view("main\\"), std::string_view("ma\0in", 5)}) {
        auto g = Glob::parse(bad);
        ASSERT_FALSE(g.ok());
        EXPECT_NE(g.error().message.find("invalid label glob"), std::string::npos);
    }
}

}  // namespace
