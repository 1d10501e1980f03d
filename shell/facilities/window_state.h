// window-state: windows reopen with the size, position and state they had.
//
// One record per window label, kept in memory (the state table), read from a JSON file in the
// application's configuration folder at set-up, applied as each window is created, kept current
// from the window's move, resize and close-request events, and written back at exit. Pages may ask
// for a save, a restore or the file name ("save_window_state", "restore_state", "filename").
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "shell/core/facility.h"

namespace shell::facilities {

// What a save, a restore or the tracking covers; any value above `all` is invalid.
namespace state_flags {
inline constexpr std::uint32_t size = 1;         // inner width and height
inline constexpr std::uint32_t position = 2;     // outer position, and the one before the last move
inline constexpr std::uint32_t maximized = 4;
inline constexpr std::uint32_t visible = 8;      // a restore with it also shows and focuses
inline constexpr std::uint32_t decorations = 16;
inline constexpr std::uint32_t fullscreen = 32;
inline constexpr std::uint32_t all = 63;
}  // namespace state_flags

// One window's saved state, in physical pixels. Fields in file order.
struct WindowStateRecord {
    std::uint32_t width = 0;  // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;  // outer position
    std::int32_t y = 0;
    std::int32_t prev_x = 0;  // the position before the most recent move
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = true;
    bool fullscreen = false;

    bool operator==(const WindowStateRecord&) const = default;
    // A record equal to the defaults counts as no saved state.
    bool is_default() const { return *this == WindowStateRecord{}; }
};

using WindowStateTable = std::map<std::string, WindowStateRecord, std::less<>>;

// The state file. The reader is strict: anything but a top-level object of records (each an
// object with every field exactly once, or an array of the ten values in field order), integers
// in range and booleans where they belong, followed by nothing but white space, is refused whole.
Result<WindowStateTable> parse_window_state(std::string_view text);
// A larger file is not read (a record takes about 250 bytes).
inline constexpr std::size_t max_state_file_size = 1 << 20;
// Two-space indentation, one member per line, no newline after the last brace, "{}" when empty.
std::string serialize_window_state(const WindowStateTable& table);
// The table as serialize_window_state writes it, in at most `limit` bytes, so that the reader
// takes it back. When the whole table does not fit, records go until it does: first those equal
// to the defaults (they say nothing), then those of labels not in `keep`, the largest first (the
// fewest records lost; an outsized label is the likeliest to be junk). The records of `keep` (the
// windows open now) stay: when they alone do not fit, nothing is written and the error says so.
Result<std::string> serialize_window_state_within(const WindowStateTable& table,
                                                  const std::set<std::string, std::less<>>& keep, std::size_t limit);

// The table in `file`, when it is a regular file of at most max_state_file_size bytes (opened
// without blocking) that the reader takes; nullopt otherwise.
std::optional<WindowStateTable> read_window_state_file(const std::filesystem::path& file);
// Writes `bytes` over `file` in one step (os::replace_file), making its folder first: a crash
// leaves the old file or the new one.
Status write_window_state_file(const std::filesystem::path& file, std::string_view bytes);
// Removes what saves cut short by a crash left beside `file`: "<file name>." and six characters.
void remove_abandoned_temporaries(const std::filesystem::path& file);

struct WindowStateOptions {
    std::uint32_t flags = state_flags::all;  // tracked: restore at creation, tracking, save at exit
    std::string filename = ".window-state.json";
};

class WindowState final : public Facility {
public:
    explicit WindowState(WindowStateOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "window-state"; }
    const WindowStateOptions& options() const { return options_; }

    // Main thread: reads the file; a missing, unreadable, oversized or refused file, or anything
    // but a regular file at its path, leaves the table empty.
    Status initialize(Host& app, const Json& config) override;
    // Main thread: restores the window's record, or records the window as it is.
    void on_window_created(Host& app, platform::NativeWindow& window) override;
    // Main thread: moves, resizes and close requests keep the record current.
    void on_window_event(Host& app, const std::string& label, const WindowEvent& event) override;
    // Main thread: saves with the tracked flags; failures are ignored.
    void on_exit(Host& app) override;
    std::string_view page_script() const override;
    // Worker thread: "save_window_state", "restore_state", "filename".
    std::optional<Result<Json>> handle(Invocation& call) override;

    // Any thread. Brings the records of open windows up to date with `flags`, then writes the
    // whole table. The file is replaced in one step: a crash leaves the old file or the new one.
    Status save(Host& app, std::uint32_t flags);
    // Any thread. Applies the record of the window `label` with `flags` (on the main thread).
    Status restore(Host& app, const std::string& label, std::uint32_t flags);

    // Any thread: a copy of the table, or of one record.
    WindowStateTable table() const;
    std::optional<WindowStateRecord> record(std::string_view label) const;
    // The state file, or why it cannot be had (no configuration folder).
    const Result<std::filesystem::path>& file_path() const { return file_; }

private:
    Status restore_on_main(Host& app, platform::NativeWindow& window, std::uint32_t flags);
    Result<Json> save_command(Invocation& call);
    Result<Json> restore_command(Invocation& call);

    WindowStateOptions options_;
    Result<std::filesystem::path> file_ = make_error("the window-state facility is not initialised");

    // Lock order: save_mutex_ before table_mutex_; restore_guard_ before table_mutex_. No thread
    // waits for the main thread while holding any of them.
    mutable std::mutex table_mutex_;
    // Labels whose last recorded move was made while maximised (guarded by table_mutex_).
    std::set<std::string> moved_while_maximized_;
    WindowStateTable table_;
    // Held for the whole of a restore; restores run on the main thread only.
    std::mutex restore_guard_;
    // Set while restore_guard_ is held. The move and resize handlers read it instead of trying the
    // guard: they run on the main thread, which may be the guard's owner (a backend that reports
    // moves synchronously from set_outer_position), and try_lock by the owner is undefined.
    std::atomic<bool> restoring_{false};
    // Serialises the writers of the file, so that saves replace the file in the order they read
    // the table.
    std::mutex save_mutex_;
};

}  // namespace shell::facilities
