// The console's image lists and toolbars take the snap-in's pictures as strips drawn on a
// ground of the mask colour: that ground, and only it, becomes transparent.
#include "platform/console/host/objects/ImageList.h"

#include "platform/console/runtime/Gdi.h"

#include <gtest/gtest.h>

namespace pw::host::test {

using namespace pw::com;
namespace {

TEST(ImageListStrip, PixelsOfTheMaskColourBecomeTransparent) {
    constexpr COLORREF kMask = RGB(255, 255, 255);
    // Two 2x2 cells: the first all mask but its top-left pixel, the second a near-white
    // pixel beside the mask colour and two of other colours.
    HBITMAP strip = rt::CreateBitmap(4, 2);
    rt::FillRect(strip, RECT{0, 0, 4, 2}, kMask);
    rt::FillRect(strip, RECT{0, 0, 1, 1}, RGB(10, 20, 30));
    rt::FillRect(strip, RECT{2, 0, 3, 1}, RGB(255, 255, 254));
    rt::FillRect(strip, RECT{3, 1, 4, 2}, RGB(0, 0, 0));
    rt::FillRect(strip, RECT{2, 1, 3, 2}, RGB(255, 0, 255));
    std::map<int, TImage> images;
    int count = 0;
    ASSERT_TRUE(CopyStrip(strip, 5, 2, 2, kMask, images, &count));
    rt::DeleteObject(strip);
    ASSERT_EQ(count, 2);
    ASSERT_EQ(images.count(5) + images.count(6), 2u);
    auto pixel = [&](int index, int x, int y) {
        const TImage& image = images.at(index);
        const uint8_t* at = &image.rgba[static_cast<size_t>(y * image.width + x) * 4];
        return std::vector<int>(at, at + 4);
    };
    struct {
        const char* label;
        int index, x, y;
        std::vector<int> want;
    } cases[] = {
        {"a picture's pixel", 5, 0, 0, {10, 20, 30, 255}},
        {"the ground", 5, 1, 0, {0, 0, 0, 0}},
        {"the ground, lower row", 5, 1, 1, {0, 0, 0, 0}},
        {"near the mask colour", 6, 0, 0, {255, 255, 254, 255}},
        {"the ground of the second cell", 6, 1, 0, {0, 0, 0, 0}},
        {"another colour", 6, 0, 1, {255, 0, 255, 255}},
        {"black", 6, 1, 1, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pixel(c.index, c.x, c.y), c.want);
    }
}

} // namespace
} // namespace pw::host::test
