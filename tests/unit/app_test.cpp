// The application object and the composition of Velko on the headless platform.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/app/app.h"
#include "shell/platform/headless/headless.h"
#include "tests/support/probe.h"
#include "src/velko.h"

namespace {

using shell::platform::headless::HeadlessPlatform;

// Logs its initialisation (with its configuration) and says so, and its exit notice, on standard error.
std::unique_ptr<support::Probe> recorder(const std::string& name, std::vector<std::string>& log) {
    // The hook keeps a reference to the log, so the log has to outlive the application; the tests
    // declare it first for that reason.
    auto probe = std::make_unique<support::Probe>(name);
    probe->initialized = [name, &log](shell::Host&, const shell::Json& config) {
        log.push_back("init " + name + " " + config.dump());
        // The death tests run in a child process whose vector the parent cannot see. Standard
        // error is what they compare, so the same event is written there too.
        std::cerr << "init " << name << "\n";
        return shell::Status{};
    };
    probe->exiting = [name](shell::Host&) { std::cerr << "exit " << name << "\n"; };
    return probe;
}

// A facility whose initialisation always fails. Its message leaves out the name, which the
// application puts in front: "failing: no luck".
std::unique_ptr<support::Probe> failing() {
    auto probe = std::make_unique<support::Probe>("failing");
    probe->initialized = [](shell::Host&, const shell::Json&) { return shell::Status(shell::make_error("no luck")); };
    return probe;
}

// The names sort opposite to their registration, so an order by name would fail here. A facility
// without an entry in the configuration is handed null.
TEST(App, InitialisesFacilitiesInRegistrationOrderWithTheirConfiguration) {
    std::vector<std::string> log;
    shell::App app(std::make_unique<HeadlessPlatform>());
    app.register_facility(recorder("b-first", log));
    app.register_facility(recorder("a-second", log));
    shell::Manifest manifest;
    manifest.facility_config["a-second"] = {{"k", 1}};
    ASSERT_TRUE(app.build(manifest));
    EXPECT_EQ(log, (std::vector<std::string>{"init b-first null", "init a-second {\"k\":1}"}));
}

TEST(App, BuildStopsAtTheFirstFailingFacility) {
    std::vector<std::string> log;
    shell::App app(std::make_unique<HeadlessPlatform>());
    app.register_facility(failing());
    app.register_facility(recorder("later", log));
    auto built = app.build({});
    // Has to hold before the error is read on the next line.
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "failing: no luck");
    EXPECT_TRUE(log.empty());
}

TEST(AppDeathTest, ExitNotifiesEveryFacilityThenEndsWithItsStatus) {
    // The block runs in a child process, and the parent checks its exit status and its standard
    // error. The closing $ in the pattern rejects any output after the last exit notice.
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            shell::App app(std::make_unique<HeadlessPlatform>());
            app.register_facility(recorder("one", log));
            app.register_facility(recorder("two", log));
            app.set_setup([](shell::Host& a) {
                // Both requests come from the set-up hook. The status must be 3, from the first,
                // and each facility still prints one exit notice.
                a.exit(3);
                a.exit(4);  // a second request changes nothing
                return shell::Status{};
            });
            (void)app.build({});
            app.run();
        },
        testing::ExitedWithCode(3), "init one\ninit two\nexit one\nexit two\n$");
}

TEST(AppDeathTest, ExitFromAWorkerThreadIsCarriedOutOnTheMainThread) {
    EXPECT_EXIT(
        {
            shell::App app(std::make_unique<HeadlessPlatform>());
            app.set_setup([](shell::App& a) {
                // The reference stays good on the worker thread because the application lives in
                // the block that is still inside run(). The empty pattern accepts any output, so
                // this test rests on the status 9.
                a.workers().submit([&a] { a.exit(9); });
                return shell::Status{};
            });
            (void)app.build({});
            app.run();
        },
        testing::ExitedWithCode(9), "");
}

// The end of the session (a termination signal) takes the exit path of the application's own
// exit request: every facility hears of it (the window state is written) and the status is 0.
TEST(AppDeathTest, AnEndRequestExitsLikeTheApplicationsOwnExit) {
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            shell::App app(std::make_unique<HeadlessPlatform>());
            app.register_facility(recorder("one", log));
            app.set_setup([](shell::Host& a) {
                // The cast holds because this application was built on a HeadlessPlatform a few
                // lines above. Two requests must still give a single "exit one".
                static_cast<HeadlessPlatform&>(a.platform()).simulate_end_request();
                static_cast<HeadlessPlatform&>(a.platform()).simulate_end_request();  // once is enough
                return shell::Status{};
            });
            (void)app.build({});
            app.run();
        },
        testing::ExitedWithCode(0), "init one\nexit one\n$");
}

