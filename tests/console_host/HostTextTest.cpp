// The host's text conversions: the UTF-8 of scripts and the terminal to and from the
// console's UTF-16 and the dialogs' ISO-8859-1, over fixed byte sequences, damaged ones
// among them.
#include "platform/console/host/HostText.h"

#include <gtest/gtest.h>

namespace pw::host::test {
namespace {

TEST(HostText, Utf8DecodesStrictlyWithOneReplacementPerDamagedPart) {
    struct Case {
        const char* label;
        std::string bytes;
        std::u16string want;
    };
    const Case cases[] = {
        {"ASCII", "Mail in", u"Mail in"},
        {"two bytes", "M\xC3\xBCller", u"M\u00FCller"},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
        {"four bytes", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        // An overlong NUL would cut a name; an overlong '/' would split a path.
        {"overlong NUL", std::string("a\xC0\x80z", 4), u"a\uFFFD\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four bytes", "\xF0\x80\x80\xAF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead bytes F5-FF", "\xF5\xF8\x88\xFF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"a stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"cut short at the end", "a\xE2\x82", u"a\uFFFD"},
        {"cut short before ASCII", "\xF0\x9F\x98z", u"\uFFFDz"},
        {"a lead byte for a continuation", "\xC3\xC3\xBC", u"\uFFFD\u00FC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Utf8ToUtf16(c.bytes), c.want);
    }
}

// A quoted text reads as a command line would write it: line breaks and tabs as \n, \r
// and \t, other control characters by their code.
TEST(HostText, QuotedTextsShowLineBreaksAsACommandLineWritesThem) {
    struct Case {
        const char* label;
        std::string text;
        const char* want;
    } const cases[] = {
        {"plain", "Mail in", "\"Mail in\""},
        {"quote and backslash", "a \"b\" \\c", "\"a \\\"b\\\" \\\\c\""},
        {"LF between paragraphs", "installed.\n\nService failed",
         "\"installed.\\n\\nService failed\""},
        {"CR LF and a tab", "one\r\n\ttwo", "\"one\\r\\n\\ttwo\""},
        {"other control characters", std::string("a\x1b[A\x7f\0", 6), "\"a\\x1B[A\\x7F\\x00\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Quote(c.text), c.want);
    }
}

TEST(HostText, DialogTextsTravelAsLatin1) {
    EXPECT_EQ(Latin1ToUtf8("M\xFCller \xA9\xFF"), "M\xC3\xBCller \xC2\xA9\xC3\xBF");
    EXPECT_EQ(Utf8ToLatin1("M\xC3\xBCller \xC3\xBF"), "M\xFCller \xFF");
    EXPECT_EQ(Utf8ToLatin1(""), "");
    // Tab, LF and CR are a memo's; DEL and the C1 controls are characters of XML.
    EXPECT_EQ(Utf8ToLatin1("a\tb\r\nc\n\x7F\xC2\x85"), "a\tb\r\nc\n\x7F\x85");
    const std::string kNoControl =
        "the dialogs hold no control characters but tab, line feed and carriage return, not ";

    struct Refused {
        const char* label;
        std::string bytes;
        std::string why;
    };
    const Refused refused[] = {
        {"beyond Latin-1", "5 \xE2\x82\xAC",
         "the dialogs hold ISO-8859-1 characters only, not \"\xE2\x82\xAC\" (U+20AC)"},
        {"Latin-1 bytes, not UTF-8", "M\xFCller", "the text is not UTF-8 (byte 0xFC at 2)"},
        {"an overlong form", "\xC0\xAF", "the text is not UTF-8 (byte 0xC0 at 1)"},
        {"a C0 control", "Mail\x01in", kNoControl + "U+0001"},
        {"a NUL", std::string("a\0b", 3), kNoControl + "U+0000"},
        {"an escape", "\x1B[A", kNoControl + "U+001B"},
        {"a unit separator", "\x1F", kNoControl + "U+001F"},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.label);
        std::string why;
        EXPECT_EQ(Utf8ToLatin1(r.bytes, &why), std::nullopt);
        EXPECT_EQ(why, r.why);
    }
}

} // namespace
} // namespace pw::host::test
