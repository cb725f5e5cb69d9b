// The wall clock of the system behind a small interface, so that tests can set "now":
// the real clock reads the system time, TFakeClock holds a time that a test sets, and
// CurrentClock() is the real one unless a TScopedClock has put another in its place.
// Local times follow the process's time zone (TZ, the system's zone file).
// Room is kept here for the millisecond tick count of the time-out code (same interface).
#pragma once

#include <atomic>
#include <chrono>

namespace pw {

using TWallTime = std::chrono::system_clock::time_point;

// A moment in local time, broken down as the system's local-time conversion gives it.
struct TLocalTime {
    int Year = 1970;
    int Month = 1;      // 1 to 12
    int Day = 1;        // 1 to 31
    int Hour = 0;       // 0 to 23
    int Minute = 0;     // 0 to 59
    int Second = 0;     // 0 to 60 (a leap second)
    int DayOfWeek = 4;  // 0 Sunday to 6 Saturday
    long UtcOffset = 0; // seconds east of universal time in effect at that moment
};

class TClock {
public:
    virtual ~TClock() = default;
    virtual TWallTime Now() const = 0;
};

// The system's real-time clock.
class TSystemClock : public TClock {
public:
    TWallTime Now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still at the time it is given; safe to read from many threads.
class TFakeClock : public TClock {
public:
    explicit TFakeClock(TWallTime start) : FNow(start.time_since_epoch().count()) {}
    TWallTime Now() const override { return TWallTime(TWallTime::duration(FNow.load())); }
    void Set(TWallTime now) { FNow.store(now.time_since_epoch().count()); }
    void Advance(TWallTime::duration by) { FNow.fetch_add(by.count()); }

private:
    std::atomic<TWallTime::rep> FNow;
};

// The clock in use: the system clock unless a TScopedClock is active.
TClock& CurrentClock();

// Puts a clock in place of the current one for its lifetime and restores the previous
// one when it ends. Meant for tests; install it before threads that read the clock start.
class TScopedClock {
public:
    explicit TScopedClock(TClock& clock);
    ~TScopedClock();
    TScopedClock(const TScopedClock&) = delete;
    TScopedClock& operator=(const TScopedClock&) = delete;

private:
    TClock* FPrevious;
};

// The local time of a moment, in the process's time zone.
TLocalTime ToLocalTime(TWallTime t);

// The moment of a local date and time in the process's time zone (a time that falls
// into a daylight-saving gap or overlap is resolved as mktime(3) does).
TWallTime FromLocalTime(int year, int month, int day, int hour, int minute, int second);

// The local time of the current clock's "now".
inline TLocalTime LocalNow() {
    return ToLocalTime(CurrentClock().Now());
}

} // namespace pw
