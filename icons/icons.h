#pragma once

#include <span>
#include <string_view>

namespace velko::icons {

// Side, in pixels, of the default window icon.
inline constexpr int default_icon_size = 32;

// The default window icon: default_icon_size squared pixels, 8-bit red, green, blue and straight
// alpha each, rows from the top. Drawn from icons/velko.svg when the application is built.
std::string_view default_icon_rgba();

// The icon drawn at every size a window offers the desktop (16, 24, 32, 48, 64, 128 and 256
// pixels), as PNG files, smallest first.
std::span<const std::string_view> window_icon_pngs();

}  // namespace velko::icons
