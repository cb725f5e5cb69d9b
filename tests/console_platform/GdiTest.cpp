/*
 * Tests the bitmap and icon runtime: PNG encoding and decoding, alpha-aware filling and
 * stretching, pixel reads, handle counting and loading from this program's resources. Bitmaps are
 * built from RGBA bytes, and GdiLiveCount tracks handles so tests can show that failures leave
 * nothing behind. A replaced global operator new records the largest allocation, so a hostile PNG
 * can be shown to be refused before its pixel buffer is allocated.
 */
#include "platform/console/runtime/Gdi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// The largest single request to operator new while a test watches (a test's own fixture:
// what a damaged picture makes the runtime allocate shows here).
namespace {
// Atomic because operator new runs for every allocation in the program, on whatever thread makes
// it.
std::atomic<bool> gWatchAllocations{false};
std::atomic<size_t> gLargestAllocation{0};
} // namespace

// Replaces the global allocator for the whole test program and records request sizes only while
// the flag is set.
void* operator new(size_t size) {
    if (gWatchAllocations && size > gLargestAllocation)
        gLargestAllocation = size;
    // A zero-byte request asks malloc for one byte, so each call returns a non-null block as
    // operator new must.
    if (void* block = std::malloc(size == 0 ? 1 : size))
        return block;
    throw std::bad_alloc();
}
// Frees with std::free because operator new above takes its blocks from std::malloc; the sized
// form must match too.
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, size_t) noexcept {
    std::free(block);
}

