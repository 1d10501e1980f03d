// Page calls through the bridge, on the headless platform with Velko's real manifest: the key,
// the grant, dispatch to the facilities, callbacks, and bad input.
#include <gtest/gtest.h>


#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "shell/bridge/bridge.h"
#include "shell/bridge/channel.h"
#include "shell/bridge/message.h"
#include "shell/app/app.h"
#include "shell/facilities/builtin.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/notification.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/single_instance.h"
#include "shell/facilities/window_state.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"
#include "tests/support/application.h"
#include "tests/support/page_call.h"
#include "tests/support/system.h"

namespace {

using json = shell::Json;
using shell::platform::CallSource;
using shell::platform::headless::HeadlessPlatform;

using support::back_office;

// Fixture for the tests below: the application is composed, set up and its queued platform work
// run before a test body starts. A test normally goes through `call`, which has `message` wrap the
// command with the running application's key and `send` deliver it as coming from a given document
// and window. Tests of malformed or unkeyed calls skip `message` and hand their own text to
// `send`.
struct Bridge : support::Application {
    void SetUp() override {
        compose_and_build();
        set_up();
        platform->run_pending();
    }

    // Sends `body` as a page of `document` in `window` would, and waits for the one answer.
    json send(const std::string& body, const std::string& document = back_office, const std::string& window = "main",
              bool main_frame = true) {
        return support::send_page_call(*platform, body, document, window, main_frame);
    }
    std::string message(const std::string& cmd, const json& args = json::object()) const {
        return support::page_call_message(*app, cmd, args);
    }
    json call(const std::string& cmd, const json& args = json::object(), const std::string& document = back_office,
              const std::string& window = "main", bool main_frame = true) {
        return send(message(cmd, args), document, window, main_frame);
    }
    // Answers are compared as whole objects with a single member, so an answer that carried both a
    // value and an error, or something extra, would fail the comparison too.
    static json error(const std::string& text) { return json{{"error", text}}; }
    static json value(const json& v) { return json{{"value", v}}; }

    // Hands out the live record, so a test can both arrange the window's state and read what a
    // command did to it. The window named "main" must exist, as the lookup is dereferenced
    // unchecked.
    shell::platform::headless::WindowRecord& main_window() { return platform->window("main")->record(); }
    // Counts the platform operations recorded under exactly this name. Refusal tests use it to
    // show that a refused command did not get as far as the window.
    int count_calls(const std::string& operation) {
        auto& calls = main_window().calls;
        return int(std::count(calls.begin(), calls.end(), operation));
    }
};

TEST_F(Bridge, TheBackOfficeMayShowItsWindowButNotHideOrCloseIt) {
    // Hidden first, so that a `show` which answered success without acting would be caught two
    // lines down.
    main_window().visible = false;
    EXPECT_EQ(call("plugin:window|show"), value(nullptr));
    EXPECT_TRUE(main_window().visible);

    EXPECT_EQ(call("plugin:window|hide"), error("Command plugin:window|hide not allowed by ACL"));
    EXPECT_EQ(call("plugin:window|close"), error("Command plugin:window|close not allowed by ACL"));
    EXPECT_TRUE(main_window().visible);
    // Visibility alone would not reveal a window hidden and shown again, so the recorded
    // operations are checked as well.
    EXPECT_EQ(count_calls("hide"), 0);
    EXPECT_EQ(count_calls("close"), 0);
    ASSERT_NE(platform->window("main"), nullptr);
}

TEST_F(Bridge, RefusalTextsNameTheCommand) {
    // Refused "plugin:" names give the ACL text whether or not the facility or command exists.
    EXPECT_EQ(call("plugin:nothing|here"), error("Command plugin:nothing|here not allowed by ACL"));
    EXPECT_EQ(call("plugin:window|fly"), error("Command plugin:window|fly not allowed by ACL"));
    EXPECT_EQ(call("plugin:opener|open_path", {{"path", "/etc/passwd"}}),
              error("Command plugin:opener|open_path not allowed by ACL"));
    EXPECT_EQ(call("plugin:deep-link|register", {{"protocol", "x"}}),
              error("Command plugin:deep-link|register not allowed by ACL"));
    EXPECT_EQ(call("plugin:"), error("Command plugin: not allowed by ACL"));
    // Names without the prefix name no command of this application.
    EXPECT_EQ(call("greet"), error("Command greet not found"));
    // The same words with the prefix name a granted command, which the test above runs. Without it
    // the text before '|' is not taken for a facility, and the answer is "not found" and not the
    // ACL text.
    EXPECT_EQ(call("window|show"), error("Command window|show not found"));
    // Granted, but no facility handles them.
    for (const char* unhandled : {"plugin:notification|get_pending", "plugin:notification|batch"})
        EXPECT_EQ(call(unhandled), error(std::string("Command ") + unhandled + " not found"));
}

TEST_F(Bridge, OnlyTheProductsPagesInTheMainWindowMayCall) {
    struct Case {
        const char* document;
        const char* window;
        bool main_frame;
        bool allowed;
    };
    // A second window separates the two halves of the rule: a back-office page that may call from
    // "main" is refused in "other", so an allowed document is not enough by itself.
    shell::WindowBuilder other;
    other.options.label = "other";
    other.options.url = back_office;
    ASSERT_TRUE(app->create_window(std::move(other)));
    const Case cases[] = {
        {"https://admin.velko.app/orders", "main", true, true},
        {"https://x.velko.app/", "main", true, true},
        {"app://app.localhost/index.html", "main", true, true},
        {"https://velko.app/", "main", true, false},
        {"http://admin.velko.app/admin", "main", true, false},
        {"https://checkout.stripe.com/c/pay", "main", true, false},
        {"https://abc.supabase.co/auth", "main", true, false},
        {"https://admin.velko.app/admin", "other", true, false},
        // a frame is judged by its own document
        {"https://checkout.stripe.com/frame", "main", false, false},
        {"https://x.velko.app/frame", "main", false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.document) + " in " + c.window);
        // The command is one that the grant covers, so the answer depends solely on the document,
        // the window and the frame of the case.
        auto answer = call("plugin:app|name", json::object(), c.document, c.window, c.main_frame);
        EXPECT_EQ(answer, c.allowed ? value("Velko") : error("Command plugin:app|name not allowed by ACL"));
    }
}

TEST_F(Bridge, ACallWithoutThisRunsKeyIsNotExecuted) {
    main_window().visible = false;
    // Drops what start-up recorded; otherwise a `show` made while the window was being set up
    // would be counted against the calls below.
    main_window().calls.clear();
    auto wrong = app->invoke_key();
    // Changes one character and keeps the length, so this key can be refused by its content alone.
    // Choosing 'b' when the character is already 'a' guarantees a difference.
    wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
    // A call must begin with exactly `{"key":"` and this run's key. Hence a shortened key, a
    // lengthened one, a null and a list holding the right key all fail, and so does valid JSON
    // with one space after the brace. The last body begins correctly but repeats the key with
    // another value, which must not pass on the strength of the first.
    const std::string bodies[] = {
        json{{"cmd", "plugin:window|show"}}.dump(),
        json{{"key", wrong}, {"cmd", "plugin:window|show"}}.dump(),
        json{{"key", app->invoke_key().substr(0, 19)}, {"cmd", "plugin:window|show"}}.dump(),
        json{{"key", app->invoke_key() + "x"}, {"cmd", "plugin:window|show"}}.dump(),
        json{{"key", nullptr}, {"cmd", "plugin:window|show"}}.dump(),
        json{{"key", json::array({app->invoke_key()})}, {"cmd", "plugin:window|show"}}.dump(),
        // The right key, but not where a call carries it.
        json{{"key", app->invoke_key()}, {"cmd", "plugin:window|show"}}.dump(),
        "{ \"key\":\"" + app->invoke_key() + "\",\"cmd\":\"plugin:window|show\"}",
        // The key again, different, further on.
        "{\"key\":\"" + app->invoke_key() + "\",\"cmd\":\"plugin:window|show\",\"key\":\"" + wrong + "\"}",
    };
    for (auto& body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(send(body), error("the call does not carry this page's invoke key"));
    }
    EXPECT_FALSE(main_window().visible);
    EXPECT_EQ(count_calls("show"), 0);
    // Two runs draw different keys.
    EXPECT_NE(app->invoke_key(), shell::draw_invoke_key());
}

