// The system's millisecond tick count: 32 bits that wrap after about 49.7 days, so
// ages are always taken as differences. The real source counts from an arbitrary
// start on the monotonic clock; tests put a TFakeTickClock in its place to step
// through expiry, purge intervals and the wrap without sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace pw {

class TTickClock {
public:
    virtual ~TTickClock() = default;
    virtual uint32_t TickCount() const = 0;
};

// Milliseconds of the monotonic clock, cut to 32 bits.
class TSystemTickClock : public TTickClock {
public:
    uint32_t TickCount() const override;
};

// A tick count that moves only when a test moves it; safe to read from many threads.
class TFakeTickClock : public TTickClock {
public:
    explicit TFakeTickClock(uint32_t start = 0) : FTicks(start) {}
    uint32_t TickCount() const override { return FTicks.load(); }
    void Set(uint32_t ticks) { FTicks.store(ticks); }
    void Advance(uint32_t milliseconds) { FTicks.fetch_add(milliseconds); }

private:
    std::atomic<uint32_t> FTicks;
};

// The tick source in use: the system's unless a TScopedTickClock is active.
TTickClock& CurrentTickClock();

// The current tick count of the tick source in use.
inline uint32_t GetTickCount() {
    return CurrentTickClock().TickCount();
}

// Puts a tick source in place for its lifetime (tests; install it before the threads
// that read it start).
class TScopedTickClock {
public:
    explicit TScopedTickClock(TTickClock& clock);
    ~TScopedTickClock();
    TScopedTickClock(const TScopedTickClock&) = delete;
    TScopedTickClock& operator=(const TScopedTickClock&) = delete;

private:
    TTickClock* FPrevious;
};

} // namespace pw
