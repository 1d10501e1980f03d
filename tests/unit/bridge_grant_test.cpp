// The grant as Velko's manifest makes it, and resolving calls against it.
#include <gtest/gtest.h>

#include <set>

#include "shell/bridge/bridge.h"
#include "shell/bridge/grant.h"
#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "src/velko.h"

namespace {

using shell::bridge::Grant;
using shell::bridge::Origin;

// Grant::build returns a result that holds either a grant or an error, so the message is read only
// when the check fails. The check is an EXPECT because ASSERT macros return without a value and
// don't compile in a function that returns a Grant. The move takes the grant out of the result
// instead of copying it.
Grant velko_grant() {
    auto grant = Grant::build({velko::page_capability()});
    EXPECT_TRUE(grant) << grant.error().message;
    return std::move(*grant);
}

TEST(BridgeGrant, ExpandsTheCapabilityInto118RowsOfThreeEntries) {
    auto grant = velko_grant();
    ASSERT_EQ(grant.size(), 118u);
    std::map<std::string, int> per_facility;
    // Each row is one command, and its name joins facility and command, so facility "window" with
    // command "show" gives "plugin:window|show". Facilities are tallied here and compared as a
    // whole after the loop.
    for (auto* row : grant.rows()) {
        ++per_facility[row->facility];
        // This has to stop the test on failure, since the lines below index entries 0 to 2.
        ASSERT_EQ(row->entries.size(), 3u) << row->name;
        EXPECT_EQ(row->name, "plugin:" + row->facility + "|" + row->command);
        EXPECT_FALSE(row->entries[0].remote) << "local first";
        // An entry without a remote pattern is the local one. Both remotes must be present before
        // hostname() is called through them.
        ASSERT_TRUE(row->entries[1].remote && row->entries[2].remote);
        EXPECT_EQ(row->entries[1].remote->hostname(), "admin.velko.app");
        EXPECT_EQ(row->entries[2].remote->hostname(), "*.velko.app");
        for (auto& entry : row->entries) {
            ASSERT_EQ(entry.windows.size(), 1u);
            EXPECT_EQ(entry.windows[0].pattern(), "main");
            EXPECT_TRUE(entry.webviews.empty());
            EXPECT_EQ(entry.scope, nullptr);
        }
    }
    // The counts add up to the 118 rows checked above. Comparing whole maps also catches a
    // facility that appears or disappears while the total stays the same.
    EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 8},
                                                        {"deep-link", 1},
                                                        {"event", 4},
                                                        {"image", 5},
                                                        {"menu", 22},
                                                        {"notification", 17},
                                                        {"opener", 2},
                                                        {"path", 8},
                                                        {"resources", 1},
                                                        {"tray", 12},
                                                        {"webview", 4},
                                                        {"window", 31},
                                                        {"window-state", 3}}));
    for (const char* changes : {"plugin:window|show", "plugin:window|set_focus", "plugin:window|set_title",
                                "plugin:window|internal_toggle_maximize", "plugin:app|shell_version"})
        EXPECT_NE(grant.granted(changes), nullptr) << changes;
    // Hide is not on a deny list. The resolve cases below refuse it because no row grants it,
    // which is a different path from an explicit denial.
    EXPECT_EQ(grant.denied("plugin:window|hide"), nullptr);

    // Scope is kept per facility, which is why the entries above carry a null scope. A facility
    // without one, such as window, yields null rather than an empty object.
    auto* scope = grant.facility_scope("opener");
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(*scope, shell::Json::parse(R"({"allow": [{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                                          {"url":"https://*"}], "deny": []})").value());
    EXPECT_EQ(grant.facility_scope("window"), nullptr);
}

struct ResolveCase {
    const char* command;
    const char* window;
    const char* webview;
    const char* document;  // "local" for the shell's own origin
    bool allowed;
};

TEST(BridgeGrant, ResolvesByCommandWindowAndOrigin) {
    auto grant = velko_grant();
    const ResolveCase cases[] = {
        // the back office and any HTTPS subdomain, in the main window
        {"plugin:window|show", "main", "main", "https://admin.velko.app/admin", true},
        {"plugin:window|show", "main", "main", "https://admin.velko.app/", true},
        {"plugin:notification|notify", "main", "main", "https://admin.velko.app/orders?id=3#top", true},
        {"plugin:window|show", "main", "main", "https://x.velko.app/", true},
        {"plugin:window|show", "main", "main", "https://deep.sub.velko.app/a/b", true},
        {"plugin:window|show", "main", "main", "https://ADMIN.Velko.APP/x", true},  // hosts are lower-cased
        {"plugin:window|show", "main", "main", "local", true},
        // not granted here
        {"plugin:window|show", "main", "main", "https://velko.app/", false},
        {"plugin:window|show", "main", "main", "http://admin.velko.app/admin", false},
        {"plugin:window|show", "main", "main", "https://checkout.stripe.com/pay", false},
        {"plugin:window|show", "main", "main", "https://abc.supabase.co/", false},
        {"plugin:window|show", "main", "main", "https://admin.velko.app.evil.test/", false},
        {"plugin:window|show", "main", "main", "https://evilvelko.app/", false},
        {"plugin:window|show", "main", "main", "https://admin.velko.app:8443/", false},
        {"plugin:window|show", "main", "main", "about:blank", false},
        {"plugin:window|show", "main", "main", "blob:https://admin.velko.app/1234", false},
        {"plugin:window|show", "main", "main", "app://other.localhost/index.html", false},
        {"plugin:window|show", "main", "main", "", false},
        // other windows, even when the web view is called main
        {"plugin:window|show", "other", "main", "https://admin.velko.app/admin", false},
        {"plugin:window|show", "mainx", "mainx", "local", false},
        // commands outside the grant
        {"plugin:window|hide", "main", "main", "https://admin.velko.app/admin", false},
        {"plugin:window|close", "main", "main", "local", false},
        {"plugin:opener|open_path", "main", "main", "https://admin.velko.app/admin", false},
        {"plugin:deep-link|register", "main", "main", "https://admin.velko.app/admin", false},
        {"plugin:nothing|here", "main", "main", "https://admin.velko.app/admin", false},
        {"plugin:window|show ", "main", "main", "https://admin.velko.app/admin", false},
        {"window|show", "main", "main", "https://admin.velko.app/admin", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " from " + c.window + " at " + c.document);
        bool local = std::string_view(c.document) == "local";
        // The word "local" is only a marker, so a real app URL is parsed in its place. Text that
        // doesn't parse leaves the origin with a null URL, which must resolve to a refusal.
        auto url = shell::url::parse(local ? "app://app.localhost/index.html" : c.document);
        Origin origin{local, url ? &*url : nullptr};
        auto resolution = grant.resolve(c.command, c.window, c.webview, origin);
        EXPECT_EQ(bool(resolution), c.allowed);
        if (!resolution) continue;
        // A resolution carries only entries for the caller's side: a local call gets entries
        // without a remote pattern, and a remote call gets only entries that have one.
        for (auto* entry : resolution->entries) EXPECT_EQ(entry->remote.has_value(), !local);
    }
}

// Window and web view labels are matched separately against their own pattern lists, and a match
// on the web view alone is enough.
TEST(BridgeGrant, DeniedCommandsWinAndWebviewPatternsAlsoAdmit) {
    shell::Capability broad;
    broad.identifier = "broad";
    broad.webview_patterns = {"panel-*"};
    broad.remote_urls = {"https://*.example.test/*"};
    broad.commands = {"plugin:window|show", "plugin:window|title"};
    // The title command is in both lists, so the refusal at the end can only come from the denial
    // taking precedence.
    broad.denied_commands = {"plugin:window|title"};
    auto grant = Grant::build({broad});
    ASSERT_TRUE(grant) << grant.error().message;
    auto url = shell::url::parse("https://a.example.test/");
    Origin origin{false, &*url};
    EXPECT_TRUE(grant->resolve("plugin:window|show", "any", "panel-1", origin));
    // The same labels swapped: "panel-1" as a window name doesn't match, because the pattern was
    // given for web views only.
    EXPECT_FALSE(grant->resolve("plugin:window|show", "panel-1", "any", origin));
    EXPECT_FALSE(grant->resolve("plugin:window|title", "any", "panel-1", origin));
}

TEST(BridgeGrant, RefusesUnusablePatternsAndNames) {
    struct Bad {
        const char* field;
        const char* value;
        const char* message_part;
    };
    // The command cases each lack one part of "plugin:facility|command": the prefix, the bar with
    // the command, then the facility name. The label case ends in a single backslash, with nothing
    // after it to escape.
    const Bad cases[] = {
        {"remote", "https://admin.velko.app/(", "invalid remote URL pattern \"https://admin.velko.app/(\""},
        {"remote", "admin.velko.app/*", "invalid remote URL pattern"},
        {"window", "main\\", "invalid label pattern \"main\\\""},
        {"command", "window|show", "invalid command name \"window|show\""},
        {"command", "plugin:window", "invalid command name"},
        {"command", "plugin:|show", "invalid command name"},
    };
    for (auto& bad : cases) {
        // A new copy for each case keeps one bad value from leaking into the next. The value is
        // appended to otherwise valid lists, so a single bad item must refuse the whole grant.
        auto capability = velko::page_capability();
        std::string value = bad.value;
        if (std::string_view(bad.field) == "remote") capability.remote_urls.push_back(value);
        if (std::string_view(bad.field) == "window") capability.window_patterns.push_back(value);
        if (std::string_view(bad.field) == "command") capability.commands.push_back(value);
        auto grant = Grant::build({capability});
        ASSERT_FALSE(grant) << bad.value;
        EXPECT_NE(grant.error().message.find(bad.message_part), std::string::npos) << grant.error().message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // check: the message must open with the identifier of the capability at fault.
        EXPECT_EQ(grant.error().message.rfind("capability \"main\": ", 0), 0u) << grant.error().message;
    }
}

// --- start-up with an unusable grant

TEST(StartupDeathTest, AnInvalidRemotePatternInTheGrantFailsTheStart) {
    // The statement runs in a child process, so its exit leaves the test runner alive. The pattern
    // is matched against stderr, and its anchors require the error to be the only output. The ".+"
    // leaves the parser's own reason open.
    EXPECT_EXIT(
        {
            shell::platform::headless::HeadlessPlatform::reset_instance_claims();
            velko::run(std::make_unique<shell::platform::headless::HeadlessPlatform>(), [] {
                // The second remote pattern is replaced rather than added to, so the manifest
                // differs from the real one only in that value.
                auto manifest = velko::build_manifest();
                manifest->page_capability.remote_urls[1] = "https://*.velko.app/(";
                return manifest;
            });
        },
        testing::ExitedWithCode(1),
        "^error while running Velko: capability \"main\": invalid remote URL pattern \"https://\\*\\.velko\\.app/\\(\": .+\n$");
}

}  // namespace
