/*
 * Pins down the JSON value, its parser and its writer through exact results: dumped text, number
 * kinds, thrown types and error messages with byte offsets. Documents go through the helper that
 * turns a parse failure into a test failure, and the values it returns are then compared, read or
 * dumped again. The refusal and nesting tests call the parser directly because they need the error
 * itself. The last test skips the value type and listens to the parser's events, where a handler's
 * return value decides whether parsing goes on. The tests share no state.
 */
#include "shell/base/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

using shell::Json;

namespace {

// A failed parse is recorded with its text and message, and the caller then gets a null Json, so
// the test goes on and its later checks fail too. EXPECT is needed here: the ASSERT macros return
// without a value, which a function returning Json cannot do.
Json parsed(std::string_view text) {
    auto r = Json::parse(text);
    EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message);
    return r ? *r : Json();
}

}  // namespace

TEST(Json, ObjectsKeepTheirKeysSortedAndTheLastOfARepeatedName) {
    // The order is by bytes, not by alphabet: "B" is 0x42, "a" is 0x61, and "é" starts with 0xC3
    // in UTF-8, so it comes last, even after the later "c".
    Json j = Json::object({{"b", 1}, {"a", 2}, {"é", 3}, {"B", 4}});
    j["c"] = Json::array({true, nullptr});
    EXPECT_EQ(j.dump(), R"({"B":4,"a":2,"b":1,"c":[true,null],"é":3})");
    // The second value replaces the first whole; nothing is merged.
    EXPECT_EQ(parsed(R"({"a":1,"a":{"x":2}})").dump(), R"({"a":{"x":2}})");
}

TEST(Json, BracedListsOfNamedPairsAreObjectsAndAnythingElseIsAnArray) {
    Json object = {{"x", 1}, {"y", "two"}};
    Json array = {1, "x", nullptr};
    // The inner lists have two elements like a named pair, but their first element is a number, so
    // both levels stay arrays.
    Json pairs_of_numbers = {{1, 2}, {3, 4}};
    EXPECT_TRUE(object.is_object());
    EXPECT_EQ(object.dump(), R"({"x":1,"y":"two"})");
    EXPECT_EQ(array.dump(), R"([1,"x",null])");
    EXPECT_EQ(pairs_of_numbers.dump(), "[[1,2],[3,4]]");
    // Asking for an object by name does not fall back to an array: elements that are no named
    // pairs throw.
    EXPECT_THROW(Json::object({1, 2}), shell::JsonTypeError);
}

TEST(Json, NumbersCompareByValueAcrossKinds) {
    EXPECT_EQ(Json(3), Json(3u));
    EXPECT_EQ(Json(3), Json(3.0));
    EXPECT_EQ(Json(std::uint64_t(3)), Json(3.0));
    // Converted to unsigned, -1 would be exactly this maximum, so the comparison has to look at
    // the sign before the bits.
    EXPECT_NE(Json(-1), Json(std::numeric_limits<std::uint64_t>::max()));
    EXPECT_NE(Json(3), Json(3.5));
    EXPECT_NE(Json(3), Json("3"));
    EXPECT_NE(Json(0), Json(false));
    EXPECT_NE(Json(std::nan("")), Json(std::nan("")));
    // Three kinds meet their counterparts inside containers: 2.0 is floating against an integer 2,
    // and -0 is signed and equals 0. Equality by value therefore holds at depth, not just at the
    // top.
    EXPECT_EQ(parsed("[1, 2.0, {\"a\": -0}]"), Json::array({1u, 2, Json::object({{"a", 0}})}));
}

