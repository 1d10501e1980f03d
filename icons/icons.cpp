/*
 * Gathers the window icon's PNG files, one function per size, into a single list.
 */
#include "icons/icons.h"

#include <array>

namespace velko::icons {

std::string_view window_icon_16_png();
std::string_view window_icon_24_png();
std::string_view window_icon_32_png();
std::string_view window_icon_48_png();
std::string_view window_icon_64_png();
std::string_view window_icon_128_png();
std::string_view window_icon_256_png();

std::span<const std::string_view> window_icon_pngs() {
    // Static, because the returned span only points at this array, which must outlive the call.
    static const std::array<std::string_view, 7> pngs = {
        window_icon_16_png(), window_icon_24_png(),  window_icon_32_png(),  window_icon_48_png(),
        window_icon_64_png(), window_icon_128_png(), window_icon_256_png(),
    };
    return pngs;
}

}  // namespace velko::icons
