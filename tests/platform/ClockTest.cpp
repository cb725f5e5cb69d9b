/*
 * Checks the replaceable process clock, conversion between wall time and local time fields, and
 * the rounding of moments before a whole second. TScopedClock swaps the clock for its scope and
 * must restore the previous one even when nested. Each local-time case runs under a POSIX TZ
 * string set by TScopedTimeZone.
 */
#include "platform/clock/Clock.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

using namespace std::chrono_literals;

TEST(Clock, ScopedClockReplacesAndRestores) {
    TClock* real = &CurrentClock();
    TFakeClock fake(TWallTime(1000s));
    {
        TScopedClock use(fake);
        EXPECT_EQ(&CurrentClock(), &fake);
        fake.Advance(5s);
        EXPECT_EQ(CurrentClock().Now(), TWallTime(1005s));
        TFakeClock inner(TWallTime(1s));
        {
            // The inner scope must hand back the fake, not the real clock, so each TScopedClock
            // restores whatever clock was current when it began.
            TScopedClock useInner(inner);
            EXPECT_EQ(CurrentClock().Now(), TWallTime(1s));
        }
        EXPECT_EQ(&CurrentClock(), &fake);
    }
    EXPECT_EQ(&CurrentClock(), real);
}

TEST(Clock, LocalTimeInZones) {
    // POSIX TZ offsets count west as positive, so CET-1 means UTC+1 (3600) and NST3:30 means
    // UTC-3:30 (-12600); DayOfWeek counts from Sunday as 0, so 7 January 2024, a Sunday, gives 0
    // and 5 July 2024, a Friday, gives 5.
    struct Case {
        const char* label;
        const char* zone;
        int year, month, day, hour;
        int wantDayOfWeek;
        long wantOffset;
    } cases[] = {
        {"universal time", "UTC0", 2024, 1, 7, 9, 0, 0},
        {"central Europe, winter", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 1, 7, 9, 0, 3600},
        {"central Europe, summer", "CET-1CEST,M3.5.0,M10.5.0/3", 2024, 7, 5, 23, 5, 7200},
        {"Newfoundland, winter", "NST3:30NDT,M3.2.0,M11.1.0", 2024, 2, 29, 0, 4, -12600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TScopedTimeZone zone(c.zone);
        // A round trip from local fields to wall time and back, with minute 4 and second 5, so
        // every field must survive both conversions.
        TLocalTime t = ToLocalTime(FromLocalTime(c.year, c.month, c.day, c.hour, 4, 5));
        EXPECT_EQ(t.Year, c.year);
        EXPECT_EQ(t.Month, c.month);
        EXPECT_EQ(t.Day, c.day);
        EXPECT_EQ(t.Hour, c.hour);
        EXPECT_EQ(t.Minute, 4);
        EXPECT_EQ(t.Second, 5);
        EXPECT_EQ(t.DayOfWeek, c.wantDayOfWeek);
        EXPECT_EQ(t.UtcOffset, c.wantOffset);
    }
}

TEST(Clock, LocalTimeOfMomentBeforeTheSecond) {
    test::TScopedTimeZone zone("UTC0");
    // Half a second before the epoch is still 23:59:59 of the day before.
    TLocalTime t = ToLocalTime(TWallTime(-500ms));
    // Year 1969 and second 59 show rounding down; truncating -500ms toward zero would give
    // 00:00:00 of 1970.
    EXPECT_EQ(t.Year, 1969);
    EXPECT_EQ(t.Second, 59);
}

} // namespace
} // namespace pw
