// The framework's helpers at the COM boundary: exceptions turned into result codes, the
// console's special data objects and cookies, notify handles, menu item flags and the image
// strips handed to the console's image lists.
#include "snapin/ComBoundary.h"

#include "platform/console/runtime/Runtime.h"
#include "tests/snapin/FakeConsole.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
namespace {

using test::TFakeImageList;

// Called before a case to discard earlier records, and after it to get only that case's dialogs.
std::vector<std::string> TakeUiCalls() {
    return rt::TakeDefaultHostUiCalls();
}

TEST(SnapinHelpers, HandleComExceptionShowsAndAnswers) {
    struct Case {
        const char* label;
        std::function<void()> raise;
        HRESULT want;
    };
    // An EOleSysError code is returned only when it is a failure; the positive code 5 and a plain
    // Exception both give E_UNEXPECTED, and each case shows one error message with the text boom.
    const Case cases[] = {
        {"failing code", [] { throw com::EOleSysError(E_FAIL, "boom"); }, E_FAIL},
        {"positive code", [] { throw com::EOleSysError(5, "boom"); }, E_UNEXPECTED},
        {"plain error", [] { throw Exception("boom"); }, E_UNEXPECTED},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TakeUiCalls();
        EXPECT_EQ(ComBoundary([&]() -> HRESULT {
                      k.raise();
                      return S_OK;
                  }),
                  k.want);
        std::vector<std::string> calls = TakeUiCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], "message Error \"Error\" \"\" \"boom\" -> 1");
    }
    TakeUiCalls();
    // A thrown value that is not an Exception still gives E_UNEXPECTED, but no dialog is shown.
    EXPECT_EQ(ComBoundary([]() -> HRESULT { throw 42; }), E_UNEXPECTED);
    EXPECT_TRUE(TakeUiCalls().empty()) << "no dialog for what is no error of ours";
}

TEST(SnapinHelpers, SpecialObjectsAndCookies) {
    auto object = [](intptr_t v) { return reinterpret_cast<IDataObject*>(v); };
    // Data objects 0 through -10 are special; -11 and 1 are not.
    for (intptr_t v : {0, -1, -10})
        EXPECT_EQ(IsSpecialDataObject(object(v)), TRUE) << v;
    for (intptr_t v : {-11, 1})
        EXPECT_EQ(IsSpecialDataObject(object(v)), FALSE) << v;
    // Unlike data objects, cookie 0 is not special, while -1 through -10 are.
    EXPECT_FALSE(IsSpecialCookie(0));
    EXPECT_TRUE(IsSpecialCookie(-1));
    EXPECT_TRUE(IsSpecialCookie(-10));
    EXPECT_FALSE(IsSpecialCookie(-11));
}

TEST(SnapinHelpers, FreeNotifyHandle) {
    EXPECT_EQ(FreeNotifyHandle(0), E_INVALIDARG);
    HGLOBAL small = rt::GlobalAlloc(GMEM_FIXED, 8);
    // The 8-byte block is refused with E_FAIL and stays allocated, so the test frees it itself.
    EXPECT_EQ(FreeNotifyHandle(reinterpret_cast<LONG_PTR>(small)), E_FAIL);
    rt::GlobalFree(small);
    HGLOBAL block = rt::GlobalAlloc(GMEM_FIXED, 16);
    EXPECT_EQ(FreeNotifyHandle(reinterpret_cast<LONG_PTR>(block)), S_OK);
    EXPECT_FALSE(rt::GlobalIsLive(block, 1));
    // After the successful free the block is no longer live, so a second call fails.
    EXPECT_EQ(FreeNotifyHandle(reinterpret_cast<LONG_PTR>(block)), E_FAIL) << "freed once";
}

TEST(SnapinHelpers, MenuItemFlags) {
    TMenuItem item(nullptr);
    item.SetEnabled(false);
    item.SetChecked(true);
    item.SetDefault(true);
    TMenuFlags f = MenuItemFlags(item);
    // A disabled, checked, default item gives flags 0xB and special 4; a caption of "-" gives
    // 0x800 and special 0.
    EXPECT_EQ(f.flags, 0xB);
    EXPECT_EQ(f.special, 4);
    TMenuItem line(nullptr);
    line.SetCaption("-");
    EXPECT_EQ(MenuItemFlags(line).flags, 0x800);
    EXPECT_EQ(MenuItemFlags(line).special, 0);
}

// Each bitmap is deleted right after Add, so only the list's own images count toward GdiLiveCount;
// with opaque false the bitmap is left unfilled.
void AddSquares(TImageList& list, int count, COLORREF colour, bool opaque = true) {
    for (int i = 0; i < count; ++i) {
        HBITMAP b = rt::CreateBitmap(list.Width(), list.Height());
        if (opaque)
            rt::FillRect(b, RECT{0, 0, list.Width(), list.Height()}, colour);
        list.Add(b);
        rt::DeleteObject(b);
    }
}

TEST(SnapinHelpers, ImageStripsInChunksOf32) {
    size_t gdi = rt::GdiLiveCount();
    {
        TImageList small(nullptr, 16, 16);
        AddSquares(small, 40, RGB(10, 20, 30));
        TFakeImageList console;
        SetImageListStrips(&console, &small, nullptr);
        // For 40 images the strips are split into a call of 32 starting at 0 and a call of 8
        // starting at 32; the strip widths are the image count times 16 for small images and times
        // 32 for large ones.
        ASSERT_EQ(console.calls.size(), 2u);
        EXPECT_EQ(console.calls[0].start, 0);
        EXPECT_EQ(console.calls[0].smallWidth, 32 * 16);
        EXPECT_EQ(console.calls[0].largeWidth, 32 * 32);
        EXPECT_EQ(console.calls[1].start, 32);
        EXPECT_EQ(console.calls[1].smallWidth, 8 * 16);
        EXPECT_EQ(console.calls[1].mask, 0x563412u) << "no large images";

        // Only the large list (a crash before): counted from it, blank small cells.
        TImageList large(nullptr, 32, 32);
        AddSquares(large, 3, RGB(200, 100, 50));
        TFakeImageList onlyLarge;
        SetImageListStrips(&onlyLarge, nullptr, &large);
        ASSERT_EQ(onlyLarge.calls.size(), 1u);
        // With only a large list, the count comes from that list and the small strip is still 16
        // pixels per image; the mask is the colour of the first large image.
        EXPECT_EQ(onlyLarge.calls[0].smallWidth, 3 * 16);
        EXPECT_EQ(onlyLarge.calls[0].mask, RGB(200, 100, 50)) << "opaque first large image";

        TImageList clear(nullptr, 32, 32);
        AddSquares(clear, 1, 0, false);
        TFakeImageList transparent;
        SetImageListStrips(&transparent, &small, &clear);
        // A large image that was never filled gives a white mask.
        EXPECT_EQ(transparent.calls[0].mask, RGB(255, 255, 255)) << "transparent corner";

        TImageList empty(nullptr);
        TFakeImageList none;
        SetImageListStrips(&none, &empty, nullptr);
        SetImageListStrips(&none, nullptr, nullptr);
        // An empty list, or no list at all, makes no call.
        EXPECT_TRUE(none.calls.empty());
    }
    EXPECT_EQ(rt::GdiLiveCount(), gdi) << "every strip freed";
}

} // namespace
} // namespace pw::snapin
