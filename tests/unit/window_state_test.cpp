// window-state: the state file's reader and writer, restore at creation, tracking, saves and the
// page commands, on the headless platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "shell/app/app.h"
#include "shell/facilities/window_state.h"
#include "shell/platform/headless/headless.h"
#include "tests/support/system.h"
#include "tests/support/probe.h"

namespace {

namespace fs = std::filesystem;
using shell::facilities::parse_window_state;
using shell::facilities::serialize_window_state;
using shell::facilities::WindowState;
using shell::facilities::WindowStateOptions;
using shell::facilities::WindowStateRecord;
using shell::facilities::WindowStateTable;
using shell::platform::Monitor;
using shell::platform::PhysicalPosition;
using shell::platform::PhysicalSize;
using shell::platform::headless::HeadlessPlatform;
using shell::platform::headless::HeadlessWindow;

// ---------------------------------------------------------------- the file

const char* const example_file = R"({
  "main": {
    "width": 1280,
    "height": 820,
    "x": 320,
    "y": 130,
    "prev_x": 300,
    "prev_y": 110,
    "maximized": false,
    "visible": true,
    "decorated": true,
    "fullscreen": false
  }
})";

// The records in these tests are written by position: width, height, x, y, prev_x, prev_y,
// maximized, visible, decorated, fullscreen. The array form of the file uses the same order.
const WindowStateRecord example_record{1280, 820, 320, 130, 300, 110, false, true, true, false};

TEST(WindowStateFile, WritesTheExactFormat) {
    EXPECT_EQ(serialize_window_state({{"main", example_record}}), example_file);
    // An empty table is a bare pair of braces, with no line break inside.
    EXPECT_EQ(serialize_window_state({}), "{}");

    // The first label needs its quote, backslash and line break escaped; the second shows that
    // UTF-8 is written as it is. The numbers are the limits of the fields: sizes are unsigned and
    // positions signed 32-bit. The lowest position is written as a subtraction because 2147483648
    // does not fit in an int.
    WindowStateTable two{{"a\"b\\c\n", {1, 2, -3, -4, -2147483647 - 1, 2147483647, true, false, false, true}},
                         {"fenêtre", {4294967295u, 0, 0, 0, 0, 0, false, true, true, false}}};
    std::string written = serialize_window_state(two);
    EXPECT_EQ(written,
              "{\n"
              "  \"a\\\"b\\\\c\\n\": {\n"
              "    \"width\": 1,\n    \"height\": 2,\n    \"x\": -3,\n    \"y\": -4,\n"
              "    \"prev_x\": -2147483648,\n    \"prev_y\": 2147483647,\n"
              "    \"maximized\": true,\n    \"visible\": false,\n    \"decorated\": false,\n"
              "    \"fullscreen\": true\n"
              "  },\n"
              "  \"fenêtre\": {\n"
              "    \"width\": 4294967295,\n    \"height\": 0,\n    \"x\": 0,\n    \"y\": 0,\n"
              "    \"prev_x\": 0,\n    \"prev_y\": 0,\n"
              "    \"maximized\": false,\n    \"visible\": true,\n    \"decorated\": true,\n"
              "    \"fullscreen\": false\n"
              "  }\n"
              "}");
    auto read = parse_window_state(written);
    ASSERT_TRUE(read) << read.error().message;
    // Reading back gives the same table, so the writer and the reader agree on escapes and limits.
    EXPECT_EQ(*read, two);
}

// A record's members with one of them replaced (or dropped, when `value` is empty).
std::string file_with(const std::string& field, const std::string& value, const std::string& extra = "") {
    // The standard values are those of example_record, so a file with one member changed differs
    // from a good one in that member alone.
    const char* fields[][2] = {{"width", "1280"},    {"height", "820"},   {"x", "320"},
                               {"y", "130"},         {"prev_x", "300"},   {"prev_y", "110"},
                               {"maximized", "false"}, {"visible", "true"}, {"decorated", "true"},
                               {"fullscreen", "false"}};
    std::string members;
    for (auto& [name, standard] : fields) {
        if (name == field && value.empty()) continue;
        // The comma depends on what has been written so far and not on the index, so dropping the
        // first member leaves no stray comma.
        if (!members.empty()) members += ", ";
        members += std::string("\"") + name + "\": " + (name == field ? value : standard);
    }
    // `extra` follows the last member and has to bring its own leading comma. This is how a member
    // gets into the record a second time.
    return R"({"main": {)" + members + extra + "}}";
}

TEST(WindowStateFile, RefusesTheWholeFileForAnyFault) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Numbers are judged by how they are written, so 1280.0 and 1e3 are refused although their
    // values are whole. The range cases lie one past a limit: 4294967296 is 2^32 and 2147483648 is
    // 2^31, while 18446744073709551616 is 2^64 and fits no 64-bit integer either. In the row with
    // a good record beside a bad one, substr(1) drops the opening brace so that the two texts join
    // into one object.
    const Case cases[] = {
        {"missing field", file_with("fullscreen", "")},
        {"duplicate field", file_with("x", "320", R"(, "x": 320)")},
        {"string for a number", file_with("width", R"("1280")")},
        {"boolean for a number", file_with("x", "true")},
        {"null for a number", file_with("height", "null")},
        {"number for a flag", file_with("visible", "1")},
        {"string for a flag", file_with("maximized", R"("false")")},
        {"object for a number", file_with("y", "{}")},
        {"fraction", file_with("width", "1280.5")},
        {"integral fraction", file_with("width", "1280.0")},
        {"exponent", file_with("x", "1e3")},
        {"negative zero", file_with("x", "-0")},
        {"negative width", file_with("width", "-1")},
        {"width above 32 bits", file_with("width", "4294967296")},
        {"huge width", file_with("height", "18446744073709551616")},
        {"x above 32 bits", file_with("x", "2147483648")},
        {"x below 32 bits", file_with("prev_y", "-2147483649")},
        {"nine values", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true]})"},
        {"eleven values", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true, false, 7]})"},
        {"array value out of order", R"({"main": [1, 2, 3, 4, 5, false, 6, true, true, false]})"},
        {"nested array value", R"({"main": [1, 2, 3, 4, 5, 6, false, true, true, [false]]})"},
        {"record not a container", R"({"main": 5})"},
        {"one bad record among good ones", std::string(R"({"other": [1, 2, 3, 4, 5, 6, false, true, true, false],)") +
                                               file_with("y", "").substr(1)},
        {"trailing content", std::string(example_file) + " x"},
        {"second object", std::string(example_file) + "{}"},
        {"top level array", "[]"},
        {"top level string", R"("main")"},
        {"broken JSON", R"({"main": {"width": 1)"},
        {"comment", std::string("// saved\n") + example_file},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        auto read = parse_window_state(c.text);
        EXPECT_FALSE(read) << c.what << ": " << c.text;
    }
}

