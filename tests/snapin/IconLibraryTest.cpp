/*
 * Tests the icon resource library. Each name added fills a 16-pixel and a 32-pixel image list in
 * step, and a lookup by name ignores case. A missing picture raises. The resource drawn into an
 * image is picked from the image's width. The GDI live count before and after each scope shows
 * that the library releases every object it created.
 */
#include "snapin/IconLibrary.h"

#include "platform/base/Exception.h"
#include "platform/console/runtime/Gdi.h"

#include <gtest/gtest.h>

namespace pw::snapin {
namespace {

TEST(IconLibrary, AddedNamesGetTheNextIndexFoundWithoutCase) {
    // Taken outside the library's scope, so the check after the scope covers everything the
    // library created and freed.
    size_t live = rt::GdiLiveCount();
    {
        TIconResourceLibrary icons(nullptr);
        int changes = 0;
        // Counts change notifications, so the test shows that BeginUpdate/EndUpdate fold two
        // additions into one.
        icons.SmallImages().OnChange = vcl::TNotifyEvent::Lambda([&](vcl::TObject*) { ++changes; });
        icons.BeginUpdate();
        icons.Add("SERVER");
        icons.Add("FOLDER");
        EXPECT_EQ(changes, 0);
        icons.EndUpdate();
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(icons.IndexOf("folder"), 1);
        EXPECT_EQ(icons.IndexOf("Server"), 0);
        // An unknown name answers 0, the same index as "SERVER", so the index alone cannot tell a
        // first entry from an absent one.
        EXPECT_EQ(icons.IndexOf("node"), 0) << "never added";
        EXPECT_EQ(icons.IndexOf(""), 0);
        EXPECT_EQ(icons.SmallImages().Count(), 2);
        EXPECT_EQ(icons.LargeImages().Count(), 2);
        EXPECT_EQ(icons.SmallImages().Width(), 16);
        EXPECT_EQ(icons.LargeImages().Width(), 32);
        // The pictures arrived: the server and the folder are opaque in their middle.
        EXPECT_EQ(rt::GetPixelAlpha(icons.SmallImages().Image(0), 8, 8), 255);
        EXPECT_EQ(rt::GetPixelAlpha(icons.LargeImages().Image(1), 16, 16), 255);
    }
    EXPECT_EQ(rt::GdiLiveCount(), live);
}

TEST(IconLibrary, AMissingPictureRaisesAndLeavesItsEntry) {
    TIconResourceLibrary icons(nullptr);
    try {
        icons.Add("NOSUCH");
        FAIL() << "no exception";
    } catch (const pw::Exception& e) {
        EXPECT_STREQ(e.what(), "Resource ICON_NOSUCH_16 not found");
    }
    // The small list already holds the new entry when the 16-pixel picture is not found. The test
    // expects the large list and the names to stay empty.
    EXPECT_EQ(icons.SmallImages().Count(), 1) << "the empty entry stays";
    EXPECT_EQ(icons.LargeImages().Count(), 0);
    EXPECT_EQ(icons.Names().Count(), 0);
}

// Widths of 48 and more pick the 48-pixel resource, 32 to 47 pick 32, and anything below 32 picks
// 16. The name is upper-cased, so "node" at width 40 gives ICON_NODE_32.
TEST(IconLibrary, DrawnSizeFollowsTheImageWidth) {
    struct {
        const char* name;
        int width;
        const char* want;
    } kCases[] = {
        {"server", 48, "ICON_SERVER_48"}, {"Server", 100, "ICON_SERVER_48"},
        {"node", 47, "ICON_NODE_32"},     {"node", 40, "ICON_NODE_32"},
        {"node", 32, "ICON_NODE_32"},     {"folder", 31, "ICON_FOLDER_16"},
        {"folder", 0, "ICON_FOLDER_16"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.width));
        EXPECT_EQ(IconResourceName(c.name, c.width), c.want);
    }
}

TEST(IconLibrary, DrawResourceIconPaintsTheImage) {
    size_t live = rt::GdiLiveCount();
    {
        TIconResourceLibrary icons(nullptr);
        vcl::TImage image(nullptr);
        image.SetBounds(0, 0, 48, 48);
        icons.DrawResourceIcon(image, "environment");
        EXPECT_TRUE(image.Transparent);
        // A 48-pixel-wide image draws the resource that IconResourceName picks for width 48.
        EXPECT_EQ(image.DrawnResource(), "ICON_ENVIRONMENT_48");
        EXPECT_EQ(rt::GetPixelAlpha(image.Canvas(), 24, 24), 255);
        EXPECT_EQ(rt::GetPixelAlpha(image.Canvas(), 0, 0), 0) << "a transparent corner";
        EXPECT_EQ(icons.SmallImages().Count(), 0) << "the lists are not touched";
        EXPECT_THROW(icons.DrawResourceIcon(image, "nosuch"), pw::Exception);
    }
    EXPECT_EQ(rt::GdiLiveCount(), live);
}

} // namespace
} // namespace pw::snapin
