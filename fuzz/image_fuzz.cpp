// Arbitrary bytes into the image decoder that page images go through (libpng for PNG, GdkPixbuf's
// JPEG and ICO loaders, behind a signature check and a size limit): an error or an image, never a crash;
// an image is within the limits and its RGBA fills it exactly.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "shell/platform/gtk/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto image = shell::platform::gtk::decode_image(std::span(data, size));
    if (!image) return 0;
    if (image->width == 0 || image->height == 0 || image->width > shell::platform::max_image_side ||
        image->height > shell::platform::max_image_side ||
        std::uint64_t(image->width) * image->height > shell::platform::max_image_pixels ||
        image->rgba.size() != std::size_t(image->width) * image->height * 4)
        std::abort();
    return 0;
}
