// The web view's default shortcuts, zoom steps, download names and spell-checking languages.
#include "shell/platform/web_defaults.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace shell::platform::web_defaults;
using namespace std::string_literals;

// Keys that type something are described by their character, the others by their Key value, so the
// two helpers each leave the other field at its default.
KeyPress ctrl(char32_t c, bool shift = false) { return {.character = c, .ctrl = true, .shift = shift}; }
KeyPress key(Key k, bool ctrl = false, bool shift = false, bool alt = false) {
    return {.key = k, .ctrl = ctrl, .shift = shift, .alt = alt};
}

TEST(WebShortcuts, TheBrowsersKeysMapToTheirActions) {
    // Shift is part of most lookups: G finds the next match without it and the previous one with
    // it, and R turns from a reload into one that bypasses the cache. Plus is the exception and
    // zooms in either way.
    struct Case {
        KeyPress press;
        Action action;
    } cases[] = {
        {ctrl(U'+'), Action::zoom_in},
        {ctrl(U'+', true), Action::zoom_in},  // Ctrl + Shift + = on a US layout
        {ctrl(U'='), Action::zoom_in},
        {ctrl(U'-'), Action::zoom_out},
        {ctrl(U'_', true), Action::zoom_out},
        {ctrl(U'0'), Action::zoom_reset},
        {ctrl(U'f'), Action::find},
        {ctrl(U'g'), Action::find_next},
        {ctrl(U'g', true), Action::find_previous},
        {key(Key::f3), Action::find_next},
        {key(Key::f3, false, true), Action::find_previous},
        {key(Key::escape), Action::close_find},
        {ctrl(U'p'), Action::print},
        {key(Key::f5), Action::reload},
        {ctrl(U'r'), Action::reload},
        {key(Key::f5, true), Action::reload_bypassing_cache},
        {ctrl(U'r', true), Action::reload_bypassing_cache},
        {key(Key::left, false, false, true), Action::back},
        {key(Key::right, false, false, true), Action::forward},
        {key(Key::browser_back), Action::back},
        {key(Key::browser_forward), Action::forward},
        {key(Key::browser_refresh), Action::reload},
    };
    for (const auto& c : cases) {
        auto action = shortcut(c.press);
        // The optional must hold a value before it is read below. The character is cast to int
        // because a char32_t cannot be streamed as it is.
        ASSERT_TRUE(action) << int(c.press.character) << " key " << int(c.press.key);
        EXPECT_EQ(*action, c.action) << int(c.press.character) << " key " << int(c.press.key);
    }
}

TEST(WebShortcuts, OtherKeysAndOtherModifiersAreNotShortcuts) {
    KeyPress with_alt = ctrl(U'f');
    with_alt.alt = true;  // AltGr layouts type characters with Ctrl + Alt
    // Super on top of a known shortcut makes it another key press, just as Alt does.
    KeyPress with_super = ctrl(U'+');
    with_super.super = true;
    // Most rows are a known shortcut with one modifier added, dropped or exchanged. They show that
    // modifiers must match exactly: Alt + Left goes back, while Left, Ctrl + Left and Ctrl + Alt +
    // Left do not.
    const KeyPress presses[] = {
        {.character = U'f'},                   // typing
        {.character = U'+'},
        ctrl(U'f', true),                      // Ctrl + Shift + F is not find
        ctrl(U'p', true),
        ctrl(U'0', true),
        ctrl(U'a'),                            // the page's and the text field's own
        ctrl(U'c'),
        with_alt,
        with_super,
        key(Key::left),                        // the caret, not history
        key(Key::left, true),
        key(Key::right, false, true, true),
        key(Key::left, true, false, true),
        key(Key::escape, false, true),
        key(Key::f5, false, false, true),
        key(Key::f3, true),
    };
    for (const auto& press : presses)
        EXPECT_FALSE(shortcut(press)) << int(press.character) << " key " << int(press.key);
}

TEST(WebZoom, StepsGoBetweenTheEndsAndStayThere) {
    // The doubles are compared exactly, so a step has to return the listed level itself and not a
    // product that merely comes close to it.
    EXPECT_EQ(zoom_in(1.0), 1.1);
    EXPECT_EQ(zoom_in(zoom_in(1.0)), 1.25);
    EXPECT_EQ(zoom_out(1.0), 0.9);
    EXPECT_EQ(zoom_in(5.0), 5.0);
    EXPECT_EQ(zoom_out(0.25), 0.25);
    EXPECT_EQ(zoom_in(7.0), 5.0);     // beyond the steps: back inside
    EXPECT_EQ(zoom_out(0.1), 0.25);
    EXPECT_EQ(zoom_in(1.05), 1.1);    // between steps: the next one
    EXPECT_EQ(zoom_out(1.05), 1.0);
    // 1.0999999 counts as the level 1.1, so the next one is 1.25. Without the tolerance the zoom
    // would go to 1.1 and seem to stand still.
    EXPECT_EQ(zoom_in(1.0999999), 1.25);  // a level read back rounded is that level

    double level = 1.0;
    int steps = 0;
    while (level < 5.0) level = zoom_in(level), ++steps;
    // Nine steps lead from 1.0 up to 5.0 and sixteen from there down to 0.25, which leaves the
    // counter at 9 - 16 = -7. The loops end because both ends are reached exactly.
    EXPECT_EQ(steps, 9);
    while (level > 0.25) level = zoom_out(level), --steps;
    EXPECT_EQ(steps, -7);
}

