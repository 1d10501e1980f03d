// The XML of a Windows toast and the activation arguments it carries, as plain text: nothing here
// needs Windows, so the Linux unit suite checks it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/platform.h"

namespace shell::platform::win32 {

// Windows' toast schema takes at most five buttons; later ones are left out.
inline constexpr std::size_t max_toast_buttons = 5;

// What a click on a toast says: the notification, and the button by its index in the spec's
// actions (nullopt for the toast itself).
struct ToastActivation {
    std::uint64_t notification = 0;
    std::optional<std::size_t> action;
    bool operator==(const ToastActivation&) const = default;
};

// The arguments of the toast (`action` nullopt) or of one of its buttons.
std::string toast_arguments(const ToastActivation& activation);
// Reads back what toast_arguments wrote; anything else is nullopt.
std::optional<ToastActivation> parse_toast_arguments(std::string_view arguments);

// UTF-8 text as XML character data, fit for an element or a quoted attribute: the markup
// characters are escaped, characters XML 1.0 forbids (most C0 controls, U+FFFE, U+FFFF) are
// dropped, and malformed UTF-8 becomes U+FFFD.
std::string xml_text(std::string_view utf8);

// The toast for notification `id`: the generic layout with the title and the body, one button per
// action when the spec reports clicks, and the audio element of its sound.
std::string toast_xml(std::uint64_t id, const NotificationSpec& spec);

}  // namespace shell::platform::win32
