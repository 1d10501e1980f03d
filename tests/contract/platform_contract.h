// The platform contract: one typed suite over Platform and NativeWindow that every backend runs
// (the in-memory one in the unit suite, GTK under Xvfb, Win32 under Wine).
//
// A backend's run supplies a driver, the type parameter:
//   static constexpr const char* name;
//   static constexpr Capabilities capabilities;          what the backend does here (see below)
//   std::unique_ptr<Platform> make();                    a platform on this thread
//   bool pump_until(Platform&, const std::function<bool()>& done, std::chrono::milliseconds bound);
//   void request_close(Platform&, NativeWindow&);        the title bar's close button
//   void end_load(Platform&, NativeWindow&, bool ok);    the web view ends the load under way
//                                                        (a backend whose loads are real: nothing)
//   InstanceRole second_launch(Platform&, const std::string& identifier, const HandOver& own);
//                                                        another launch of the same program
// What a backend lacks it declares, and the suite checks that it answers "unsupported" (or, for a
// web view that cannot run here, that the failure is reported as a failed load).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform/platform.h"

namespace contract {

using namespace shell::platform;
using namespace std::chrono_literals;
using shell::Result;

// Each flag defaults to true, so a driver states only what its backend lacks. Where a flag is
// false, the test for that feature checks how the backend refuses or fails, then returns early.
struct Capabilities {
    bool positions = true;    // windows are placed where asked
    bool loads = true;        // the web view runs here and its loads can be followed
    bool tray = true;
    bool menu_bar = true;
    bool single_instance = true;
};

// Records what the backend reports; serves the local origin from `assets`.
struct RecordingSink : EventSink {
    // Returned by on_close_requested at the moment a request arrives, so a test sets it before
    // asking for the close; true keeps the window.
    bool refuse_close = false;
    std::vector<std::string> closes, destroyed;
    std::vector<PhysicalPosition> moves;
    std::vector<PhysicalSize> resizes;
    std::vector<LoadFailure> failures;
    std::vector<std::string> local_requests;
    std::map<std::string, std::string> assets;  // path -> HTML
    // What a failed load shows in place of the web view's error page (nullopt: nothing).
    std::function<std::optional<SubstitutePage>(const LoadFailure&)> substitute_for;
    // Lets on_load_failed look up the window by label. SetUp fills it in; while it is null,
    // failures are recorded but never answered with a substitute.
    Platform* platform = nullptr;

    bool on_close_requested(const std::string& label) override {
        closes.push_back(label);
        return refuse_close;
    }
    void on_moved(const std::string&, PhysicalPosition p) override { moves.push_back(p); }
    void on_resized(const std::string&, PhysicalSize s) override { resizes.push_back(s); }
    void on_focus_changed(const std::string&, bool) override {}
    void on_destroyed(const std::string& label) override { destroyed.push_back(label); }
    NavigationVerdict on_navigation(const std::string&, const std::string&) override { return NavigationVerdict::allowed; }
    bool on_download_request(const std::string&, const std::string&) override { return false; }
    DownloadVerdict on_download_started(const std::string&, const DownloadStart&) override { return DownloadVerdict::refuse; }
    // Replies before returning, with an empty JSON object, so a page's call is not left waiting.
    void on_page_call(const CallSource&, std::string, Reply reply) override { reply("{}"); }
    std::optional<LocalAsset> on_local_request(const std::string& path) override {
        // Recorded before the lookup, so a request for a path with no asset is kept too.
        local_requests.push_back(path);
        auto found = assets.find(path);
        if (found == assets.end()) return std::nullopt;
        return LocalAsset{"text/html", found->second};
    }
    void on_tray_event(const std::string&, const TrayEvent&) override {}
    void on_notification_action(std::uint64_t, const std::optional<std::string>&) override {}
    void on_notification_closed(std::uint64_t) override {}
    void on_load_failed(const std::string& label, const LoadFailure& failure) override {
        // Recorded before any substitute is shown, so a failure counts even when substitute_for is
        // unset or answers nullopt. The substitute is shown inside this callback, which lets a
        // test look for it as soon as it sees the failure.
        failures.push_back(failure);
        if (!substitute_for || !platform) return;
        if (auto page = substitute_for(failure))
            if (auto* window = platform->find_window(label)) (void)window->show_substitute(*page);
    }
    void on_network_available() override {}
};

// Gives each test its own driver, sink and platform. The platform is declared last and the sink
// before it, so the object that holds a pointer to the sink is destroyed first.
template <class Driver>
class PlatformContract : public ::testing::Test {
protected:
    Driver driver;
    RecordingSink sink;
    std::unique_ptr<Platform> platform;
    static constexpr Capabilities can = Driver::capabilities;