// The reader's own findings name the record and field; text that is no JSON gets the parser's
// error with its place.
TEST(WindowStateFile, SaysWhyItRefusesAFile) {
    // Places are counted from zero. The text that breaks off after the 1 is 20 bytes long, so its
    // end is byte 20; in the last row the comma is byte 20 and the brace, where a name should
    // stand, byte 21.
    const std::pair<std::string, std::string> cases[] = {
        {file_with("x", "-0"), "record \"main\": field `x` is a negative zero"},
        {file_with("x", "320", R"(, "x": 320)"), "record \"main\": field `x` appears twice"},
        {R"({"main": {"width": 1)", "not valid JSON at byte 20: unexpected end of input"},
        {R"({"main": {"width": 1,}})", "not valid JSON at byte 21: expected a string as the member name"},
    };
    for (const auto& [text, error] : cases) {
        auto read = parse_window_state(text);
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().message, error) << text;
    }
}

TEST(WindowStateFile, AcceptsExtraMembersAnyOrderAndTheArrayForm) {
    struct Case {
        const char* what;
        std::string text;
        WindowStateRecord expected;
    };
    // Unknown members may hold anything, even the fractions and the kind of negative number
    // refused in a known field. The x inside "note" belongs to that object, so it does not count
    // as a second x of the record.
    const Case cases[] = {
        {"the written form", example_file, example_record},
        {"extra members of every kind",
         file_with("x", "320", R"(, "note": {"x": 1, "deep": [{"width": "no"}]}, "list": [1.5, null], "z": -0.5)"),
         example_record},
        {"any order",
         R"({"main": {"fullscreen": false, "decorated": true, "visible": true, "maximized": false, "prev_y": 110,
                      "prev_x": 300, "y": 130, "x": 320, "height": 820, "width": 1280}})",
         example_record},
        {"array form", R"({"main": [1280, 820, 320, 130, 300, 110, false, true, true, false]})", example_record},
        {"bounds", R"({"main": [4294967295, 0, -2147483648, 2147483647, 0, -1, true, false, false, true]})",
         {4294967295u, 0, -2147483647 - 1, 2147483647, 0, -1, true, false, false, true}},
        {"white space around", std::string(" \n\t") + example_file + "\r\n  ", example_record},
    };
    for (const auto& c : cases) {
        auto read = parse_window_state(c.text);
        ASSERT_TRUE(read) << c.what << ": " << read.error().message;
        EXPECT_EQ(*read, (WindowStateTable{{"main", c.expected}})) << c.what;
    }

    // An empty object is a valid file without records, unlike an empty text, which is refused.
    auto empty = parse_window_state("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    // A label may appear twice although a field may not; the second record replaces the first as a
    // whole.
    auto twice = parse_window_state(R"({"main": [1, 1, 1, 1, 1, 1, false, true, true, false],
                                        "main": [2, 2, 2, 2, 2, 2, false, true, true, false]})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->at("main").width, 2u) << "a label given twice: the later record counts";
}

// ---------------------------------------------------------------- the facility

constexpr const char* identifier = "com.example.windows";

struct WindowStateTest : testing::Test {
    fs::path dir;
    // Members are initialised in the order they are declared: `platform` has to take the pointer
    // before `app` moves the owner away. The platform then lives as long as the app.
    std::unique_ptr<HeadlessPlatform> owned = std::make_unique<HeadlessPlatform>();
    HeadlessPlatform* platform = owned.get();
    shell::App app{std::move(owned)};
    // Set by build(). The app owns the facility, and the pointer is null until then.
    WindowState* state = nullptr;
    std::optional<support::ConfigFolder> config;

    void SetUp() override {
        dir = support::fresh_temp_dir("window-state-");
        config.emplace(dir / "config");  // not there yet on Linux: saves create it
    }
    void TearDown() override {
        // The folder object is given up before the directory below it is deleted.
        config.reset();
        fs::remove_all(dir);
    }