TEST_F(Bridge, BadInputGetsAnErrorAnswerNeverACrash) {
    const std::string key = app->invoke_key();
    // Left open on purpose: it has the brace and the key member but no closing brace. Each case
    // built on it passes the key check and then fails at the stage its ending selects.
    const std::string head = "{\"key\":\"" + key + "\"";
    // The texts show the order of the checks. `head + "}"` is a complete object holding just the
    // key, so it gets as far as the missing command, while `head + ","` stops at the JSON. Without
    // the key, the 20 MiB body and the 100000 nested brackets get the key error, not one about
    // size or depth, because neither is examined.
    const std::pair<std::string, std::string> cases[] = {
        {head, "the call is not a JSON object"},
        {head + ",", "the call is not a JSON object"},
        {head + "} x", "the call is not a JSON object"},
        {head + ",\"cmd\":\"a\xff\xfe\"", "the call is not a JSON object"},
        {head + "}", "the call names no command"},
        {head + ",\"cmd\":5}", "the call names no command"},
        {head + ",\"cmd\":\"\"}", "the call names no command"},
        {head + ",\"cmd\":\"plugin:app|name\",\"args\":\"x\"}", "the arguments of plugin:app|name are not an object"},
        {head + ",\"cmd\":\"plugin:app|name\",\"args\":[]}", "the arguments of plugin:app|name are not an object"},
        {head + ",\"cmd\":\"plugin:app|name\",\"args\":{\"a\":" + std::string(200, '[') + std::string(200, ']') + "}}",
         "the call is nested too deeply"},
        // Without the key in front, nothing else is looked at.
        {"", "the call does not carry this page's invoke key"},
        {"not json", "the call does not carry this page's invoke key"},
        {"{\"key\":", "the call does not carry this page's invoke key"},
        {std::string(100000, '[') + std::string(100000, ']'), "the call does not carry this page's invoke key"},
        {"{\"key\":\"x\"," + std::string(20 * 1024 * 1024, ' ') + "}", "the call does not carry this page's invoke key"},
    };
    for (auto& [body, text] : cases) {
        // Some bodies are many megabytes long; the first 80 characters are enough to tell the
        // cases apart in a failure report.
        SCOPED_TRACE(body.substr(0, 80));
        EXPECT_EQ(send(body), error(text));
    }
    // 50 MB of argument.
    EXPECT_EQ(call("plugin:app|name", {{"blob", std::string(50 * 1024 * 1024, 'x')}}), error("the call is too large"));
    // Wrong argument types reach the facility and fail there.
    EXPECT_EQ(call("plugin:window|set_title", {{"value", 5}}), error("argument `value` must be a string"));
    EXPECT_EQ(call("plugin:path|join", {{"paths", "a/b"}}), error("argument `paths` must be a list of strings"));
    EXPECT_EQ(call("plugin:path|join", {{"paths", {"a", 1}}}), error("argument `paths` must be a list of strings"));
    // 1e300 is a valid JSON number but fits no integer coordinate. It has to be refused before
    // conversion, since converting an out-of-range floating-point value to an integer is undefined
    // in C++.
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 1e300}, {"y", 0}}),
              error("argument `x` must be a screen coordinate"));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", "x"}}),
              error("argument `handler` must be a callback id (an integer from 0 to 4294967295)"));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", -1}}),
              error("argument `handler` must be a callback id (an integer from 0 to 4294967295)"));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "bad name!"}, {"handler", 1}}),
              error("invalid event name \"bad name!\": use letters, digits and -/:_ only"));
    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "e"}, {"eventId", 424242}}),
              error("no listener 424242 of \"e\" in this window"));
    // Checks that the error is a text without fixing its wording.
    EXPECT_EQ(call("plugin:window-state|save_window_state", {{"flags", "all"}})["error"].is_string(), true);
    // Text that is not UTF-8 comes back repaired.
    EXPECT_EQ(call("plugin:path|normalize", {{"path", "a"}}), value("a"));
    // Written by hand so that the raw byte 0xff goes into the message as it is. Both a value and
    // an error are accepted; what matters is that a broken byte inside an argument still leads to
    // a well-formed answer.
    auto repaired = send("{\"key\":\"" + key + "\",\"cmd\":\"plugin:path|normalize\",\"args\":{\"path\":\"a\xff\"}}");
    EXPECT_TRUE(repaired.contains("value") || repaired.contains("error")) << repaired;
}

TEST_F(Bridge, TheOpenerOpensWebMailAndTelephoneAddressesWithTheDefaultHandlerOnly) {
    struct Case {
        json args;
        std::optional<std::string> refusal;  // nullopt: opened
    };
    // 100 KiB of path shows that a long address is passed on whole and not refused or cut for its
    // length.
    const std::string long_path(100 * 1024, 'a');
    // Matching is done on the text as given: "HTTPS:" in capitals, a leading space or a missing
    // "//" is enough for a refusal, and the refusal repeats the address unchanged. A null `with`
    // counts as absent, but an empty string counts as a chosen program and is refused. The NUL
    // cases give the length 23 explicitly, as a plain literal would end at the NUL.
    const Case cases[] = {
        {{{"url", "mailto:a@velko.app"}}, {}},
        {{{"url", "tel:+15555550100"}}, {}},
        {{{"url", "http://example.test/"}}, {}},
        {{{"url", "https://example.test/a/b?c#d"}}, {}},
        {{{"url", "https://example.test/" + long_path}}, {}},
        {{{"url", "https://example.test/"}, {"with", nullptr}}, {}},
        {{{"url", "ftp://files.test/x"}}, "Not allowed to open url ftp://files.test/x"},
        {{{"url", "HTTPS://example.test/"}}, "Not allowed to open url HTTPS://example.test/"},
        {{{"url", "https:example.test"}}, "Not allowed to open url https:example.test"},
        {{{"url", " https://example.test/"}}, "Not allowed to open url  https://example.test/"},
        {{{"url", "javascript:alert(1)"}}, "Not allowed to open url javascript:alert(1)"},
        {{{"url", "file:///etc/passwd"}}, "Not allowed to open url file:///etc/passwd"},
        {{{"url", ""}}, "Not allowed to open url "},
        // The text after a NUL must not be opened as if the match covered it.
        {{{"url", std::string("https://example.test/\0x", 23)}},
         "Not allowed to open url " + std::string("https://example.test/\0x", 23)},
        {{{"url", "https://example.test/"}, {"with", "firefox"}},
         "Not allowed to open url https://example.test/ with firefox"},
        {{{"url", "mailto:a@velko.app"}, {"with", ""}}, "Not allowed to open url mailto:a@velko.app with "},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        auto answer = call("plugin:opener|open_url", c.args);
        if (c.refusal) {
            EXPECT_EQ(answer, error(*c.refusal)) << c.args.dump().substr(0, 100);
        } else {
            EXPECT_EQ(answer, value(nullptr)) << c.args.dump().substr(0, 100);
            expected.push_back(c.args["url"].get<std::string>());
        }
    }
    // The full list is compared, in order, so a refused address that still reached the platform
    // would show up as an extra entry.
    EXPECT_EQ(platform->opened_urls, expected);

    EXPECT_EQ(call("plugin:opener|open_url", json::object()), error("missing argument `url`"));
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", 5}}), error("argument `url` must be a string"));
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://x.test/"}, {"with", 5}}),
              error("argument `with` must be a string"));
    // Makes the platform's operation itself fail, to show that its error text reaches the page in
    // place of a success.
    platform->failing_operations.insert("open_with_default_handler");
    EXPECT_EQ(call("plugin:opener|open_url", {{"url", "https://x.test/"}}), error("open_with_default_handler failed"));
    // One more than before: the failing attempt was recorded by the headless platform, while the
    // three calls with missing or mistyped arguments did not get that far.
    EXPECT_EQ(platform->opened_urls.size(), expected.size() + 1);
}

