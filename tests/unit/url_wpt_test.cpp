// The URL parser against the web-platform-tests vectors (urltestdata.json, toascii.json,
// IdnaTestV2.json) and a
// few direct checks of the pieces URL Pattern builds on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/base/json.h"

#include "shell/url/url.h"

namespace {

using json = shell::Json;
namespace url = shell::url;

// The vectors are written for JavaScript strings, so some hold lone surrogates ("\\ud900"), which
// a URL parser sees as U+FFFD; JSON parsers reject them, so they are replaced before parsing.
std::string replace_lone_surrogates(const std::string& text) {
    auto surrogate_at = [&](std::size_t i, char lo, char hi) {
        // The length is checked before anything is indexed, so the lambda may be called with i + 6
        // past the end, as the pair test below does.
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u' || (text[i + 2] | 0x20) != 'd') return false;
        const char c = static_cast<char>(text[i + 3] | 0x20);
        return c >= lo && c <= hi;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out.push_back(text[i]);
            continue;
        }
        // A proper pair has to be tried before the lone case, because its first half would match 8
        // to f as well. Twelve characters are copied, and i moves by 11 here and by one in the
        // loop header.
        if (surrogate_at(i, '8', 'b') && surrogate_at(i + 6, 'c', 'f')) {
            out.append(text, i, 12);
            i += 11;
        } else if (surrogate_at(i, '8', 'f')) {
            out.append("\\ufffd");
            i += 5;
        } else {
            out.append(text, i, 2);
            ++i;
        }
    }
    return out;
}

const json& load(const std::string& name) {
    // Map nodes do not move when others are added, so a reference returned for one file stays
    // valid after another is loaded.
    static std::map<std::string, json> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        std::ifstream file(std::string(VELKO_WPT_DIR) + "/" + name);
        std::stringstream text;
        text << file.rdbuf();
        // Text that does not parse is stored as a default value. It is no array, so the tests'
        // is_array assertion reports the file instead of a crash further on.
        it = cache.emplace(name, json::parse(replace_lone_surrogates(text.str())).value_or(json())).first;
    }
    return it->second;
}

// Strings are quoted as JSON in messages, which makes control characters in the inputs visible as
// escapes.
std::string show(const std::string& s) { return json(s).dump(true); }

// Reports up to `limit` messages and the total.
void report(const std::vector<std::string>& failures, std::size_t total) {
    std::ostringstream out;
    // The list stops after 40 lines so that one broken rule does not flood the log; the count in
    // the message still covers the whole list.
    for (std::size_t i = 0; i < failures.size() && i < 40; ++i) out << failures[i] << '\n';
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << total << " vectors failed:\n" << out.str();
}

TEST(UrlWpt, UrlTestData) {
    const json& data = load("urltestdata.json");
    ASSERT_TRUE(data.is_array()) << "cannot read urltestdata.json";
    std::vector<std::string> failures;
    std::size_t total = 0;
    for (const auto& t : data) {
        // The WPT files mix plain strings between the vectors as comments.
        if (!t.is_object()) continue;
        ++total;
        const std::string input = t["input"].get<std::string>();
        std::optional<url::Url> base;
        if (t["base"].is_string()) {
            auto b = url::parse(t["base"].get<std::string>());
            // A base that fails to parse is itself a failed vector. The rest is skipped, since the
            // input cannot be judged without it.
            if (!b.ok()) {
                failures.push_back(show(input) + ": base " + show(t["base"].get<std::string>()) + " failed: " + b.error().message);
                continue;
            }
            base = std::move(*b);
        }
        const std::string where = show(input) + (base ? " against " + show(t["base"].get<std::string>()) : "");
        auto u = url::parse(input, base ? &*base : nullptr);
        // The key is present on vectors that must fail and absent on the others, so absence reads
        // as false. Failing vectors carry no expected fields to compare.
        if (t.value("failure", false)) {
            if (u.ok()) failures.push_back(where + ": expected failure, got " + show(u->href()));
            continue;
        }
        if (!u.ok()) {
            failures.push_back(where + ": failed (" + u.error().message + "), expected " + show(t["href"].get<std::string>()));
            continue;
        }
        // All getters are read from the one parsed URL, and each wrong field adds its own message,
        // so one vector can give several lines.
        const std::pair<const char*, std::string> fields[] = {
            {"href", u->href()},          {"protocol", u->protocol()},   {"username", u->username},
            {"password", u->password},    {"host", u->host_and_port()},  {"hostname", u->hostname()},
            {"port", u->port_string()},   {"pathname", u->pathname()},   {"search", u->search()},
            {"hash", u->hash()},          {"origin", u->origin()},
        };
        for (const auto& [name, got] : fields) {
            if (!t.contains(name)) continue;  // origin is not given for every vector
            const std::string want = t[name].get<std::string>();
            if (got != want) failures.push_back(where + ": " + name + " is " + show(got) + ", expected " + show(want));
        }
    }
    // A lower bound on the number of vectors: a file that parses but is cut short would otherwise
    // pass with little or nothing tested.
    EXPECT_GT(total, 800u);
    report(failures, total);
}

