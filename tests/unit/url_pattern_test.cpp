/*
 * Checks URL patterns in two ways: a JSON file of test vectors driven through one loop, and
 * hand-written cases for grants, refusals, groups, case, canonical paths and limits. For the
 * vectors, the raw text is repaired and parsed, build() turns each entry's arguments into a
 * pattern or a skip reason, and the match is then compared component by component as plain maps.
 * Entries that use unsupported syntax or argument shapes are tallied by reason instead of failing.
 * Bounds on both tallies at the end stop a shrinking set of checked entries from passing
 * unnoticed.
 */
#include "shell/url/url_pattern.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include "shell/base/json.h"
#include <sstream>

namespace {

using json = shell::Json;
using shell::url::UrlPattern;
using shell::url::UrlPatternComponentResult;
using shell::url::UrlPatternInit;
using shell::url::UrlPatternOptions;
using shell::url::UrlPatternResult;

// The vector test counts a refusal as a skip only when its message starts with this text; any
// other refusal of a valid pattern is a failure.
constexpr std::string_view kUnsupported = "unsupported URL pattern syntax";

// The vector file holds lone UTF-16 surrogates on purpose; a browser turns each into U+FFFD
// before the pattern sees it, and so do we (the JSON reader would refuse them).
std::string replace_lone_surrogates(const std::string& text) {
    const auto unit_at = [&](std::size_t i) -> long {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
        return std::stol(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    // Each replacement is as long as the escape it replaces, six characters for six, so the result
    // never outgrows the input.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        const long unit = unit_at(i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const long low = unit_at(i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
            } else {
                out.append("\\uFFFD");
                i += 5;
            }
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out.append("\\uFFFD");
            i += 5;
        } else {
            out.append(text, i, 2);  // any other escape, including "\\"
            ++i;
        }
    }
    return out;
}

json load_vectors() {
    std::ifstream in(std::string(VELKO_WPT_DIR) + "/urlpatterntestdata.json");
    std::stringstream text;
    text << in.rdbuf();
    // The repair has to work on the raw text, because after parsing the escapes would already be
    // decoded or refused.
    return json::parse(replace_lone_surrogates(text.str())).value();
}

UrlPatternInit to_init(const json& j) {
    UrlPatternInit init;
    // Pairs each JSON key with the member it fills, so one loop handles them all. The key differs
    // from the member name only for baseURL.
    const std::pair<const char*, std::optional<std::string> UrlPatternInit::*> fields[] = {
        {"protocol", &UrlPatternInit::protocol}, {"username", &UrlPatternInit::username},
        {"password", &UrlPatternInit::password}, {"hostname", &UrlPatternInit::hostname},
        {"port", &UrlPatternInit::port},         {"pathname", &UrlPatternInit::pathname},
        {"search", &UrlPatternInit::search},     {"hash", &UrlPatternInit::hash},
        {"baseURL", &UrlPatternInit::base_url},
    };
    // An absent key leaves its member without a value, which is not the same as an empty string:
    // {"search": ""} sets search to "" and leaves the rest unset.
    for (const auto& [key, field] : fields)
        if (j.contains(key)) init.*field = j[key].get<std::string>();
    return init;
}

// The components a match result has. The base URL is missing because it only helps to fill these
// in and has no result of its own.
const char* const kComponents[] = {"protocol", "username", "password", "hostname",
                                   "port",     "pathname", "search",   "hash"};

const std::string& pattern_component(const UrlPattern& p, std::string_view name) {
    if (name == "protocol") return p.protocol();
    if (name == "username") return p.username();
    if (name == "password") return p.password();
    if (name == "hostname") return p.hostname();
    if (name == "port") return p.port();
    if (name == "pathname") return p.pathname();
    if (name == "search") return p.search();
    // Hash is the fall-through, so a name outside kComponents is answered with hash too.
    return p.hash();
}

// The reference points into r, so the result must outlive it.
const UrlPatternComponentResult& result_component(const UrlPatternResult& r, std::string_view name) {
    if (name == "protocol") return r.protocol;
    if (name == "username") return r.username;
    if (name == "password") return r.password;
    if (name == "hostname") return r.hostname;
    if (name == "port") return r.port;
    if (name == "pathname") return r.pathname;
    if (name == "search") return r.search;
    return r.hash;
}

using Groups = std::map<std::string, std::optional<std::string>>;

