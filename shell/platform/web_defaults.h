// What a browser's web view gives its users without being asked, as rules that any backend can
// use: the keyboard shortcuts, the zoom steps, the names downloads are saved under and the spell
// checker's languages. Only rules live here; a backend whose system web view already behaves this
// way (as WebView2 does on Windows) needs none of it.
//
// No system headers: unit tests run on these rules with the headless backend.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform::web_defaults {

// ------------------------------------------------------------------ shortcuts

// Keys that type no character.
enum class Key { none, escape, f3, f5, left, right, browser_back, browser_forward, browser_refresh };

// One key press as the backend saw it, after the page left it unhandled.
struct KeyPress {
    // What the key types, lower-cased, in the user's layout (or the first layout, where the user's
    // types no Latin letter): '+', '=', '-', '0', 'f', ... ; 0 for keys that type nothing.
    char32_t character = 0;
    Key key = Key::none;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;  // the logo key: never a shortcut of the web view
};

enum class Action {
    zoom_in,
    zoom_out,
    zoom_reset,
    find,           // open the find bar, or focus it
    find_next,
    find_previous,
    close_find,     // Escape: only when the find bar is open
    print,
    reload,
    reload_bypassing_cache,
    back,
    forward,
};

// The web view's shortcut for `press`, if it is one. Zoom ignores Shift (Ctrl + plus is
// Ctrl + Shift + = on many layouts); letters with Shift are other shortcuts.
std::optional<Action> shortcut(const KeyPress& press);

// ------------------------------------------------------------------ zoom

// The usual steps of a browser, from 25 % to 500 %; 1.0 is 100 %.
const std::vector<double>& zoom_levels();
// The next step above or below `current` (which need not be a step); the ends stay where they are.
double zoom_in(double current);
double zoom_out(double current);

// Turns the scroll of a wheel or touchpad with Ctrl held into zoom steps: a notch up is one step
// in, a notch down one step out; smooth deltas add up until they make a notch.
class ZoomScroll {
public:
    // `dy` < 0 scrolls up (away from the user). Returns the steps to take: > 0 in, < 0 out.
    int add(double dy);

private:
    double pending_ = 0;
};

// ------------------------------------------------------------------ downloads

// The plain name a download gets when the suggested one leaves nothing usable.
inline constexpr std::string_view kPlainDownloadName = "download";

// The file name a download is saved under, from the name the server or page suggested: only its
// last path part (after '/' or '\'), control characters dropped, no leading dots (a hidden file)
// or surrounding spaces, at most 255 bytes with the extension kept; nothing left: the plain name.
std::string safe_download_name(std::string_view suggested);

// `name` with a number added before its extension, for the n-th file of the same name
// (n >= 1): "report.csv" -> "report (1).csv", "data.tar.gz" -> "data (1).tar.gz".
std::string numbered_download_name(std::string_view name, int n);

// The name a download is written under until it is complete, beside its final name.
std::string temporary_download_name(std::string_view name);

// The first free name: `name`, else its numbered forms from 1, as `taken` says; nullopt when
// `max_tries` numbers are all taken. A name whose temporary form is taken counts as taken.
template <class Taken>
std::optional<std::string> free_download_name(std::string_view name, Taken taken, int max_tries = 9999) {
    for (int n = 0; n <= max_tries; ++n) {
        std::string candidate = n == 0 ? std::string(name) : numbered_download_name(name, n);
        if (!taken(candidate) && !taken(temporary_download_name(candidate))) return candidate;
    }
    return std::nullopt;
}

// ------------------------------------------------------------------ spell checking

// The spell checker's languages from the locale's language names, most preferred first (as
// g_get_language_names gives them: "de_AT.UTF-8", "de_AT", "de", "C"): "lang" or "lang_COUNTRY",
// without encoding or modifier, each once; "C" and "POSIX" are no language.
std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names);

}  // namespace shell::platform::web_defaults
