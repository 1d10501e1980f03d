/*
 * Pure rules that turn key presses, scroll deltas, suggested file names and locale names into
 * shortcuts, zoom levels, download names and languages. Apart from the scroll remainder that
 * ZoomScroll keeps between calls, results depend on the arguments alone. For a download,
 * safe_download_name() comes first; the numbered and temporary forms are built on a name as given
 * and clean nothing themselves.
 */
#include "shell/platform/web_defaults.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace shell::platform::web_defaults {

// ------------------------------------------------------------------ shortcuts

std::optional<Action> shortcut(const KeyPress& p) {
    if (p.super) return std::nullopt;
    const bool none = !p.ctrl && !p.shift && !p.alt;
    switch (p.key) {
        case Key::escape: return none ? std::optional(Action::close_find) : std::nullopt;
        case Key::f3:
            if (p.ctrl || p.alt) return std::nullopt;
            return p.shift ? Action::find_previous : Action::find_next;
        case Key::f5:
            if (p.alt || p.shift) return std::nullopt;
            return p.ctrl ? Action::reload_bypassing_cache : Action::reload;
        case Key::left: return p.alt && !p.ctrl && !p.shift ? std::optional(Action::back) : std::nullopt;
        case Key::right: return p.alt && !p.ctrl && !p.shift ? std::optional(Action::forward) : std::nullopt;
        // The dedicated browser keys act whatever Ctrl, Shift or Alt say; only the logo key,
        // rejected above, stops them.
        case Key::browser_back: return Action::back;
        case Key::browser_forward: return Action::forward;
        case Key::browser_refresh: return Action::reload;
        case Key::none: break;
    }
    // From here on the shortcuts are characters typed with Ctrl. Alt rules them out, and Shift is
    // judged case by case below.
    if (!p.ctrl || p.alt) return std::nullopt;
    switch (p.character) {
        case U'+':
        case U'=': return Action::zoom_in;
        case U'-':
        case U'_': return Action::zoom_out;
        case U'0': return p.shift ? std::nullopt : std::optional(Action::zoom_reset);
        case U'f': return p.shift ? std::nullopt : std::optional(Action::find);
        case U'g': return p.shift ? Action::find_previous : Action::find_next;
        case U'p': return p.shift ? std::nullopt : std::optional(Action::print);
        case U'r': return p.shift ? Action::reload_bypassing_cache : Action::reload;
        default: return std::nullopt;
    }
}

// ------------------------------------------------------------------ zoom

const std::vector<double>& zoom_levels() {
    static const std::vector<double> levels{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5,  1.75, 2.0, 2.5,  3.0, 4.0, 5.0};
    return levels;
}

namespace {
constexpr double kSameLevel = 0.001;  // a zoom level read back from the web view may be rounded
}

// Takes the first level clearly above current. The tolerance keeps a rounded value from giving its
// own level again: 1.0995 counts as 1.1, since 1.1 is not above 1.1005, and the result is 1.25.
double zoom_in(double current) {
    for (double level : zoom_levels())
        if (level > current + kSameLevel) return level;
    return zoom_levels().back();
}

double zoom_out(double current) {
    const auto& levels = zoom_levels();
    for (auto it = levels.rbegin(); it != levels.rend(); ++it)
        if (*it < current - kSameLevel) return *it;
    return levels.front();
}

int ZoomScroll::add(double dy) {
    pending_ += dy;
    // Truncating toward zero works the same in both directions and leaves the fraction for the
    // next call. Two calls with -0.6 return 0 and then 1, with -0.2 still pending.
    int notches = int(std::trunc(pending_));
    pending_ -= notches;
    return -notches;
}

// ------------------------------------------------------------------ downloads

namespace {

constexpr std::size_t kMaxNameBytes = 200;  // leaves room for " (9999)" and ".part" under NAME_MAX

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Where the extension starts, or npos: after the last dot that is not the first character, with
// "tar" kept with what follows it ("data.tar.gz"); an "extension" holding a space is a sentence.
std::size_t extension_start(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || name.substr(dot).find(' ') != std::string_view::npos)
        return std::string_view::npos;
    std::string_view stem = name.substr(0, dot);
    // The stem must be longer than ".tar" itself, or the extension would start at the first
    // character and leave no name before it. "a.TAR.gz" splits at 1, but ".tar.gz" splits at 4,
    // before ".gz".
    if (stem.size() > 4) {
        std::string tail(stem.substr(stem.size() - 4));
        std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (tail == ".tar") return dot - 4;
    }
    return dot;
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 sequence.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    // text[end] is the first byte to be dropped. While it is a continuation byte (10xxxxxx), a cut
    // there would split a character, so the cut moves back to that character's lead byte. The
    // early return above guarantees that text[end] exists.
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
    // Both separators count on every platform. A suggestion that ends in one leaves an empty
    // string, which becomes the plain name below.
    std::size_t slash = suggested.find_last_of("/\\");
    if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
    std::string name;
    for (char c : suggested)
        if (!is_control(static_cast<unsigned char>(c))) name += c;
    // Leading dots would hide the file (and "." and ".." are no file); spaces at either end are
    // invisible in a file manager.
    std::size_t first = name.find_first_not_of(". ");
    if (first == std::string::npos) return std::string(kPlainDownloadName);
    name.erase(0, first);
    // Something other than a dot or space is known to be left, so the search cannot fail here.
    name.erase(name.find_last_not_of(' ') + 1);
    if (name.size() > kMaxNameBytes) {
        std::size_t ext = extension_start(name);
        // An extension longer than 32 bytes is not kept whole, so that it cannot use up the room
        // for the name. With ".tar.gz" (7 bytes) a 250-byte name keeps up to 193 bytes of its
        // stem, 200 in all.
        std::string extension = ext != std::string::npos && name.size() - ext <= 32 ? name.substr(ext) : "";
        name = cut_utf8(name, kMaxNameBytes - extension.size()) + extension;
    }
    return name;
}

// Without an extension the number goes at the end: "README" becomes "README (1)".
std::string numbered_download_name(std::string_view name, int n) {
    std::size_t ext = extension_start(name);
    std::string_view stem = ext == std::string_view::npos ? name : name.substr(0, ext);
    std::string_view extension = ext == std::string_view::npos ? std::string_view() : name.substr(ext);
    return std::string(stem) + " (" + std::to_string(n) + ")" + std::string(extension);
}

std::string temporary_download_name(std::string_view name) { return std::string(name) + ".part"; }

// ------------------------------------------------------------------ spell checking

std::vector<std::string> spell_checking_languages(const std::vector<std::string>& locale_names) {
    std::vector<std::string> languages;
    for (const auto& locale : locale_names) {
        // The cut comes before the comparisons, so "C.UTF-8" is skipped like "C", and
        // "de_AT.UTF-8" and "de_AT" yield one entry. The first occurrence keeps its place, which
        // preserves the order of preference.
        std::string language = locale.substr(0, locale.find_first_of(".@"));
        if (language.empty() || language == "C" || language == "POSIX") continue;
        if (std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(language);
    }
    return languages;
}

}  // namespace shell::platform::web_defaults