    // 55 is 63, all the flags, without 8, the flag for visibility. Unless a test passes other
    // flags, the visible field is neither tracked nor saved from the window.
    void build(std::uint32_t flags = 55) {
        auto facility = std::make_unique<WindowState>(WindowStateOptions{flags, ".window-state.json"});
        // The pointer is taken before the facility is moved into the app.
        state = facility.get();
        app.register_facility(std::move(facility));
        shell::Manifest manifest;
        manifest.identifier = identifier;
        // The state file is read during the build, so a test that needs a saved file has to write
        // it first.
        ASSERT_TRUE(app.build(manifest));
    }
    fs::path file() const { return dir / "config" / identifier / ".window-state.json"; }
    void write_file(const std::string& text) const {
        // The config folder may not exist yet, so the whole path is made. The unnamed stream
        // closes at the end of its statement, and the file is complete when the function returns.
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string read_file() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Builds with `saved` as the file, then opens the window `main` at 800 x 600.
    HeadlessWindow& start_with(const std::optional<WindowStateRecord>& saved, std::uint32_t flags = 55) {
        // Without a record no file is written, and one that the test wrote earlier stays in place.
        if (saved) write_file(serialize_window_state({{"main", *saved}}));
        build(flags);
        return open("main");
    }
    HeadlessWindow& open(const std::string& label) {
        shell::WindowBuilder builder;
        builder.options.label = label;
        builder.options.inner_size = {800, 600};
        // The facility restores or records the window during this call, so the record can be read
        // as soon as open() returns.
        auto created = app.create_window(std::move(builder));
        EXPECT_TRUE(created) << created.error().message;
        return *platform->window(label);
    }
    WindowStateRecord record(const std::string& label = "main") const {
        auto found = state->record(label);
        EXPECT_TRUE(found) << "no record for " << label;
        // A missing record fails the test here and yields a default one, so the caller's
        // comparison still runs.
        return found.value_or(WindowStateRecord{});
    }

    // A page command, called from a thread of its own while this (main) thread runs the loop.
    shell::Result<shell::Json> command(const std::string& name, const shell::Json& args) {
        std::optional<shell::Result<shell::Json>> answer;
        std::atomic<bool> done{false};
        // The lambda refers to this function's locals, which is sound because the thread is joined
        // before the function returns.
        std::thread worker([&] {
            shell::Invocation call{app, "window-state", name, args, "main", "main", {}, nullptr};
            answer = state->handle(call);
            done = true;
        });
        // The loop has to run while the worker is busy, since a command may need the main thread
        // for its window calls. Joining straight away would leave both waiting for each other.
        bool finished = platform->run_until([&] { return done.load(); });
        // The answer is read after the join, when the worker can no longer write to it.
        worker.join();
        EXPECT_TRUE(finished);
        // An empty answer means that the facility does not know the command. It becomes an error,
        // so callers have one kind of failure to handle.
        if (!answer) return shell::make_error("the facility has no command " + name);
        return *answer;
    }
};

long count(const std::vector<std::string>& calls, const std::string& name) {
    return std::count(calls.begin(), calls.end(), name);
}

TEST_F(WindowStateTest, FirstRunRecordsTheWindowAsCreatedAndExitWritesIt) {
    auto& window = start_with(std::nullopt);
    EXPECT_EQ(window.record().inner, (PhysicalSize{800, 600})) << "nothing applied";
    // With no saved record the window as created is captured. Nothing has moved yet, so prev_x and
    // prev_y are zero.
    EXPECT_EQ(record(), (WindowStateRecord{800, 600, 0, 0, 0, 0, false, true, true, false}));

    state->on_exit(app);
    EXPECT_EQ(read_file(), serialize_window_state({{"main", {800, 600, 0, 0, 0, 0, false, true, true, false}}}));
    // The folder must hold exactly one entry after the save, which is the state file.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1)
        << "no temporary file left beside it";
}

TEST_F(WindowStateTest, RestoreAppliesDecorationsPositionSizeMaximisedFullscreenInOrder) {
    // For a maximised record x and y are the maximised window's place, and prev_x and prev_y, here
    // 40 and 30, its normal one.
    WindowStateRecord saved{1000, 700, 0, 0, 40, 30, true, true, false, false};
    auto& window = start_with(saved);
    // The whole list of calls is compared, so the order counts. Position and size come before
    // maximising, which makes them the geometry the window returns to; showing it last keeps the
    // intermediate steps out of sight.
    EXPECT_EQ(window.record().calls, (std::vector<std::string>{"set_decorations", "set_outer_position",
                                                               "set_inner_size", "maximize", "set_fullscreen", "show"}))
        << "the window is shown once the saved state is applied";
    EXPECT_FALSE(window.record().decorated);
    EXPECT_TRUE(window.record().maximized);
    // A maximised record is placed at its normal position, which un-maximising returns to.
    EXPECT_EQ(window.record().restored_outer, (PhysicalPosition{40, 30}));
    EXPECT_EQ(window.record().restored_inner, (PhysicalSize{1000, 700}));
    // The moves and resizes the restore caused were not recorded (nor even looked at).
    EXPECT_EQ(record(), saved);
}

// A saved position is kept only when a strip of the title bar (64 pixels across, 16 down from the
// frame's top) shows in some monitor's work area; otherwise the window is centred in the primary
// monitor's work area. Sizes are clamped to the extent of the work areas.
TEST_F(WindowStateTest, ARestoredWindowAlwaysShowsItsTitleBar) {
    struct Case {
        const char* what;
        WindowStateRecord saved;
        PhysicalPosition placed;  // for a maximised record: where un-maximising returns to
        PhysicalSize size;
    };
    // A: 1920 x 1080 at the origin with a 40-pixel panel at the bottom; B: 1280 x 1024 to its right.
    constexpr PhysicalPosition centred{510, 195};
    // A normal record with no previous position. The size is 900 by 650 unless a case gives
    // another.
    auto at = [](std::int32_t x, std::int32_t y, std::uint32_t w = 900, std::uint32_t h = 650) {
        return WindowStateRecord{w, h, x, y, 0, 0, false, true, true, false};
    };
    // The edges follow from the sizes: at x = -836 a 900-pixel window ends at 64, at -837 it ends
    // at 63 and is centred. At y = 1024 the strip of 16 ends at 1040, where A's work area ends.
    // The centre is ((1920 - 900) / 2, (1040 - 650) / 2) = (510, 195). Widths are cut to 1920 +
    // 1280 = 3200 and heights to 1040. Centring a width of 3000 on A would give x = -540, which is
    // moved to 0.
    const Case cases[] = {
        {"wholly on A", at(100, 100), {100, 100}, {900, 650}},
        {"across A and B", at(1500, 100), {1500, 100}, {900, 650}},
        {"64 pixels of the title bar on A", at(-836, 100), {-836, 100}, {900, 650}},
        {"63 pixels of the title bar on A", at(-837, 100), centred, {900, 650}},
        {"title bar just above A's panel", at(100, 1024), {100, 1024}, {900, 650}},
        {"title bar in A's panel", at(100, 1025), centred, {900, 650}},
        {"top edge above A", at(100, -1), centred, {900, 650}},
        {"only the bottom-right corner on A", at(-800, -550), centred, {900, 650}},
        {"ending at A's top-left point", at(-900, -650), centred, {900, 650}},
        {"left edge on B's right edge", at(3200, 0), centred, {900, 650}},
        {"on a monitor no longer attached", at(5000, 5000), centred, {900, 650}},
        {"maximised, its normal position off every monitor", {900, 650, 0, 0, -3000, 5000, true, true, true, false},
         centred, {900, 650}},
        {"wider than every monitor together", at(0, 0, 65536, 650), {0, 0}, {3200, 650}},
        {"sizes that do not fit in an int", at(100, 100, 4294967295u, 2147483648u), {100, 100}, {3200, 1040}},
        {"wider than A, off every monitor", at(5000, 5000, 3000, 650), {0, 195}, {3000, 650}},
    };
    // The first pair of each monitor is its full area and the second its work area; they differ on
    // A by the panel.
    platform->monitor_layout = {Monitor{"A", {0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0},
                                Monitor{"B", {1920, 0}, {1280, 1024}, {1920, 0}, {1280, 1024}, 1.0}};
    WindowStateTable saved;
    // The description of a case is also the label of its window, so one file holds all the records
    // and each window finds its own.
    for (const auto& c : cases) saved[c.what] = c.saved;
    write_file(serialize_window_state(saved));
    build();
    for (const auto& c : cases) {
        auto& window = open(c.what);
        // Exactly one call: the place is worked out before the window is moved, not corrected
        // afterwards.
        EXPECT_EQ(count(window.record().calls, "set_outer_position"), 1) << c.what;
        EXPECT_EQ(c.saved.maximized ? window.record().restored_outer : window.record().outer, c.placed) << c.what;
        EXPECT_EQ(c.saved.maximized ? window.record().restored_inner : window.record().inner, c.size) << c.what;
    }
}

TEST_F(WindowStateTest, ADefaultRecordCountsAsNoneAndIsReplacedByTheWindow) {
    // A record with nothing but default values says nothing about a window. Applying it would mean
    // a size of zero by zero.
    auto& window = start_with(WindowStateRecord{});
    EXPECT_EQ(count(window.record().calls, "set_inner_size"), 0);
    EXPECT_EQ(record(), (WindowStateRecord{800, 600, 0, 0, 0, 0, false, true, true, false}));
}

// Makes operations of every new window fail, before window-state gets to it.
std::unique_ptr<support::Probe> sabotage(std::set<std::string> operations) {
    // The probe has to be registered before window-state, because the windows must be prepared
    // before the restore begins. Callers therefore register it ahead of build().
    auto probe = std::make_unique<support::Probe>("sabotage");
    // The set is captured by value, since the callback runs long after this function has returned.
    probe->window_created = [operations](shell::Host&, shell::platform::NativeWindow& window) {
        static_cast<HeadlessWindow&>(window).record().failing = operations;
    };
    return probe;
}

TEST_F(WindowStateTest, FailuresOfTheRestoreAtCreationAreIgnored) {
    WindowStateRecord saved{1000, 700, 50, 60, 0, 0, false, true, false, false};
    write_file(serialize_window_state({{"saved", saved}}));
    app.register_facility(sabotage({"set_outer_position", "outer_position"}));
    build();

    auto& restored = open("saved");
    // The failing position call is still listed, because the attempt is noted. set_inner_size is
    // missing: the steps after the failure are not tried.
    EXPECT_EQ(restored.record().calls, (std::vector<std::string>{"set_decorations", "set_outer_position", "show"}))
        << "the first failure ends the restore, and the window is still shown";
    // The failure costs the window its restore but not the table its record, so the saved values
    // are there for the next start.
    EXPECT_EQ(record("saved"), saved);

    // This label has no saved record, so the window is captured instead, and the failing position
    // query cuts that short.
    open("captured");
    EXPECT_EQ(record("captured"), WindowStateRecord{}) << "a capture cut short stores nothing; a default record is";
}

TEST_F(WindowStateTest, TracksMovesAndResizesOfANormalWindowOnly) {
    auto& window = start_with(std::nullopt);
    // Two moves, because a move puts the position before it into prev: after (10, 20) and (30, 40)
    // the first is the previous one.
    platform->simulate_move("main", {10, 20});
    platform->simulate_move("main", {30, 40});
    platform->simulate_resize("main", {1024, 0});
    auto r = record();
    EXPECT_EQ((std::array{r.x, r.y, r.prev_x, r.prev_y}), (std::array{30, 40, 10, 20}));
    EXPECT_EQ((std::array{r.width, r.height}), (std::array{1024u, 0u})) << "no test for zero while tracking";

    platform->simulate_minimize("main");
    // Such a place and size describe the minimised window and not the one the user arranged, so
    // recording them would bring it back off screen.
    platform->simulate_move("main", {-32000, -32000});
    platform->simulate_resize("main", {160, 28});
    EXPECT_EQ(record(), r) << "minimised: neither moves nor resizes count";
    window.record().failing = {"is_minimized"};
    // The window is still minimised, but the query now fails. The move repeats the current
    // position, so the one visible effect is that prev changes from (10, 20) to (30, 40).
    platform->simulate_move("main", {30, 40});
    EXPECT_EQ(record().prev_x, 30) << "a failed query counts as false";
    window.record().failing.clear();

    // The flag is cleared directly, which reports no move or resize that would change the record
    // under test.
    window.record().minimized = false;
    // Maximising moves the window to (0, 0), so the normal position (30, 40) goes into prev. The
    // resize that comes with it must not replace the normal size.
    ASSERT_TRUE(window.maximize());  // moves to the work area and resizes to it
    r = record();
    EXPECT_EQ((std::array{r.x, r.y, r.prev_x, r.prev_y}), (std::array{0, 0, 30, 40})) << "maximised moves count";
    EXPECT_EQ((std::array{r.width, r.height}), (std::array{1024u, 0u})) << "maximised resizes do not";
}

TEST_F(WindowStateTest, UntrackedFlagsAreNotTracked) {
    // With no flag set even the capture at creation stores nothing, and the default record stays
    // through the move and the resize.
    start_with(std::nullopt, /*flags=*/0);
    platform->simulate_move("main", {10, 20});
    platform->simulate_resize("main", {300, 200});
    EXPECT_EQ(record(), WindowStateRecord{});
}

TEST_F(WindowStateTest, ACloseRequestUpdatesTheRecordFromTheWindow) {
    auto& window = start_with(WindowStateRecord{1000, 700, 50, 60, 1, 2, false, true, true, false});
    // The fields are changed directly, so no event reaches the facility. What the record shows
    // afterwards was asked of the window at the close request.
    window.record().outer = {70, 80};    // moved without telling
    // One zero is enough to drop the pair: the height of 900 is not taken either, and the record
    // stays at 1000 by 700.
    window.record().inner = {0, 900};    // a zero width keeps the stored size
    window.record().decorated = false;
    window.record().visible = false;     // not tracked
    EXPECT_FALSE(platform->simulate_close_request("main"));
    // x and y are new while prev stays at (1, 2), because a query is not a move. visible stays
    // true, as flag 8 is not among the tracked ones.
    EXPECT_EQ(record(), (WindowStateRecord{1000, 700, 70, 80, 1, 2, false, true, false, false}));
    EXPECT_EQ(read_file(), serialize_window_state({{"main", {1000, 700, 50, 60, 1, 2, false, true, true, false}}}))
        << "only the table changes";
}

TEST_F(WindowStateTest, MaximisedAtExitKeepsTheNormalSizeAndPosition) {
    auto& window = start_with(WindowStateRecord{1000, 700, 50, 60, 0, 0, false, true, true, false});
    // Reports a move to (0, 0), which puts the normal position (50, 60) into prev. The query at
    // exit must leave prev and the size alone, or un-maximising after the next start would have
    // nothing to return to.
    ASSERT_TRUE(window.maximize());
    state->on_exit(app);
    auto read = parse_window_state(read_file());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("main"), (WindowStateRecord{1000, 700, 0, 0, 50, 60, true, true, true, false}));
}

TEST_F(WindowStateTest, SeveralMovesWhileMaximisingKeepTheNormalPositionInPrev) {
    auto& window = start_with(WindowStateRecord{1000, 700, 50, 60, 0, 0, false, true, true, false});
    ASSERT_TRUE(window.maximize());               // reports a move to the work area
    platform->simulate_move("main", {-1, -1});   // and the window manager settles it once more
    state->on_exit(app);
    auto read = parse_window_state(read_file());
    ASSERT_TRUE(read);
    // The second move changes x and y but not prev. Had it shifted the values as a normal move
    // does, prev would be (0, 0) and the position (50, 60) lost.
    EXPECT_EQ(read->at("main"), (WindowStateRecord{1000, 700, -1, -1, 50, 60, true, true, true, false}));
}

TEST_F(WindowStateTest, ARefusedFileIsReplacedWholeAtTheNextSave) {
    // The record of "old" is well formed, but "main" lacks most of its fields, and one bad record
    // refuses the whole file. The next save then writes the table without "old".
    write_file(R"({"old": [1, 2, 3, 4, 5, 6, false, true, true, false], "main": {"width": 1}})");
    build();
    open("main");
    EXPECT_FALSE(state->record("old"));
    state->on_exit(app);
    EXPECT_EQ(read_file(), serialize_window_state({{"main", {800, 600, 0, 0, 0, 0, false, true, true, false}}}));
}

// Whatever is at the file's path, start-up goes on with an empty table: a folder (whose read
// threw), a FIFO (whose opening waited for a writer) or a file too large to be a state file.
TEST_F(WindowStateTest, AFolderAtTheFilesPathLeavesTheTableEmpty) {
    // Makes a folder at the path of the file itself, not just above it.
    fs::create_directories(file());
    build();
    EXPECT_TRUE(state->table().empty());
}

TEST_F(WindowStateTest, AFifoAtTheFilesPathDoesNotHoldUpStartUp) {
    fs::create_directories(file().parent_path());
    // Opening a FIFO for reading normally waits until something opens it for writing, and here
    // nothing does.
    ASSERT_TRUE(support::make_fifo(file()));
    // Should the build block on the FIFO, a writer that comes and goes releases it after a while,
    // so that the test fails instead of hanging.
    std::atomic<bool> built = false, released = false;
    std::thread watchdog([&] {
        // Waits up to 500 times 10 ms, five seconds, and looks at the flag each time so that it
        // ends soon after a build that does not block.
        for (int i = 0; i < 500 && !built; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (built) return;
        released = support::open_and_close_fifo_writer(file());
    });
    build();
    // Set before the join; otherwise the watchdog would wait out its five seconds and then open
    // the FIFO although nothing is stuck.
    built = true;
    watchdog.join();
    EXPECT_FALSE(released) << "start-up waited for a writer of the FIFO";
    EXPECT_TRUE(state->table().empty());
}

TEST_F(WindowStateTest, AFileOverTheSizeBoundIsNotRead) {
    // What another start reads from the same folder.
    auto table_at_start = [&] {
        // A separate app and platform for each reading, because the file is read at build. The
        // table is returned by value and so outlives the app.
        shell::App other{std::make_unique<HeadlessPlatform>()};
        auto facility = std::make_unique<WindowState>(WindowStateOptions{55, ".window-state.json"});
        auto* other_state = facility.get();
        other.register_facility(std::move(facility));
        shell::Manifest manifest;
        manifest.identifier = identifier;
        EXPECT_TRUE(other.build(manifest));
        return other_state->table();
    };
    // Spaces after the object are allowed in JSON, so the padded file has the same content and its
    // size alone decides. The two files differ by one byte, which pins the bound as inclusive.
    std::string padded = example_file;
    padded.resize(shell::facilities::max_state_file_size, ' ');
    write_file(padded);
    EXPECT_EQ(table_at_start(), (WindowStateTable{{"main", example_record}})) << "at the bound: read";
    write_file(padded + ' ');
    EXPECT_TRUE(table_at_start().empty()) << "one byte over: not read";
}

TEST_F(WindowStateTest, ASaveReplacesTheFileInOneStep) {
    write_file(example_file);
    // The name is that of the state file with a suffix added. It has to be there before the build,
    // which is when leftovers are removed.
    std::ofstream(file().string() + ".a1B2c3") << "{\"main\": [";  // left by a save cut short
    build();
    EXPECT_FALSE(fs::exists(file().string() + ".a1B2c3")) << "set-up clears what a crash left";
    // A second name for the old file's content: a save that wrote into the file in place would
    // change it, a save that renames a new file over the old name does not.
    fs::create_hard_link(file(), dir / "old-content");
    open("main");
    // Gives the save something new to write. Otherwise the old and the new content could be equal
    // and the check through the link would prove nothing.
    platform->simulate_move("main", {5, 5});
    ASSERT_TRUE(state->save(app, 55));
    EXPECT_EQ(parse_window_state(read_file())->at("main").x, 5);
    std::ifstream old(dir / "old-content");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), example_file);
}

