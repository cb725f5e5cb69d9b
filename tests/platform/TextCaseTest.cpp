/*
 * Checks case-insensitive comparison and upper-casing over single bytes: ASCII and Latin-1 letters
 * fold, while non-letters and letters without a single-byte upper case stay unequal.
 */
#include "platform/text/TextCase.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(TextCase, SameTextFoldsAsciiAndLatin1Letters) {
    struct Case {
        const char* label;
        std::string a, b;
        bool want;
    } cases[] = {
        {"ascii", "hostName", "HOSTNAME", true},
        {"length", "host", "hosts", false},
        {"latin1 e-acute", "\xe9t\xe9", "\xc9T\xc9", true},
        {"division sign is no letter", "\xf7", "\xd7", false},
        {"y-diaeresis has no single-byte upper case", "\xff", "\xdf", false},
        {"digits", "25", "25", true},
        {"empty", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(SameText(c.a, c.b), c.want);
    }
}

TEST(TextCase, UpperCaseAnsi) {
    EXPECT_EQ(UpperCaseAnsi("Veltrane \xe9\xf7"), "VELTRANE \xc9\xf7");
    // StartsText compares only the first argument's length of the second, ignoring case, and fails
    // when the second is shorter.
    EXPECT_TRUE(StartsText("ehlo", "EHLO example"));
    EXPECT_FALSE(StartsText("ehlo", "EHL"));
}

} // namespace
} // namespace pw