// As a map, the groups compare by name and the order in which the pattern lists them no longer
// counts.
Groups groups_of(const UrlPatternComponentResult& c) { return Groups(c.groups.begin(), c.groups.end()); }

Groups groups_of(const json& j) {
    Groups g;
    // JSON null stands for a group that took no part in the match. It must stay apart from a group
    // that matched the empty string.
    for (const auto& [k, v] : j.items()) g[k] = v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
    return g;
}

// Both sides are compared in this form so that a failure prints readable text. An empty and an
// absent value stay distinct: "0" matched empty and "x" null give { 0="" x=undefined }.
std::string describe(const Groups& g) {
    std::string s = "{";
    for (const auto& [k, v] : g) s += " " + k + "=" + (v ? "\"" + *v + "\"" : std::string("undefined"));
    return s + " }";
}

// Builds the pattern the way the JS constructor's overloads would read the arguments.
// Returns nullopt (with `skip` set) for argument shapes the C++ interface does not have.
std::optional<shell::Result<UrlPattern>> build(const json& args, std::string& skip) {
    if (args.empty()) return UrlPattern::from_init({});
    UrlPatternOptions options;
    // With a dictionary first, the second argument can only be options here; a base URL would have
    // to sit inside the dictionary.
    if (args[0].is_object()) {
        if (args.size() > 1 && args[1].is_string()) {
            skip = "a dictionary pattern with a separate base URL argument";
            return std::nullopt;
        }
        if (args.size() > 1) options.ignore_case = args[1].value("ignoreCase", false);
        return UrlPattern::from_init(to_init(args[0]), options);
    }
    std::optional<std::string> base;
    // An object in second place means options only when it is the last of two arguments. With
    // three, the second is the base and the third holds the options.
    if (args.size() == 2 && args[1].is_object()) {
        options.ignore_case = args[1].value("ignoreCase", false);
    } else if (args.size() >= 2) {
        // JavaScript turns an object passed as a string into this text, so ["/foo", {}, {}] is
        // parsed against the base "[object Object]".
        base = args[1].is_string() ? args[1].get<std::string>() : std::string("[object Object]");
        if (args.size() == 3 && args[2].is_object()) options.ignore_case = args[2].value("ignoreCase", false);
    }
    return UrlPattern::parse(args[0].get<std::string>(), base, options);
}

