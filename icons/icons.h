#pragma once

#include <string_view>

namespace velko::icons {

// Side, in pixels, of the default window icon.
inline constexpr int default_icon_size = 32;

// The default window icon: default_icon_size squared pixels, 8-bit red, green, blue and straight
// alpha each, rows from the top. Drawn from icons/velko.svg when the application is built.
std::string_view default_icon_rgba();

}  // namespace velko::icons
