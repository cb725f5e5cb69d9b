/*
 * Checks the process-wide clipboard format registry. Names map to ids from 0xC000 upward in order
 * of first registration, matching ignores case and keeps the first spelling, and an empty name or
 * an unknown id gives 0 or an empty string.
 */
#include "platform/console/runtime/ClipboardFormats.h"

#include <gtest/gtest.h>

namespace pw::rt {

using namespace pw::com;
namespace {

TEST(RtClipboard, IdsStableAndWithoutCase) {
    CLIPFORMAT display = RegisterClipboardFormatA("RtClipboard_DISPLAY");
    CLIPFORMAT node = RegisterClipboardFormatA("RtClipboard_NODE");
    EXPECT_GE(display, 0xC000);
    // Holds only if neither name was registered earlier in this process.
    EXPECT_EQ(node, display + 1); // in order of first registration
    EXPECT_EQ(RegisterClipboardFormatA("rtclipboard_display"), display);
    EXPECT_EQ(RegisterClipboardFormatA("RtClipboard_NODE"), node);
    EXPECT_EQ(GetClipboardFormatNameA(display), "RtClipboard_DISPLAY"); // the first spelling
}

TEST(RtClipboard, EmptyAndUnknown) {
    EXPECT_EQ(RegisterClipboardFormatA(""), 0);
    EXPECT_EQ(GetClipboardFormatNameA(0), "");
    EXPECT_EQ(GetClipboardFormatNameA(0xFFFF), "");
    EXPECT_EQ(GetClipboardFormatNameA(1), "");
}

} // namespace
} // namespace pw::rt
