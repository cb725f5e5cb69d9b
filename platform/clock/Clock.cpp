/*
 * Keeps the clock in use behind one atomic pointer that TScopedClock swaps in and puts back, so
 * nested scopes must end in the reverse order of their start. ToLocalTime and FromLocalTime
 * convert through the C library's local-time functions.
 */
#include "platform/clock/Clock.h"

#include <ctime>

namespace pw {

namespace {

TSystemClock gSystemClock;
std::atomic<TClock*> gCurrentClock{&gSystemClock};

} // namespace

TClock& CurrentClock() {
    return *gCurrentClock.load();
}

TScopedClock::TScopedClock(TClock& clock) : FPrevious(gCurrentClock.exchange(&clock)) {}

TScopedClock::~TScopedClock() {
    gCurrentClock.store(FPrevious);
}

TLocalTime ToLocalTime(TWallTime t) {
    // Flooring rounds toward the past, so a moment just before a whole second maps to the earlier
    // second.
    std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    TLocalTime result;
    result.Year = tm.tm_year + 1900;
    result.Month = tm.tm_mon + 1;
    result.Day = tm.tm_mday;
    result.Hour = tm.tm_hour;
    result.Minute = tm.tm_min;
    result.Second = tm.tm_sec;
    result.DayOfWeek = tm.tm_wday;
    result.UtcOffset = tm.tm_gmtoff;
    return result;
}

TWallTime FromLocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // With -1, mktime decides whether daylight-saving time is in effect. mktime also normalizes
    // out-of-range fields, so month 13 rolls into January of the next year.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

} // namespace pw