TEST_F(Bridge, RevealShowsTheItemsOfEachFolderInTheOrderTheFoldersFirstAppear) {
    namespace fs = std::filesystem;
    auto root = support::fresh_temp_dir("reveal-");
    fs::create_directories(root / "a" / "inner");
    fs::create_directories(root / "b");
    for (auto* name : {"a/one", "a/two", "b/three"}) std::ofstream(root / name) << "x";
    struct Restore {  // even when an assertion ends the test early
        fs::path cwd = fs::current_path();
        fs::path root;
        // Leaves the folder before removing it, because Windows does not remove the current folder
        // of a running process. The two statements must stay in this order.
        ~Restore() {
            fs::current_path(cwd);
            fs::remove_all(root);
        }
    } restore{fs::current_path(), root};
    // Comes after `restore` has saved the old current folder; the other way round, the destructor
    // would return to the folder it is about to delete.
    fs::current_path(root);
    auto reveal = [&](json paths) { return call("plugin:opener|reveal_item_in_dir", {{"paths", paths}}); };

    // Relative paths are taken against the current folder; a folder named with a trailing
    // separator is an item of its parent.
    EXPECT_EQ(reveal({(root / "a/one").string(), "b/three", "a/./two", "a/inner/", "b/../a/one"}), value(nullptr));
    ASSERT_EQ(platform->folder_shows.size(), 2u);
    EXPECT_EQ(platform->folder_shows[0].folder, root / "a");
    // Three of the five paths lead to items of folder "a" by different spellings, and "b/../a/one"
    // leads to "a/one" a second time. "b/three", given second, does not split the group, and the
    // repeated item is kept, not merged with the first.
    EXPECT_EQ(platform->folder_shows[0].items,
              (std::vector<fs::path>{root / "a/one", root / "a/two", root / "a/inner", root / "a/one"}));
    EXPECT_EQ(platform->folder_shows[1].folder, root / "b");
    EXPECT_EQ(platform->folder_shows[1].items, std::vector<fs::path>{root / "b/three"});

    // The first failing path ends the command before anything is shown.
    platform->folder_shows.clear();
    EXPECT_EQ(reveal({"a/one", "a/missing"}), error("path doesn't exist"));
    EXPECT_EQ(reveal({"a/one", ""}), error("cannot make an empty path absolute"));
    // The length 7 is given so that the NUL and the character after it are part of the path. The
    // same text is expected on each platform, although it speaks of WinAPI.
    EXPECT_EQ(reveal({"a/one", std::string("a/one\0b", 7)}), error("strings passed to WinAPI cannot contain NULs"));
    EXPECT_EQ(reveal({"a/one", "/"}), error("Path doesn't have a parent: /"));
    EXPECT_EQ(reveal({"a/one", 5}), error("argument `paths` must be a list of paths"));
    EXPECT_EQ(reveal("a/one"), error("argument `paths` must be a list of paths"));
    // An empty list succeeds and shows nothing, unlike a list with a bad element or a bare string.
    EXPECT_EQ(reveal(json::array()), value(nullptr));
    EXPECT_TRUE(platform->folder_shows.empty());

    // A path the system cannot resolve for the file manager ends the command with the system's
    // reason; the folders before it are shown, none after it.
    platform->unresolvable_paths.insert(root / "b/three");
    EXPECT_EQ(reveal({"a/one", "b/three", "a/inner"}),
              error("the path " + (root / "b" / "three").string() + " cannot be resolved"));
    // "a/inner" comes after the unresolvable path in the list and is shown all the same, because
    // items are grouped by folder first. The failure ends the work at folder "b", by which time
    // folder "a" has been shown with both its items.
    ASSERT_EQ(platform->folder_shows.size(), 1u);
    EXPECT_EQ(platform->folder_shows[0].items, (std::vector<fs::path>{root / "a/one", root / "a/inner"}));
}

// The key as the page reads it: the string literal assigned to KEY in the core script, decoded
// (the literal escapes characters such as '<' that the key may hold).
static std::string page_invoke_key(const std::string& core_script) {
    const std::string_view marker = "const KEY = ";
    auto at = core_script.find(marker);
    if (at == std::string::npos) return "<no KEY in the core script>";
    at += marker.size();
    auto end = core_script.find(';', at);
    // A literal that does not parse becomes null here and so falls through to the explanatory text
    // below. Both failure texts are returned as if they were keys, so the comparison in the test
    // prints what went wrong.
    auto literal = json::parse(core_script.substr(at, end - at)).value_or(json());
    return literal.is_string() ? literal.get<std::string>() : "<KEY is not a string literal>";
}

// Mail programs act on header fields beyond the few a mail link needs (`attach` makes some attach
// a local file): whether a page asks the opener or navigates the window there, only to, cc, bcc,
// subject, body and in-reply-to reach the mail program, told apart by their decoded names.
TEST_F(Bridge, MailAddressesKeepOnlyTheFieldsAMailLinkNeeds) {
    // The filter keeps a fixed set of names, so an unknown name, a broken escape such as "%zz", an
    // empty name and an empty piece between two '&' are dropped alike. Names are decoded once:
    // "%73ubject" is subject and stays, while "%2561ttach" becomes "%61ttach", matches nothing and
    // goes. Kept values keep their escapes, but a bare '?' or ';' in them is written as %3F or
    // %3B. If no field is left, the '?' goes too.
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:a@velko.app?attach=/etc/passwd", "mailto:a@velko.app"},
        {"mailto:a@velko.app?subject=Hi&ATTACHMENT=%2Fhome%2Fu%2F.ssh%2Fid_ed25519&body=x",
         "mailto:a@velko.app?subject=Hi&body=x"},
        // Names that only look like a field once padded, decoded twice or read past a control
        // character or an invisible one.
        {"mailto:a@velko.app?%61ttach=/a&%20Attach%20=/b&attach&attach%00=/c&attach%0B=/d&%E2%80%8Battach=/e"
         "&%2561ttach=/f&cc=b@velko.app",
         "mailto:a@velko.app?cc=b@velko.app"},
        {"mailto:a@velko.app?x-mailer=1&from=c@x.test&%zz=1&=2&&body=ok", "mailto:a@velko.app?body=ok"},
        // Every kept field, by a name in any case or percent-encoded, written plainly.
        {"mailto:?TO=a@velko.app&Cc=b@velko.app&bcc=c@velko.app&%73ubject=S&body=B&In-Reply-To=%3Cm@x%3E",
         "mailto:?to=a@velko.app&cc=b@velko.app&bcc=c@velko.app&subject=S&body=B&in-reply-to=%3Cm@x%3E"},
        // Split at '&' only: what follows '?' or ';' in a value stays in it, where no mail program
        // finds another field; the fragment goes.
        {"mailto:a@velko.app?subject=x?attach=/a;attachment=/b#&attach=/c",
         "mailto:a@velko.app?subject=x%3Fattach=/a%3Battachment=/b"},
        {"mailto:a@velko.app?attachments=no&body=attach%3D/not-a-name", "mailto:a@velko.app?body=attach%3D/not-a-name"},
        {"mailto:a@velko.app?subject", "mailto:a@velko.app?subject"},
        {"mailto:a@velko.app", "mailto:a@velko.app"},
        {"https://velko.app/?attach=1#x", "https://velko.app/?attach=1#x"},
    };
    std::vector<std::string> expected;
    for (auto [given, opened] : cases) {
        EXPECT_EQ(call("plugin:opener|open_url", {{"url", given}}), value(nullptr)) << given;
        expected.emplace_back(opened);
    }
    // The navigation itself is refused, so the window stays where it is, and the address takes the
    // same path to the mail program as an opener call: "Attach" is dropped and the subject
    // remains.
    EXPECT_FALSE(platform->simulate_navigation("main", "mailto:a@velko.app?Attach=/etc/shadow&subject=s"));
    expected.emplace_back("mailto:a@velko.app?subject=s");
    EXPECT_EQ(platform->opened_urls, expected);
}