// Where the loop cannot run again (the display is gone), the same exit happens at once.
TEST(AppDeathTest, AnEndThatCannotWaitExitsBeforeItReturns) {
    EXPECT_EXIT(
        {
            std::vector<std::string> log;
            shell::App app(std::make_unique<HeadlessPlatform>());
            app.register_facility(recorder("one", log));
            app.set_setup([](shell::Host& a) {
                // Calls the sink directly, not through the loop. If the call came back, the line
                // after it would print "after the end", and the pattern, which ends at "exit one",
                // would not match.
                static_cast<HeadlessPlatform&>(a.platform()).sink()->on_end_now();
                std::cerr << "after the end\n";
                return shell::Status{};
            });
            (void)app.build({});
            app.run();
        },
        testing::ExitedWithCode(0), "init one\nexit one\n$");
}

// --- Velko's composition

struct Fixture : testing::Test {
    std::unique_ptr<HeadlessPlatform> owned = std::make_unique<HeadlessPlatform>();
    // Taken before SetUp moves the owner into the application. The move hands over ownership and
    // leaves the object where it is, so this pointer is good for as long as the application lives.
    // It must stay declared after the owner it is read from.
    HeadlessPlatform* platform = owned.get();
    std::unique_ptr<shell::App> app;
    velko::AppManifest manifest = *velko::build_manifest();

    // The order counts: claims left by an earlier test are dropped first, the close handler is
    // added before the build, and velko::setup runs on the built application. The loop is never
    // entered, so a test that expects deferred work calls run_pending() itself.
    void SetUp() override {
        HeadlessPlatform::reset_instance_claims();
        app = std::make_unique<shell::App>(std::move(owned));
        app->add_window_event_handler(velko::on_window_event);
        ASSERT_TRUE(app->build(velko::shell_manifest(manifest)));
        ASSERT_TRUE(velko::setup(*app, manifest));
    }
    void TearDown() override { HeadlessPlatform::reset_instance_claims(); }
};

using Composition = Fixture;

TEST_F(Composition, ACloseRequestHidesTheWindowAndRefusesTheClose) {
    // True means that the close was refused. The window must therefore still exist, hidden, and
    // the pointer is checked before its record is read.
    EXPECT_TRUE(platform->simulate_close_request("main"));
    ASSERT_NE(platform->window("main"), nullptr);
    EXPECT_FALSE(platform->window("main")->record().visible);
}

TEST_F(Composition, ACloseRequestIsRefusedEvenWhenHidingFails) {
    // Makes the hide operation of this one window fail. The close must be refused all the same,
    // and the window simply stays visible.
    platform->window("main")->record().failing.insert("hide");
    EXPECT_TRUE(platform->simulate_close_request("main"));
    ASSERT_NE(platform->window("main"), nullptr);
    EXPECT_TRUE(platform->window("main")->record().visible);
}

// Where no tray host shows the icon, a hidden window could never be quit: a close request then
// quits through the exit path, and whether a host exists is asked at each close.
TEST_F(Composition, ACloseRequestQuitsWhileNoTrayHostShowsTheIcon) {
    platform->tray_host = false;
    EXPECT_TRUE(platform->simulate_close_request("main")) << "the window stays for the exit to save it";
    ASSERT_NE(platform->window("main"), nullptr);
    EXPECT_TRUE(platform->window("main")->record().visible);
    // The exit is looked for only after the pending work has run; until then the window must be
    // there and visible.
    platform->run_pending();
    EXPECT_TRUE(app->exiting());
    EXPECT_TRUE(platform->quit_requested);
}

TEST_F(Composition, ACloseRequestFollowsATrayHostThatComesAndGoes) {
    EXPECT_TRUE(platform->simulate_close_request("main"));
    platform->run_pending();
    EXPECT_FALSE(platform->window("main")->record().visible);
    EXPECT_FALSE(app->exiting());

    // Shows the window again after the first close hid it. Without this the last visibility check
    // could not tell a quit from another hide.
    velko::show_main_window(*app);
    platform->tray_host = false;  // and goes away
    EXPECT_TRUE(platform->simulate_close_request("main"));
    platform->run_pending();
    EXPECT_TRUE(platform->window("main")->record().visible);
    EXPECT_TRUE(app->exiting());
}

