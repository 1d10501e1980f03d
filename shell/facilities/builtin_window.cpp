// The window and webview facilities: queries and requests about the calling page's own window
// (found again by its label on the main thread) and its web view, which fills it.
#include <algorithm>

#include "shell/core/host.h"
#include "shell/facilities/builtin.h"
#include "shell/platform/monitors.h"

namespace shell::facilities {
namespace {

using Json = shell::Json;
using platform::NativeWindow;

Json to_json(platform::PhysicalPosition p) { return {{"x", p.x}, {"y", p.y}}; }
Json to_json(platform::PhysicalSize s) { return {{"width", s.width}, {"height", s.height}}; }
// The work area is nested as its own position and size, so a page reads it with the same shapes as
// the monitor's full rectangle.
Json to_json(const platform::Monitor& m) {
    return {{"name", m.name},
            {"position", to_json(m.position)},
            {"size", to_json(m.size)},
            {"workArea", {{"position", to_json(m.work_area_position)}, {"size", to_json(m.work_area_size)}}},
            {"scaleFactor", m.scale_factor}};
}

// Turns a platform answer into a command's result, passing an error through unchanged. The branch
// has to be `if constexpr`: with a plain `if`, both conversions would have to compile for every T,
// and the position and size structs need to_json while booleans, numbers and strings go straight
// into Json.
template <class T>
Result<Json> as_json(Result<T> value) {
    if (!value) return value.error();
    if constexpr (std::is_same_v<T, platform::PhysicalPosition> || std::is_same_v<T, platform::PhysicalSize>)
        return to_json(*value);
    else
        return Json(*value);
}

// For requests that have no value to give back: success becomes JSON null.
Result<Json> done(Status status) {
    if (!status) return status.error();
    return Json(nullptr);
}

// The monitor that holds most of the window; null when it is on none. Where the window's position
// is not known (under Wayland), the monitor the system says the window is on.
Result<Json> current_monitor(Host& app, NativeWindow& window) {
    // Only an `unsupported` error leads to the system's own answer; any other failure to read the
    // position is returned as it is.
    auto position = window.outer_position();
    if (!position && position.error().unsupported) {
        auto monitor = window.current_monitor();
        if (!monitor) return monitor.error();
        // Two layers are unwrapped here: the Result, checked above, and the optional monitor
        // inside it, which is empty when the window is on none.
        return *monitor ? to_json(**monitor) : Json(nullptr);
    }
    if (!position) return position.error();
    auto size = window.outer_size();
    if (!size) return size.error();
    // The list stays in a local so that the monitor picked from it can still be read when the JSON
    // is built. For example, a window 400 wide at x = 1800, with monitors meeting at x = 1920, has
    // 120 columns on the left one and 280 on the right one, so the right one is chosen.
    auto monitors = app.platform().monitors();
    auto* best = platform::monitor_with_most_of(monitors, *position, *size);
    return best ? to_json(*best) : Json(nullptr);
}

// Accepts fractions and cuts them towards zero, so 12.9 becomes 12 and -12.9 becomes -12. The
// range check has to come before the cast, because converting a double that does not fit the
// integer type is undefined behaviour.
Result<std::int64_t> coordinate(const Json& args, const char* key) {
    auto value = args.find(key);
    auto invalid = make_error(std::string("argument `") + key + "` must be a screen coordinate");
    if (value == args.end() || !value->is_number()) return invalid;
    double number = value->get<double>();
    if (!(number >= -2147483648.0 && number <= 2147483647.0)) return invalid;  // NaN included
    return static_cast<std::int64_t>(number);
}

// Commands about the screen run directly through run_on_main. Commands about the calling window
// are first looked up by `operation` and then run on the native window through
// Window::with_native. The closures capture locals of `handle` by reference, so they must have
// finished before `handle` returns.
class Windows final : public Facility {
public:
    std::string_view name() const override { return "window"; }

    std::optional<Result<Json>> handle(Invocation& call) override {
        auto& app = call.app;
        const auto& command = call.command;
        // Commands about the screen rather than the window.
        if (command == "get_all_windows")
            return app.run_on_main([&] {
                // Created as an array explicitly: a default Json is null, and a page would then
                // get null instead of an empty list when there are no windows.
                Json labels = Json::array();
                for (auto* w : app.platform().windows()) labels.push_back(w->label());
                return Result<Json>(labels);
            });
        if (command == "available_monitors")
            return app.run_on_main([&] {
                Json list = Json::array();
                for (auto& m : app.platform().monitors()) list.push_back(to_json(m));
                return Result<Json>(list);
            });
        if (command == "primary_monitor")
            return app.run_on_main([&] {
                auto primary = app.platform().primary_monitor();
                return Result<Json>(primary ? to_json(*primary) : Json(nullptr));
            });
        if (command == "cursor_position")
            return app.run_on_main([&] { return as_json(app.platform().cursor_position()); });
        if (command == "monitor_from_point") {
            // Both coordinates are checked before the main thread is involved, `x` first, so a bad
            // argument costs no trip there.
            auto x = coordinate(call.args, "x");
            if (!x) return x.error();
            auto y = coordinate(call.args, "y");
            if (!y) return y.error();
            return app.run_on_main([&] {
                auto monitors = app.platform().monitors();
                auto* found = platform::monitor_at(monitors, *x, *y);
                return Result<Json>(found ? to_json(*found) : Json(nullptr));
            });
        }
        // Android and iOS notions, without a meaning here.
        if (command == "activity_name" || command == "scene_identifier")
            return Result<Json>(platform::unsupported("window|" + command));
        if (command == "theme")
            return app.run_on_main([&] {
                auto theme = app.platform().theme();
                if (!theme) return Result<Json>(theme.error());
                // Anything other than dark is reported as "light", so a page sees just these two
                // words.
                return Result<Json>(*theme == platform::Theme::dark ? "dark" : "light");
            });

        // Operations receive only the host and the window, so the one argument a window command
        // takes is read here and handed to `operation`. An empty string is a valid title.
        std::optional<std::string> title;
        if (command == "set_title") {
            auto value = call.args.find("value");
            if (value == call.args.end() || !value->is_string())
                return Result<Json>(make_error("argument `value` must be a string"));
            title = value->get<std::string>();
        }
        // Looked up before the window is, so an unknown command gives nullopt whether or not the
        // calling window still exists.
        auto op = operation(command, title);
        if (!op) return std::nullopt;
        Window window(app, call.window_label);
        return window.with_native([&](NativeWindow& w) { return (*op)(app, w); });
    }

private:
    using Operation = std::function<Result<Json>(Host&, NativeWindow&)>;

