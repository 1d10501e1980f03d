// Icons and images: the executable's own icon group as an image, images as icons, and decoding
// with the Windows Imaging Component.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <span>

#include "shell/platform/platform.h"

namespace shell::platform::win32 {

// The icon group every executable of the shell carries (its resource script names it).
inline constexpr int executable_icon_group = 32512;

// The side of the default window icon for a large-icon metric: the metric, or 32 when it is 0 or less.
int default_icon_side(int metric);
// The icon's pixels at `width` x `height` as RGBA, rows from the top. When every alpha byte is 0
// the mask gives the alpha (clear: opaque). Fails without a colour bitmap or when a row is missing.
std::optional<Image> icon_pixels(HICON icon, int width, int height);
// The default window icon: the running executable's icon group at the large-icon size.
std::optional<Image> executable_icon();

// An icon of the image (straight alpha); null when the image is empty or inconsistent.
HICON icon_from_image(const Image& image);

// PNG, JPEG or ICO bytes as RGBA, within max_image_side and max_image_pixels.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace shell::platform::win32