    void SetUp() override {
        platform = driver.make();
        // A fatal failure here makes googletest skip the test body, so no test runs with a null
        // platform.
        ASSERT_TRUE(platform);
        sink.platform = platform.get();
        // The sink and the local origin are set before a test opens any window, because the first
        // load starts with the window and already needs both.
        platform->set_event_sink(&sink);
        platform->set_local_origin({"app", "app.localhost"});
        sink.assets["/page.html"] = "<!doctype html><title>page</title><p>page";
    }
    void TearDown() override {
        // Destroys the platform while the sink and the driver still exist, so a report made during
        // shutdown still has a receiver.
        platform.reset();
    }

    static WindowOptions options(std::string label = "main", bool visible = true) {
        WindowOptions o;
        o.label = std::move(label);
        // Has to agree with the origin and the asset key set in SetUp, or the first load would
        // find no page.
        o.url = "app://app.localhost/page.html";
        o.title = "Contract \xc3\xa9";  // not ASCII: every backend keeps UTF-8
        o.inner_size = {640, 480};
        o.min_inner_size = LogicalSize{400, 300};
        o.visible = visible;
        return o;
    }
    // Uses EXPECT because googletest's ASSERT macros need a function that returns void. A failure
    // therefore comes back as nullptr, and the caller must assert on the pointer before using it.
    NativeWindow* open(const WindowOptions& o) {
        auto window = platform->create_window(o);
        EXPECT_TRUE(window) << (window ? "" : window.error().message);
        return window ? *window : nullptr;
    }
    bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 15s) {
        return driver.pump_until(*platform, done, bound);
    }
    // Every task posted so far has run, and what the system had queued before them.
    void settle() {
        // Tasks run in the order they were posted, so once this one has set the flag the earlier
        // ones are done. The tests use it to let late or unwanted reports arrive before they
        // count. A failed ASSERT leaves only this helper, not the test that called it.
        bool ran = false;
        platform->post([&] { ran = true; });
        ASSERT_TRUE(pump_until([&] { return ran; }));
    }
    // Converts a logical size to whole pixels at the window's scale: at 1.5, 640 by 480 becomes
    // 960 by 720. An unreadable scale counts as 1.0.
    static PhysicalSize physical(NativeWindow& window, LogicalSize size) {
        double scale = window.scale_factor().value_or(1.0);
        return {std::uint32_t(std::lround(size.width * scale)), std::uint32_t(std::lround(size.height * scale))};
    }
    // An error compares as false instead of being dereferenced, so a polling test simply tries
    // again. T is deduced from both arguments, which is why callers spell out std::string or
    // std::optional<std::string> rather than pass a literal or nullopt.
    template <class T>
    static bool is(const Result<T>& result, const T& value) {
        return result && *result == value;
    }
};

// The suite is type-parameterised: the tests are compiled for a backend only where one
// instantiates the suite with its driver. The fixture is a dependent base here, so its members
// have to be reached through this->.
TYPED_TEST_SUITE_P(PlatformContract);

TYPED_TEST_P(PlatformContract, AWindowOpensWithItsTitleAndSize) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    EXPECT_EQ(window->label(), "main");
    EXPECT_EQ(this->platform->find_window("main"), window);
    EXPECT_EQ(this->platform->windows(), std::vector<NativeWindow*>{window});
    EXPECT_TRUE(this->is(window->title(), std::string("Contract \xc3\xa9")));
    auto size = this->physical(*window, {640, 480});
    // The title must read back at once, but the size is polled for, since a window system may
    // apply it after creation.
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->inner_size(), size); }));
    ASSERT_TRUE(window->set_title("Renamed"));
    EXPECT_TRUE(this->is(window->title(), std::string("Renamed")));
}

TYPED_TEST_P(PlatformContract, ALabelInUseIsRefused) {
    ASSERT_TRUE(this->open(this->options()));
    auto again = this->platform->create_window(this->options());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a window labelled \"main\" exists");
    // The refused call must leave no second window behind, not merely return an error.
    EXPECT_EQ(this->platform->windows().size(), 1u);
}

