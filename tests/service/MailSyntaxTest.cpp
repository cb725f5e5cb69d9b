/*
 * Table-driven tests of the mail-text helpers. ExtractAddress takes the address out of an
 * SMTP-style FROM: or TO: argument. IsValidHostName and IsValidAddress share one table of
 * control-character cases. DecodeBase64 accepts only strict padded input. RfcDate and RfcDateNow
 * format a local time with its weekday and numeric zone offset under POSIX TZ strings.
 */
#include "service/MailSyntax.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <string>

namespace pw {
namespace {

// The text between < and the first > after it is used when both are present. Otherwise everything
// after the first colon is used, untrimmed. Otherwise the result is "?".
TEST(MailSyntax, ExtractAddress) {
    struct Case {
        const char* label;
        std::string text;
        std::string want;
    } cases[] = {
        {"angle brackets", "FROM:<user@example.com>", "user@example.com"},
        {"parameters after the address", "FROM:<a@b> SIZE=100", "a@b"},
        {"empty pair", "FROM:<>", ""},
        {"colon inside brackets", "TO:<a:b@c>", "a:b@c"},
        {"> before <", "TO:>a<b", ">a<b"},
        {"< without >", "TO:<a@b", "<a@b"},
        {"colon only, untrimmed", "TO: a@b", " a@b"},
        {"nothing after the colon", "TO:", ""},
        {"neither < nor :", "a@b", "?"},
        {"< without > or :", "<a@b", "?"},
        {"empty", "", "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ExtractAddress(c.text), c.want);
    }
}

// Only bytes below 0x20 are rejected. DEL (0x7f), high bytes, blanks and the empty string all
// pass.
TEST(MailSyntax, ValidHostNamesAndAddressesHoldNoControlCharacters) {
    struct Case {
        const char* label;
        std::string value;
        bool want;
    } cases[] = {
        {"plain", "mail.example.com", true},
        {"empty", "", true},
        {"blank", "a b", true},
        {"high byte", "h\xe9te", true},
        {"delete character", "a\x7f", true},
        {"carriage return", "a\rb", false},
        {"line feed", "a@b\n", false},
        {"NUL", std::string("a\0b", 3), false},
        {"tab", "a\tb", false},
        {"unit separator", "\x1f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsValidHostName(c.value), c.want);
        EXPECT_EQ(IsValidAddress(c.value), c.want);
    }
}

// Input must be whole groups of four with at most two padding characters, and only at the end.
// Blanks, line ends and the URL alphabet all make it invalid.
TEST(MailSyntax, DecodeBase64) {
    struct Case {
        const char* label;
        std::string text;
        bool wantValid;
        std::string want;
    } cases[] = {
        {"empty", "", true, ""},
        {"one group", "Ym9i", true, "bob"},
        {"two padding characters", "YQ==", true, "a"},
        {"one padding character", "YWI=", true, "ab"},
        {"every character of the alphabet",
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true,
         std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51"
                     "\x55\x97\x61\x96\x9b\x71\xd7\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a"
                     "\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf\xbf",
                     48)},
        {"NUL bytes decode", "AAA=", true, std::string("\0\0", 2)},
        {"missing padding", "YQ", false, ""},
        {"three padding characters", "Y===", false, ""},
        {"padding inside", "YQ==YQ==", false, ""},
        {"a blank", "Ym9i Ym9i", false, ""},
        {"the URL alphabet", "-_-_", false, ""},
        {"a line end", "Ym9i\r", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string bytes;
        EXPECT_EQ(DecodeBase64(c.text, bytes), c.wantValid);
        // Output is compared only for valid input, because these cases set no expectation for the
        // buffer after a failure.
        if (c.wantValid) {
            EXPECT_EQ(bytes, c.want);
        }
    }
}

TEST(MailSyntax, RfcDateInZones) {
    struct Case {
        const char* label;
        const char* zone;
        int year, month, day, hour, minute, second;
        std::string want;
    } cases[] = {
        {"a Sunday, one hour east in winter", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 1, 7, 9, 5, 7,
         "Sun, 07 Jan 2024 09:05:07 +0100"},
        {"same zone in summer", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 7, 5, 23, 0, 0,
         "Fri, 05 Jul 2024 23:00:00 +0200"},
        {"universal time", "UTC0", 2024, 3, 5, 0, 0, 0, "Tue, 05 Mar 2024 00:00:00 -0000"},
        {"west of universal time", "EST5EDT,M3.2.0,M11.1.0", 2024, 12, 25, 18, 30, 59,
         "Wed, 25 Dec 2024 18:30:59 -0500"},
        {"half an hour west", "NST3:30NDT,M3.2.0,M11.1.0", 2024, 2, 29, 12, 0, 0,
         "Thu, 29 Feb 2024 12:00:00 -0330"},
        {"two-digit hours and minutes", "CHAST-12:45", 2024, 6, 10, 8, 0, 0,
         "Mon, 10 Jun 2024 08:00:00 +1245"},
        {"a Saturday", "UTC0", 2000, 1, 1, 0, 0, 0, "Sat, 01 Jan 2000 00:00:00 -0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The zone applies only within this loop pass and is restored when zone goes out of scope.
        test::TScopedTimeZone zone(c.zone);
        TWallTime moment = FromLocalTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
        EXPECT_EQ(RfcDate(ToLocalTime(moment)), c.want);
        // The fake clock is set to the same moment, so RfcDateNow must give exactly the text
        // RfcDate produced.
        TFakeClock clock(moment);
        TScopedClock useClock(clock);
        EXPECT_EQ(RfcDateNow(), c.want);
    }
}

} // namespace
} // namespace pw