TEST(UrlPatternVectors, AllSupportedEntriesPass) {
    const json vectors = load_vectors();
    ASSERT_TRUE(vectors.is_array());
    int checked = 0;
    std::map<std::string, int> skipped;
    for (std::size_t n = 0; n < vectors.size(); ++n) {
        const json& entry = vectors[n];
        // Bare strings among the entries carry no pattern and count neither as checked nor as
        // skipped.
        if (entry.is_string()) continue;
        // Adds the index and the full entry to every failure below, the only way to tell which
        // vector of the loop failed.
        SCOPED_TRACE("entry " + std::to_string(n) + ": " + entry.dump());
        std::string skip;
        // Two layers: an empty optional means the argument shape has no C++ counterpart, while the
        // result inside holds either the pattern or the reason it was refused.
        auto built = build(entry["pattern"], skip);
        if (!built) {
            ++skipped[skip];
            continue;
        }
        const bool expect_error = entry.contains("expected_obj") && entry["expected_obj"] == "error";
        // Handled before the check for unsupported syntax, so when an error is expected, any
        // refusal will do, whatever its reason.
        if (expect_error) {
            EXPECT_FALSE(built->ok()) << "pattern built; expected an error";
            ++checked;
            continue;
        }
        if (!built->ok()) {
            const std::string& why = built->error().message;
            // rfind with position 0 tests for a prefix. The message is then cut before " (in the",
            // so that refusals differing only in what follows share one tally; without that text,
            // the whole message is the key.
            if (why.rfind(kUnsupported, 0) == 0)
                ++skipped[why.substr(0, why.find(" (in the"))];
            else
                ADD_FAILURE() << "pattern refused: " << why;
            continue;
        }
        const UrlPattern& pattern = built->value();
        // Counted as soon as the pattern is built. An entry whose input shape is skipped further
        // down therefore appears in both tallies.
        ++checked;
        if (entry.contains("expected_obj")) {
            for (const auto& [name, value] : entry["expected_obj"].items())
                EXPECT_EQ(pattern_component(pattern, name), value.get<std::string>()) << "component " << name;
        }

        if (!entry.contains("expected_match")) continue;
        // Without inputs the pattern is run on an empty dictionary. The const reference keeps the
        // temporary array alive for the rest of this round.
        const json& inputs = entry.contains("inputs") ? entry["inputs"] : json::array();
        if (inputs.size() == 2 && inputs[0].is_object()) {
            ++skipped["a dictionary input with a separate base URL argument"];
            continue;
        }
        std::optional<UrlPatternResult> result;
        bool tested;
        if (inputs.empty()) {
            result = pattern.exec(UrlPatternInit{});
            tested = pattern.test(UrlPatternInit{});
        } else if (inputs[0].is_string()) {
            std::optional<std::string> base;
            if (inputs.size() > 1) base = inputs[1].get<std::string>();
            result = pattern.exec(inputs[0].get<std::string>(), base);
            tested = pattern.test(inputs[0].get<std::string>(), base);
        } else {
            result = pattern.exec(to_init(inputs[0]));
            tested = pattern.test(to_init(inputs[0]));
        }
        // Both calls get the same input, so a quicker path in one of them cannot drift from the
        // other unnoticed.
        EXPECT_EQ(tested, result.has_value()) << "test() and exec() disagree";

        const json& expected = entry["expected_match"];
        if (expected.is_null()) {
            EXPECT_FALSE(result.has_value()) << "matched; expected no match";
            continue;
        }
        if (!result) {
            ADD_FAILURE() << "no match; expected a match";
            continue;
        }
        // A component that expected_match leaves out must have an empty input. Its groups are
        // expected to be { 0="" }, as from a wildcard, unless it is listed here, in which case it
        // must have no groups at all.
        const json empty_components = entry.value("exactly_empty_components", json::array());
        for (const char* name : kComponents) {
            const auto& got = result_component(*result, name);
            std::string want_input;
            Groups want_groups;
            if (expected.contains(name)) {
                want_input = expected[name]["input"].get<std::string>();
                want_groups = groups_of(expected[name]["groups"]);
            } else if (std::find(empty_components.begin(), empty_components.end(), name) == empty_components.end()) {
                want_groups["0"] = "";  // a wildcard component matched against an empty value
            }
            EXPECT_EQ(got.input, want_input) << "input of " << name;
            EXPECT_EQ(describe(groups_of(got)), describe(want_groups)) << "groups of " << name;
        }
    }
    int total_skipped = 0;
    std::string reasons;
    for (const auto& [why, count] : skipped) {
        total_skipped += count;
        reasons += "\n  " + std::to_string(count) + " x " + why;
    }
    std::cout << "URL pattern vectors: " << checked << " checked, " << total_skipped << " skipped" << reasons << "\n";
    // Without a lower bound, an empty vector array would pass with nothing checked. The upper
    // bound makes newly refused syntax fail here instead of quietly adding to the skips.
    EXPECT_GT(checked, 300);
    EXPECT_LE(total_skipped, 12);
}

