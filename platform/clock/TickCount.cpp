/*
 * Keeps the tick source in use behind one atomic pointer that TScopedTickClock swaps in and
 * restores. The system source cuts steady-clock milliseconds to 32 bits.
 */
#include "platform/clock/TickCount.h"

#include <chrono>

namespace pw {
namespace {

TSystemTickClock gSystemTickClock;
std::atomic<TTickClock*> gCurrentTickClock{&gSystemTickClock};

} // namespace

uint32_t TSystemTickClock::TickCount() const {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    // The cast keeps the low 32 bits, so the count wraps to 0 after 2^32 ms.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

TTickClock& CurrentTickClock() {
    return *gCurrentTickClock.load();
}

TScopedTickClock::TScopedTickClock(TTickClock& clock)
    : FPrevious(gCurrentTickClock.exchange(&clock)) {}

TScopedTickClock::~TScopedTickClock() {
    gCurrentTickClock.store(FPrevious);
}

} // namespace pw
