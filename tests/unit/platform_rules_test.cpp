// The rules every backend shares (shell/platform/): accelerators, the local origin's paths, the
// load tracker. Each backend feeds them its system's events; the contract suite checks the result
// on each backend.
#include <gtest/gtest.h>

#include "shell/platform/accelerator.h"
#include "shell/platform/load_tracker.h"
#include "shell/platform/local_origin.h"

namespace {

using namespace shell::platform;

// Modifier names are matched without regard to case, while the key keeps the case it was written
// in: "commandorcontrol+n" yields "n", not "N". The text is rebuilt from the parsed flags in a
// fixed order, so "Command+Shift+P" comes back as "Shift+Win+P".
TEST(Accelerators, OneMeaningOfEachModifier) {
    struct Case {
        const char* text;
        bool control, shift, alt, super;
        const char* key;
        const char* windows_text;
    } cases[] = {
        {"Ctrl+Shift+Q", true, true, false, false, "Q", "Ctrl+Shift+Q"},
        {"CmdOrCtrl+N", true, false, false, false, "N", "Ctrl+N"},
        {"commandorcontrol+n", true, false, false, false, "n", "Ctrl+n"},
        {"Control+Alt+Delete", true, false, true, false, "Delete", "Ctrl+Alt+Delete"},
        {"Option+F4", false, false, true, false, "F4", "Alt+F4"},
        // The Command key's place on a PC keyboard is the logo key's: Cmd is never Control.
        {"Cmd+Q", false, false, false, true, "Q", "Win+Q"},
        {"Command+Shift+P", false, true, false, true, "P", "Shift+Win+P"},
        {"Super+L", false, false, false, true, "L", "Win+L"},
        {"Meta+K", false, false, false, true, "K", "Win+K"},
        {"F5", false, false, false, false, "F5", "F5"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        // Has to be an ASSERT: the checks below dereference the result, which holds no accelerator
        // after a failed parse.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(parsed->control, c.control) << c.text;
        EXPECT_EQ(parsed->shift, c.shift) << c.text;
        EXPECT_EQ(parsed->alt, c.alt) << c.text;
        EXPECT_EQ(parsed->super, c.super) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
        // The caller supplies the word for the super key; the other modifier names come from the
        // function.
        EXPECT_EQ(accelerator_text(*parsed, "Win"), c.windows_text) << c.text;
    }
    // The refused shapes are an empty part (also between two plus signs, as in "Ctrl++Q"), an
    // unknown modifier, modifiers with no key after them, and a key placed before a modifier.
    for (const char* bad : {"", "+", "Ctrl+", "+Q", "Ctrl++Q", "Hyper+Q", "Ctrl+Shift", "Q+Ctrl"}) {
        auto parsed = parse_accelerator(bad);
        ASSERT_FALSE(parsed) << bad;
        EXPECT_EQ(parsed.error().message, "invalid accelerator \"" + std::string(bad) + "\"");
    }
}

// Comparing only the start of the host would let "app.localhost.evil" and "app.localhostx" pass as
// local. A port, a user part, another scheme or a missing "//" also puts an address outside the
// origin. For an accepted address the query and fragment are dropped, an absent path becomes "/",
// and a space is percent-encoded.
TEST(LocalOrigin, ARequestIsOfTheOriginByItsWholeHost) {
    LocalOrigin origin{"app", "app.localhost"};
    struct Case {
        const char* address;
        std::optional<std::string> path;
    } cases[] = {
        {"app://app.localhost/index.html", "/index.html"},
        {"app://app.localhost/a/b.js?v=2#top", "/a/b.js"},
        {"app://app.localhost", "/"},
        {"app://app.localhost/", "/"},
        {"app://app.localhost/with space.html", "/with%20space.html"},
        {"app://app.localhost.evil/x", std::nullopt},
        {"app://app.localhostx/x", std::nullopt},
        {"app://other.localhost/x", std::nullopt},
        {"app://app.localhost:8080/x", std::nullopt},
        {"app://user@app.localhost/x", std::nullopt},
        {"https://app.localhost/x", std::nullopt},
        {"app:app.localhost/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(local_request_path(origin, c.address), c.path) << c.address;
}

struct Tracker : testing::Test {
    LoadTracker load;
    SubstitutePage page{"<p>offline", "app://app.localhost/offline.html", "https://example.test/"};
    // A failure whose report shows the substitute, as the shell answers a network failure.
    bool fail_with_substitute(LoadFailureKind kind) {
        // The order matters: the substitute is asked for between the failure and the end of its
        // report, and failure_reported then answers whether one is to be shown.
        load.load_failed();
        load.substitute_requested(page);
        return load.failure_reported(kind);
    }
};

TEST_F(Tracker, ALoadIsUnderWayFromItsRequestUntilItEnds) {
    // A new tracker counts as loading before it has received a single event.
    EXPECT_TRUE(load.loading()) << "the first address";
    load.load_started();
    load.load_committed();
    load.load_finished();
    EXPECT_FALSE(load.loading());
    load.load_requested();
    EXPECT_TRUE(load.loading());
    load.load_started();
    load.load_failed();
    EXPECT_FALSE(load.loading());
    EXPECT_FALSE(load.failure_reported(LoadFailureKind::network)) << "no substitute: the error page";
    EXPECT_TRUE(load.init_scripts_wanted());
}

TEST_F(Tracker, ASubstituteStandsInUntilAnotherDocumentCommits) {
    load.load_started();
    EXPECT_TRUE(fail_with_substitute(LoadFailureKind::network));
    EXPECT_EQ(load.substituted_url(), page.in_place_of);
    EXPECT_FALSE(load.init_scripts_wanted()) << "no init script runs in the shell's own page";
    // Its own load: not a load under way, and it keeps standing in.
    EXPECT_FALSE(load.starts_substitute("https://elsewhere.test/"));
    EXPECT_TRUE(load.starts_substitute(page.document_url));
    // The address decides: a start at document_url is the substitute's own load and returns true,
    // so loading() stays false although a load has begun.
    EXPECT_TRUE(load.load_started(page.document_url));
    ASSERT_TRUE(load.substitute_loading());
    EXPECT_EQ(load.substitute_loading()->html, page.html);
    EXPECT_FALSE(load.loading());
    // This commit belongs to the substitute's own document, so it must not end the substitution.
    load.load_committed();
    load.load_finished();
    EXPECT_EQ(load.substituted_url(), page.in_place_of);

    // A retry that fails keeps it while the failure is reported, as the shell reads it then.
    load.load_requested();
    EXPECT_TRUE(load.init_scripts_wanted()) << "back for the next load";
    // Another address makes this an ordinary load, so no substitute is loading, yet the old one is
    // still the page on show.
    EXPECT_FALSE(load.load_started("https://example.test/"));
    EXPECT_FALSE(load.substitute_loading());
    load.load_failed();
    EXPECT_EQ(load.substituted_url(), page.in_place_of);
    // Both this report and the network one below return false, but only the latter clears the
    // substitute. The return value alone therefore doesn't tell which page is showing;
    // substituted_url() does.
    EXPECT_FALSE(load.failure_reported(LoadFailureKind::cancelled)) << "a cancelled load leaves the page shown";
    EXPECT_EQ(load.substituted_url(), page.in_place_of);
    load.load_started();
    load.load_failed();
    EXPECT_FALSE(load.failure_reported(LoadFailureKind::network));
    EXPECT_EQ(load.substituted_url(), std::nullopt) << "the web view's error page replaced it";

    // A load that commits replaces it.
    EXPECT_TRUE(fail_with_substitute(LoadFailureKind::other));
    load.load_started();  // by order: the backend cannot tell the substitute's load by address
    // The first start after the report was taken as the substitute's, so this commit keeps it. The
    // start after the next load_requested() is an ordinary load, and its commit is the one that
    // clears substituted_url().
    load.load_committed();
    load.load_requested();
    load.load_started();
    EXPECT_EQ(load.substituted_url(), page.in_place_of) << "not before its document commits";
    load.load_committed();
    EXPECT_EQ(load.substituted_url(), std::nullopt);
    load.load_finished();
    EXPECT_FALSE(load.loading());
}

}  // namespace
