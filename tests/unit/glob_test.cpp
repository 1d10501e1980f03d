#include "shell/url/glob.h"

#include <gtest/gtest.h>

namespace {

using shell::url::Glob;

TEST(Glob, MatchesWholeLabels) {
    struct Case {
        std::string pattern;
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
        // Characters, not bytes: one '?' for a character of two bytes.
        {"win-?", "win-\u00e9", true},
        {"win-??", "win-\u00e9", false},
        {"[\u00e0-\u00ff]", "\u00e9", true},
        {"[![:alpha:]]", "\u00e9", true},  // the classes are ASCII's, as in the C locale
        {"[[=\u00e9=]]", "\u00e9", true},
        {"[[:digit:][:space:]]x", " x", true},
        {"[a-]", "-", true},
        {"[!]]", "]", false},
        {"[\\]]", "]", true},  // an escaped ']' inside, then the closing one
        {"\\[a]", "[a]", true},
        {"[[.-.]]", "-", true},
        // Malformed brackets, each as fnmatch takes it: some make the '[' ordinary, others match
        // nothing.
        {"[[", "[[", true},
        {"[a-b", "[a-b", true},
        {"[a-b", "a", false},
        {"[a-", "[a-", false},        // a range without its end
        {"[![:foo:]]", "a", false},   // an unknown class
        {"[[.ab.]]", "a", false},     // a collating symbol of two characters
        {"[[.a.]-]", "a", false},     // a collating symbol before '-' starts a range
        {"[.-\\[.a.]", "a", true},  // an escaped '[' starts no collating symbol
        {"[a[:" + std::string(2047, 'b') + ":]]", "a", false},  // a class name too long to pass over
        {"[[:" + std::string(2047, 'b') + "]", "b", true},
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