TEST_F(Bridge, EveryMainFrameDocumentGetsTheFiveScriptsFirst) {
    // These are the scripts in the window's options, in order. The core comes first because the
    // four that follow add members to the `desktop` object and return early when there is none.
    const auto& scripts = main_window().options.init_scripts;
    ASSERT_GE(scripts.size(), 5u);
    EXPECT_NE(scripts[0].find("window.__DESKTOP__"), std::string::npos);
    // The comparison is made on the decoded literal, as the page would see the key, and not on the
    // escaped text in the script.
    EXPECT_EQ(page_invoke_key(scripts[0]), app->invoke_key());
    EXPECT_NE(scripts[0].find("const WINDOW_LABEL = \"main\";"), std::string::npos);
    EXPECT_EQ(scripts[0].find("@@"), std::string::npos);
    const char* members[] = {"desktop.deepLink =", "desktop.notification =", "desktop.opener =", "desktop.windowState ="};
    // `scripts[i + 1]` pairs with `members[i]`, as index 0 is the core. The order deepLink,
    // notification, opener, windowState is therefore part of what is checked.
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(scripts[i + 1].find(members[i]), std::string::npos) << i;
        EXPECT_NE(scripts[i + 1].find("if (!desktop) return;"), std::string::npos) << i;
        EXPECT_EQ(scripts[i + 1].find(app->invoke_key()), std::string::npos) << "the key is the core's alone";
    }
    // This looks for the member names in the script's text and does not run it, so it shows that
    // the names are there and says nothing of how they behave.
    for (const char* member : {"app:", "core:", "dpi:", "event:", "image:", "menu:", "mocks:", "path:", "tray:",
                               "webview:", "webviewWindow:", "window:"})
        EXPECT_NE(scripts[0].find(member), std::string::npos) << member;
}

TEST_F(Bridge, TheBuiltInAppCommands) {
    EXPECT_EQ(call("plugin:app|version"), value("0.1.1"));
    EXPECT_EQ(call("plugin:app|name"), value("Velko"));
    EXPECT_EQ(call("plugin:app|identifier"), value("app.velko.desktop"));
    EXPECT_EQ(call("plugin:app|shell_version"), value(std::string(shell::facilities::shell_version)));
    EXPECT_EQ(call("plugin:app|bundle_type"), value(nullptr));  // an unpackaged build
    EXPECT_EQ(call("plugin:app|supports_multiple_windows"), value(true));
    // Both listener commands are accepted and answer null, so a page that registers for this event
    // on a desktop gets no error.
    EXPECT_EQ(call("plugin:app|register_listener", {{"event", "back"}, {"handler", "__CHANNEL__:1"}}), value(nullptr));
    EXPECT_EQ(call("plugin:app|remove_listener", {{"event", "back"}, {"channelId", 1}}), value(nullptr));
    // Null, not an error, is the answer when the application was not started by a link.
    EXPECT_EQ(call("plugin:deep-link|get_current"), value(nullptr));
    EXPECT_EQ(call("plugin:resources|close", {{"rid", 3}}), error("resources|close: no resource with the id 3"));
}

TEST_F(Bridge, WindowCommandsActOnTheCallingWindow) {
    EXPECT_EQ(call("plugin:window|title"), value("Velko"));
    EXPECT_EQ(call("plugin:window|set_title", {{"value", "Orders"}}), value(nullptr));
    EXPECT_EQ(main_window().title, "Orders");
    EXPECT_EQ(call("plugin:window|is_visible"), value(true));
    EXPECT_EQ(call("plugin:window|is_maximized"), value(false));
    // The toggle acts on the window's present state, so two calls must lead from false to true and
    // back to false.
    EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), value(nullptr));
    EXPECT_EQ(call("plugin:window|is_maximized"), value(true));
    EXPECT_EQ(call("plugin:window|internal_toggle_maximize"), value(nullptr));
    EXPECT_EQ(call("plugin:window|is_maximized"), value(false));
    // Kept for the webview command further down, which must report the same size as the window's
    // inner area.
    auto size = call("plugin:window|inner_size");
    EXPECT_EQ(size, value({{"width", main_window().inner.width}, {"height", main_window().inner.height}}));
    EXPECT_EQ(call("plugin:window|get_all_windows"), value({"main"}));
    EXPECT_EQ(call("plugin:window|primary_monitor")["value"]["size"], json({{"width", 1920}, {"height", 1080}}));
    // The one monitor is 1920 pixels wide, so x = 5000 lies outside it. A point on no monitor is
    // answered with null and is not an error.
    EXPECT_EQ(call("plugin:window|monitor_from_point", {{"x", 5000}, {"y", 0}}), value(nullptr));
    EXPECT_EQ(call("plugin:window|current_monitor")["value"]["name"], "primary");
    EXPECT_EQ(call("plugin:window|activity_name"), error("window|activity_name is not supported on this platform"));
    EXPECT_EQ(call("plugin:window|scene_identifier"), error("window|scene_identifier is not supported on this platform"));
    EXPECT_EQ(call("plugin:webview|get_all_webviews"), value({{{"windowLabel", "main"}, {"label", "main"}}}));
    EXPECT_EQ(call("plugin:webview|webview_size"), size);
    // Makes this one window operation fail, to show that the command reports the failure and does
    // not answer with a default such as false.
    main_window().failing.insert("is_visible");
    EXPECT_EQ(call("plugin:window|is_visible"), error("is_visible failed"));
}

// Under Wayland no client knows its position, but the compositor tells which output it is on.
TEST_F(Bridge, TheCurrentMonitorIsKnownWithoutThePosition) {
    // The second monitor begins where the 1920-pixel primary one ends, so the window placed at x =
    // 2000 below is on it.
    platform->monitor_layout.push_back({"second", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1.0});
    main_window().outer = {2000, 10};
    // With the position unavailable, a command that worked out the monitor from `outer_position`
    // would fail. The last line of the test confirms that the operation really is refused to the
    // page.
    main_window().unsupported = {"outer_position"};
    EXPECT_EQ(call("plugin:window|current_monitor")["value"]["name"], "second");
    EXPECT_EQ(call("plugin:window|outer_position"), error("outer_position is not supported on this platform"));
}

