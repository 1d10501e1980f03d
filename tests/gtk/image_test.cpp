// The decoder behind Platform::decode_image: PNG, JPEG and ICO only, limits before
// pixels, and bad bytes as errors.
#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>
#include <span>

#include "shell/platform/gtk/image.h"

namespace {

using shell::platform::gtk::decode_image;

// A width x height image in `format`, red in the top-left pixel and half-transparent blue
// elsewhere (opaque when the format has no alpha).
std::vector<std::uint8_t> encoded(int width, int height, const char* format, bool alpha = true) {
    // A new pixbuf's pixels are uninitialised, so the loops below must write every one.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
    int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
    guint8* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so a row starts at y * stride, which can be more than y * width
            // * channels.
            guint8* p = pixels + y * stride + x * channels;
            bool first = x == 0 && y == 0;
            p[0] = first ? 255 : 0;
            p[1] = 0;
            p[2] = first ? 0 : 255;
            // Without alpha a pixel has three bytes, and p[3] would be the next pixel's red or lie
            // past the row's last pixel.
            if (alpha) p[3] = first ? 255 : 128;
        }
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, format, nullptr, nullptr)) << format;
    // The saved buffer belongs to the caller: it is copied before g_free.
    std::vector<std::uint8_t> bytes(buffer, buffer + size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// The CRC-32 of PNG chunks (ISO 3309).
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xffffffff;
    for (auto byte : bytes) {
        crc ^= byte;
        // The mask is all ones when the low bit is set and zero otherwise, so the polynomial is
        // applied only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(DecodeImage, PngJpegAndIcoBecomeRgba) {
    auto png = decode_image(encoded(3, 2, "png"));
    ASSERT_TRUE(png) << png.error().message;
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    ASSERT_EQ(png->rgba.size(), 3u * 2 * 4);
    // Two pixels in R, G, B, A order. Blue stays 255 beside alpha 128, so colours are not
    // premultiplied.
    EXPECT_EQ(std::vector<std::uint8_t>(png->rgba.begin(), png->rgba.begin() + 8),
              (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));

    auto jpeg = decode_image(encoded(16, 8, "jpeg", false));
    ASSERT_TRUE(jpeg) << jpeg.error().message;
    EXPECT_EQ(jpeg->width, 16u);
    // Byte 63 is the alpha of the first row's last pixel. Colours are not compared, since JPEG is
    // lossy.
    EXPECT_EQ(jpeg->rgba[4 * 15 + 3], 255) << "no alpha in a JPEG: opaque";

    auto ico = decode_image(encoded(16, 16, "ico"));
    ASSERT_TRUE(ico) << ico.error().message;
    EXPECT_EQ(ico->width, 16u);
    EXPECT_EQ(ico->height, 16u);
}

TEST(DecodeImage, OtherFormatsTruncatedBytesAndLargeImagesFail) {
    EXPECT_EQ(decode_image({}).error().message, "the bytes are not a PNG, JPEG or ICO image");
    auto bmp = encoded(2, 2, "bmp", false);
    EXPECT_EQ(decode_image(bmp).error().message, "the bytes are not a PNG, JPEG or ICO image");
    std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
    EXPECT_FALSE(decode_image(std::vector<std::uint8_t>(svg.begin(), svg.end())));

    // Cut short anywhere: an error, never the part that is there.
    for (const char* format : {"png", "jpeg", "ico"}) {
        auto whole = encoded(40, 40, format, std::string_view(format) != "jpeg");
        // For PNG, 10 and 30 both end inside the header chunk, which runs from byte 8 to 33; the
        // last cut lacks a single byte.
        for (std::size_t cut : {std::size_t(10), std::size_t(30), whole.size() / 2, whole.size() - 1}) {
            auto truncated = decode_image(std::span(whole.data(), cut));
            ASSERT_FALSE(truncated) << format << " " << cut;
            EXPECT_NE(truncated.error().message.find(format), std::string::npos) << truncated.error().message;
        }
    }
    // Damaged inside, whole in length.
    auto png = encoded(40, 40, "png");
    // The chunk checksums are left as they were, unlike in the next case.
    png[png.size() / 2] ^= 0xff;
    auto damaged = decode_image(png);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().message.rfind("the png image cannot be decoded: ", 0), 0u) << damaged.error().message;
    // Whole chunks with sound checksums around compressed pixel data that is not: refused, not
    // shown with made-up rows.
    auto corrupt = encoded(64, 64, "png");
    // Chunks follow the 8-byte signature, each with 12 bytes around its data: length, type and
    // checksum. The 13-byte header chunk moves `at` from 8 to 33.
    for (std::size_t at = 8; at + 12 <= corrupt.size();) {
        std::size_t length = std::size_t(corrupt[at]) << 24 | corrupt[at + 1] << 16 | corrupt[at + 2] << 8 | corrupt[at + 3];
        if (std::memcmp(&corrupt[at + 4], "IDAT", 4) == 0) {
            // Starting a third of the way in spares the start of the compressed stream, so the
            // damage lies among the pixel data.
            for (std::size_t i = length / 3; i < length / 3 + 8; ++i) corrupt[at + 8 + i] ^= 0x5a;
            // The checksum covers the 4-byte type and the data but not the length field, and is
            // stored big-endian.
            std::uint32_t crc = crc32(std::span(corrupt.data() + at + 4, length + 4));
            for (int i = 0; i < 4; ++i) corrupt[at + 8 + length + std::size_t(i)] = std::uint8_t(crc >> (24 - 8 * i));
            break;
        }
        at += 12 + length;
    }
    auto refused = decode_image(corrupt);
    ASSERT_FALSE(refused) << "corrupt pixel data was decoded";
    EXPECT_EQ(refused.error().message.rfind("the png image cannot be decoded: ", 0), 0u) << refused.error().message;

    // Only the side limit is exceeded: 20000 pixels in all is far below 16777216.
    auto wide = decode_image(encoded(20000, 1, "png", false));
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().message,
              "the image is too large: 20000 x 1 pixels (at most 16384 on a side and 16777216 in all)");
}

}  // namespace