TEST(Json, ParsedNumbersKeepTheirKind) {
    struct Case {
        const char* text;
        Json::Kind kind;
    };
    // A minus sign makes an integer signed, even for -0; without one it is unsigned. An integer
    // one step outside 64 bits (2^64, or -2^63 - 1) becomes floating instead of failing, and a
    // fraction or an exponent means floating even when the value is whole, as in 1e2.
    const Case cases[] = {
        {"0", Json::Kind::unsigned_integer},
        {"-0", Json::Kind::signed_integer},
        {"-1", Json::Kind::signed_integer},
        {"18446744073709551615", Json::Kind::unsigned_integer},
        {"18446744073709551616", Json::Kind::floating},
        {"-9223372036854775808", Json::Kind::signed_integer},
        {"-9223372036854775809", Json::Kind::floating},
        {"1.0", Json::Kind::floating},
        {"1e2", Json::Kind::floating},
    };
    for (const auto& c : cases) EXPECT_EQ(parsed(c.text).kind(), c.kind) << c.text;
    EXPECT_EQ(parsed("18446744073709551615").get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
    // Too large for a double, yet still valid JSON: the parse succeeds and gives infinity.
    EXPECT_EQ(parsed("1e400").get<double>(), std::numeric_limits<double>::infinity());
}

TEST(Json, ReadingMembers) {
    // The const matters: on a changeable value, indexing a missing name would insert it, and the
    // size check below would no longer see 4.
    const Json j = parsed(R"({"flag": true, "n": 5, "s": "x", "list": [1, 2]})");
    EXPECT_TRUE(j.value("flag", false));
    EXPECT_FALSE(j.value("missing", false));
    EXPECT_FALSE(j.value("n", false));  // of another kind: the fallback
    EXPECT_EQ(j.value("s", "none"), "x");
    EXPECT_EQ(j.value("n", 0), 5);
    EXPECT_TRUE(j.contains("list"));
    // A string is not searched for its own text; it simply has no members.
    EXPECT_FALSE(Json("list").contains("list"));
    EXPECT_TRUE(j["missing"].is_null());  // const: no insertion
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j.find("missing"), j.end());
    EXPECT_EQ(j.find("s")->get_ref<const std::string&>(), "x");
    EXPECT_THROW((void)j.at("missing"), std::out_of_range);
    EXPECT_THROW((void)j["n"].get<std::string>(), shell::JsonTypeError);
    std::string keys;
    for (const auto& [key, value] : j.items()) keys += key + (value.is_array() ? "[] " : " ");
    // Iteration follows the sorted names, not the document, where "list" comes last.
    EXPECT_EQ(keys, "flag list[] n s ");
    int sum = 0;
    for (const auto& element : j["list"]) sum += element.get<int>();
    EXPECT_EQ(sum, 3);
}

TEST(Json, ChangingValues) {
    Json j;
    j["a"]["b"] = 1;  // null becomes an object on first use
    j["list"].push_back("x");
    j["list"].emplace_back(2);
    EXPECT_EQ(j.dump(), R"({"a":{"b":1},"list":["x",2]})");
    EXPECT_EQ(j.erase("a"), 1u);
    EXPECT_EQ(j.erase("a"), 0u);
    // An index erases an element, where a name erases a member. The explicit type keeps the two
    // apart, since a bare 0 is also a null pointer constant.
    j["list"].erase(std::size_t(0));
    EXPECT_EQ(j.dump(), R"({"list":[2]})");
    Json moved = std::move(j);
    // Reading after the move is deliberate: a moved-from value is null, not merely unspecified.
    EXPECT_TRUE(j.is_null());
    EXPECT_EQ(moved.dump(), R"({"list":[2]})");
    // Only null turns into an object when indexed; a string throws and is not overwritten.
    EXPECT_THROW(Json("text")["a"], shell::JsonTypeError);
}

TEST(Json, WritesTextAsJavaScriptDoes) {
    struct Case {
        std::string text;
        const char* plain;
        const char* ascii;
    };
    // The plain form escapes quotes, backslashes and controls below 0x20, and leaves "/" and 0x7f
    // alone. The ASCII form also escapes what lies above 0x7f, using surrogate pairs: U+1F600 less
    // 0x10000 is 0xF600, giving d83d and de00. A cut-off but well-begun sequence yields one
    // U+FFFD, while ED A0 80 yields three, because A0 cannot follow ED. Literals are split after
    // "\xff" because a following "b" would be read as another hex digit.
    const Case cases[] = {
        {"\"\\/\b\f\n\r\t", R"("\"\\/\b\f\n\r\t")", R"("\"\\/\b\f\n\r\t")"},
        {std::string("\x00\x01\x1f\x7f", 4), R"("\u0000\u0001\u001f)" "\x7f\"", R"("\u0000\u0001\u001f)" "\x7f\""},
        {"é€😀", "\"é€😀\"", R"("\u00e9\u20ac\ud83d\ude00")"},
        // One U+FFFD per maximal ill-formed subpart.
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\"", R"("a\ufffdb")"},
        {"\xe2\x82" "z", "\"\xEF\xBF\xBD" "z\"", R"("\ufffdz")"},
        {"\xf0\x9f\x98", "\"\xEF\xBF\xBD\"", R"("\ufffd")"},
        {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd\ufffd")"},
        {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", R"("\ufffd\ufffd")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Json(c.text).dump(), c.plain);
        EXPECT_EQ(Json(c.text).dump(true), c.ascii);
    }
}