namespace pw::rt {

using namespace pw::com;
namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A bitmap from rows of RGBA pixels (0xRRGGBBAA each), rows from the top.
HBITMAP FromPixels(int width, const std::vector<uint32_t>& pixels) {
    // Splits each 0xRRGGBBAA value into bytes from the high end, so 0xFF000080 becomes FF 00 00
    // 80: red, green, blue, alpha.
    std::vector<uint8_t> rgba;
    for (uint32_t p : pixels)
        for (int shift : {24, 16, 8, 0})
            rgba.push_back(static_cast<uint8_t>(p >> shift));
    int height = static_cast<int>(pixels.size()) / width;
    return CreateBitmapFromRgba(width, height, rgba.data(), rgba.size());
}

TEST(RtGdi, PngRoundTripKeepsEveryPixel) {
    // The six pixels mix opaque, half and fully transparent alpha, including white with alpha 0,
    // so the equality below shows that even the colour of transparent pixels survives.
    HBITMAP bitmap =
        FromPixels(3, {0xFF000000, 0x00FF00FF, 0x0000FF80, 0x12345678, 0xFFFFFF00, 0x00000000});
    ASSERT_NE(bitmap, nullptr);
    std::optional<std::string> png = BitmapToPng(bitmap);
    ASSERT_TRUE(png);
    // A PNG signature starts with one non-text byte followed by the letters PNG.
    EXPECT_EQ(png->substr(1, 3), "PNG");
    HBITMAP back = CreateBitmapFromPng(*png);
    ASSERT_NE(back, nullptr);
    int width = 0, height = 0;
    ASSERT_EQ(BitmapSize(back, &width, &height), TRUE);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(BitmapRgba(back), BitmapRgba(bitmap));
    DeleteObject(bitmap);
    DeleteObject(back);
}

TEST(RtGdi, DamagedPngGivesNothing) {
    size_t live = GdiLiveCount();
    HBITMAP bitmap = CreateBitmap(2, 2);
    std::string png = *BitmapToPng(bitmap);
    DeleteObject(bitmap);
    // Empty input, plain text and a file cut in half; both the bitmap reader and the icon reader
    // must refuse each one.
    const std::string inputs[] = {"", "not a png", png.substr(0, png.size() / 2)};
    for (const std::string& input : inputs) {
        EXPECT_EQ(CreateBitmapFromPng(input), nullptr);
        EXPECT_EQ(CreateIconFromPng(input), nullptr);
    }
    EXPECT_EQ(GdiLiveCount(), live);
}

// A PNG chunk: length, type, data and the CRC over type and data.
std::string Chunk(const std::string& type, const std::string& data) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    // Bitwise CRC-32 as PNG requires it: start from all ones, fold in the reflected polynomial one
    // bit at a time, and invert at the end.
    uint32_t crc = 0xFFFFFFFF;
    for (unsigned char byte : type + data) {
        crc ^= byte;
        // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only then.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(~crc);
}

// Pictures that announce far more pixels than their image data can hold, however large the
// file is otherwise: each refused without a large allocation.
TEST(RtGdi, APictureItsDataCannotHoldIsRefusedBeforeItsPixelsAreAllocated) {
    // IHDR data: width and height as big-endian 32-bit values, then depth, colour type,
    // compression, filter and interlace.
    auto header = [](char depth, char colorType, char interlace) {
        // 16384x16384, within the largest side.
        return std::string{0, 0, 0x40, 0, 0, 0, 0x40, 0, depth, colorType, 0, 0, interlace};
    };
    const std::string idat = Chunk("IDAT", std::string("\x78\x9c\x63\x00\x00\x00\x01\x00", 8));
    // The text chunk makes the file large without adding image data, so file size alone cannot
    // justify the pixel count.
    const std::string text =
        Chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(33000, 'x'));
    const struct {
        const char* label;
        std::string png;
    } cases[] = {
        {"RGBA, 65 bytes",
         "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header(8, 6, 0)) + idat + Chunk("IEND", "")},
        {"RGBA with a 33,000-byte text chunk",
         "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header(8, 6, 0)) + text + idat + Chunk("IEND", "")},
        {"interlaced RGBA with the text chunk",
         "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header(8, 6, 1)) + text + idat + Chunk("IEND", "")},
        {"1-bit palette with the text chunk", "\x89PNG\r\n\x1a\n" + Chunk("IHDR", header(1, 3, 0)) +
                                                  Chunk("PLTE", "\0\0\0") + text + idat +
                                                  Chunk("IEND", "")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        gLargestAllocation = 0;
        gWatchAllocations = true;
        HBITMAP bitmap = CreateBitmapFromPng(c.png);
        HICON icon = CreateIconFromPng(c.png);
        gWatchAllocations = false;
        EXPECT_EQ(bitmap, nullptr);
        EXPECT_EQ(icon, nullptr);
        // A full 16384x16384 RGBA buffer would take 16384 × 16384 × 4 = 1,073,741,824 bytes; the
        // ceiling here is 1 MiB.
        EXPECT_LT(gLargestAllocation, size_t{1} << 20);
    }

    // A picture that compresses well within what its data can hold still reads.
    std::vector<uint8_t> white(256 * 256 * 4, 0xFF);
    // 256 × 256 × 4 = 262,144 bytes of white compress to under 2 KiB, so the size check must allow
    // high compression ratios instead of refusing small files that announce large sizes.
    HBITMAP large = CreateBitmapFromRgba(256, 256, white.data(), white.size());
    std::string small = *BitmapToPng(large);
    EXPECT_LT(small.size(), 2048u);
    HBITMAP back = CreateBitmapFromPng(small);
    EXPECT_NE(back, nullptr);
    DeleteObject(large);
    DeleteObject(back);
}

TEST(RtGdi, StretchOverWhiteKeepsAWhiteTransparentCorner) {
    // 2x2: a transparent top-left pixel, opaque red elsewhere, drawn at twice the size.
    HBITMAP picture = FromPixels(2, {0x00000000, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF});
    HBITMAP cell = CreateBitmap(4, 4);
    ASSERT_EQ(FillRect(cell, RECT{0, 0, 4, 4}, kWhite), TRUE);
    // Each source pixel covers a 2x2 block, so the transparent one maps to (0,0) through (1,1) and
    // leaves the white fill there.
    ASSERT_EQ(StretchDraw(cell, RECT{0, 0, 4, 4}, picture), TRUE);
    struct Case {
        int x, y;
        COLORREF want;
    };
    const Case cases[] = {{0, 0, kWhite}, {1, 1, kWhite}, {2, 0, kRed}, {0, 2, kRed}, {3, 3, kRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        EXPECT_EQ(GetPixel(cell, c.x, c.y), c.want);
        // The destination was opaque, so drawing keeps alpha at 255 everywhere, even under the
        // transparent source pixel.
        EXPECT_EQ(GetPixelAlpha(cell, c.x, c.y), 255);
    }
    DeleteObject(picture);
    DeleteObject(cell);
}

TEST(RtGdi, HalfTransparentBlendsAndClipping) {
    HBITMAP blue = FromPixels(1, {0x0000FF80});
    HBITMAP cell = CreateBitmap(2, 2);
    FillRect(cell, RECT{-5, -5, 50, 50}, kWhite); // clipped to the bitmap
    StretchDraw(cell, RECT{1, 1, 9, 9}, blue);    // only (1,1) lies inside
    EXPECT_EQ(GetPixel(cell, 0, 0), kWhite);
    // Alpha 0x80 is 128 of 255: red and green become 255 × 127 / 255 = 127, and blue stays 255.
    EXPECT_EQ(GetPixel(cell, 1, 1), RGB(127, 127, 255));
    // Onto a transparent bitmap the source keeps its own colour and alpha.
    HBITMAP clear = CreateBitmap(1, 1);
    StretchDraw(clear, RECT{0, 0, 1, 1}, blue);
    EXPECT_EQ(GetPixel(clear, 0, 0), RGB(0, 0, 255));
    EXPECT_EQ(GetPixelAlpha(clear, 0, 0), 0x80);
    DeleteObject(blue);
    DeleteObject(cell);
    DeleteObject(clear);
}

TEST(RtGdi, GetPixelIsBlueGreenRed) {
    HBITMAP bitmap = CreateBitmap(2, 1);
    EXPECT_EQ(GetPixelAlpha(bitmap, 0, 0), 0) << "transparent black to start";
    FillRect(bitmap, RECT{0, 0, 1, 1}, RGB(0x11, 0x22, 0x33));
    // COLORREF keeps red in the low byte, so reading the value from the high byte gives blue,
    // green, red.
    EXPECT_EQ(GetPixel(bitmap, 0, 0), 0x00332211u);
    // Reads outside the bitmap give CLR_INVALID for colour and -1 for alpha.
    EXPECT_EQ(GetPixel(bitmap, 2, 0), CLR_INVALID);
    EXPECT_EQ(GetPixel(bitmap, -1, 0), CLR_INVALID);
    EXPECT_EQ(GetPixelAlpha(bitmap, 0, 1), -1);
    DeleteObject(bitmap);
}

TEST(RtGdi, LiveCounter) {
    size_t live = GdiLiveCount();
    HBITMAP bitmap = CreateBitmap(4, 4);
    HBITMAP copy = CopyBitmap(bitmap);
    HICON icon = CreateIconFromPng(*BitmapToPng(bitmap));
    HBITMAP fromIcon = IconToBitmap(icon);
    EXPECT_EQ(GdiLiveCount(), live + 4);
    EXPECT_EQ(DestroyIcon(icon), TRUE);
    // A second destroy or delete of the same handle fails and does not change the count.
    EXPECT_EQ(DestroyIcon(icon), FALSE);
    EXPECT_EQ(DeleteObject(bitmap), TRUE);
    EXPECT_EQ(DeleteObject(bitmap), FALSE);
    EXPECT_EQ(GdiLiveCount(), live + 2) << "copies live on";
    DeleteObject(copy);
    DeleteObject(fromIcon);
    EXPECT_EQ(GdiLiveCount(), live);
    // Invalid sizes give no handle: a zero side, or a height of 100000.
    EXPECT_EQ(CreateBitmap(0, 4), nullptr);
    EXPECT_EQ(CreateBitmap(4, 100000), nullptr);
}

// This test program embeds icons made by pwicons: a GROUP_ICON "SNAPINICON" (32 pixels)
// and a BITMAP #7 (16 pixels).
TEST(RtGdi, LoadFromTheModuleResources) {
    // The resource is named in upper case, so this lookup shows that names match without regard to
    // case.
    HICON icon = LoadIcon(res::ThisModule(), "SnapinIcon");
    ASSERT_NE(icon, nullptr);
    HBITMAP picture = IconToBitmap(icon);
    int width = 0, height = 0;
    BitmapSize(picture, &width, &height);
    EXPECT_EQ(width, 32);
    EXPECT_EQ(height, 32);
    EXPECT_EQ(GetPixelAlpha(picture, 0, 0), 0) << "transparent corner";
    EXPECT_EQ(GetPixelAlpha(picture, 16, 2), 255);
    DeleteObject(picture);
    DestroyIcon(icon);

    HBITMAP bitmap = LoadBitmap(res::ThisModule(), 7);
    ASSERT_NE(bitmap, nullptr);
    BitmapSize(bitmap, &width, &height);
    EXPECT_EQ(width, 16);
    DeleteObject(bitmap);

    size_t live = GdiLiveCount();
    // None of the failed loads below leaves a live handle, as the count check after them shows.
    EXPECT_EQ(LoadIcon(res::ThisModule(), "NOSUCHICON"), nullptr);
    EXPECT_EQ(LoadBitmap(res::ThisModule(), 8), nullptr);
    EXPECT_EQ(LoadIcon(nullptr, "SnapinIcon"), nullptr);
    EXPECT_EQ(LoadBitmap(res::ThisModule(), 1), nullptr) << "id 1 is the version, not a bitmap";
    EXPECT_EQ(GdiLiveCount(), live);
}

} // namespace
} // namespace pw::rt