TEST(WebZoom, ScrollNotchesAreStepsAndSmoothScrollAddsUp) {
    // One object is used throughout, so each call builds on what the earlier ones left. The first
    // notch must be used up by its step: were its -1 still in the sum, the opposite notch would
    // bring it to 0 and return nothing.
    ZoomScroll scroll;
    EXPECT_EQ(scroll.add(-1), 1);  // a notch up zooms in
    EXPECT_EQ(scroll.add(1), -1);
    EXPECT_EQ(scroll.add(-0.4), 0);
    EXPECT_EQ(scroll.add(-0.4), 0);
    // Three scrolls of -0.4 add up to -1.2, which passes a whole notch; after two the sum is still
    // -0.8. The next call shows that one scroll can return more than one step.
    EXPECT_EQ(scroll.add(-0.4), 1);
    EXPECT_EQ(scroll.add(2.3), -2);
}

TEST(DownloadNames, SuggestedNamesAreReducedToAPlainFileName) {
    struct Case {
        // The names are strings and not character pointers because one row holds a NUL, which the
        // s suffix keeps inside the name.
        std::string suggested, saved;
    } cases[] = {
        {"report.csv", "report.csv"},
        {"../../.bashrc", "bashrc"},                 // last part, not hidden
        {"/etc/cron.d/job", "job"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"reports/2024/", "download"},               // nothing after the last slash
        {"", "download"},
        {"..", "download"},
        {"...", "download"},
        {" . ", "download"},
        {".hidden", "hidden"},
        {"  spaced name.pdf  ", "spaced name.pdf"},
        {"line\nbreak\t.txt", "linebreak.txt"},
        {"nul\0byte.txt"s, "nulbyte.txt"},
        {"Zoë – März.xlsx", "Zoë – März.xlsx"},
    };
    // Both kinds of slash separate, and what follows the last one is kept. Control characters,
    // leading dots and surrounding spaces then go, and an empty rest becomes "download":
    // ../../.bashrc gives .bashrc and then bashrc, while " . " leaves nothing.
    for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.saved) << c.suggested;
}

TEST(DownloadNames, LongNamesKeepTheirExtensionAndWholeCharacters) {
    std::string long_stem;
    for (int i = 0; i < 150; ++i) long_stem += "é";  // 300 bytes
    std::string saved = safe_download_name(long_stem + ".xlsx");
    // The bound is in bytes. With five for .xlsx there is room for 195, and as é takes two, 97 of
    // them fit and the name has 199 bytes; hence "at most". One-byte characters below reach the
    // 200 exactly.
    EXPECT_LE(saved.size(), 200u);
    EXPECT_TRUE(saved.ends_with("é.xlsx")) << saved;
    EXPECT_EQ(safe_download_name(std::string(300, 'a')).size(), 200u);
}

TEST(DownloadNames, NumbersGoBeforeTheExtension) {
    EXPECT_EQ(numbered_download_name("report.csv", 1), "report (1).csv");
    EXPECT_EQ(numbered_download_name("report", 2), "report (2)");
    // The number goes before .tar.gz as a whole, but a.b.c loses its last part alone, and the ".5
    // final" of a title is not taken for an extension.
    EXPECT_EQ(numbered_download_name("data.tar.gz", 1), "data (1).tar.gz");
    EXPECT_EQ(numbered_download_name("notes 3.5 final", 1), "notes 3.5 final (1)");
    EXPECT_EQ(numbered_download_name("a.b.c", 3), "a.b (3).c");
    EXPECT_EQ(temporary_download_name("report (1).csv"), "report (1).csv.part");
}

TEST(DownloadNames, TheFirstFreeNameIsTakenNeverAnExistingOne) {
    std::set<std::string> existing{"report.csv", "report (1).csv", "report (2).csv.part"};
    // The search learns about existing files through this callback alone, so it has to ask for the
    // name with .part as well to notice a download in progress.
    auto taken = [&](const std::string& name) { return existing.count(name) > 0; };
    EXPECT_EQ(free_download_name("new.csv", taken), "new.csv");
    // (2) is being written by another download: its final name is not free either.
    EXPECT_EQ(free_download_name("report.csv", taken), "report (3).csv");
    // With every name taken the last argument ends the search, and the caller gets no name instead
    // of a loop without end.
    EXPECT_EQ(free_download_name("report.csv", [](const std::string&) { return true; }, 5), std::nullopt);
}

TEST(SpellChecking, LanguagesComeFromTheLocaleNames) {
    // The character set and the @ modifier are cut off, which turns several entries into the same
    // name; the first one stays and the order is kept. C and POSIX name no language, so a list of
    // nothing else comes out empty.
    EXPECT_EQ(spell_checking_languages({"de_AT.UTF-8", "de_AT", "de.UTF-8", "de", "C"}),
              (std::vector<std::string>{"de_AT", "de"}));
    EXPECT_EQ(spell_checking_languages({"sr_RS.UTF-8@latin", "sr_RS@latin", "sr_RS", "sr", "C"}),
              (std::vector<std::string>{"sr_RS", "sr"}));
    EXPECT_EQ(spell_checking_languages({"C.UTF-8", "C", "POSIX"}), std::vector<std::string>{});
}

}  // namespace