TEST_F(WindowStateTest, AFailedQueryEndsTheSaveWithoutTouchingTheFile) {
    write_file(example_file);
    // With no record passed, start_with leaves the file written above in place, and the window is
    // restored from it.
    auto& window = start_with(std::nullopt);
    window.record().failing = {"is_fullscreen"};
    // A change that would reach the table and the file if the save went on after the failed query.
    window.record().decorated = false;
    auto saved = command("save_window_state", {{"flags", 63}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "is_fullscreen failed");
    // The file is written once all the queries have succeeded, so a save that fails half-way
    // leaves the old text byte for byte.
    EXPECT_EQ(read_file(), example_file);
    EXPECT_TRUE(record().decorated) << "the queries before the failure were kept; decorations come after";
}

// Under Wayland the compositor places windows and tells no client where: every position query
// and request answers "unsupported". The rest is restored and saved, and the position the file
// held (from a run under X11, say) is kept as it was: neither lost nor made up.
TEST_F(WindowStateTest, WhatTheSystemCannotTellIsKeptAndTheRestIsSavedAndRestored) {
    const WindowStateRecord from_x11{1000, 700, 120, 80, 40, 30, false, true, true, false};
    write_file(serialize_window_state({{"main", from_x11}}));
    app.register_facility(sabotage({}));
    // "Unsupported" is not the same as failing: a failing position call ends the restore, as an
    // earlier test shows, while an unsupported one is passed over and the size still follows.
    auto place_nothing = std::make_unique<support::Probe>("compositor");
    place_nothing->window_created = [](shell::Host&, shell::platform::NativeWindow& window) {
        static_cast<HeadlessWindow&>(window).record().unsupported = {"set_outer_position", "outer_position",
                                                                     "inner_position"};
    };
    app.register_facility(std::move(place_nothing));
    build();
    auto& window = open("main");
    EXPECT_EQ(window.record().inner, (PhysicalSize{1000, 700})) << "the size is restored without the position";

    // Resized while normal, so 1100 by 750 becomes the size to return to. Maximising then reports
    // a move to (0, 0), which puts the file's position (120, 80) into prev in place of (40, 30).
    platform->simulate_resize("main", {1100, 750});
    ASSERT_TRUE(window.maximize());
    state->on_exit(app);
    auto read = parse_window_state(read_file());
    ASSERT_TRUE(read) << read_file();
    EXPECT_EQ(read->at("main"), (WindowStateRecord{1100, 750, 0, 0, 120, 80, true, true, true, false}))
        << "the size before maximising and the maximised state; the maximise's own move is the one "
           "position this backend reported";

    // The next start: placed nowhere, sized, then maximised.
    shell::App next{std::make_unique<HeadlessPlatform>()};
    // The platform was moved straight into the app, so it is fetched back from there to reach the
    // test window.
    auto& next_platform = static_cast<HeadlessPlatform&>(next.platform());
    auto facility = std::make_unique<WindowState>(WindowStateOptions{55, ".window-state.json"});
    auto* next_state = facility.get();
    auto compositor = std::make_unique<support::Probe>("compositor");
    compositor->window_created = [](shell::Host&, shell::platform::NativeWindow& w) {
        static_cast<HeadlessWindow&>(w).record().unsupported = {"set_outer_position", "outer_position"};
    };
    // The order matters: the probe has to mark the calls as unsupported before window-state starts
    // to restore the window.
    next.register_facility(std::move(compositor));
    next.register_facility(std::move(facility));
    shell::Manifest manifest;
    manifest.identifier = identifier;
    ASSERT_TRUE(next.build(manifest));
    shell::WindowBuilder builder;
    builder.options.label = "main";
    builder.options.inner_size = {800, 600};
    ASSERT_TRUE(next.create_window(std::move(builder)));
    auto& reopened = *next_platform.window("main");
    EXPECT_TRUE(reopened.record().maximized);
    // The size from before maximising has survived the file and the restore, although no position
    // could be set.
    EXPECT_EQ(reopened.record().restored_inner, (PhysicalSize{1100, 750}));
    next_state->on_exit(next);
    // Nothing may drift from start to start: a restore followed by a save has to give back the
    // same record.
    EXPECT_EQ(parse_window_state(read_file())->at("main"), read->at("main")) << "a second run changes nothing";
}

TEST_F(WindowStateTest, AFirstRunWithoutPositionsStillWritesTheFile) {
    app.register_facility(sabotage({}));
    build();
    auto& window = open("main");
    // Set after the window was opened, so the capture at creation still worked. The query at exit
    // is the one that gets no answer.
    window.record().unsupported = {"outer_position"};
    platform->simulate_resize("main", {900, 640});
    state->on_exit(app);
    auto read = parse_window_state(read_file());
    ASSERT_TRUE(read) << "no file was written";
    // The size comes from the resize, and the position stays at the (0, 0) captured at creation.
    EXPECT_EQ(read->at("main"), (WindowStateRecord{900, 640, 0, 0, 0, 0, false, true, true, false}));
}

// A record without a width or height keeps the window's own size, and its position is judged
// with that size (not centred as a window of no size).
TEST_F(WindowStateTest, ARecordWithoutASizeKeepsTheWindowsSize) {
    // Zero in both, in the width alone and in the height alone: one missing dimension makes the
    // size unusable, and the other is not applied by itself.
    const WindowStateRecord cases[] = {
        {0, 0, 100, 90, 0, 0, false, true, true, false},
        {0, 500, 100, 90, 0, 0, false, true, true, false},
        {500, 0, 100, 90, 0, 0, false, true, true, false},
    };
    WindowStateTable saved;
    for (std::size_t i = 0; i < std::size(cases); ++i) saved["w" + std::to_string(i)] = cases[i];
    write_file(serialize_window_state(saved));
    build();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto& window = open("w" + std::to_string(i));
        EXPECT_EQ(count(window.record().calls, "set_inner_size"), 0) << i;
        EXPECT_EQ(window.record().inner, (PhysicalSize{800, 600})) << i;
        // At 800 pixels wide the title bar shows at (100, 90), so the position is kept. Judged
        // with a width of zero, no 64-pixel strip could show and the window would be centred.
        EXPECT_EQ(window.record().outer, (PhysicalPosition{100, 90})) << i;
    }
    state->on_exit(app);
    EXPECT_EQ(parse_window_state(read_file())->at("w0").width, 800u) << "the window's size is saved at exit";
}