// Each change is reported once: the same size asked again reports nothing.
TYPED_TEST_P(PlatformContract, ResizesAreReportedOnceAndKeepTheMinimumSize) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    // Lets the reports caused by opening arrive first, so they do not mix with those of the
    // resize.
    this->settle();
    auto wanted = this->physical(*window, {500, 400});
    ASSERT_TRUE(window->set_inner_size(wanted));
    // Only the latest report has to match, so sizes reported on the way there are tolerated; the
    // count below then looks at the wanted size alone.
    ASSERT_TRUE(this->pump_until([&] { return !this->sink.resizes.empty() && this->sink.resizes.back() == wanted; }));
    EXPECT_TRUE(this->is(window->inner_size(), wanted));
    auto reports = std::count(this->sink.resizes.begin(), this->sink.resizes.end(), wanted);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(window->set_inner_size(wanted));
    this->settle();
    EXPECT_EQ(std::count(this->sink.resizes.begin(), this->sink.resizes.end(), wanted), reports);

    auto minimum = this->physical(*window, {400, 300});
    // Asks for half the minimum in each direction: at scale 1 that is 200 by 150, and the window
    // must end at 400 by 300. The call itself succeeds, because the size is clamped and not
    // refused.
    ASSERT_TRUE(window->set_inner_size({minimum.width / 2, minimum.height / 2}));
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->inner_size(), minimum); }))
        << window->inner_size()->width << "x" << window->inner_size()->height;
}

TYPED_TEST_P(PlatformContract, MovesAreReportedOnceOrPositionsAreUnsupported) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    this->settle();
    // Already in physical pixels, so unlike the sizes it is not passed through the scale factor.
    PhysicalPosition wanted{96, 80};
    auto moved = window->set_outer_position(wanted);
    if (!this->can.positions) {
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message, "window positions is not supported on this platform");
        // Reading the position must fail with the same message as setting it, so a backend cannot
        // support one half only.
        EXPECT_EQ(window->outer_position().error().message, moved.error().message);
        return;
    }
    ASSERT_TRUE(moved) << moved.error().message;
    ASSERT_TRUE(this->pump_until([&] { return !this->sink.moves.empty() && this->sink.moves.back() == wanted; }));
    EXPECT_TRUE(this->is(window->outer_position(), wanted));
    auto reports = std::count(this->sink.moves.begin(), this->sink.moves.end(), wanted);
    EXPECT_EQ(reports, 1);
    ASSERT_TRUE(window->set_outer_position(wanted));
    // Gives a duplicate report time to arrive; without it the unchanged count would prove nothing.
    this->settle();
    EXPECT_EQ(std::count(this->sink.moves.begin(), this->sink.moves.end(), wanted), reports);
}

TYPED_TEST_P(PlatformContract, ShowHideAndFocus) {
    NativeWindow* window = this->open(this->options("main", false));
    ASSERT_TRUE(window);
    EXPECT_TRUE(this->is(window->is_visible(), false));
    // Focusing a hidden window must succeed and still not reveal it, so a caller has to show the
    // window first, as the steps below do.
    ASSERT_TRUE(window->set_focus());
    this->settle();
    EXPECT_TRUE(this->is(window->is_visible(), false)) << "a hidden window stays hidden";
    ASSERT_TRUE(window->show());
    ASSERT_TRUE(window->set_focus());
    // Both states must hold in the same poll; having been visible and focused at different moments
    // is not enough.
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->is_visible(), true) && this->is(window->is_focused(), true); }));
    ASSERT_TRUE(window->hide());
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->is_visible(), false); }));
}

TYPED_TEST_P(PlatformContract, MaximisesAndRestores) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    this->settle();
    EXPECT_TRUE(this->is(window->is_maximized(), false));
    ASSERT_TRUE(window->maximize());
    // Polled because a window manager may carry out the change some time after the call has
    // returned.
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->is_maximized(), true); }));
    ASSERT_TRUE(window->unmaximize());
    EXPECT_TRUE(this->pump_until([&] { return this->is(window->is_maximized(), false); }));
}