TEST_F(Composition, TheWindowsCarryTheApplicationsIdentity) {
    ASSERT_TRUE(platform->identity);
    EXPECT_EQ(platform->identity->identifier, manifest.app_identifier);
    EXPECT_EQ(platform->identity->name, "Velko");
    ASSERT_TRUE(platform->identity->icon);
    EXPECT_EQ(platform->identity->icon->rgba, app->default_window_icon()->rgba);
    // Every size up to 256, as whole PNG files, so that no desktop scales a small icon up.
    std::vector<std::uint32_t> sides;
    for (auto png : platform->identity->icon_pngs) {
        // Guards the fixed offsets below: the width is read from bytes 16 to 19, and the last
        // chunk's type from the end of the file.
        ASSERT_GT(png.size(), 24u);
        EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
        // IEND carries no data, so a PNG ends with its four-letter type and a four-byte checksum,
        // which puts the type eight bytes before the end.
        EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
        // Goes through an unsigned byte first, because a plain char may be signed and a value
        // above 127 would spread ones into the upper bits.
        auto byte = [&](std::size_t at) { return std::uint32_t(std::uint8_t(png[at])); };
        // The width is stored with its highest byte first: 0, 0, 1, 0 gives 1 << 8, which is 256.
        sides.push_back(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19));  // IHDR's width
    }
    EXPECT_EQ(sides, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

// Where the program file carries an icon (Windows), that one is the default window icon and so
// the tray's, at the size the system gives it.
TEST(ProgramIcon, IsTheDefaultWindowIconWhereTheProgramCarriesOne) {
    auto platform = std::make_unique<HeadlessPlatform>();
    // Four bytes for each pixel, 9216 in all, every one 7. The manifest's own icon is 32 wide, so
    // a width of 48 shows which of the two was taken.
    shell::platform::Image own{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 7)};
    platform->program_file_icon = own;
    // Kept to inspect the platform after its ownership has passed to the application.
    auto* seen = platform.get();
    shell::App app(std::move(platform));
    auto manifest = *velko::build_manifest();
    ASSERT_TRUE(app.build(velko::shell_manifest(manifest)));
    ASSERT_TRUE(app.default_window_icon());
    EXPECT_EQ(app.default_window_icon()->width, 48u);
    EXPECT_EQ(app.default_window_icon()->rgba, own.rgba);
    EXPECT_EQ(seen->identity->icon->rgba, own.rgba);
    ASSERT_TRUE(velko::setup(app, manifest));
    EXPECT_EQ(seen->trays.at("main").spec.icon.rgba, own.rgba);
    seen->run_pending();
}

TEST_F(Composition, TheEmbeddedPageDecompressesToTheFileInDist) {
    // Read in binary, so that no newline conversion can make the file differ from the bytes
    // served.
    std::ifstream file(VELKO_SOURCE_DIR "/dist/index.html", std::ios::binary);
    std::stringstream expected;
    expected << file.rdbuf();
    auto served = platform->simulate_local_request("/index.html");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->mime_type, "text/html");
    EXPECT_EQ(served->body, expected.str());
    // Only the exact path is served: the root does not fall back to the index page, and a near
    // miss finds nothing.
    EXPECT_FALSE(platform->simulate_local_request("/"));
    EXPECT_FALSE(platform->simulate_local_request("/index.htm"));
    EXPECT_FALSE(platform->simulate_local_request("/favicon.ico"));
}

TEST(Manifest, HoldsTheApplicationsValues) {
    auto built = velko::build_manifest();
    ASSERT_TRUE(built);
    const auto& m = *built;
    EXPECT_EQ(m.product_name, "Velko");
    EXPECT_EQ(m.version.to_string(), "0.1.1");
    EXPECT_EQ(m.version.major, 0u);
    EXPECT_EQ(m.version.minor, 1u);
    EXPECT_EQ(m.version.patch, 1u);
    EXPECT_EQ(m.back_office_url, "https://admin.velko.app/admin");
    EXPECT_EQ(m.package_name, "velko-desktop");
    EXPECT_EQ(m.fallback_page_path, "/index.html");
    EXPECT_EQ(m.deep_link_schemes, std::vector<std::string>{"velko"});
    EXPECT_FALSE(m.page_csp);
    EXPECT_TRUE(m.inject_global_bridge);
    EXPECT_EQ(m.installer_icons.size(), 5u);
    // Lengths the allow-list and the identity depend on.
    EXPECT_EQ(m.allowed_host.size(), 9u);
    // Stops the test unless there are exactly three, since the next lines index them.
    ASSERT_EQ(m.allowed_host_suffixes.size(), 3u);
    EXPECT_EQ(m.allowed_host_suffixes[0].size(), 10u);
    EXPECT_EQ(m.allowed_host_suffixes[1].size(), 11u);
    EXPECT_EQ(m.allowed_host_suffixes[2].size(), 12u);
    EXPECT_EQ(m.app_identifier.size(), 17u);
    EXPECT_EQ(m.package_description.size(), 70u);
    EXPECT_EQ(velko::shell_manifest(m).default_window_icon->width, 32u);
}