TEST_F(Bridge, TheThemeFollowsTheDesktopsPreference) {
    EXPECT_EQ(call("plugin:window|theme"), value("light"));
    // Changed between two calls without any event, so the second answer is right only if the
    // preference is read again for each call.
    platform->desktop_theme = shell::platform::Theme::dark;
    EXPECT_EQ(call("plugin:window|theme"), value("dark"));
}

// The same answer on every platform except where Windows' separators and roots make it differ.
TEST_F(Bridge, PathCommandsFollowThePlatformsRules) {
#ifdef _WIN32
    // Both versions of `native` take the POSIX and the Windows answer and return the one for this
    // build, which lets a single table serve both. A row with a plain value expects the same
    // answer everywhere.
    const auto native = [](json, json windows) { return windows; };
#else
    const auto native = [](json posix, json) { return posix; };
#endif
    // Normalizing drops empty and "." parts and lets ".." cancel the part before it, so
    // "/a//b/./c/../d/" gives "/a/b/d/" with its trailing separator kept. A leading ".." stays in
    // a relative path but disappears at the root. Joining does not start afresh at "/b": the parts
    // form "a/b/../c", hence "a/c". An extension is not removed when it is the entire name, as in
    // ".txt".
    const std::tuple<const char*, json, json> cases[] = {
        {"normalize", {{"path", "/a//b/./c/../d/"}}, native("/a/b/d/", "\\a\\b\\d\\")},
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "../../x"}}, native("../../x", "..\\..\\x")},
        {"normalize", {{"path", "/../x"}}, native("/x", "\\x")},
        {"join", {{"paths", {"a", "", "/b", "../c"}}}, native("a/c", "a\\c")},
        {"join", {{"paths", json::array()}}, "."},
        {"basename", {{"path", "/a/b.txt/"}}, "b.txt"},
        {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, "b"},
        {"basename", {{"path", "a/.txt"}, {"ext", ".txt"}}, ".txt"},
        {"dirname", {{"path", "/a/b//"}}, "/a"},
        {"dirname", {{"path", "a"}}, "."},
        {"dirname", {{"path", "/a"}}, "/"},
        {"extname", {{"path", "a/b.tar.gz"}}, ".gz"},
        {"extname", {{"path", ".bashrc"}}, ""},
        {"extname", {{"path", "a."}}, "."},
        {"is_absolute", {{"path", "/x"}}, true},
        {"is_absolute", {{"path", "x"}}, false},
        // Drives, UNC shares and backslashes are names on POSIX.
        {"normalize", {{"path", "C:\\a\\..\\..\\b/"}}, native("C:\\a\\..\\..\\b/", "C:\\b\\")},
        {"normalize", {{"path", "\\\\srv\\share\\x\\..\\.."}}, native("\\\\srv\\share\\x\\..\\..", "\\\\srv\\share\\")},
        {"join", {{"paths", {"C:\\Users\\u\\AppData\\Roaming", "app.velko.desktop"}}},
         native("C:\\Users\\u\\AppData\\Roaming/app.velko.desktop", "C:\\Users\\u\\AppData\\Roaming\\app.velko.desktop")},
        {"dirname", {{"path", "C:\\a\\b"}}, native(".", "C:\\a")},
        {"dirname", {{"path", "C:\\"}}, native(".", "C:\\")},
        {"basename", {{"path", "C:\\a\\b.txt"}, {"ext", ".txt"}}, native("C:\\a\\b", "b")},
        {"is_absolute", {{"path", "C:\\x"}}, native(false, true)},
        {"is_absolute", {{"path", "C:x"}}, false},
        {"is_absolute", {{"path", "\\\\srv\\share"}}, native(false, true)},
    };
    for (auto& [command, args, expected] : cases)
        EXPECT_EQ(call(std::string("plugin:path|") + command, args), value(expected)) << command << " " << args;
#ifdef _WIN32
    // From the last absolute part on the same drive; a drive-relative part on another drive starts
    // at that drive's root.
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"C:\\srv", "www", "../etc/"}}}), value("C:\\srv\\etc"));
    // "D:\\b" is absolute and replaces what came before it; "..\\c" then removes "b" and adds "c".
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"C:\\a", "D:\\b", "..\\c"}}}), value("D:\\c"));
    // "C:x" is relative to a place on drive C, so it attaches to "C:\\a", the last absolute part
    // on that drive, and the part on drive D is passed over.
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"C:\\a", "D:\\b", "C:x"}}}), value("C:\\a\\x"));
    // Server and share together act as the root: the first ".." removes "x" and the second has
    // nothing left to remove.
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"\\\\srv\\share\\x", "..\\..\\y"}}}), value("\\\\srv\\share\\y"));
#else
    // The part "www" is cancelled by "..", and the trailing separator is dropped, which
    // `normalize` would have kept.
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/srv", "www", "../etc/"}}}), value("/srv/etc"));
    // A later absolute path starts over. This is the difference from `join`, where "/b" would be
    // added below "/a".
    EXPECT_EQ(call("plugin:path|resolve", {{"paths", {"/a", "/b"}}}), value("/b"));
#endif

    // Number 11 is a known folder that this platform cannot supply, while 99 below is no folder
    // number at all. The two get different texts.
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 11}}),
              error("the resource folder is not supported on this platform"));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 99}}), error("unknown directory 99 (known: 1 to 23)"));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", "home"}}),
              error("argument `directory` must be a directory number"));
    // String arguments read alike in every facility: absent, or of another type.
    EXPECT_EQ(call("plugin:path|basename", json::object()), error("missing argument `path`"));
    EXPECT_EQ(call("plugin:path|basename", {{"path", 3}}), error("argument `path` must be a string"));
}

// The application's own folders are joined with the platform's separator.
TEST_F(Bridge, TheApplicationsFoldersUseThePlatformsSeparator) {
    // The expected base folders are asked of the system layer, so the test holds on a machine with
    // any user name or folder layout. The ASSERT below guards the dereferences, as either lookup
    // can fail.
    auto config = shell::os::user_folder(shell::os::Folder::config);
    auto data = shell::os::user_folder(shell::os::Folder::data);
    ASSERT_TRUE(config && data);
#ifdef _WIN32
    const std::string separator = "\\";
#else
    const std::string separator = "/";
#endif
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 13}}), value(*config + separator + "app.velko.desktop"));
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 17}}),
              value(*data + separator + "app.velko.desktop" + separator + "logs"));
}

// About the largest lists a call can carry (16 MiB): each command walks them once. Building a
// result by prepending each part took minutes for this many.
// The XDG variables are Linux's; Windows takes the known folders (tests/win32).
TEST_F(Bridge, TheConfigurationFolderFollowsXdgConfigHome) {
    support::set_env("XDG_CONFIG_HOME", "/home/u/.conf");
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 13}}), value("/home/u/.conf/app.velko.desktop"));
    // Number 3 is the user's configuration folder without the application's identifier, unlike 13
    // above. The added path is normalized as well: "x/../y" becomes "y".
    EXPECT_EQ(call("plugin:path|resolve_directory", {{"directory", 3}, {"path", "x/../y"}}), value("/home/u/.conf/y"));
    // The environment belongs to the whole process, so the variable must be gone before another
    // test asks for the configuration folder. The checks above are EXPECTs, which lets this line
    // run even when they fail.
    support::unset_env("XDG_CONFIG_HOME");
}

