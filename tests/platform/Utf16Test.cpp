/*
 * Checks conversion between byte strings and UTF-16. ToUtf16 widens each byte to the code unit of
 * the same value and keeps embedded zeros. FromUtf16 reads up to the first zero, treats null as
 * empty, and writes one "?" for each character above 0xFF, counting a surrogate pair or a lone
 * surrogate as one character.
 */
#include "platform/text/Utf16.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(Utf16, ToUtf16KeepsEveryByteValue) {
    struct Case {
        const char* label;
        std::string text;
        std::u16string want;
    } cases[] = {
        {"empty", "", u""},
        {"ascii", "Gateways", u"Gateways"},
        {"bytes above 0x7F keep their value", "\xe9\xff", u"\u00e9\u00ff"},
        {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ToUtf16(c.text), c.want);
    }
}

TEST(Utf16, FromUtf16StopsAtZeroAndMarksWhatLatin1CannotHold) {
    struct Case {
        const char* label;
        const char16_t* text;
        std::string want;
    } cases[] = {
        {"null", nullptr, ""},
        {"empty", u"", ""},
        {"latin1 round trip", u"Caf\u00e9 \u00ff", "Caf\xe9 \xff"},
        {"above 0xFF", u"\u0100\u20ac", "??"},
        {"surrogate pair is one character", u"a\U0001F600b", "a?b"},
        {"lone high surrogate", u"a\xD800", "a?"},
        {"lone low surrogate", u"\xDC00z", "?z"},
        {"stops at the first zero", u"ab\0cd", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(FromUtf16(c.text), c.want);
    }
}

TEST(Utf16, EveryLatin1ByteRoundTrips) {
    std::string all;
    // The loop starts at 1 because a zero byte would end FromUtf16's input early.
    for (int c = 1; c <= 0xFF; ++c)
        all.push_back(static_cast<char>(c));
    EXPECT_EQ(FromUtf16(ToUtf16(all).c_str()), all);
}

} // namespace
} // namespace pw
