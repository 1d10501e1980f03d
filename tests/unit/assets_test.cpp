// The icon files made at build time from icons/velko.svg, and the compiled-in default window icon.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "icons/icons.h"

namespace {

const std::string icons_dir = std::string(VELKO_BINARY_DIR) + "/icons/";

// Binary mode keeps Windows from translating line ends, which would shift the offsets read later.
// A file that cannot be opened gives an empty string and no error, so callers check the size
// before they index into the result.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each step moves what was read so far up by eight bits and puts the next byte below it, so 00 00
// 01 00 gives 256. The cast to an unsigned byte stops a byte of 0x80 or more from being
// sign-extended over the higher bits. Bounds are the caller's business.
std::uint32_t read_u32_be(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Going from the last byte down to the first makes the byte at the highest offset the most
// significant: 20 00 with a width of 2 gives 32. The loop tests `i` before it decrements, so the
// unsigned index can reach 0 and stop there. A width above 4 would push bits out of the result.
std::uint32_t read_le(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
};

// Checks the signature and that IHDR comes first, then reads it.
::testing::AssertionResult read_png_header(std::string_view png, PngHeader& header) {
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // 33 bytes are the signature (8) plus a whole IHDR chunk: length (4), type (4), data (13) and
    // checksum (4). Past this check, the fixed offsets below, up to 25, are inside the view.
    if (png.size() < 33) return ::testing::AssertionFailure() << "only " << png.size() << " bytes";
    if (png.substr(0, 8) != signature) return ::testing::AssertionFailure() << "no PNG signature";
    if (read_u32_be(png, 8) != 13 || png.substr(12, 4) != "IHDR")
        return ::testing::AssertionFailure() << "the first chunk is not IHDR";
    header.width = read_u32_be(png, 16);
    header.height = read_u32_be(png, 20);
    header.bit_depth = static_cast<std::uint8_t>(png[24]);
    header.colour_type = static_cast<std::uint8_t>(png[25]);
    return ::testing::AssertionSuccess();
}

constexpr int kRgba = 6;

TEST(IconFiles, PngsHaveTheirSizesInEightBitRgba) {
    const struct {
        const char* name;
        std::uint32_t side;
    } files[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        PngHeader header;
        ASSERT_TRUE(read_png_header(read_file(icons_dir + file.name), header));
        EXPECT_EQ(header.width, file.side);
        EXPECT_EQ(header.height, file.side);
        EXPECT_EQ(header.bit_depth, 8);
        EXPECT_EQ(header.colour_type, kRgba);
    }
}

TEST(IconFiles, IcoHoldsSixRgbaPngsFrom16To256) {
    const std::string ico = read_file(icons_dir + "icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(read_le(ico, 0, 2), 0u);  // reserved
    EXPECT_EQ(read_le(ico, 2, 2), 1u);  // type: icon, not cursor
    const std::vector<std::uint32_t> sides = {16, 24, 32, 48, 64, 256};
    ASSERT_EQ(read_le(ico, 4, 2), sides.size());
    // Six entries need 6 + 16 * 6 = 102 bytes. Checking that here lets the loop read the directory
    // without a bounds check for each field.
    ASSERT_GE(ico.size(), 6 + 16 * sides.size());

    for (std::size_t i = 0; i < sides.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i) + ", " + std::to_string(sides[i]) + " pixels");
        const std::size_t entry = 6 + 16 * i;
        // The directory's one-byte width and height write 256 as 0.
        EXPECT_EQ(read_le(ico, entry, 1), sides[i] % 256);
        EXPECT_EQ(read_le(ico, entry + 1, 1), sides[i] % 256);
        EXPECT_EQ(read_le(ico, entry + 4, 2), 1u);   // planes
        EXPECT_EQ(read_le(ico, entry + 6, 2), 32u);  // bits per pixel
        const std::uint32_t size = read_le(ico, entry + 8, 4);
        const std::uint32_t offset = read_le(ico, entry + 12, 4);
        // The sum is made in 64 bits because two 32-bit values can wrap: offset 0xFFFFFFF0 plus
        // size 0x20 would become 0x10 and pass. It also keeps `offset` within the string, which
        // `substr` below needs in order not to throw.
        ASSERT_LE(std::uint64_t{offset} + size, ico.size());

        PngHeader header;
        ASSERT_TRUE(read_png_header(std::string_view(ico).substr(offset, size), header));
        EXPECT_EQ(header.width, sides[i]);
        EXPECT_EQ(header.height, sides[i]);
        EXPECT_EQ(header.bit_depth, 8);
        EXPECT_EQ(header.colour_type, kRgba);
    }
}

TEST(IconFiles, IcnsIsOneWholeIconFamily) {
    const std::string icns = read_file(icons_dir + "icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // The length field counts the whole file, its own 8-byte header included, so a file cut short
    // or with bytes appended fails here.
    EXPECT_EQ(read_u32_be(icns, 4), icns.size());
    EXPECT_GT(icns.size(), 8u) << "no icon in the family";
}

TEST(DefaultWindowIcon, IsThirtyTwoSquareRgbaAndNotBlank) {
    const std::string_view rgba = velko::icons::default_icon_rgba();
    ASSERT_EQ(rgba.size(), std::size_t{32 * 32 * 4});
    EXPECT_EQ(velko::icons::default_icon_size, 32);
    int opaque = 0;
    // Alpha is the fourth byte of a pixel, hence offsets 3, 7, 11 and so on. The comparison adds 1
    // for a fully opaque pixel and 0 otherwise; more than 512 of the 1024 pixels must count.
    for (std::size_t at = 3; at < rgba.size(); at += 4) opaque += static_cast<std::uint8_t>(rgba[at]) == 255;
    // The rounded square fills most of the image; only its corners are see-through.
    EXPECT_GT(opaque, 32 * 32 / 2);
}

}  // namespace