TYPED_TEST_P(PlatformContract, ACloseRequestIsAskedAndMayBeRefused) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    this->settle();
    this->sink.refuse_close = true;
    this->driver.request_close(*this->platform, *window);
    ASSERT_TRUE(this->pump_until([&] { return this->sink.closes.size() == 1; }));
    // Gives a backend that ignores the refusal time to destroy the window, so that the checks
    // below would notice it.
    this->settle();
    EXPECT_EQ(this->platform->find_window("main"), window) << "refused: the window stays";
    EXPECT_TRUE(this->sink.destroyed.empty());

    this->sink.refuse_close = false;
    this->driver.request_close(*this->platform, *window);
    // The close list still holds the first request, so the end is awaited through the destroyed
    // list, which has been empty until now. Once the report is in, the label must no longer be
    // found.
    ASSERT_TRUE(this->pump_until([&] { return !this->sink.destroyed.empty(); }));
    EXPECT_EQ(this->sink.destroyed, std::vector<std::string>{"main"});
    EXPECT_EQ(this->platform->find_window("main"), nullptr);
    EXPECT_TRUE(this->platform->windows().empty());
}

// Any thread posts; the tasks run on the main thread, each thread's in the order it made them.
TYPED_TEST_P(PlatformContract, PostedTasksRunOnTheMainThreadInTheOrderMade) {
    constexpr int threads = 4, each = 50;
    EXPECT_TRUE(this->platform->is_main_thread());
    std::vector<std::vector<int>> ran(threads);
    // Atomic because the poster threads write not_main_there, and the other two must still count
    // correctly if a backend wrongly runs tasks on several threads.
    std::atomic<int> off_main = 0, not_main_there = 0, total = 0;
    std::vector<std::thread> posters;
    for (int t = 0; t < threads; ++t)
        posters.emplace_back([&, t] {
            if (this->platform->is_main_thread()) ++not_main_there;
            for (int i = 0; i < each; ++i)
                this->platform->post([&, t, i] {
                    if (!this->platform->is_main_thread()) ++off_main;
                    // Needs no lock because the contract puts every task on the main thread; each
                    // poster's numbers go to a list of its own.
                    ran[t].push_back(i);
                    ++total;
                });
        });
    // The main thread waits here without pumping, so post must return before its task has run; a
    // backend that waited for the task would hang at this join.
    for (auto& poster : posters) poster.join();
    // All 4 * 50 = 200 tasks have to run before the lists are read.
    ASSERT_TRUE(this->pump_until([&] { return total == threads * each; }));
    EXPECT_EQ(off_main, 0);
    EXPECT_EQ(not_main_there, 0);
    for (auto& one : ran) {
        ASSERT_EQ(one.size(), std::size_t(each));
        // Each thread posted 0 to 49 in rising order, so a sorted list of 50 means its order was
        // kept. How the threads interleave is left open.
        EXPECT_TRUE(std::is_sorted(one.begin(), one.end()));
    }
}

