#include "shell/facilities/window_state.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <limits>
#include <sstream>
#include <system_error>
#include <vector>

#include "shell/bridge/scripts.h"
#include "shell/core/host.h"
#include "shell/os/os.h"

// Threads and locks.
//
// Window creation, the move / resize / close-request events and the exit save run on the main
// thread; the page's save and restore commands run on workers, and every window query or change
// they make is carried out on the main thread (App::run_on_main). A worker therefore must never
// wait for the main thread while it holds a lock that the main thread may take, or the two wait
// for each other for good. So:
//
// - A save queries every open window first (one snapshot per window, taken on the main thread
//   with no lock held), and only then takes save_mutex_ and table_mutex_ to apply the snapshots,
//   serialise the table and write the file. Nothing in there waits for the main thread.
// - A restore runs whole on the main thread (the worker waits with no lock held). There it takes
//   the restore guard and then the table's mutex, as the main thread is the only thread that ever
//   holds the guard; the table's mutex is held elsewhere only for short stretches that never wait
//   for the main thread.
// - The move and resize handlers skip the event while a restore is under way, and otherwise take
//   the table's mutex just to change the record.

namespace shell::facilities {
namespace {

using platform::PhysicalPosition;
using platform::PhysicalSize;

// ---------------------------------------------------------------- windows

// Update-from-window's queries of one window, made on the main thread, to be applied to the
// record later under the table's mutex. A field is set only when its flag asked for it and the
// system could answer: what it cannot tell at all (a Wayland compositor keeps the position to
// itself) leaves the field as the table has it, and the rest is still saved. Any other failing
// query ends the snapshot, and the answers before it still count.
struct WindowSnapshot {
    std::optional<bool> maximized, fullscreen, decorated, visible;
    std::optional<PhysicalSize> inner_size;
    std::optional<PhysicalPosition> outer_position;
    std::optional<Error> failure;
};

WindowSnapshot take_snapshot(platform::NativeWindow& window, std::uint32_t flags) {
    using namespace state_flags;
    WindowSnapshot snapshot;
    auto ask = [&](auto query, auto& into) {
        if (snapshot.failure) return;
        auto answer = query();
        if (answer)
            into = *answer;
        else if (answer.error().unsupported)
            into.reset();
        else
            snapshot.failure = answer.error();
    };
    std::optional<bool> is_maximized = false, is_minimized = false;  // nullopt: cannot be told
    if (flags & (size | position | maximized)) ask([&] { return window.is_maximized(); }, is_maximized);
    if (flags & (size | position)) ask([&] { return window.is_minimized(); }, is_minimized);
    if (snapshot.failure) return snapshot;
    if (flags & maximized) snapshot.maximized = is_maximized;
    if (flags & fullscreen) ask([&] { return window.is_fullscreen(); }, snapshot.fullscreen);
    if (flags & decorations) ask([&] { return window.is_decorated(); }, snapshot.decorated);
    if (flags & visible) ask([&] { return window.is_visible(); }, snapshot.visible);
    bool normal = is_maximized == false && is_minimized == false;
    if ((flags & size) && normal) ask([&] { return window.inner_size(); }, snapshot.inner_size);
    if ((flags & position) && normal) ask([&] { return window.outer_position(); }, snapshot.outer_position);
    return snapshot;
}

// A step of a restore that the system cannot do at all is left out; the others still apply.
Status unless_unsupported(Status done) {
    if (!done && done.error().unsupported) return {};
    return done;
}

Status apply_snapshot(WindowStateRecord& record, const WindowSnapshot& snapshot) {
    if (snapshot.maximized) record.maximized = *snapshot.maximized;
    if (snapshot.fullscreen) record.fullscreen = *snapshot.fullscreen;
    if (snapshot.decorated) record.decorated = *snapshot.decorated;
    if (snapshot.visible) record.visible = *snapshot.visible;
    // A zero width or height (a window not yet mapped) would shrink the window to nothing at the
    // next start: keep the size that was stored.
    if (auto s = snapshot.inner_size; s && s->width > 0 && s->height > 0) {
        record.width = s->width;
        record.height = s->height;
    }
    if (auto p = snapshot.outer_position) {
        record.x = p->x;
        record.y = p->y;
    }
    if (snapshot.failure) return *snapshot.failure;
    return {};
}

// Where a restored window goes. A saved position is kept only when a strip of the title bar,
// which is the top of the frame, would show inside some monitor's work area: at least
// `visible_title_width` pixels of it across (all of a narrower window) and `visible_title_height`
// pixels down from the frame's top edge. Otherwise the window could not be seen or dragged back,
// and it is centred in the primary monitor's work area instead. Sizes are clamped to the extent
// of all work areas: a larger window cannot be shown, and GTK would wrap sizes of 2^31 or more.
constexpr std::int64_t visible_title_width = 64;
constexpr std::int64_t visible_title_height = 16;

struct Area {
    std::int64_t x, y, width, height;
};

Area work_area(const platform::Monitor& m) {
    return {m.work_area_position.x, m.work_area_position.y, m.work_area_size.width, m.work_area_size.height};
}

bool title_shows_on(PhysicalPosition at, std::int64_t width, const Area& area) {
    std::int64_t across = std::min<std::int64_t>(at.x + width, area.x + area.width) - std::max<std::int64_t>(at.x, area.x);
    return width > 0 && across >= std::min(width, visible_title_width) && area.y <= at.y &&
           at.y + visible_title_height <= area.y + area.height;
}

PhysicalSize clamp_to_work_areas(PhysicalSize size, const std::vector<platform::Monitor>& monitors) {
    if (monitors.empty()) return size;
    constexpr auto most = std::numeric_limits<std::int64_t>::max(), least = std::numeric_limits<std::int64_t>::min();
    std::int64_t left = most, top = most, right = least, bottom = least;
    for (const auto& monitor : monitors) {
        Area a = work_area(monitor);
        left = std::min(left, a.x);
        top = std::min(top, a.y);
        right = std::max(right, a.x + a.width);
        bottom = std::max(bottom, a.y + a.height);
    }
    return {std::uint32_t(std::clamp<std::int64_t>(size.width, 0, right - left)),
            std::uint32_t(std::clamp<std::int64_t>(size.height, 0, bottom - top))};
}

// The saved position when its title bar shows, else the centre of the primary monitor's work
// area (its top-left corner for a window larger than it); nullopt without monitors.
std::optional<PhysicalPosition> placement(PhysicalPosition saved, PhysicalSize size, platform::Platform& platform) {
    auto monitors = platform.monitors();
    for (const auto& monitor : monitors)
        if (title_shows_on(saved, size.width, work_area(monitor))) return saved;
    auto primary = platform.primary_monitor();  // the first one when the system names none
    if (!primary) return std::nullopt;
    Area a = work_area(*primary);
    return PhysicalPosition{std::int32_t(a.x + std::max<std::int64_t>(0, (a.width - size.width) / 2)),
                            std::int32_t(a.y + std::max<std::int64_t>(0, (a.height - size.height) / 2))};
}

Result<std::uint32_t> flags_argument(const Json& args) {
    if (!args.is_object() || !args.contains("flags")) return make_error("missing argument `flags`");
    const auto& flags = args["flags"];
    bool in_range = flags.is_number_unsigned()  ? flags.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                    : flags.is_number_integer() ? flags.get<std::int64_t>() >= 0 &&
                                                      flags.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max()
                                                : false;
    if (!in_range) return make_error("argument `flags` must be an unsigned 32-bit integer");
    auto value = std::uint32_t(flags.get<std::uint64_t>());
    if (value > state_flags::all) return make_error("Invalid state flags bits: " + std::to_string(value));
    return value;
}

}  // namespace

Status WindowState::initialize(Host& app, const Json&) {
    auto folder = os::user_folder(os::Folder::config);
    if (!folder) {
        file_ = folder.error();
        return {};
    }
    std::u8string utf8(folder->begin(), folder->end());  // UTF-8 on every system, as the folder's text is
    file_ = std::filesystem::path(utf8) / app.manifest().identifier / options_.filename;
    remove_abandoned_temporaries(*file_);

    if (auto read = read_window_state_file(*file_)) {
        std::lock_guard lock(table_mutex_);
        table_ = std::move(*read);
    }
    return {};
}

void WindowState::on_window_created(Host& app, platform::NativeWindow& window) {
    (void)restore_on_main(app, window, options_.flags);
    std::lock_guard lock(table_mutex_);
    table_.try_emplace(window.label());
}

void WindowState::on_window_event(Host& app, const std::string& label, const WindowEvent& event) {
    using Kind = WindowEvent::Kind;
    auto* window = app.platform().find_window(label);
    // A failed query, or a window that is gone, counts as false.
    auto is = [&](Result<bool> (platform::NativeWindow::*query)()) {
        return window && (window->*query)().value_or(false);
    };
    switch (event.kind) {
    case Kind::resized: {
        if (!(options_.flags & state_flags::size) || restoring_) return;
        if (is(&platform::NativeWindow::is_minimized) || is(&platform::NativeWindow::is_maximized)) return;
        std::lock_guard lock(table_mutex_);
        auto& record = table_[label];
        record.width = event.size.width;
        record.height = event.size.height;
        return;
    }
    case Kind::moved: {
        if (!(options_.flags & state_flags::position) || restoring_) return;
        // A maximised window's move is recorded: x, y then hold the maximised position and
        // prev_x, prev_y the normal one, which is where a restore places a maximised window.
        // Window managers may report several positions while maximising (openbox does): only
        // the first of them moves x, y into prev_x, prev_y, so these keep the normal position.
        if (is(&platform::NativeWindow::is_minimized)) return;
        bool maximized = is(&platform::NativeWindow::is_maximized);
        std::lock_guard lock(table_mutex_);
        auto& record = table_[label];
        bool already_maximized = moved_while_maximized_.count(label) > 0;
        if (!(maximized && already_maximized)) {
            record.prev_x = record.x;
            record.prev_y = record.y;
        }
        record.x = event.position.x;
        record.y = event.position.y;
        if (maximized)
            moved_while_maximized_.insert(label);
        else
            moved_while_maximized_.erase(label);
        return;
    }
    case Kind::close_requested: {
        if (!window) return;
        auto snapshot = take_snapshot(*window, options_.flags);
        std::lock_guard lock(table_mutex_);
        if (auto found = table_.find(label); found != table_.end()) (void)apply_snapshot(found->second, snapshot);
        return;
    }
    default:
        return;
    }
}

void WindowState::on_exit(Host& app) { (void)save(app, options_.flags); }

std::string_view WindowState::page_script() const { return scripts::window_state(); }

Status WindowState::save(Host& app, std::uint32_t flags) {
    if (!file_) return file_.error();
    // Every window query first, on the main thread and with no lock held (see the top of the file).
    auto snapshots = app.run_on_main([&] {
        std::map<std::string, WindowSnapshot, std::less<>> taken;
        for (auto* window : app.platform().windows()) taken[window->label()] = take_snapshot(*window, flags);
        return taken;
    });

    std::lock_guard save_lock(save_mutex_);
    Result<std::string> bytes = std::string();
    {
        std::lock_guard lock(table_mutex_);
        std::set<std::string, std::less<>> open;
        for (auto& [label, record] : table_) {
            auto snapshot = snapshots.find(label);
            if (snapshot == snapshots.end()) continue;  // no open window: the record stays as it is
            open.insert(label);
            if (auto updated = apply_snapshot(record, snapshot->second); !updated) return updated;
        }
        bytes = serialize_window_state_within(table_, open, max_state_file_size);
    }
    if (!bytes) return bytes.error();
    return write_window_state_file(*file_, *bytes);
}

Status WindowState::restore(Host& app, const std::string& label, std::uint32_t flags) {
    // Whole on the main thread: the worker waits here holding nothing.
    return app.run_on_main([&]() -> Status {
        auto* window = app.platform().find_window(label);
        if (!window) return make_error("Couldn't find window with label: " + label);
        return restore_on_main(app, *window, flags);
    });
}

Status WindowState::restore_on_main(Host& app, platform::NativeWindow& window, std::uint32_t flags) {
    using namespace state_flags;
    std::lock_guard guard(restore_guard_);
    restoring_ = true;
    struct Clear {
        std::atomic<bool>& flag;
        ~Clear() { flag = false; }
    } clear{restoring_};
    std::lock_guard lock(table_mutex_);

    bool show = true;
    auto found = table_.find(window.label());
    if (found != table_.end() && !found->second.is_default()) {
        const WindowStateRecord r = found->second;
        if (flags & decorations)
            if (auto done = unless_unsupported(window.set_decorations(r.decorated)); !done) return done;
        // A width or height of 0 is no size at all: the window keeps the size it was made with.
        std::optional<PhysicalSize> restored_size;
        if (r.width > 0 && r.height > 0) restored_size = clamp_to_work_areas({r.width, r.height}, app.platform().monitors());
        // A maximised window is placed where un-maximising returns it to.
        auto saved_at = r.maximized ? PhysicalPosition{r.prev_x, r.prev_y} : PhysicalPosition{r.x, r.y};
        if (flags & position) {
            auto placed_size = restored_size ? Result<PhysicalSize>(*restored_size) : window.inner_size();
            if (!placed_size) {
                if (auto done = unless_unsupported(placed_size.error()); !done) return done;
            } else if (auto at = placement(saved_at, *placed_size, app.platform())) {
                if (auto done = unless_unsupported(window.set_outer_position(*at)); !done) return done;
            }
        }
        if ((flags & size) && restored_size)
            if (auto done = unless_unsupported(window.set_inner_size(*restored_size)); !done) return done;
        if ((flags & maximized) && r.maximized)
            if (auto done = unless_unsupported(window.maximize()); !done) return done;
        if (flags & fullscreen)
            if (auto done = unless_unsupported(window.set_fullscreen(r.fullscreen)); !done) return done;
        show = r.visible;
    } else {
        WindowStateRecord r;
        // What the system cannot tell (the position under Wayland) keeps its default.
        auto take = [](auto answer, auto& into) -> Status {
            if (!answer) return unless_unsupported(answer.error());
            into = *answer;
            return {};
        };
        PhysicalSize inner{r.width, r.height};
        PhysicalPosition outer{r.x, r.y};
        if (flags & size) {
            if (auto done = take(window.inner_size(), inner); !done) return done;
            r.width = inner.width;
            r.height = inner.height;
        }
        if (flags & position) {
            if (auto done = take(window.outer_position(), outer); !done) return done;
            r.x = outer.x;
            r.y = outer.y;
        }
        if (flags & maximized)
            if (auto done = take(window.is_maximized(), r.maximized); !done) return done;
        if (flags & visible)
            if (auto done = take(window.is_visible(), r.visible); !done) return done;
        if (flags & decorations)
            if (auto done = take(window.is_decorated(), r.decorated); !done) return done;
        if (flags & fullscreen)
            if (auto done = take(window.is_fullscreen(), r.fullscreen); !done) return done;
        table_[window.label()] = r;
    }
    if ((flags & visible) && show) {
        if (auto done = window.show(); !done) return done;
        if (auto done = window.set_focus(); !done) return done;
    }
    return {};
}

WindowStateTable WindowState::table() const {
    std::lock_guard lock(table_mutex_);
    return table_;
}

std::optional<WindowStateRecord> WindowState::record(std::string_view label) const {
    std::lock_guard lock(table_mutex_);
    auto found = table_.find(label);
    if (found == table_.end()) return std::nullopt;
    return found->second;
}

// ---------------------------------------------------------------- page commands

std::optional<Result<Json>> WindowState::handle(Invocation& call) {
    if (call.command == "filename") return Result<Json>(options_.filename);
    if (call.command == "save_window_state") return save_command(call);
    if (call.command == "restore_state") return restore_command(call);
    return std::nullopt;
}

Result<Json> WindowState::save_command(Invocation& call) {
    auto flags = flags_argument(call.args);
    if (!flags) return flags.error();
    if (auto saved = save(call.app, *flags); !saved) return saved.error();
    return Json(nullptr);
}

Result<Json> WindowState::restore_command(Invocation& call) {
    auto flags = flags_argument(call.args);
    if (!flags) return flags.error();
    if (!call.args.contains("label")) return make_error("missing argument `label`");
    if (!call.args["label"].is_string()) return make_error("argument `label` must be a string");
    if (auto restored = restore(call.app, call.args["label"].get<std::string>(), *flags); !restored)
        return restored.error();
    return Json(nullptr);
}

}  // namespace shell::facilities