// The reader takes at most max_state_file_size bytes; the writer never writes more. A table read
// from a compact file grows when written in the indented form: the records that say nothing go
// first, then those of closed windows, the largest first; open windows keep theirs.
TEST_F(WindowStateTest, TheFileWrittenIsAlwaysReadBack) {
    // Built by hand in the array form, because the writer produces the longer indented form. That
    // difference lets a file within the bound give a table that no longer fits.
    std::string compact = "{";
    const std::string long_label(2000, 'l');
    std::size_t n = 0;
    // Adds one record. The counter puts a comma before all but the first, and the label goes
    // through Json to be quoted.
    auto add = [&](const std::string& label, const char* values) {
        compact += (n++ ? "," : "") + shell::Json(label).dump() + ":[" + values + "]";
    };
    add("main", "1000,700,50,60,0,0,false,true,true,false");
    // The 2000-character label makes this the largest record, and its window is never opened.
    add(long_label, "1,1,1,1,1,1,false,true,true,false");
    // Fills the file to just under the bound; the 1000 bytes left over take the last record and
    // the closing brace. Odd numbers get default records, which say nothing, and even ones get
    // values worth keeping, so both stages of the trimming have work to do.
    for (int i = 0; compact.size() < shell::facilities::max_state_file_size - 1000; ++i)
        add("closed " + std::to_string(i), i % 2 ? "0,0,0,0,0,0,false,true,true,false" : "2,2,2,2,2,2,false,true,true,false");
    compact += "}";
    write_file(compact);
    build();
    // A copy from before any window is opened, to compare with what the save keeps.
    const auto loaded = state->table();
    // Makes sure that the table really is too large when indented; otherwise the checks below
    // would pass without any trimming.
    ASSERT_GT(serialize_window_state(loaded).size(), shell::facilities::max_state_file_size) << "the case to mend";
    // Makes "main" an open window, whose record must not be dropped. The records of the others
    // count as those of closed windows.
    open("main");

    ASSERT_TRUE(state->save(app, 55));
    auto written = read_file();
    EXPECT_LE(written.size(), shell::facilities::max_state_file_size);
    auto read = parse_window_state(written);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->at("main"), loaded.at("main"));
    EXPECT_FALSE(read->contains(long_label)) << "the largest record of a closed window goes first";
    for (const auto& [label, record] : *read) EXPECT_FALSE(record.is_default()) << label << ": kept before others";
    // What is kept is kept unchanged: trimming removes whole records and does not shorten any.
    for (const auto& [label, record] : *read) EXPECT_EQ(record, loaded.at(label)) << label;
    // Fewer than 300 bytes are left unused, so the trimming stopped once the text fitted and did
    // not empty the table.
    EXPECT_GT(written.size(), shell::facilities::max_state_file_size - 300) << "only what had to go went";

    // Open windows whose records alone do not fit: nothing is written, and the save says why.
    auto fitted = shell::facilities::serialize_window_state_within(loaded, {"main", long_label}, 1000);
    ASSERT_FALSE(fitted);
    EXPECT_NE(fitted.error().message.find("more than the 1000 that are read back"), std::string::npos)
        << fitted.error().message;
}