// As the WPT harness does: the input becomes the host of an https URL.
void check_hosts(const std::string& file, std::size_t minimum) {
    const json& data = load(file);
    ASSERT_TRUE(data.is_array()) << "cannot read " << file;
    std::vector<std::string> failures;
    std::size_t total = 0;
    for (const auto& t : data) {
        if (!t.is_object()) continue;
        const std::string input = t["input"].get<std::string>();
        // Skipped: an empty input cannot be tested through a URL ("https:///x" has host "x").
        if (input.empty()) continue;
        ++total;
        // The fixed path shows that the whole input was taken as the host. An input of a/b would
        // give host a and path /b/x, which the path check below catches.
        auto u = url::parse("https://" + input + "/x");
        // A null output marks an input that must be refused.
        if (t["output"].is_null()) {
            if (u.ok()) failures.push_back(show(input) + ": expected failure, got host " + show(u->host_and_port()));
        } else if (!u.ok()) {
            failures.push_back(show(input) + ": failed (" + u.error().message + "), expected " + show(t["output"].get<std::string>()));
        } else if (u->host_and_port() != t["output"].get<std::string>() || u->pathname() != "/x") {
            failures.push_back(show(input) + ": host " + show(u->host_and_port()) + ", expected " + show(t["output"].get<std::string>()));
        }
    }
    EXPECT_GT(total, minimum);
    report(failures, total);
}

TEST(UrlWpt, ToAscii) { check_hosts("toascii.json", 80); }

TEST(UrlWpt, IdnaTestV2) { check_hosts("IdnaTestV2.json", 2500); }

TEST(UrlHost, NumberFormsAndAddresses) {
    const std::pair<const char*, const char*> cases[] = {
        {"0x7f.1", "127.0.0.1"},      {"017700000001", "127.0.0.1"}, {"4294967295", "255.255.255.255"},
        {"1.2.3.4.", "1.2.3.4"},      {"0X0A.0.0.012", "10.0.0.10"}, {"[0:0:0:0:0:ffff:102:304]", "[::ffff:102:304]"},
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"}, {"[::ffff:1.2.3.4]", "[::ffff:102:304]"}, {"[1:0::]", "[1::]"},
    };
    for (const auto& [input, want] : cases) {
        auto host = url::parse_host(input, false);
        ASSERT_TRUE(host.ok()) << input << ": " << host.error().message;
        EXPECT_EQ(host->serialized, want) << input;
    }
    // These sit just outside the rules: 4294967296 is 2^32, 256 exceeds a byte, 1.2.3.4.5 has a
    // part too many, [1::2::3] shortens twice, and [::1.2.3] has three IPv4 parts instead of four.
    for (const char* bad : {"4294967296", "1.2.3.256", "1.2.3.4.5", "0x1g.1.1.1", "[1::2::3]", "[::1.2.3]", "a%b", "x y"})
        EXPECT_FALSE(url::parse_host(bad, false).ok()) << bad;
    // With the second argument true the host is not treated as a domain: a percent sign stays, and
    // the two bytes of ä are percent-encoded instead of going through IDNA.
    EXPECT_EQ(url::parse_host("a%b", true)->serialized, "a%b");
    EXPECT_EQ(url::parse_host("ex\xC3\xA4mple", true)->serialized, "ex%C3%A4mple");
}

TEST(UrlHost, DomainToAscii) {
    // The literal is split because the c of "cher" is a hex digit and would otherwise be read as
    // part of the \xBC escape. The same goes for \xFF before b below.
    EXPECT_EQ(url::domain_to_ascii("B\xC3\xBC" "cher.DE").value_or("fail"), "xn--bcher-kva.de");
    // A leading hyphen and hyphens in the third and fourth place pass by default and are refused
    // when the second argument is true.
    EXPECT_EQ(url::domain_to_ascii("-x.ab--c").value_or("fail"), "-x.ab--c");
    EXPECT_FALSE(url::domain_to_ascii("-x.ab--c", true).ok());
    EXPECT_FALSE(url::domain_to_ascii("a\xFF" "b").ok());  // ill-formed UTF-8 decodes to U+FFFD
    EXPECT_FALSE(url::domain_to_ascii("").ok());
}

