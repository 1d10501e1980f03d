// The launcher's half, and the hand-over's text; no GTK here: the launcher links this file.
#include "shell/platform/gtk/webkit_environment.h"

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace shell::platform::gtk::webkit_environment {
namespace {

// Every name prepare can record has to be listed here: decode rejects the whole text over one name
// it does not find, and the module then acts as if nothing had been handed over.
constexpr std::array<std::string_view, 3> kSettable{kNoSystemMemoryWatch, kNoDmabufRenderer, kRenderDevice};

}  // namespace

std::string encode(const HandOver& hand_over) {
    std::string text(mode_name(hand_over.rendering));
    for (const auto& name : hand_over.set) text += " " + name;
    return text;
}

std::optional<HandOver> decode(std::string_view text) {
    // Single spaces between words, none around them: what encode writes.
    std::vector<std::string_view> words;
    for (std::size_t start = 0;;) {
        // The last word has no space after it, so npos is cut down to the text's size: "a b" gives
        // the ranges 0 to 1 and 2 to 3.
        auto end = std::min(text.find(' ', start), text.size());
        // An empty word means empty text or a leading, doubled or trailing space. Refusing it here
        // also ensures that words has a front once the loop ends.
        if (end == start) return std::nullopt;
        words.push_back(text.substr(start, end - start));
        if (end == text.size()) break;
        start = end + 1;
    }
    auto mode = mode_named(words.front());
    if (!mode) return std::nullopt;
    HandOver hand_over{*mode, {}};
    for (auto word = words.begin() + 1; word != words.end(); ++word) {
        bool known = std::find(kSettable.begin(), kSettable.end(), *word) != kSettable.end();
        bool repeated = std::find(hand_over.set.begin(), hand_over.set.end(), *word) != hand_over.set.end();
        if (!known || repeated) return std::nullopt;
        hand_over.set.emplace_back(*word);
    }
    return hand_over;
}

RenderingChoice choose_and_say() {
    auto choice = choose_rendering(detect_rendering_facts());
    std::fprintf(stderr, "%s\n", describe(choice).c_str());
    std::fflush(stderr);
    return choice;
}

RenderingChoice prepare() {
    auto choice = choose_and_say();
    HandOver hand_over{choice.mode, {}};
    auto set_unless_given = [&hand_over](const char* name, const char* value) {
        // Only presence counts: a variable the user set to an empty value is kept too, and stays
        // out of the hand-over, so unset_launcher_settings leaves it for started programs.
        if (::getenv(name)) return;
        ::setenv(name, value, 1);
        hand_over.set.emplace_back(name);
    };
    set_unless_given(kNoSystemMemoryWatch, "1");
    if (choice.mode == RenderingMode::software) {
        set_unless_given(kNoDmabufRenderer, "1");
        if (choice.no_render_node) set_unless_given(kRenderDevice, kNoRenderDevice);
    }
    ::setenv(kHandOverVariable, encode(hand_over).c_str(), 1);
    return choice;
}

}  // namespace shell::platform::gtk::webkit_environment