    // Gives the action for a command, or nullopt when there is none. For `set_title` the caller
    // must pass a title, since it is dereferenced without a check when the action runs.
    static std::optional<Operation> operation(const std::string& command, const std::optional<std::string>& title) {
        using W = NativeWindow;
        // Built once, on the first call, and shared by later ones. That works because no entry
        // captures anything: whatever an entry needs comes in through its parameters.
        static const std::map<std::string, Operation, std::less<>> table = {
            {"scale_factor", [](Host&, W& w) { return as_json(w.scale_factor()); }},
            {"inner_position", [](Host&, W& w) { return as_json(w.inner_position()); }},
            {"outer_position", [](Host&, W& w) { return as_json(w.outer_position()); }},
            {"inner_size", [](Host&, W& w) { return as_json(w.inner_size()); }},
            {"outer_size", [](Host&, W& w) { return as_json(w.outer_size()); }},
            {"is_fullscreen", [](Host&, W& w) { return as_json(w.is_fullscreen()); }},
            {"is_minimized", [](Host&, W& w) { return as_json(w.is_minimized()); }},
            {"is_maximized", [](Host&, W& w) { return as_json(w.is_maximized()); }},
            {"is_focused", [](Host&, W& w) { return as_json(w.is_focused()); }},
            {"is_decorated", [](Host&, W& w) { return as_json(w.is_decorated()); }},
            {"is_resizable", [](Host&, W& w) { return as_json(w.is_resizable()); }},
            {"is_visible", [](Host&, W& w) { return as_json(w.is_visible()); }},
            {"title", [](Host&, W& w) { return as_json(w.title()); }},
            // A window of this shell can be maximised exactly when it can be resized.
            {"is_maximizable", [](Host&, W& w) { return as_json(w.is_resizable()); }},
            // Nothing in this shell disables, pins or makes windows unclosable.
            {"is_minimizable", [](Host&, W&) { return Result<Json>(true); }},
            {"is_closable", [](Host&, W&) { return Result<Json>(true); }},
            {"is_enabled", [](Host&, W&) { return Result<Json>(true); }},
            {"is_always_on_top", [](Host&, W&) { return Result<Json>(false); }},
            {"current_monitor", [](Host& app, W& w) { return current_monitor(app, w); }},
            {"show", [](Host&, W& w) { return done(w.show()); }},
            {"set_focus", [](Host&, W& w) { return done(w.set_focus()); }},
            {"internal_toggle_maximize",
             [](Host&, W& w) -> Result<Json> {
                 // A window that cannot be resized is left alone and the call still succeeds with
                 // null. Otherwise the present state decides the direction: a maximised window is
                 // restored, any other is maximised.
                 auto resizable = w.is_resizable();
                 if (!resizable) return resizable.error();
                 if (!*resizable) return Json(nullptr);
                 auto maximized = w.is_maximized();
                 if (!maximized) return maximized.error();
                 return done(*maximized ? w.unmaximize() : w.maximize());
             }},
        };
        // Kept out of the shared table because it carries this call's title. The title is captured
        // by copy, so the action does not depend on the caller's variable.
        if (command == "set_title") return Operation([title](Host&, W& w) { return done(w.set_title(*title)); });
        auto found = table.find(command);
        if (found == table.end()) return std::nullopt;
        return found->second;
    }
};

// Treats a window and its web view as one: they share a label, and the web view's size is the
// window's inner size. No separate web view object is looked up.
class Webview final : public Facility {
public:
    std::string_view name() const override { return "webview"; }

    std::optional<Result<Json>> handle(Invocation& call) override {
        auto& app = call.app;
        const auto& command = call.command;
        if (command == "get_all_webviews")
            return app.run_on_main([&] {
                Json list = Json::array();
                // Both labels are the window's own, as there is one web view to a window.
                for (auto* w : app.platform().windows()) list.push_back({{"windowLabel", w->label()}, {"label", w->label()}});
                return Result<Json>(list);
            });
        // Answered with an error rather than nullopt, so the page learns that the command is known
        // but not available here.
        if (command == "internal_toggle_devtools") return Result<Json>(platform::unsupported("the developer tools"));
        // Each window's web view fills its client area.
        Window window(app, call.window_label);
        // Relative to the window, like every web view's position.
        if (command == "webview_position")
            return window.with_native([](NativeWindow&) { return Result<Json>(to_json(platform::PhysicalPosition{0, 0})); });
        if (command == "webview_size") return window.with_native([](NativeWindow& w) { return as_json(w.inner_size()); });
        return std::nullopt;
    }
};

}  // namespace

std::unique_ptr<Facility> make_window_facility() { return std::make_unique<Windows>(); }
std::unique_ptr<Facility> make_webview_facility() { return std::make_unique<Webview>(); }

}  // namespace shell::facilities