TEST_F(Bridge, PathCommandsOnTheLargestArgumentsWalkThemOnce) {
    // In JSON a part takes 18 bytes: 15 letters, two quotes and a comma. 900000 of them make 16.2
    // million bytes, a little under the 16 MiB (16777216) limit.
    const std::size_t parts = 900'000;
    const std::string part(15, 'a');
#ifdef _WIN32
    std::string expected = "C:";
    const char separator = '\\';
#else
    std::string expected;
    const char separator = '/';
#endif
    // The first element is the root itself, "/" or "C:\\", which makes the list absolute:
    // `resolve` then has no need of the current folder and must give the same result as `join`.
    // `expected` is taken without the separator because the loop puts one before each part.
    json many = json::array({expected + separator});
    for (std::size_t i = 1; i < parts; ++i) {
        many.push_back(part);
        expected += separator + part;
    }
    auto* path = app->facility("path");
    ASSERT_NE(path, nullptr);
    // Hands the command straight to the facility on this thread, without the bridge's text, key or
    // workers, so that the work measured is the path handling. The answer has two layers, and both
    // must hold before the value is read with `**answer`.
    auto run = [&](const char* command, const json& args) {
        shell::Invocation call{*app, "path", command, args, "main", "main", {}, nullptr};
        auto answer = path->handle(call);
        EXPECT_TRUE(answer && *answer) << command;
        return answer && *answer ? **answer : json();
    };
    const json lists = {{"paths", std::move(many)}};
    EXPECT_EQ(run("resolve", lists), expected);
    EXPECT_EQ(run("join", lists), expected);

    // Adds 900000 separators and then "..". Normalizing folds the run into one separator and lets
    // ".." cancel the last part, so 16 characters go: 15 letters and the separator before them.
    // `dirname` removes just ".." and the separator next to it, leaving 899999. The name ".." has
    // no extension despite its dots.
    const json one = {{"path", expected + std::string(parts, '/') + ".."}};
    EXPECT_EQ(run("normalize", one), expected.substr(0, expected.size() - part.size() - 1));
    EXPECT_EQ(run("dirname", one), expected + std::string(parts - 1, '/'));  // up to the last separator
    EXPECT_EQ(run("basename", one), "..");
    EXPECT_EQ(run("extname", one), "");
}

// --- callbacks by id

struct Delivered {
    // The callback id that the page passed as `handler`, not the listener's id; that one travels
    // inside the payload as "id".
    std::uint32_t id;
    json payload;
};

// The calls of window.__desktop_deliver in the scripts evaluated in `window`.
std::vector<Delivered> deliveries(const shell::platform::headless::WindowRecord& window) {
    std::vector<Delivered> out;
    const std::string prefix = "window.__desktop_deliver&&window.__desktop_deliver(";
    for (auto& script : window.scripts) {
        // `rfind` with position 0 can match at the very start and nowhere else, so this is a
        // prefix test that does not search the rest of a long script.
        EXPECT_EQ(script.rfind(prefix, 0), 0u) << script;
        auto comma = script.find(',', prefix.size());
        auto id = std::stoul(script.substr(prefix.size(), comma - prefix.size()));
        // The script ends in ",<literal>)". Starting after the comma and taking size - comma - 2
        // characters leaves out the closing parenthesis. The literal is decoded twice: first as a
        // JSON string, then its content as the JSON payload.
        auto literal = json::parse(script.substr(comma + 1, script.size() - comma - 2)).value();  // a JSON string
        out.push_back({std::uint32_t(id), json::parse(literal.get<std::string>()).value()});
    }
    return out;
}

TEST_F(Bridge, EventsReachTheListenersOfTheirName) {
    auto first = call("plugin:event|listen", {{"event", "deep-link://new-url"}, {"handler", 7}});
    auto second = call("plugin:event|listen", {{"event", "other"}, {"handler", 8}});
    ASSERT_TRUE(first["value"].is_number_unsigned());
    // Four events follow, from the application and from the page, but three deliveries are
    // expected: the one aimed at "elsewhere" must not reach this window. A target may be a plain
    // label or an object with a kind and a label.
    app->emit("deep-link://new-url", json::array({"velko://x"}));
    EXPECT_EQ(call("plugin:event|emit", {{"event", "other"}, {"payload", {{"n", 1}}}}), value(nullptr));
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", "elsewhere"}, {"event", "other"}, {"payload", 2}}), value(nullptr));
    EXPECT_EQ(call("plugin:event|emit_to", {{"target", {{"kind", "Window"}, {"label", "main"}}}, {"event", "other"}, {"payload", 3}}),
              value(nullptr));
    // Deliveries are queued on the platform, so the window's scripts are complete only once the
    // queue has been run.
    platform->run_pending();
    auto got = deliveries(main_window());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].id, 7u);
    // The payload carries the id that `listen` returned, which is the same id that `unlisten`
    // takes as `eventId` further down.
    EXPECT_EQ(got[0].payload, json({{"event", "deep-link://new-url"}, {"id", first["value"]}, {"payload", {"velko://x"}}}));
    EXPECT_EQ(got[1].id, 8u);
    EXPECT_EQ(got[1].payload["payload"], json({{"n", 1}}));
    EXPECT_EQ(got[2].payload["payload"], 3);

    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "other"}, {"eventId", second["value"]}}), value(nullptr));
    // Clears the earlier deliveries, so an empty list afterwards means that the removed listener
    // heard nothing.
    main_window().scripts.clear();
    app->emit("other", 4);
    platform->run_pending();
    EXPECT_TRUE(main_window().scripts.empty());
}

TEST_F(Bridge, EventListenersOfAWindowsLastDocumentsOnly) {
    // Each page load listens anew, and a document's callbacks go with it: the listeners of the
    // window's last few listening documents are kept, not those of every page of a day.
    const std::uint32_t documents = shell::bridge::RecentDocuments::kept + 2;
    for (std::uint32_t d = 0; d < documents; ++d)
        ASSERT_TRUE(call("plugin:event|listen", {{"event", "e"}, {"handler", d}, {"document", "page " + std::to_string(d)}})
                        .contains("value"));
    app->emit("e", 1);
    platform->run_pending();
    std::vector<std::uint32_t> heard;
    for (auto& delivered : deliveries(main_window())) heard.push_back(delivered.id);
    // Ten documents listened and the oldest two, 0 and 1, are gone. The list is written out for
    // eight kept documents, so a change of `RecentDocuments::kept` needs a change here too.
    EXPECT_EQ(heard, (std::vector<std::uint32_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}, {"document", 7}}),
              error("argument `document` must be a string"));
}

TEST_F(Bridge, AStringGoingToThePageCannotRunAsScript) {
    ASSERT_TRUE(call("plugin:event|listen", {{"event", "e"}, {"handler", 1}}).contains("value"));
    // Each piece tries another way out of the script: a quote and parenthesis that would end the
    // call, a closing script tag, an HTML comment, the two Unicode line separators that older
    // JavaScript takes as line ends inside a string, and a final backslash that would escape the
    // closing quote.
    const std::string hostile = "\"); alert(1); (\"</script><script>alert(2)</script>\u2028\u2029<!--\\";
    app->emit("e", hostile);
    platform->run_pending();
    ASSERT_EQ(main_window().scripts.size(), 1u);
    const auto& script = main_window().scripts[0];
    for (const char* absent : {"</script>", "<!--", "\u2028", "\u2029", "alert(1); (\""})
        EXPECT_EQ(script.find(absent), std::string::npos) << absent << " in " << script;
    for (unsigned char c : script) EXPECT_LT(c, 0x80) << "ASCII only";
    // Decoding must give back the original text exactly, so the escaping may change how characters
    // are written but may not drop or replace one.
    EXPECT_EQ(deliveries(main_window())[0].payload["payload"], hostile);

    // Answers are JSON text, which the page parses and never evaluates (Windows paths take '\').
    auto echoed = hostile;
#ifdef _WIN32
    std::replace(echoed.begin(), echoed.end(), '/', '\\');
#endif
    // The text has slashes but no empty, "." or ".." part, so normalizing leaves it as it is apart
    // from the Windows separators replaced above. That makes it usable as an echo.
    EXPECT_EQ(call("plugin:path|normalize", {{"path", hostile}}), value(echoed));
}

