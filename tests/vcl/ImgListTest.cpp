/*
 * Tests that an image list keeps its own scaled copies of the bitmaps added and draws them into a
 * bitmap the caller supplies. It rejects null or unreadable images and raises one change event per
 * update bracket. It also releases every graphics object it made.
 */
#include "platform/console/vcl/ImgList.h"

#include "platform/console/runtime/Gdi.h"

#include <gtest/gtest.h>

namespace pw::vcl {

using namespace pw::com;
namespace {

HBITMAP Filled(int width, int height, COLORREF colour) {
    HBITMAP b = rt::CreateBitmap(width, height);
    rt::FillRect(b, RECT{0, 0, width, height}, colour);
    return b;
}

TEST(VclImageList, ImagesAreScaledCopiesDrawnIntoTheCaller) {
    // The number of live graphics objects before the list exists; finding it unchanged after the
    // block shows that the list and the test freed every bitmap.
    size_t live = rt::GdiLiveCount();
    {
        TImageList list(nullptr, 16, 16);
        HBITMAP big = Filled(32, 32, RGB(200, 0, 0));
        EXPECT_EQ(list.Add(big), 0);
        rt::DeleteObject(big); // the list keeps its own copy
        HBITMAP small = Filled(16, 16, RGB(0, 0, 200));
        EXPECT_EQ(list.Add(small), 1);
        rt::DeleteObject(small);
        EXPECT_EQ(list.Add(nullptr), -1);
        EXPECT_EQ(list.AddPng("not a png"), -1);
        // The two failed adds returned -1 and left no entry.
        EXPECT_EQ(list.Count(), 2);

        HBITMAP dest = Filled(32, 32, RGB(255, 255, 255));
        EXPECT_TRUE(list.GetBitmap(0, dest));
        // Drawing stretches the image over the whole destination, so even its far corner is red.
        EXPECT_EQ(rt::GetPixel(dest, 31, 31), RGB(200, 0, 0)); // scaled over the whole dest
        EXPECT_TRUE(list.GetBitmap(1, dest));
        EXPECT_EQ(rt::GetPixel(dest, 0, 0), RGB(0, 0, 200));
        EXPECT_FALSE(list.GetBitmap(2, dest));
        EXPECT_FALSE(list.GetBitmap(-1, dest));
        rt::DeleteObject(dest);

        HBITMAP clear = rt::CreateBitmap(16, 16); // transparent: the destination shows
        HBITMAP white = Filled(16, 16, RGB(255, 255, 255));
        list.Add(clear);
        list.GetBitmap(2, white);
        EXPECT_EQ(rt::GetPixel(white, 0, 15), RGB(255, 255, 255));
        rt::DeleteObject(clear);
        rt::DeleteObject(white);

        int changes = 0;
        list.OnChange = TNotifyEvent::Lambda([&](TObject*) { ++changes; });
        list.BeginUpdate();
        list.Delete(0);
        list.Delete(0);
        list.EndUpdate();
        // Two deletes inside the bracket raised one OnChange.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(list.Count(), 1);
    }
    EXPECT_EQ(rt::GdiLiveCount(), live);
}

} // namespace
} // namespace pw::vcl
