// The `image` facility's objects, and how the menu and tray facilities read an image argument.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "shell/facilities/resources.h"
#include "shell/platform/platform.h"

namespace shell::facilities {

// An image held for a page: RGBA, within platform::max_image_side and max_image_pixels.
class ImageResource final : public Resource {
public:
    explicit ImageResource(platform::Image held) : image(std::make_shared<const platform::Image>(std::move(held))) {}
    std::string_view kind() const override { return "Image"; }
    // Never changes, so it is read without a lock, and shared with the menu entries and tray
    // icons that show it rather than copied.
    const std::shared_ptr<const platform::Image> image;
};

// The largest image file that from_path reads.
inline constexpr std::uintmax_t max_image_file_size = 64 * 1024 * 1024;

// An image as a page passes one: an image id of its window (the held image itself), PNG/JPEG/ICO
// bytes, or a file path; null (or absent) is none, a null pointer.
Result<std::shared_ptr<const platform::Image>> image_argument(Host& app, const ResourceTable& table,
                                                      const std::string& window_label, const Json& value,
                                                      std::string_view name);

// Decodes the image file at `path`: a regular file of at most max_image_file_size.
Result<platform::Image> read_image_file(Host& app, const std::string& path);

}  // namespace shell::facilities