TEST_F(Bridge, ChannelMessagesCarryTheirOrder) {
    auto channel = shell::bridge::Channel::from_arg(*app, "main", "__CHANNEL__:77", "handler");
    ASSERT_TRUE(channel);
    std::vector<std::thread> senders;
    // Four threads send 25 messages each with distinct values. `t` is captured by copy because the
    // loop goes on changing it while the threads run.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) channel->send(t * 100 + i);
        });
    // Joined before the queue is run, so that the 100 messages are already posted when the
    // deliveries are collected.
    for (auto& s : senders) s.join();
    platform->run_pending();
    auto got = deliveries(main_window());
    ASSERT_EQ(got.size(), 100u);
    // A set removes duplicates. One hundred distinct unsigned indexes with 99 as the largest can
    // only be 0 to 99, so none was skipped or given twice, whichever thread sent it.
    std::set<std::uint64_t> indexes;
    for (auto& d : got) {
        EXPECT_EQ(d.id, 77u);
        indexes.insert(d.payload["index"].get<std::uint64_t>());
    }
    EXPECT_EQ(indexes.size(), 100u);
    EXPECT_EQ(*indexes.rbegin(), 99u);

    // The id must be a decimal number within 32 bits behind the prefix: 4294967296 is one too
    // many, and a bare "77" lacks the prefix. A JSON number is refused below for the same reason.
    for (const char* bad : {"__CHANNEL__:", "__CHANNEL__:x", "__CHANNEL__:-1", "__CHANNEL__:4294967296", "77"})
        EXPECT_FALSE(shell::bridge::Channel::from_arg(*app, "main", bad, "handler")) << bad;
    EXPECT_FALSE(shell::bridge::Channel::from_arg(*app, "main", 77, "handler"));

    // A window that is gone receives nothing, and nothing fails.
    auto gone = shell::bridge::Channel::from_arg(*app, "gone", "__CHANNEL__:1", "handler");
    gone->send("x");
    platform->run_pending();
}

TEST_F(Bridge, ConcurrentCallsEachGetTheirOwnAnswer) {
    constexpr int calls = 200;
    std::atomic<int> answered{0};
    // Sized before the calls are sent, so each callback writes to its own element and the vector
    // is not reallocated under another thread.
    std::vector<std::string> answers(calls);
    for (int i = 0; i < calls; ++i)
        platform->simulate_page_call(CallSource{"main", "main", back_office, true},
                                     message("plugin:path|normalize", {{"path", std::to_string(i) + "/."}}),
                                     [&, i](std::string answer) {
                                         // The answer is stored before the atomic counter goes up.
                                         // Once the waiting thread sees 200, the stored texts are
                                         // visible to it without a lock.
                                         answers[i] = std::move(answer);
                                         ++answered;
                                         // An empty task gives the waiting `run_until` something
                                         // to wake up for, so that it looks at the counter again.
                                         platform->post([] {});
                                     });
    ASSERT_TRUE(platform->run_until([&] { return answered == calls; }));
    // Call number 7 sends "7/." and must get "7" back, so an answer that went to the wrong
    // callback shows up by its number.
    for (int i = 0; i < calls; ++i) EXPECT_EQ(json::parse(answers[i]).value(), value(std::to_string(i))) << i;
}

// A long run of calls of every outcome (answered, failed by the command, refused by the grant,
// without the key, not JSON): each gets one answer, and in a build with LeakSanitizer nothing is
// left unreachable afterwards (`make test-asan`).
TEST_F(Bridge, AHundredThousandCallsLeaveNothingBehind) {
    // Waiting for one batch before sending the next bounds the calls in flight to 500. With eight
    // bodies taken in turn, each kind is sent 12500 times.
    constexpr int total = 100'000, batch = 500;
    const std::vector<std::string> bodies = {
        message("plugin:path|normalize", {{"path", "/a/./b/../c"}}),
        message("plugin:path|join", {{"paths", 3}}),
        message("plugin:window|close"),
        message("plugin:nothing|here"),
        R"({"key":"wrong","cmd":"plugin:app|version"})",
        "not json",
        message("plugin:app|version"),
        message("plugin:event|emit", {{"event", "soak"}, {"payload", {{"n", 1}}}}),
    };
    // Atomic because refusals and worker answers may arrive on different threads.
    std::atomic<int> answered{0};
    std::atomic<int> malformed{0};
    for (int first = 0; first < total; first += batch) {
        for (int i = first; i < first + batch; ++i)
            platform->simulate_page_call(CallSource{"main", "main", back_office, true}, bodies[std::size_t(i) % bodies.size()],
                                         [&](std::string answer) {
                                             auto parsed = json::parse(answer).value_or(json());
                                             // Whatever the outcome, an answer must be a JSON
                                             // object with exactly one member. An answer that is
                                             // not JSON becomes null here and counts as malformed.
                                             if (!parsed.is_object() || parsed.size() != 1) ++malformed;
                                             ++answered;
                                             platform->post([] {});
                                         });
        ASSERT_TRUE(platform->run_until([&] { return answered == first + batch; })) << answered.load();
    }
    platform->run_pending();
    // Checked after the queue has been run once more, so an extra answer that came late would push
    // the count past the total.
    EXPECT_EQ(answered, total);
    EXPECT_EQ(malformed, 0);
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable form of the check reports leaks through its result and lets the process go
    // on, so a leak fails this test instead of ending the run.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found leaks (its report is above)";
#endif
}

}  // namespace

namespace {

// Holds every worker of a pool until release(), so that what reaches the pool waits there.
class BusyWorkers {
public:
    // Submits one blocking task for each worker. A blocked worker cannot take a second one, so
    // once `running_` equals the pool's size they are all held. The constructor returns only then,
    // which lets a test rely on a full pool from its next line. The pool must have no other long
    // task, or the wait here would last as long as that task.
    explicit BusyWorkers(shell::WorkerPool& pool) {
        for (unsigned i = 0; i < pool.size(); ++i)
            pool.submit("busy", [this] {
                std::unique_lock lock(mutex_);
                ++running_;
                changed_.notify_all();
                // The wait gives the mutex back while it sleeps; without that the next worker
                // could not enter and be counted.
                changed_.wait(lock, [&] { return released_; });
                --running_;
                changed_.notify_all();
            });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ == pool.size(); });
    }
    // Released workers still take the mutex to leave their wait: the object outlives them (gone
    // first, a worker waking late locked freed memory, and the pool's end waited for it forever).
    ~BusyWorkers() {
        // Must come before the wait, because held workers do not leave by themselves. Calling
        // `release` again after a test has already done so merely sets the same flag.
        release();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return running_ == 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Workers inside the task right now. The constructor waits for it to reach the pool's size and
    // the destructor for 0, under `mutex_` in both cases.
    unsigned running_ = 0;
    bool released_ = false;
};