// The page bridge's grant: the back office and any subdomain of the product's domain over HTTPS.
TEST(UrlPatternGrant, BackOfficeAndSubdomainPatterns) {
    auto admin = UrlPattern::parse("https://admin.velko.app/*");
    // The wildcard may span several labels, so a.b.velko.app matches, but the dot after it is
    // literal: neither velko.app nor evilvelko.app does.
    auto any_sub = UrlPattern::parse("https://*.velko.app/*");
    ASSERT_TRUE(admin.ok()) << admin.error().message;
    ASSERT_TRUE(any_sub.ok()) << any_sub.error().message;
    // A hostname without a port pins the default port; credentials, query and fragment are free.
    EXPECT_EQ(admin->port(), "");
    EXPECT_EQ(admin->username(), "*");
    EXPECT_EQ(admin->search(), "*");
    EXPECT_EQ(any_sub->hostname(), "*.velko.app");

    struct Case {
        const char* url;
        bool admin;
        bool any_sub;
    };
    // Several rows carry the product's host in the wrong place: in the query, the fragment, the
    // userinfo or the front of a longer hostname. They must fail, because only the parsed hostname
    // counts. The last row cannot be parsed without a base and is simply no match.
    const Case cases[] = {
        {"https://admin.velko.app/admin", true, true},
        {"https://admin.velko.app/", true, true},
        {"https://admin.velko.app", true, true},
        {"https://ADMIN.Velko.App/orders?id=4#top", true, true},
        {"https://admin.velko.app:443/x", true, true},  // the default port is no port
        {"https://x.velko.app/", false, true},
        {"https://a.b.velko.app/deep/path", false, true},
        {"https://velko.app/", false, false},
        {"http://admin.velko.app/", false, false},
        {"wss://admin.velko.app/", false, false},
        {"https://admin.velko.app.evil.com/", false, false},
        {"https://evil.com/?https://admin.velko.app/", false, false},
        {"https://evil.com/#https://admin.velko.app/", false, false},
        {"https://evilvelko.app/", false, false},
        {"https://admin.velko.app:8443/", false, false},
        {"https://user:pw@admin.velko.app/", true, true},  // userinfo is "*" when not given
        {"https://admin.velko.app@evil.com/", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(admin->test(c.url), c.admin) << c.url;
        EXPECT_EQ(any_sub->test(c.url), c.any_sub) << c.url;
    }
}

TEST(UrlPatternGrant, OpenerScopePatternsMatchByScheme) {
    auto mailto = UrlPattern::parse("mailto:*");
    auto http = UrlPattern::parse("http://*");
    ASSERT_TRUE(mailto.ok()) << mailto.error().message;
    ASSERT_TRUE(http.ok()) << http.error().message;
    EXPECT_TRUE(mailto->test("mailto:someone@example.com"));
    EXPECT_FALSE(mailto->test("https://example.com/"));
    EXPECT_TRUE(http->test("http://example.com/a?b#c"));
    // A hostname, even "*", without a port means the default port only.
    EXPECT_FALSE(http->test("http://example.com:8080/"));
    // This empty port is what refuses 8080 above, while a URL with no port written still matches.
    EXPECT_EQ(http->port(), "");
    EXPECT_FALSE(http->test("https://example.com/"));
    EXPECT_FALSE(http->test("javascript:alert(1)"));
}

TEST(UrlPatternParse, RefusesWithAReason) {
    struct Case {
        const char* pattern;
        // Only a part of the message is given, so the wording around it may change without
        // breaking the case.
        const char* message_part;
    };
    const Case cases[] = {
        {"/relative/only", "needs a base URL"},
        {"https://example.com/:id/:id", "duplicate group name"},
        {"https://example.com/(\\d+", "not closed"},
        {"https://exa mple.com/", "invalid hostname"},
        {"https://example.com:99999/", "out of range"},
        {"https://example.com/{a", "not closed by '}'"},
        {"https://example.com/(?<year>\\d+)", "regular expression group"},
        {"https://example.com/(a(?<x>b))", "unsupported URL pattern syntax: named groups"},
        {"https://example.com/(\\p{L}+)", "unsupported URL pattern syntax: Unicode property escapes"},
        {"https://example.com/([a-z]\\q)", "unknown escape"},
    };
    for (const auto& c : cases) {
        auto p = UrlPattern::parse(c.pattern);
        // Asserted because the next line reads the error, which exists only when the parse failed.
        ASSERT_FALSE(p.ok()) << c.pattern;
        EXPECT_NE(p.error().message.find(c.message_part), std::string::npos) << c.pattern << ": " << p.error().message;
    }
}

TEST(UrlPatternMatch, GroupsAndModifiers) {
    auto p = UrlPattern::parse("https://:sub.example.com/:section/*");
    ASSERT_TRUE(p.ok()) << p.error().message;
    auto r = p->exec("https://shop.example.com/orders/2024/05");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->hostname.groups.size(), 1u);
    EXPECT_EQ(r->hostname.groups[0].second, "shop");
    // The wildcard takes a group as well, after the named one: in /orders/2024/05 the segment
    // stops at the slash with "orders", and the wildcard takes the rest, slashes included.
    ASSERT_EQ(r->pathname.groups.size(), 2u);
    EXPECT_EQ(r->pathname.groups[0].second, "orders");
    EXPECT_EQ(r->pathname.groups[1].second, "2024/05");
    // A named segment stops at the delimiter: a dot for hostnames.
    EXPECT_FALSE(p->test("https://a.shop.example.com/orders/x"));

    // The plus repeats the whole braced part, slash included, yet there is a single group: for
    // /a/b/c it holds "a/b/c", without the leading slash. At least one round is needed, and a name
    // cannot be empty, so /files and /files//a both fail.
    auto files = UrlPattern::parse("https://example.com/files{/:name}+");
    ASSERT_TRUE(files.ok()) << files.error().message;
    auto f = files->exec("https://example.com/files/a/b/c");
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->pathname.groups[0].second, "a/b/c");
    EXPECT_FALSE(files->test("https://example.com/files"));
    EXPECT_FALSE(files->test("https://example.com/files//a"));
}