// A task that posts another does not put it before the tasks already queued.
TYPED_TEST_P(PlatformContract, ATaskPostedFromATaskRunsAfterThoseQueuedBefore) {
    std::vector<char> order;
    this->platform->post([&] {
        order.push_back('a');
        // Posted while b is already waiting, so it has to come last. A backend that ran nested
        // posts at once would give a, c, b.
        this->platform->post([&] { order.push_back('c'); });
    });
    this->platform->post([&] { order.push_back('b'); });
    ASSERT_TRUE(this->pump_until([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<char>{'a', 'b', 'c'}));
}

// A quit before the loop runs ends that run before it starts; a quit from the loop ends it.
TYPED_TEST_P(PlatformContract, QuitEndsTheLoopEvenBeforeItRuns) {
    this->platform->quit();
    bool started = false;
    // The earlier quit has to be remembered until now: run returns without calling its start
    // callback.
    this->platform->run([&] { started = true; });
    EXPECT_FALSE(started);

    std::vector<char> order;
    // The first run has used up the early quit, so this one must start normally. It returns only
    // because the posted task quits, and the order s, q shows that the start callback ran before
    // the task.
    this->platform->run([&] {
        order.push_back('s');
        this->platform->post([&] {
            order.push_back('q');
            this->platform->quit();
        });
    });
    EXPECT_EQ(order, (std::vector<char>{'s', 'q'}));
}

// A load is under way from its request until it ends; a failed load answered with a substitute
// shows it in place of the address, until the next load replaces it. Where the web view cannot
// run, its failure is reported as a failed load of the first address.
TYPED_TEST_P(PlatformContract, LoadsAndSubstitutes) {
    const std::string missing = "app://app.localhost/missing.html";
    this->sink.substitute_for = [&](const LoadFailure& failure) -> std::optional<SubstitutePage> {
        // A cancelled load gets no substitute. For other failures the failed address is passed
        // along, and substituted_url must report it later.
        if (failure.kind == LoadFailureKind::cancelled) return std::nullopt;
        return SubstitutePage{"<!doctype html><p>offline", "app://app.localhost/offline.html", failure.url};
    };
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    if (!this->can.loads) {
        ASSERT_TRUE(this->pump_until([&] { return !this->sink.failures.empty(); }));
        EXPECT_EQ(this->sink.failures[0].url, "app://app.localhost/page.html");
        EXPECT_FALSE(this->sink.failures[0].reason.empty());
        EXPECT_TRUE(this->is(window->is_loading(), false));
        return;
    }
    EXPECT_TRUE(this->is(window->is_loading(), true)) << "the first address loads from the start";
    this->driver.end_load(*this->platform, *window, true);
    ASSERT_TRUE(this->pump_until([&] { return this->is(window->is_loading(), false); }));
    // An empty optional inside a successful result means that the real page is shown; an error
    // from the call would fail this check.
    EXPECT_TRUE(this->is(window->substituted_url(), std::optional<std::string>()));
    EXPECT_TRUE(this->sink.failures.empty());

    // Success here means only that the load has started. That the page does not exist shows up
    // later, as a reported failure.
    ASSERT_TRUE(window->load_url(missing));
    EXPECT_TRUE(this->is(window->is_loading(), true));
    this->driver.end_load(*this->platform, *window, false);
    ASSERT_TRUE(this->pump_until([&] { return !this->sink.failures.empty(); }));
    EXPECT_EQ(this->sink.failures[0].url, missing);
    // Checked without pumping again, so the substitute must be on record by the time the failure
    // callback has returned.
    EXPECT_TRUE(this->is(window->substituted_url(), std::optional<std::string>(missing)));
    this->settle();
    // The hook is optional: the requires expression is tested at compile time, so a driver without
    // wait_for_substitute still builds and skips this wait.
    if constexpr (requires { this->driver.wait_for_substitute(*this->platform, *window, missing); }) {
        ASSERT_TRUE(this->driver.wait_for_substitute(*this->platform, *window, missing));
    }
    EXPECT_TRUE(this->is(window->is_loading(), false)) << "showing a substitute is no load";
    EXPECT_TRUE(this->is(window->substituted_url(), std::optional<std::string>(missing)));

    ASSERT_TRUE(window->load_url("app://app.localhost/page.html"));
    EXPECT_TRUE(this->is(window->is_loading(), true));
    this->driver.end_load(*this->platform, *window, true);
    ASSERT_TRUE(this->pump_until([&] { return this->is(window->is_loading(), false); }));
    EXPECT_TRUE(this->is(window->substituted_url(), std::optional<std::string>()));
    // The count is still one, so neither showing the substitute nor the successful load after it
    // was reported as a failure.
    EXPECT_EQ(this->sink.failures.size(), 1u);
}

TYPED_TEST_P(PlatformContract, TrayIconsHaveOneIdEachOrAreUnsupported) {
    TraySpec spec;
    spec.id = "contract";
    // Two by two pixels at four bytes each make the 16 bytes given here.
    spec.icon = Image{2, 2, std::vector<std::uint8_t>(16, 200)};
    spec.tooltip = "Contract";
    MenuItemSpec entry;
    entry.id = "open";
    entry.text = "Open";
    entry.accelerator = "CmdOrCtrl+O";
    entry.token = 5;
    spec.menu = {entry};
    auto created = this->platform->create_tray(spec);
    if (!this->can.tray) {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message, "a tray icon is not supported on this platform");
        return;
    }
    ASSERT_TRUE(created) << created.error().message;
    // The same specification a second time must be refused by its id, without replacing the first
    // icon.
    auto again = this->platform->create_tray(spec);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "a tray icon with the id \"contract\" exists");
    spec.tooltip = "Changed";
    EXPECT_TRUE(this->platform->update_tray(spec));
    EXPECT_TRUE(this->platform->remove_tray("contract"));
    // The list is built before the loop body runs, from left to right. Both calls come after the
    // removal, and both must name the missing id in the same words.
    for (auto status : {this->platform->remove_tray("contract"), this->platform->update_tray(spec)}) {
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error().message, "no tray icon with the id \"contract\"");
    }
    EXPECT_TRUE(this->platform->create_tray(spec)) << "a removed id is free again";
}