TEST(Json, WritesNumbersAsJavaScriptDoes) {
    struct Case {
        Json value;
        const char* text;
    };
    // Doubles get the shortest digits that read back the same. The exponent form starts at 1e21
    // and below 1e-6, negative zero loses its sign, and infinity and NaN become null. The 64-bit
    // integers keep all their digits, which they would lose by way of a double.
    const Case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1.5e21, "1.5e+21"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {1e-7, "1e-7"},
        {-1.25e-7, "-1.25e-7"},
        {123456.789, "123456.789"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.text);
}

TEST(Json, RefusesWhatIsNotStrictJsonWithThePlace) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not valid JSON at byte 0: unexpected end of input"},
        {"[1,]", "not valid JSON at byte 3: unexpected character"},
        {"{\"a\":1,}", "not valid JSON at byte 7: expected a string as the member name"},
        {"01", "not valid JSON at byte 1: leading zero"},
        {"1.", "not valid JSON at byte 2: expected a digit after '.'"},
        {"[1 2]", "not valid JSON at byte 3: expected ',' or ']'"},
        {"{\"a\" 1}", "not valid JSON at byte 5: expected ':'"},
        {"1 // note", "not valid JSON at byte 2: content after the document"},
        {"\"a\x01\"", "not valid JSON at byte 2: control character in a string"},
        {"\"a\xff\"", "not valid JSON at byte 2: invalid UTF-8"},
        {"\"\\ud800x\"", "not valid JSON at byte 1: lone surrogate in a \\u escape"},
        {"\"\\x\"", "not valid JSON at byte 1: invalid escape"},
        {"\"\\u12\"", "not valid JSON at byte 5: expected four hexadecimal digits after \\u"},
        {"\v1", "not valid JSON at byte 0: unexpected character"},
        {"NaN", "not valid JSON at byte 0: unexpected character"},
    };
    for (const auto& c : cases) {
        auto r = Json::parse(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message, c.error) << c.text;
    }
}

TEST(Json, NestingIsLimited) {
    const int limit = shell::json_max_depth;
    auto nested = [](int depth) { return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']'); };
    EXPECT_TRUE(Json::parse(nested(limit)));
    // With 513 opening brackets, the one that goes too deep is at byte 512, so the message also
    // fixes the limit's value.
    auto deeper = Json::parse(nested(limit + 1));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.error().message, "not valid JSON at byte 512: nested deeper than 512 levels");
    // Deep enough to exhaust the stack of a parser that recursed freely; it has to come back as an
    // ordinary failure.
    EXPECT_FALSE(Json::parse(std::string(1'000'000, '[')));
}

TEST(Json, ReportsEventsWithEachNumbersLiteral) {
    // Writes each event as text ending in ";". The handlers return what add returns, which is
    // false just for the string "stop", so one type serves both the full run and the stopped one.
    struct Log final : shell::JsonEvents {
        std::string out;
        bool null() override { return add("null"); }
        bool boolean(bool b) override { return add(b ? "true" : "false"); }
        bool integer(std::int64_t n, std::string_view literal) override {
            return add("int " + std::to_string(n) + " " + std::string(literal));
        }
        bool unsigned_integer(std::uint64_t n, std::string_view literal) override {
            return add("uint " + std::to_string(n) + " " + std::string(literal));
        }
        bool floating(double, std::string_view literal) override { return add("float " + std::string(literal)); }
        bool string(std::string&& s) override { return add("string " + s); }
        bool key(std::string&& k) override { return add("key " + k); }
        bool start_object() override { return add("{"); }
        bool end_object() override { return add("}"); }
        bool start_array() override { return add("["); }
        bool end_array() override { return add("]"); }
        bool add(const std::string& event) {
            out += event + ";";
            return event != "string stop";
        }
    };
    Log log;
    ASSERT_TRUE(shell::parse_json(R"({"a": [-0, 0, 1E2, null], "a": "s", "b": true})", log));
    // Both members named "a" are reported, since events are not merged as in a Json. The literal
    // keeps what the number loses: -0 arrives as 0 with "-0", and 1E2 keeps its capital.
    EXPECT_EQ(log.out, "{;key a;[;int 0 -0;uint 0 0;float 1E2;null;];key a;string s;key b;true;};");
    Log stopping;
    auto stopped = shell::parse_json(R"(["stop", 1])", stopping);
    ASSERT_FALSE(stopped);
    // The refused string is the last event: neither the 1 nor the closing bracket is reported, and
    // the parse counts as failed.
    EXPECT_EQ(stopping.out, "[;string stop;");
}
