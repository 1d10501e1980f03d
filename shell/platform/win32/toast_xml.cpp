/*
 * Turns a notification into toast XML and carries its identity through a click and back. toast_xml
 * writes the string from toast_arguments into the toast itself and into each button it emits, and
 * parse_toast_arguments recovers the notification id and the button index from such a string. Text
 * from the spec passes through xml_text before it enters the markup, while audio_element picks
 * from fixed names. The functions share no state beyond the two key constants, so they can be
 * called in any order.
 */
#include "shell/platform/win32/toast_xml.h"

#include <charconv>

#include "shell/base/utf8.h"

namespace shell::platform::win32 {
namespace {

// toast_xml stops at max_toast_buttons without reporting it, so a spec that keeps to max_actions
// must fit under that limit.
static_assert(NotificationSpec::max_actions <= max_toast_buttons, "the shell never asks for more buttons than a toast has");

constexpr std::string_view notification_key = "notification=";
constexpr std::string_view action_key = "&action=";

// Digits only, the whole of `text`, within the type.
template <typename Number>
std::optional<Number> read_number(std::string_view text) {
    // The longest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros are refused so
    // that each number has one spelling: "0" passes, "07" does not.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit, so "12x" yields 12 with `end`
    // short of the text; twenty nines overflow and set `error`.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The audio element of the sound: Windows has a sound of every kind pages name, the numbered
// alarms and calls included, each played once (no `loop`).
std::string audio_element(const NotificationSpec& spec) {
    using Sound = NotificationSpec::Sound;
    // Only 2 to 10 get a suffix: 3 gives "Looping.Alarm3", while 1 and 11 both give plain
    // "Looping.Alarm".
    auto numbered = [&](std::string name) {
        if (spec.sound_number >= 2 && spec.sound_number <= 10) name += std::to_string(spec.sound_number);
        return "Looping." + name;
    };
    std::string name;
    switch (spec.sound) {
        case Sound::silent: return "<audio silent=\"true\"/>";
        case Sound::system_default: return {};
        case Sound::instant_message: name = "IM"; break;
        case Sound::mail: name = "Mail"; break;
        case Sound::reminder: name = "Reminder"; break;
        case Sound::sms: name = "SMS"; break;
        case Sound::alarm: name = numbered("Alarm"); break;
        case Sound::call: name = numbered("Call"); break;
    }
    return "<audio src=\"ms-winsoundevent:Notification." + name + "\"/>";
}

}  // namespace

std::string toast_arguments(const ToastActivation& activation) {
    std::string out = std::string(notification_key) + std::to_string(activation.notification);
    if (activation.action) out += std::string(action_key) + std::to_string(*activation.action);
    return out;
}

std::optional<ToastActivation> parse_toast_arguments(std::string_view arguments) {
    if (!arguments.starts_with(notification_key)) return std::nullopt;
    arguments.remove_prefix(notification_key.size());
    std::string_view action;
    if (auto split = arguments.find('&'); split != std::string_view::npos) {
        action = arguments.substr(split);
        arguments = arguments.substr(0, split);
        if (!action.starts_with(action_key)) return std::nullopt;
        action.remove_prefix(action_key.size());
    }
    ToastActivation out;
    auto notification = read_number<std::uint64_t>(arguments);
    if (!notification) return std::nullopt;
    out.notification = *notification;
    // A default-made view has null data, which tells a missing action from an empty one:
    // "notification=7" means the toast itself, but "notification=7&action=" goes on to read_number
    // and is refused.
    if (action.data()) {
        auto index = read_number<std::size_t>(action);
        if (!index) return std::nullopt;
        out.action = *index;
    }
    return out;
}

std::string xml_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    // next_code_point moves `at`. A `continue` inside the switch goes straight to the next
    // character, so only those that `break` reach the append.
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t c = utf8::next_code_point(utf8, at);  // U+FFFD for each maximal invalid subpart
        switch (c) {
            case '&': out += "&amp;"; continue;
            case '<': out += "&lt;"; continue;
            case '>': out += "&gt;"; continue;
            case '"': out += "&quot;"; continue;
            case '\'': out += "&apos;"; continue;
            // As references, so that a parser keeps them in attributes too.
            case '\t': out += "&#9;"; continue;
            case '\n': out += "&#10;"; continue;
            case '\r': out += "&#13;"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) continue;
        utf8::append(out, c);
    }
    return out;
}

std::string toast_xml(std::uint64_t id, const NotificationSpec& spec) {
    std::string xml = "<toast launch=\"" + xml_text(toast_arguments({id, std::nullopt})) + "\" duration=\"short\">";
    xml += "<visual><binding template=\"ToastGeneric\"><text>" + xml_text(spec.title) + "</text><text>" +
           xml_text(spec.body) + "</text></binding></visual>";
    if (spec.report_clicks && !spec.actions.empty()) {
        xml += "<actions>";
        // The index written here is the one a click brings back: for id 7 the second button
        // carries action=1, its ampersand escaped by xml_text.
        for (std::size_t i = 0; i < spec.actions.size() && i < max_toast_buttons; ++i)
            xml += "<action content=\"" + xml_text(spec.actions[i].title) + "\" arguments=\"" +
                   xml_text(toast_arguments({id, i})) + "\"/>";
        xml += "</actions>";
    }
    xml += audio_element(spec);
    xml += "</toast>";
    return xml;
}

}  // namespace shell::platform::win32
