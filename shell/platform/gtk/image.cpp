#include "shell/platform/gtk/image.h"

#include <cstring>
#include <string>
#include <string_view>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

namespace shell::platform::gtk {
namespace {

// The loader for the bytes, by their signature; null for anything else.
const char* loader_type(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::uint8_t jpeg[] = {0xff, 0xd8, 0xff};
    static constexpr std::uint8_t ico[] = {0, 0, 1, 0};
    auto starts = [&](const auto& magic) {
        return bytes.size() >= sizeof magic && std::memcmp(bytes.data(), magic, sizeof magic) == 0;
    };
    if (starts(png)) return "png";
    if (starts(jpeg)) return "jpeg";
    if (starts(ico)) return "ico";
    return nullptr;
}

std::uint32_t big_endian(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}
std::uint32_t little_endian(const std::uint8_t* p) {
    return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Whether the bytes hold the whole file: GdkPixbuf's loaders show a cut-short PNG or JPEG as far
// as it goes, without an error. A PNG's chunks run to IEND; a JPEG ends with its EOI marker (zero
// padding after it allowed); an ICO's directory points inside the bytes.
bool complete(std::string_view type, std::span<const std::uint8_t> bytes) {
    if (type == "png") {
        for (std::size_t at = 8; bytes.size() - at >= 12;) {
            std::uint64_t length = big_endian(bytes.data() + at);
            if (length > bytes.size() - at - 12) return false;
            if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return true;
            at += 12 + std::size_t(length);
        }
        return false;
    }
    if (type == "jpeg") {
        std::size_t end = bytes.size();
        while (end > 0 && bytes[end - 1] == 0) --end;
        return end >= 4 && bytes[end - 2] == 0xff && bytes[end - 1] == 0xd9;
    }
    if (bytes.size() < 6) return false;
    std::size_t count = std::size_t(bytes[4]) | std::size_t(bytes[5]) << 8;
    if (count == 0 || bytes.size() < 6 + 16 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = bytes.data() + 6 + 16 * i;
        std::uint64_t size = little_endian(entry + 8), offset = little_endian(entry + 12);
        if (offset + size > bytes.size()) return false;
    }
    return true;
}

struct Prepared {
    bool too_large = false;
    int width = 0;
    int height = 0;
};

// Before any pixel is decoded: a size of 0 x 0 makes the loader stop with an error instead of
// allocating the image.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* prepared = static_cast<Prepared*>(data);
    prepared->width = width;
    prepared->height = height;
    if (width <= 0 || height <= 0 || std::uint32_t(width) > max_image_side || std::uint32_t(height) > max_image_side ||
        std::uint64_t(width) * std::uint64_t(height) > max_image_pixels) {
        prepared->too_large = true;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
    }
}

Error too_large(const Prepared& prepared) {
    return Error{"the image is too large: " + std::to_string(prepared.width) + " x " + std::to_string(prepared.height) +
                 " pixels (at most " + std::to_string(max_image_side) + " on a side and " +
                 std::to_string(max_image_pixels) + " in all)"};
}

bool within_limits(std::uint64_t width, std::uint64_t height) {
    return width > 0 && height > 0 && width <= max_image_side && height <= max_image_side &&
           width * height <= max_image_pixels;
}

// A PNG through libpng itself: GdkPixbuf's loader only warns about compressed pixel data that
// is corrupt or runs short, and answers an image whose missing rows it made up. libpng's own
// reader fails on both; warnings it lets pass (an ancillary chunk's flaw) leave the pixels whole.
Result<Image> decode_png(std::span<const std::uint8_t> bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    auto failure = [&](const char* what) {
        std::string message = std::string("the png image cannot be decoded: ") + (png.message[0] ? png.message : what);
        png_image_free(&png);
        return make_error(message);
    };
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return failure("bad header");
    if (!within_limits(png.width, png.height)) {
        Prepared prepared{true, int(std::min<png_uint_32>(png.width, INT32_MAX)),
                          int(std::min<png_uint_32>(png.height, INT32_MAX))};
        png_image_free(&png);
        return too_large(prepared);
    }
    png.format = PNG_FORMAT_RGBA;
    Image image;
    image.width = png.width;
    image.height = png.height;
    image.rgba.resize(std::size_t(png.width) * png.height * 4);
    if (!png_image_finish_read(&png, nullptr, image.rgba.data(), png_int_32(png.width * 4), nullptr) ||
        PNG_IMAGE_FAILED(png))
        return failure("corrupt pixel data");
    png_image_free(&png);
    return image;
}

}  // namespace

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    const char* type = loader_type(bytes);
    if (!type) return make_error("the bytes are not a PNG, JPEG or ICO image");
    if (!complete(type, bytes)) return make_error(std::string("the ") + type + " image is cut short");
    if (std::string_view(type) == "png") return decode_png(bytes);
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!loader) {
        std::string message = error ? error->message : "no loader";
        g_clear_error(&error);
        return make_error(std::string("cannot decode ") + type + " images: " + message);
    }
    Prepared prepared;
    g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size_prepared), &prepared);
    // In pieces, so that a refused size stops the loader before it reads the rest.
    constexpr std::size_t piece = 64 * 1024;
    bool written = true;
    for (std::size_t at = 0; written && at < bytes.size() && !prepared.too_large; at += piece) {
        std::size_t length = std::min(piece, bytes.size() - at);
        written = gdk_pixbuf_loader_write(loader, bytes.data() + at, length, &error);
    }
    // Closing is needed in every case; its error matters only when the writes went well.
    GError* close_error = nullptr;
    bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
    if (prepared.too_large) {
        g_clear_error(&error);
        g_clear_error(&close_error);
        g_object_unref(loader);
        return too_large(prepared);
    }
    if (!written || !closed) {
        GError* reason = error ? error : close_error;
        std::string message = reason && reason->message ? reason->message : "unknown error";
        g_clear_error(&error);
        g_clear_error(&close_error);
        g_object_unref(loader);
        return make_error(std::string("the ") + type + " image cannot be decoded: " + message);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pixbuf) {
        g_object_unref(loader);
        return make_error(std::string("the ") + type + " image cannot be decoded: it has no pixels");
    }
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels != (alpha ? 4 : 3) || width <= 0 || height <= 0 || std::uint32_t(width) > max_image_side ||
        std::uint32_t(height) > max_image_side || std::uint64_t(width) * std::uint64_t(height) > max_image_pixels) {
        g_object_unref(loader);
        return make_error(std::string("the ") + type + " image has a layout that cannot be used");
    }
    Image image;
    image.width = std::uint32_t(width);
    image.height = std::uint32_t(height);
    image.rgba.resize(std::size_t(width) * std::size_t(height) * 4);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < height; ++y) {
        const guint8* row = pixels + std::size_t(y) * std::size_t(stride);
        std::uint8_t* out = image.rgba.data() + std::size_t(y) * std::size_t(width) * 4;
        for (int x = 0; x < width; ++x) {
            out[4 * x] = row[channels * x];
            out[4 * x + 1] = row[channels * x + 1];
            out[4 * x + 2] = row[channels * x + 2];
            out[4 * x + 3] = alpha ? row[channels * x + 3] : 255;
        }
    }
    g_object_unref(loader);
    return image;
}

}  // namespace shell::platform::gtk
