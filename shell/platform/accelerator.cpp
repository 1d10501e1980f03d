/*
 * Turns shortcut text such as "Ctrl+Shift+A" into modifier flags and a key, and back into text.
 * Parsing splits at each plus sign, looks every part up as a modifier name, and accepts a
 * non-modifier only as the last part.
 */
#include "shell/platform/accelerator.h"

#include <array>
#include <utility>

namespace shell::platform {
namespace {

enum class Modifier { none, control, shift, alt, super };

Modifier modifier_named(std::string_view part) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 11> names{{
        {"ctrl", Modifier::control}, {"control", Modifier::control}, {"cmdorctrl", Modifier::control},
        {"commandorcontrol", Modifier::control}, {"shift", Modifier::shift}, {"alt", Modifier::alt},
        {"option", Modifier::alt}, {"super", Modifier::super}, {"meta", Modifier::super},
        {"cmd", Modifier::super}, {"command", Modifier::super},
    }};
    std::string lower;
    // Lowers ASCII letters only, so the match does not depend on the locale.
    for (char c : part) lower.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    for (auto [name, modifier] : names)
        if (lower == name) return modifier;
    return Modifier::none;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
    auto invalid = [&] { return make_error("invalid accelerator \"" + std::string(text) + "\""); };
    Accelerator out;
    std::size_t start = 0;
    for (;;) {
        auto plus = text.find('+', start);
        std::string_view part = text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        // Empty text, a leading or closing plus and two in a row all end here, so "Ctrl+" is
        // invalid.
        if (part.empty()) return invalid();
        Modifier modifier = modifier_named(part);
        if (plus == std::string_view::npos) {
            if (modifier != Modifier::none) return invalid();
            // The key keeps its spelling and is not checked against a list of keys.
            out.key = std::string(part);
            return out;
        }
        switch (modifier) {
            case Modifier::control: out.control = true; break;
            case Modifier::shift: out.shift = true; break;
            case Modifier::alt: out.alt = true; break;
            case Modifier::super: out.super = true; break;
            case Modifier::none: return invalid();
        }
        start = plus + 1;
    }
}

// The order is fixed, whatever order was parsed: "shift+ctrl+a" comes back as "Ctrl+Shift+a".
std::string accelerator_text(const Accelerator& accelerator, std::string_view super_name) {
    std::string text;
    if (accelerator.control) text += "Ctrl+";
    if (accelerator.alt) text += "Alt+";
    if (accelerator.shift) text += "Shift+";
    if (accelerator.super) text += std::string(super_name) + "+";
    return text + accelerator.key;
}

}  // namespace shell::platform
