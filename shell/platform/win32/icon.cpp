/*
 * Moves pixels between Windows icons, encoded image bytes and the shell's Image, whose rows run
 * from the top in RGBA order. GDI holds the same pixels as BGRA, so red and blue are swapped on
 * the way in and out. executable_icon() loads an icon and reads it through icon_pixels();
 * icon_from_image() goes the other way, and decode_image() uses WIC, which delivers RGBA directly.
 */
#include "shell/platform/win32/icon.h"

#include <wincodec.h>

#include <utility>

#include "shell/platform/win32/text.h"

namespace shell::platform::win32 {
namespace {

// Reads a bitmap as top-down 32-bit BGRA; fails unless every row comes back.
bool read_bitmap(HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // Rows of 32-bit pixels need no padding, so the buffer is exactly width * 4 bytes per row.
    out.assign(std::size_t(width) * height * 4, 0);
    HDC dc = GetDC(nullptr);
    int rows = GetDIBits(dc, bitmap, 0, UINT(height), out.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return rows == height;
}

// Holds one COM reference and releases it at the end of the scope, which covers the early returns
// in decode_image(). out() does not release a pointer already held, so each object is to be filled
// only once.
template <class T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p) p->Release();
    }
    T** out() { return &p; }
    T* operator->() { return p; }
};

}  // namespace

int default_icon_side(int metric) { return metric > 0 ? metric : 32; }

std::optional<Image> icon_pixels(HICON icon, int width, int height) {
    ICONINFO info{};
    // GetIconInfo() creates bitmaps that the caller must delete. After it succeeds there is no
    // early return, so that both deletions at the end are reached.
    if (!icon || width <= 0 || height <= 0 || !GetIconInfo(icon, &info)) return std::nullopt;
    std::optional<Image> result;
    std::vector<std::uint8_t> colour, mask;
    if (info.hbmColor && read_bitmap(info.hbmColor, width, height, colour)) {
        bool any_alpha = false;
        // Icons without an alpha channel come back with 0 in every fourth byte. Taken as they are,
        // they would be wholly transparent.
        for (std::size_t i = 3; i < colour.size(); i += 4) any_alpha |= colour[i] != 0;
        bool ok = true;
        if (!any_alpha) {
            ok = info.hbmMask && read_bitmap(info.hbmMask, width, height, mask);
            // The mask was read as 32-bit pixels too, so the same index fits both buffers. Black
            // (0) in the mask means the icon is drawn there, hence alpha 255; white means
            // transparent.
            for (std::size_t i = 0; ok && i < colour.size(); i += 4) colour[i + 3] = mask[i] == 0 ? 255 : 0;
        }
        if (ok) {
            for (std::size_t i = 0; i < colour.size(); i += 4) std::swap(colour[i], colour[i + 2]);
            result = Image{std::uint32_t(width), std::uint32_t(height), std::move(colour)};
        }
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return result;
}

std::optional<Image> executable_icon() {
    int width = default_icon_side(GetSystemMetrics(SM_CXICON));
    int height = default_icon_side(GetSystemMetrics(SM_CYICON));
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return std::nullopt;
    // Loaded without LR_SHARED, the icon belongs to this function and must be destroyed once its
    // pixels are copied.
    auto icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(executable_icon_group), IMAGE_ICON, width, height, 0));
    if (!icon) return std::nullopt;
    auto image = icon_pixels(icon, width, height);
    DestroyIcon(icon);
    return image;
}

HICON icon_from_image(const Image& image) {
    // The size check ties the buffer to width * height * 4, which the copy loop below relies on
    // for its reads and writes.
    if (image.width == 0 || image.height == 0 || image.width > max_image_side || image.height > max_image_side ||
        image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = LONG(image.width);
    // A negative height makes the rows run from the top, as in Image, so one index serves both
    // buffers.
    header.bV5Height = -LONG(image.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    // On little-endian Windows these masks put the bytes in memory as blue, green, red, alpha, the
    // order the loop writes.
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ReleaseDC(nullptr, dc);
    if (!colour) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(int(image.width), int(image.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, colour};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect() copies both bitmaps, so they are deleted whether or not it succeeded.
    // The caller owns the returned icon and must destroy it.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > 0xFFFFFFFFu) return make_error("the image cannot be decoded");
    // Each call makes its own factory: any thread may decode, with COM set up or not.
    HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Only a successful CoInitializeEx() may be balanced, and that includes S_FALSE for a thread
    // already set up. It fails when the thread has another apartment model; COM is then usable,
    // but not ours to close. Declared before the Released objects, the scope is destroyed after
    // them, so their references go while COM is still up.
    struct ComScope {
        bool owned;
        ~ComScope() {
            if (owned) CoUninitialize();
        }
    } scope{SUCCEEDED(com)};
    Released<IWICImagingFactory> factory;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(factory.out()));
    if (FAILED(hr)) return hresult_error("the image decoder is not available", hr);
    Released<IWICStream> stream;
    Released<IWICBitmapDecoder> decoder;
    Released<IWICBitmapFrameDecode> frame;
    Released<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    // The chain stops at the first failure, so no step uses an interface that was not obtained.
    // The stream reads from the caller's bytes without copying them; both live until the function
    // returns. Only the first frame is decoded.
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size()))) ||
        FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())) ||
        FAILED(decoder->GetFrame(0, frame.out())) || FAILED(frame->GetSize(&width, &height)))
        return make_error("the image cannot be decoded");
    // The limits are checked from the frame's stated size before the pixel buffer is allocated.
    // The product is taken in 64 bits so that it cannot wrap.
    if (width == 0 || height == 0 || width > max_image_side || height > max_image_side ||
        std::uint64_t(width) * height > max_image_pixels)
        return make_error("the image is too large");
    Image image{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4)};
    if (FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.p, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->CopyPixels(nullptr, width * 4, UINT(image.rgba.size()), image.rgba.data())))
        return make_error("the image cannot be decoded");
    return image;
}

}  // namespace shell::platform::win32