// Labels have no length limit, so Punycode must stay fast on long ones: 20,000 distinct CJK code
// points encode, and decode back when a non-ASCII label sends the domain through IDNA again.
TEST(UrlHost, LongLabelsRoundTrip) {
    std::string label = "velko-";
    // The range ends at U+9C1F, so each code point takes three UTF-8 bytes and can be written out
    // by hand: U+4E00 becomes E4 B8 80.
    for (char32_t cp = 0x4E00; cp < 0x4E00 + 20000; ++cp) {
        label.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        label.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        label.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    auto encoded = url::parse("https://" + label + ".example/");
    ASSERT_TRUE(encoded.ok()) << encoded.error().message;
    const std::string ascii = encoded->hostname();
    // Punycode puts a label's ASCII characters first, so the start is known without working out
    // the rest. rfind from position 0 tests for a prefix.
    ASSERT_EQ(ascii.rfind("xn--velko-", 0), 0u);
    auto again = url::parse("https://\xC3\xA9." + ascii + "/");
    ASSERT_TRUE(again.ok()) << again.error().message;
    // é becomes xn--9ca, and the long label must come out of the second pass exactly as it went
    // in.
    EXPECT_EQ(again->hostname(), "xn--9ca." + ascii);
}

TEST(UrlParse, IllFormedUtf8BecomesReplacementCharacters) {
    // A sequence that is cut off counts as one error: E2 82 without its third byte gives a single
    // U+FFFD, as do the lone FF, C3 and 80. Each shows as %EF%BF%BD.
    auto u = url::parse("https://example.com/a\xFF\xC3?q=\xE2\x82#\x80");
    ASSERT_TRUE(u.ok());
    EXPECT_EQ(u->href(), "https://example.com/a%EF%BF%BD%EF%BF%BD?q=%EF%BF%BD#%EF%BF%BD");
    EXPECT_FALSE(url::parse("https://exa\xFFmple.com/").ok());
}

TEST(UrlParse, FailuresCarryAReason) {
    const std::pair<const char*, const char*> cases[] = {
        {"no-scheme", "missing scheme"}, {"http://exa mple/", "invalid host"}, {"http://h:99999/", "invalid port"},
        {"http://[::1/", "invalid IPv6 address"}, {"http://1.2.3.999/", "invalid IPv4 address"},
    };
    for (const auto& [input, reason] : cases) {
        auto u = url::parse(input);
        ASSERT_FALSE(u.ok()) << input;
        EXPECT_EQ(u.error().message, reason) << input;
    }
}

TEST(UrlParse, OriginOfBlobUrls) {
    // A blob URL takes its origin from the URL in its path, here with the port kept. The inner
    // file and ftp URLs give the opaque origin, written "null", and so does a scheme of the
    // application's own.
    EXPECT_EQ(url::parse("blob:https://a.example:8443/uuid")->origin(), "https://a.example:8443");
    EXPECT_EQ(url::parse("blob:file:///x")->origin(), "null");
    EXPECT_EQ(url::parse("blob:ftp://host/x")->origin(), "null");
    EXPECT_EQ(url::parse("velko://open/orders")->origin(), "null");
}

TEST(UrlPercentEncode, Sets) {
    const std::string all = " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~\x7F\xC3\xA9";
    const std::pair<url::EncodeSet, const char*> cases[] = {
        {url::EncodeSet::c0_control, " \"#<>?`{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
        {url::EncodeSet::fragment, "%20%22#%3C%3E?%60{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
        {url::EncodeSet::query, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,!'()~%7F%C3%A9"},
        {url::EncodeSet::special_query, "%20%22%23%3C%3E?`{}/:;=@[\\]^|$%&+,!%27()~%7F%C3%A9"},
        {url::EncodeSet::path, "%20%22%23%3C%3E%3F%60%7B%7D/:;=@[\\]%5E|$%&+,!'()~%7F%C3%A9"},
        {url::EncodeSet::userinfo, "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C$%&+,!'()~%7F%C3%A9"},
        {url::EncodeSet::component,
         "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C!'()~%7F%C3%A9"},
        {url::EncodeSet::form,
         "%20%22%23%3C%3E%3F%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%5E%7C%24%25%26%2B%2C%21%27%28%29%7E%7F%C3%A9"},
    };
    for (const auto& [set, want] : cases) {
        std::string out;
        // The function appends to what the string holds, hence a fresh string for each set.
        url::percent_encode_append(out, all, set);
        EXPECT_EQ(out, want) << static_cast<int>(set);
    }
    // A percent sign is decoded when two hex digits follow; %zz and the cut-off %4 stay as
    // written.
    EXPECT_EQ(url::percent_decode("%41%zz%4"), "A%zz%4");
}

}  // namespace