TEST(SemVer, ParsesAndRefuses) {
    EXPECT_TRUE(shell::SemVer::parse("1.2.3-alpha.1+build.5"));
    // Each entry breaks one rule: too few or too many numbers, a leading zero in a number or in a
    // numeric pre-release part, nothing after the hyphen or the plus, or letters for numbers.
    for (const char* bad : {"", "1", "1.2", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "a.b.c", "1.2.3.4"})
        EXPECT_FALSE(shell::SemVer::parse(bad)) << bad;
}

// --- start-up failures end with their message and status

void run_with(std::function<void(HeadlessPlatform&)> prepare, velko::ManifestBuilder builder = velko::build_manifest) {
    // velko::run takes the platform over, so `prepare` has to set its failures before that call.
    // The callers wrap this in EXPECT_EXIT because the run is expected to end the process.
    HeadlessPlatform::reset_instance_claims();
    auto platform = std::make_unique<HeadlessPlatform>();
    prepare(*platform);
    velko::run(std::move(platform), std::move(builder));
}

TEST(StartupDeathTest, AFailedManifestEndsWithStatus101) {
    EXPECT_EXIT(run_with([](auto&) {}, [] { return shell::Result<velko::AppManifest>(shell::make_error("broken")); }),
                testing::ExitedWithCode(101), "failed to create the application manifest: broken\n$");
}

// Runs Velko with too little address space left for an 8 MiB stack (a limit of Linux's: Windows
// has none on a running process, and the test is left out there).
void run_without_room_for_the_manifest_thread() {
#ifndef _WIN32
    // Finds the address space in use now. The line gives it in kB after the seven characters of
    // "VmSize:", so 20000 kB becomes 20000 * 1024 = 20480000 bytes.
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t used = 0;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) used = std::stoull(line.substr(7)) * 1024;
    // The shell's own threads are made first, with the limit still off.
    auto platform = std::make_unique<HeadlessPlatform>();
    rlimit limit;
    // Leaves 4 MiB above the present use, half of what the 8 MiB stack needs. The hard limit goes
    // down as well, and it binds the whole process, so this belongs in a death test's child.
    limit.rlim_cur = limit.rlim_max = used + (4 << 20);
    setrlimit(RLIMIT_AS, &limit);
    velko::run(std::move(platform));
#endif
}

TEST(StartupDeathTest, NoThreadForTheManifestEndsWithItsMessage) {
    // The pattern has no anchors, so other text may stand around the message.
    EXPECT_EXIT(run_without_room_for_the_manifest_thread(), testing::ExitedWithCode(1),
                "unable to create thread with 8MiB stack");
}

TEST(StartupDeathTest, AnUnparsableBackOfficeUrlEndsWithAppUrl) {
    EXPECT_EXIT(run_with([](auto&) {},
                         [] {
                             auto m = velko::build_manifest();
                             // The space in the host is what makes the address unparsable. The
                             // rest of the manifest stays as built, so the failure can only come
                             // from this field.
                             m->back_office_url = "https://exa mple.com/";
                             return m;
                         }),
                testing::ExitedWithCode(1), "^app url: .+\n$");
}

TEST(StartupDeathTest, AWindowThatCannotBeCreatedFailsTheSetup) {
    // The platform names the failed operation and the start-up code puts its own prefix before it.
    // The anchors at both ends require this line to be the whole output.
    EXPECT_EXIT(run_with([](auto& p) { p.failing_operations.insert("create_window"); }), testing::ExitedWithCode(1),
                "^Failed to setup app: create_window failed\n$");
}

TEST(StartupDeathTest, ATrayThatCannotBeCreatedFailsTheSetup) {
    // The same path as for the window, with the operation's name in the message telling the two
    // failures apart.
    EXPECT_EXIT(run_with([](auto& p) { p.failing_operations.insert("create_tray"); }), testing::ExitedWithCode(1),
                "^Failed to setup app: create_tray failed\n$");
}

}  // namespace
