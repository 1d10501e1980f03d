// Image decoding: PNG with libpng, JPEG and ICO with GdkPixbuf, told apart by their first bytes,
// so that no other loader installed on the system (SVG, TIFF, XPM, ...) ever sees a page's bytes.
#pragma once

#include <cstdint>
#include <span>

#include "shell/base/result.h"
#include "shell/platform/platform.h"

namespace shell::platform::gtk {

// Any thread. An image over max_image_side or max_image_pixels is refused before its pixels
// are decoded.
Result<Image> decode_image(std::span<const std::uint8_t> bytes);

}  // namespace shell::platform::gtk
