// The executable's resources, read back from this program, which links the same resource object
// as the application: the icon group, the version information and the application manifest.
#include <gtest/gtest.h>

#include <windows.h>
#include <winver.h>

#include "shell/platform/win32/icon.h"
#include "shell/platform/win32/text.h"
#include "tests/win32/support.h"

namespace shell::platform::win32::testing {
namespace {

#pragma pack(push, 2)
// Mirrors the resource's layout byte for byte. With 2-byte packing an entry takes 14 bytes;
// natural alignment would pad it to 16, and every entry after the first would be read from the
// wrong place.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
// Six bytes, directly followed by `count` entries, which is why `header + 1` is the first of them.
struct GroupHeader {
    WORD reserved, type, count;
};
#pragma pack(pop)

// Views the resource where it lies in the loaded program, without a copy. There is nothing to
// free, and the view holds as long as the module is loaded. A resource that is not found gives an
// empty view.
std::string_view resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

TEST(Resources, TheIconGroupHoldsSixPngImagesOf32Bits) {
    auto group = resource(MAKEINTRESOURCEW(executable_icon_group), RT_GROUP_ICON);
    ASSERT_GE(group.size(), sizeof(GroupHeader));
    const auto* header = reinterpret_cast<const GroupHeader*>(group.data());
    ASSERT_EQ(header->count, 6);
    const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
    std::vector<int> sides;
    for (int i = 0; i < header->count; ++i) {
        // The width is a single byte and cannot hold 256, so the format writes that size as 0.
        sides.push_back(entries[i].width == 0 ? 256 : entries[i].width);
        EXPECT_EQ(entries[i].bit_count, 32);
        // The group only describes its images; each one is a resource of its own, found by the
        // entry's id. The first eight bytes must be the PNG signature.
        auto image = resource(MAKEINTRESOURCEW(entries[i].id), RT_ICON);
        EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << sides.back();
    }
    EXPECT_EQ(sides, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST(Resources, TheDefaultWindowIconIsTheGroupAtTheLargeIconSize) {
    int side = default_icon_side(GetSystemMetrics(SM_CXICON));
    auto icon = executable_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, std::uint32_t(side));
    EXPECT_EQ(icon->height, std::uint32_t(default_icon_side(GetSystemMetrics(SM_CYICON))));
    // Four bytes a pixel: a side of 32 makes 32 * 32 * 4 = 4096 bytes.
    ASSERT_EQ(icon->rgba.size(), std::size_t(side) * side * 4);
    bool transparent = false, opaque = false;
    // Starts at 3 and steps by 4, so it visits the alpha bytes only. Finding both 0 and 255 shows
    // that the alpha varies across the picture.
    for (std::size_t i = 3; i < icon->rgba.size(); i += 4) {
        transparent |= icon->rgba[i] == 0;
        opaque |= icon->rgba[i] == 255;
    }
    EXPECT_TRUE(transparent && opaque);  // the drawing's own alpha, not a flat square

    // A metric of 0 or below falls back to 32, while 48 is used as it is.
    for (auto [metric, expected] : {std::pair{0, 32}, {-5, 32}, {48, 48}}) EXPECT_EQ(default_icon_side(metric), expected);

    // The platform offers it as the program's icon, which the shell takes for the default one.
    Win32Platform platform{{"test.exe"}, ""};
    auto offered = platform.program_icon();
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->width, icon->width);
    EXPECT_EQ(offered->rgba, icon->rgba);
}

// An icon whose colour has no alpha at all takes it from its mask: clear is opaque.
TEST(Resources, AnIconWithoutAlphaTakesItsMask) {
    constexpr int side = 2;
    // Each value is 0x00RRGGBB: red, green, blue and white, all with a zero alpha byte.
    std::uint32_t colour[side * side] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF};
    BYTE mask_bits[side * 2] = {0x40, 0, 0x80, 0};  // rows of 16 bits: (0,0) clear (0,1) set; (1,0) set (1,1) clear
    HBITMAP colour_bitmap = CreateBitmap(side, side, 1, 32, colour);
    HBITMAP mask = CreateBitmap(side, side, 1, 1, mask_bits);
    // TRUE makes it an icon rather than a cursor, so the two hotspot zeros are ignored.
    // CreateIconIndirect copies both bitmaps, so they remain the test's to delete.
    ICONINFO info{TRUE, 0, 0, mask, colour_bitmap};
    HICON icon = CreateIconIndirect(&info);
    ASSERT_TRUE(icon);
    auto image = icon_pixels(icon, side, side);
    DestroyIcon(icon);
    DeleteObject(colour_bitmap);
    DeleteObject(mask);
    ASSERT_TRUE(image);
    // A set mask bit gives alpha 0 and leaves the colour alone: green at (0,1) becomes 0, 255, 0,
    // 0, while red at (0,0), with its bit clear, becomes 255, 0, 0, 255.
    EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 0, 255, 255, 255, 255}));

    // With any alpha, the alpha stays as drawn.
    Image drawn{1, 1, {10, 20, 30, 40}};
    // Goes from pixel to icon and back. Only the alpha is compared: 40 is neither clear nor
    // opaque, so a value taken from the mask would show.
    HICON with_alpha = icon_from_image(drawn);
    auto back = icon_pixels(with_alpha, 1, 1);
    DestroyIcon(with_alpha);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba[3], 40);
    // A null icon gives no image.
    EXPECT_FALSE(icon_pixels(nullptr, 1, 1));
}

// The digits in the path are language 0000 and code page 04b0, the pair that the test below finds
// in the translation table. A missing string comes back as "(none)", so the comparison fails with
// readable text.
std::wstring version_string(const std::vector<BYTE>& block, const wchar_t* name) {
    wchar_t* value = nullptr;
    UINT length = 0;
    std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"(none)";
    // The length counts the terminator, which is dropped. The check for 0 keeps the subtraction
    // from wrapping round.
    return std::wstring(value, length ? length - 1 : 0);
}

TEST(Resources, TheVersionInformationIsTheManifests) {
    std::wstring self = own_path();
    DWORD size = GetFileVersionInfoSizeW(self.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, block.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD(0 << 16 | 1));
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD(1 << 16 | 0));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of language and code page, so the file declares a single
    // translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0000);
    EXPECT_EQ(translation[1], 0x04B0);

    struct Case {
        const wchar_t* name;
        std::string expected;
    } cases[] = {
        {L"CompanyName", "Velko Labs Ltd"},   {L"FileDescription", "Velko"}, {L"FileVersion", "0.1.1"},
        {L"LegalCopyright", "Copyright \xc2\xa9 2026 Velko Labs Ltd"},   {L"ProductName", "Velko"},
        {L"ProductVersion", "0.1.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(narrow(version_string(block, c.name)), c.expected) << narrow(c.name);
}

TEST(Resources, TheManifestAsksForCommonControlsSixAndPerMonitorDpiAwareness) {
    // An executable's manifest has to be resource 1, where Windows looks for it when it starts the
    // process.
    auto manifest = resource(MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_FALSE(manifest.empty());
    std::string text(manifest);
    EXPECT_NE(text.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
    // The text stops before the closing tag, so further values may follow PerMonitorV2 in the
    // list.
    EXPECT_NE(text.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
              std::string::npos);
    // And Windows took it: the process is aware of each monitor's DPI.
    EXPECT_TRUE(AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2) ||
                AreDpiAwarenessContextsEqual(GetThreadDpiAwarenessContext(), DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE));
}

}  // namespace
}  // namespace shell::platform::win32::testing