TEST(UrlPatternMatch, IgnoreCaseCoversFastAndGeneralShapes) {
    UrlPatternOptions ci;
    ci.ignore_case = true;
    for (const char* pattern : {"https://example.com/Docs/*", "https://example.com/Docs", "https://example.com/Docs/:page"}) {
        // The strict pattern is the control: it must refuse the same URL, or a match by the
        // relaxed one would prove nothing about case.
        auto strict = UrlPattern::parse(pattern);
        auto relaxed = UrlPattern::parse(pattern, std::nullopt, ci);
        ASSERT_TRUE(strict.ok() && relaxed.ok()) << pattern;
        // Only the pattern ending in Docs has nothing after that word; the other two need a
        // further segment to match.
        const char* url = std::string_view(pattern).ends_with("Docs") ? "https://example.com/DOCS" : "https://example.com/DOCS/intro";
        EXPECT_FALSE(strict->test(url)) << pattern;
        EXPECT_TRUE(relaxed->test(url)) << pattern;
    }
}

TEST(UrlPatternMatch, PathnamesAreCanonicalOnBothSides) {
    // The two escaped bytes are the UTF-8 form of an accented e, which the canonical pathname
    // writes as %C3%A9, just as the space becomes %20.
    auto p = UrlPattern::parse("https://example.com/a b/caf\xC3\xA9/*");
    ASSERT_TRUE(p.ok()) << p.error().message;
    EXPECT_EQ(p->pathname(), "/a%20b/caf%C3%A9/*");
    EXPECT_TRUE(p->test("https://example.com/a b/caf\xC3\xA9/x"));
    // The dot segments are resolved before matching: /x/../a%20b becomes /a%20b.
    EXPECT_TRUE(p->test("https://example.com/x/../a%20b/caf%C3%A9/y"));
    EXPECT_FALSE(p->test("https://example.com/a%20b/cafe/y"));
}

TEST(UrlPatternMatch, FailsClosedOnPathologicalInput) {
    // Every split of a long run of 'a's is tried before giving up: the step budget stops it.
    UrlPatternInit slow;
    // The input below has no x, so no split can succeed and false is also the true answer. What
    // matters is that test() comes back soon.
    slow.pathname = "/:a*:b*:c*:d*x";
    auto p = UrlPattern::from_init(slow);
    ASSERT_TRUE(p.ok()) << p.error().message;
    UrlPatternInit input;
    input.pathname = "/" + std::string(4000, 'a');
    EXPECT_FALSE(p->test(input));
    UrlPatternInit repeated;
    repeated.pathname = "{/:seg}+";
    auto deep = UrlPattern::from_init(repeated);
    ASSERT_TRUE(deep.ok());
    std::string many;
    // By its meaning the pattern would match these 20000 segments; the limit on repetitions is
    // what turns the answer into false.
    for (int i = 0; i < 20000; ++i) many += "/s";
    input.pathname = many;
    EXPECT_FALSE(deep->test(input));  // past the repetition limit: refused, not a crash
    // The same pattern still matches a short path, so the refusal came from the length and left
    // nothing behind in the pattern.
    input.pathname = "/s/s/s";
    EXPECT_TRUE(deep->test(input));
}

TEST(UrlPatternMatch, CopiesAreIndependent) {
    auto p = UrlPattern::parse("https://example.com/(a|b)/*");
    ASSERT_TRUE(p.ok()) << p.error().message;
    // The copy has to be taken before the move empties the original. Both must then match on their
    // own, regular expression group included, and p is not used again.
    UrlPattern copy = p.value();
    UrlPattern moved = std::move(p.value());
    EXPECT_TRUE(copy.test("https://example.com/a/x"));
    EXPECT_TRUE(moved.test("https://example.com/b/x"));
    EXPECT_FALSE(copy.test("https://example.com/c/x"));
    EXPECT_TRUE(copy.has_regexp_groups());
}

}  // namespace