TYPED_TEST_P(PlatformContract, AMenuBarsEntriesChangeInPlaceByToken) {
    NativeWindow* window = this->open(this->options());
    ASSERT_TRUE(window);
    MenuItemSpec entry;
    entry.id = "save";
    entry.text = "Save";
    entry.accelerator = "Ctrl+Shift+S";
    entry.token = 9;
    MenuItemSpec file;
    file.kind = MenuItemKind::submenu;
    file.text = "File";
    // Copies the entry, so the changes made to it below reach the menu bar only through
    // update_menu_item.
    file.items = {entry};
    auto set = window->set_menu_bar(std::vector<MenuItemSpec>{file});
    if (!this->can.menu_bar) {
        ASSERT_FALSE(set);
        // Only the ending is compared, so a backend may word the name of the feature in its own
        // way.
        EXPECT_TRUE(set.error().message.ends_with("is not supported on this platform"));
        return;
    }
    ASSERT_TRUE(set) << set.error().message;
    entry.text = "Save all";
    EXPECT_TRUE(window->update_menu_item(entry));
    // The id stays the same and only the token changes, yet the update must fail: entries are
    // found by token, not by id.
    entry.token = 10;
    auto unknown = window->update_menu_item(entry);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "the menu bar has no such entry");
    EXPECT_TRUE(window->set_menu_bar(std::nullopt));
}

// The first launch keeps the claim and hears every later launch's hand-over on its loop.
TYPED_TEST_P(PlatformContract, ASecondLaunchHandsOverToTheFirst) {
    // A random suffix keeps test runs on the same machine from claiming each other's identifier.
    std::string identifier = "org.example.contract-" + std::to_string(std::random_device{}());
    std::vector<HandOver> received;
    auto role = this->platform->claim_instance(identifier, {"/", {"/app"}}, [&](HandOver h) {
        EXPECT_TRUE(this->platform->is_main_thread());
        received.push_back(std::move(h));
    });
    if (!this->can.single_instance) {
        ASSERT_FALSE(role);
        EXPECT_TRUE(role.error().message.ends_with("is not supported on this platform"));
        return;
    }
    ASSERT_TRUE(role) << role.error().message;
    EXPECT_EQ(*role, InstanceRole::primary);
    HandOver second{"/work", {"/app", "velko://open"}};
    // The later launch learns its role from this call, while the first hears of it only through
    // its loop, which is why the hand-over is awaited below.
    EXPECT_EQ(this->driver.second_launch(*this->platform, identifier, second), InstanceRole::handed_over);
    ASSERT_TRUE(this->pump_until([&] { return received.size() == 1; }));
    // Only the arguments are compared; the other value handed over is not checked here.
    EXPECT_EQ(received[0].arguments, second.arguments);
    // Given up while the received list still exists, because the callback holds a reference to it.
    this->platform->release_instance();
}

// A new TYPED_TEST_P has to be listed here too: googletest runs only registered names and reports
// a test that was left out.
REGISTER_TYPED_TEST_SUITE_P(PlatformContract, AWindowOpensWithItsTitleAndSize, ALabelInUseIsRefused,
                            ResizesAreReportedOnceAndKeepTheMinimumSize, MovesAreReportedOnceOrPositionsAreUnsupported,
                            ShowHideAndFocus, MaximisesAndRestores, ACloseRequestIsAskedAndMayBeRefused,
                            PostedTasksRunOnTheMainThreadInTheOrderMade, ATaskPostedFromATaskRunsAfterThoseQueuedBefore,
                            QuitEndsTheLoopEvenBeforeItRuns, LoadsAndSubstitutes, TrayIconsHaveOneIdEachOrAreUnsupported,
                            AMenuBarsEntriesChangeInPlaceByToken, ASecondLaunchHandsOverToTheFirst);

}  // namespace contract