TEST_F(WindowStateTest, PageCommands) {
    auto& window = start_with(std::nullopt);
    // Written after the build, so it is not read. The text is no valid state, which makes any
    // later write to the file easy to notice.
    write_file("{\"kept\": true}");

    auto name = command("filename", nullptr);
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, ".window-state.json");

    // 64 is the first bit above 63. The flags are tested before anything is queried or written,
    // and the file keeps its text.
    auto refused = command("save_window_state", {{"flags", 64}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Invalid state flags bits: 64");
    EXPECT_EQ(read_file(), "{\"kept\": true}");

    auto unknown = command("restore_state", {{"label", "nope"}, {"flags", 63}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Couldn't find window with label: nope");
    // 100 is 64 + 32 + 4. A single unknown bit refuses the request, and the message gives the
    // whole number, not just that bit. The label is unknown as well, so the error shows which test
    // comes first.
    auto bits = command("restore_state", {{"label", "nope"}, {"flags", 100}});
    ASSERT_FALSE(bits);
    EXPECT_EQ(bits.error().message, "Invalid state flags bits: 100") << "tested before anything else";

    // Recorded visible at creation: a restore with VISIBLE shows and focuses the hidden window.
    ASSERT_TRUE(window.hide());
    ASSERT_TRUE(command("restore_state", {{"label", "main"}, {"flags", 8}}));
    EXPECT_TRUE(window.record().visible);
    EXPECT_TRUE(window.record().focused);

    // Saved with VISIBLE while hidden: the file says so, and a restore leaves the window hidden.
    ASSERT_TRUE(window.hide());
    // With flag 8 among the 63 the save asks the window for its visibility and stores false, which
    // the default flags would leave alone.
    ASSERT_TRUE(command("save_window_state", {{"flags", 63}}));
    auto read = parse_window_state(read_file());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->at("main").visible);
    ASSERT_TRUE(command("restore_state", {{"label", "main"}, {"flags", 63}}));
    EXPECT_FALSE(window.record().visible);

    struct Bad {
        const char* command;
        shell::Json args;
        const char* text;
    };
    // The type of an argument is checked before its meaning. 4294967296 is no 32-bit number and
    // gets the type error, while 4294967295 is one and gets as far as the test for unknown bits.
    const Bad bad[] = {
        {"save_window_state", shell::Json::object(), "missing argument `flags`"},
        {"save_window_state", {{"flags", "3"}}, "argument `flags` must be an unsigned 32-bit integer"},
        {"save_window_state", {{"flags", -1}}, "argument `flags` must be an unsigned 32-bit integer"},
        {"save_window_state", {{"flags", 1.5}}, "argument `flags` must be an unsigned 32-bit integer"},
        {"save_window_state", {{"flags", 4294967296}}, "argument `flags` must be an unsigned 32-bit integer"},
        {"save_window_state", {{"flags", 4294967295u}}, "Invalid state flags bits: 4294967295"},
        {"restore_state", {{"flags", 3}}, "missing argument `label`"},
        {"restore_state", {{"flags", 3}, {"label", 5}}, "argument `label` must be a string"},
    };
    for (const auto& b : bad) {
        auto answer = command(b.command, b.args);
        ASSERT_FALSE(answer) << b.args.dump();
        EXPECT_EQ(answer.error().message, b.text) << b.args.dump();
    }
}

TEST_F(WindowStateTest, PageSavesAndRestoresDoNotDeadlockWithTheMainThreadsTracking) {
    start_with(WindowStateRecord{1000, 700, 50, 60, 0, 0, false, true, true, false});
    // Counts the workers still running; atomic because both workers and the main thread use it.
    std::atomic<int> left{2};
    auto requests = [&](const char* name, shell::Json args) {
        // The name and the arguments are captured by value because they are parameters that end
        // with this call, while the thread goes on. What is captured by reference lives until the
        // joins below.
        return std::thread([&, name, args] {
            for (int i = 0; i < 200; ++i) {
                shell::Invocation call{app, "window-state", name, args, "main", "main", {}, nullptr};
                // The outer value says that the command is known, the inner one that it succeeded;
                // a failure in any of the 200 rounds is reported.
                EXPECT_TRUE(*state->handle(call));
            }
            --left;
        });
    };
    auto saver = requests("save_window_state", {{"flags", 63}});
    // The two threads use different flags and run at the same time, so saves and restores meet
    // each other as well as the main thread's events.
    auto restorer = requests("restore_state", {{"label", "main"}, {"flags", 55}});
    // Were a worker to wait for this thread while holding the table's mutex, the moves below
    // would block on it and the test would hang.
    std::int32_t step = 0;
    // The condition does the main thread's share of the work: each time it is evaluated, it moves
    // and resizes the window, so tracking goes on for as long as a worker is left.
    bool finished = platform->run_until([&] {
        platform->simulate_move("main", {step % 500, step % 300});
        // The width stays between 600 and 999, so the resizes never report a zero size.
        platform->simulate_resize("main", {std::uint32_t(600 + step % 400), 500});
        ++step;
        return left == 0;
    }, 60000);
    saver.join();
    restorer.join();
    EXPECT_TRUE(finished);
    // After all the overlapping saves the file must still be one complete state, not a mixture of
    // two.
    EXPECT_TRUE(parse_window_state(read_file())) << read_file();
}

}  // namespace