// The answers of calls sent without waiting, by the order they were sent.
struct Answers {
    std::mutex mutex;
    // An empty entry is a call that has been sent and not yet answered.
    std::vector<std::optional<std::string>> texts;
    std::vector<int> order;  // indexes, in the order the answers came
    // Compares parsed JSON, so spacing in the answer does not matter. Unanswered calls are
    // skipped, and a text that does not parse becomes null and matches no error.
    int count(std::string_view text) {
        std::lock_guard lock(mutex);
        return int(std::count_if(texts.begin(), texts.end(), [&](auto& t) {
            return t && json::parse(*t).value_or(json()) == json{{"error", std::string(text)}};
        }));
    }
    // Counts arrivals and not filled entries, so a second answer to the same call would raise the
    // number, where `texts` would merely be overwritten.
    int answered() {
        std::lock_guard lock(mutex);
        return int(order.size());
    }
};

}  // namespace

// A frame without the key may send the largest calls as fast as it likes: each is answered where
// it arrives, from its first bytes, and none waits for or occupies a worker.
TEST_F(Bridge, ACallWithoutTheKeyIsRefusedWhereItArrivesWhateverItsSize) {
    // With the workers held, an answer can come only from the thread that delivers the call.
    BusyWorkers busy(app->workers());
    const std::string flood = "{\"payload\":[" + std::string(15 * 1024 * 1024, '1') + "]}";
    // Three bodies without a valid start: a large one with no key, a short one with deep nesting,
    // and the large one behind a wrong key. `flood.substr(1)` drops its opening brace so that its
    // members continue the object already begun.
    const std::string bodies[] = {flood, flood.substr(0, 40) + std::string(200, '['), "{\"key\":\"nope\"," + flood.substr(1)};
    for (auto& body : bodies) {
        std::optional<std::string> answer;
        platform->simulate_page_call(CallSource{"main", "main", "https://ads.example/frame", false}, body,
                                     [&](std::string text) { answer = std::move(text); });
        // Read straight after the call, without running the platform's queue, so an answer that
        // was merely posted for later would fail here.
        ASSERT_TRUE(answer) << "not answered at once: " << body.substr(0, 40);
        EXPECT_EQ(json::parse(*answer).value(), error("the call does not carry this page's invoke key"));
    }
    // With the key, a call over the size limit is refused as it arrives too.
    std::optional<std::string> answer;
    // The blob alone is as long as the largest message allowed, so with the key and command around
    // it the call is over the limit. The workers are still held, which shows that this refusal
    // needs none of them either.
    platform->simulate_page_call(CallSource{"main", "main", back_office, true},
                                 message("plugin:app|name", {{"blob", std::string(shell::bridge::max_message_size, 'x')}}),
                                 [&](std::string text) { answer = std::move(text); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer).value(), error("the call is too large"));
}

// One document's calls waiting for a worker are bounded in number and in bytes; beyond that its
// calls are refused with a clear text, while another document's calls are still taken, and every
// call gets exactly one answer.
TEST_F(Bridge, EachDocumentHasAQuotaOfWaitingCalls) {
    auto busy = std::make_unique<BusyWorkers>(app->workers());
    Answers answers;
    // Reserves the entry before sending, because the answer can arrive before `simulate_page_call`
    // returns. The lock is given up first for the same reason: a refusal is answered on this very
    // thread, and the callback takes the same mutex, so holding it would deadlock.
    auto send_async = [&](const std::string& body, const std::string& document) {
        int index;
        {
            std::lock_guard lock(answers.mutex);
            index = int(answers.texts.size());
            answers.texts.emplace_back();
        }
        platform->simulate_page_call(CallSource{"main", "main", document, true}, body, [&, index](std::string text) {
            {
                std::lock_guard lock(answers.mutex);
                // The entry must still be empty here; this is where a call answered twice is
                // noticed.
                EXPECT_FALSE(answers.texts[std::size_t(index)]) << "a second answer to call " << index;
                answers.texts[std::size_t(index)] = std::move(text);
                answers.order.push_back(index);
            }
            platform->post([] {});
        });
        return index;
    };
    const std::string quota(shell::bridge::document_quota_error);
    const std::string small = message("plugin:path|normalize", {{"path", "x/../y"}});
    // Fills the document's quota exactly. The workers are held, so each of these calls keeps
    // waiting and none may have been answered yet.
    for (std::size_t i = 0; i < shell::bridge::max_pending_calls_per_document; ++i) send_async(small, back_office);
    EXPECT_EQ(answers.answered(), 0);
    // The first call over the number limit is refused at once, while the ones before it go on
    // waiting.
    int refused = send_async(small, back_office);
    EXPECT_EQ(answers.answered(), 1);
    EXPECT_EQ(answers.count(quota), 1);
    // Another document of the window is not held back by the first one's queue.
    int other = send_async(small, "https://admin.velko.app/admin/orders");
    // Bytes count too: four calls of almost 16 MiB fill a document's quota.
    const std::string big = message("plugin:path|normalize", {{"path", std::string(16 * 1024 * 1024 - 100, 'a')}});
    const std::string reports = "https://admin.velko.app/admin/reports";
    for (int i = 0; i < 4; ++i) send_async(big, reports);
    // The fifth large call is refused although five is far below the number limit. Together with
    // the small one above, that makes two quota errors.
    send_async(big, reports);
    EXPECT_EQ(answers.answered(), 2);
    EXPECT_EQ(answers.count(quota), 2);

    busy->release();
    // The seven beyond the limit are the refused small call, the one from the other document, the
    // four large ones and the refused large one.
    const int total = int(shell::bridge::max_pending_calls_per_document) + 7;
    ASSERT_TRUE(platform->run_until([&] { return answers.answered() == total; }, 60000)) << answers.answered();
    // Runs what is still queued, so that a late second answer would be caught by the check in the
    // callback.
    platform->run_pending();
    EXPECT_EQ(answers.count(quota), 2);
    EXPECT_EQ(json::parse(*answers.texts[std::size_t(other)]).value(), value("y"));
    EXPECT_EQ(json::parse(*answers.texts[std::size_t(refused)]).value(), error(quota));
    // Once answered, the quota is free again.
    EXPECT_EQ(call("plugin:path|normalize", {{"path", "x/../y"}}), value("y"));
}

// The pool takes the lanes in turn: a lane with a long queue delays another lane's task by one
// task, not by its queue.
TEST(WorkerPool, LanesTakeTurns) {
    // A single worker runs the tasks one after another, so the recorded order is the order in
    // which the pool chose them.
    shell::WorkerPool pool(1);
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, released = false;
    std::vector<std::string> ran;
    pool.submit("hold", [&] {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
    });
    {
        std::unique_lock lock(mutex);
        // Waits until the holding task really has the worker. Before that, tasks submitted below
        // could be chosen while the queues were still being filled, and the order would depend on
        // timing.
        changed.wait(lock, [&] { return started; });
    }
    auto record = [&](std::string name) {
        // `name` is copied into the task because the parameter is gone by the time it runs; the
        // mutex and the list are shared by reference.
        return [&, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
        };
    };
    for (int i = 1; i <= 4; ++i) pool.submit("flood", record("flood" + std::to_string(i)));
    pool.submit("page", record("page1"));
    pool.submit("page", record("page2"));
    pool.submit("other", record("other1"));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    // The tasks already queued are run before this returns, as the full list below requires. It
    // also ends the worker's use of `ran` and the mutex, which are declared after the pool and so
    // are destroyed before it, and lets `ran` be read without the lock.
    pool.stop();
    // The first round takes one task from each lane: flood1, page1, other1. "other" is then empty,
    // so the second round is flood2 and page2, and flood3 and flood4 follow when no other lane has
    // work. The page waits for one flood task and not for four.
    EXPECT_EQ(ran, (std::vector<std::string>{"flood1", "page1", "other1", "flood2", "page2", "flood3", "flood4"}));
}
