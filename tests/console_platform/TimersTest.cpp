/*
 * Tests for the runtime's timers. FireTimers(n) runs n rounds that fire every live timer in
 * ascending id order, whatever their intervals. FireDueTimers(t) fires only the timers whose
 * interval, counted from their last firing, has passed by t. A timer killed during a round is
 * skipped, and either call made from inside a callback is refused.
 */
#include "platform/console/runtime/Timers.h"

#include <gtest/gtest.h>

#include <vector>

namespace pw::rt {

using namespace pw::com;
namespace {

using namespace std::chrono_literals;

TEST(RtTimers, FireInIdOrder) {
    std::vector<UINT> fired;
    UINT ids[3];
    for (UINT& id : ids)
        id = SetTimer(1000, [&fired, &id] { fired.push_back(id); });
    EXPECT_LT(ids[0], ids[1]);
    // Two rounds, each of which fires all three timers despite their 1000 ms interval.
    ASSERT_EQ(FireTimers(2), S_OK);
    EXPECT_EQ(fired, (std::vector<UINT>{ids[0], ids[1], ids[2], ids[0], ids[1], ids[2]}));
    for (UINT id : ids)
        EXPECT_EQ(KillTimer(id), TRUE);
    // The timer is already gone, so a second kill fails.
    EXPECT_EQ(KillTimer(ids[0]), FALSE);
    // A null callback is refused with id 0.
    EXPECT_EQ(SetTimer(1000, nullptr), 0u);
}

TEST(RtTimers, KilledDuringTheRoundIsSkipped) {
    size_t before = TimerCount();
    std::vector<char> fired;
    UINT second = 0;
    UINT first = SetTimer(10, [&] {
        fired.push_back('a');
        KillTimer(second);
    });
    second = SetTimer(10, [&] { fired.push_back('b'); });
    UINT self = 0;
    self = SetTimer(10, [&] {
        fired.push_back('c');
        KillTimer(self);
    });
    // In round one, a kills b, so b is skipped, then c fires and kills itself; in round two only a
    // is left, giving "aca".
    ASSERT_EQ(FireTimers(2), S_OK);
    EXPECT_EQ(std::string(fired.begin(), fired.end()), "aca");
    KillTimer(first);
    EXPECT_EQ(TimerCount(), before);
}

TEST(RtTimers, NestedFiringRefused) {
    std::vector<HRESULT> nested;
    int ticks = 0;
    // Both calls inside the callback return E_UNEXPECTED without firing anything, so ticks stays
    // at 1.
    UINT id = SetTimer(10, [&] {
        ++ticks;
        nested.push_back(FireTimers(1));
        nested.push_back(FireDueTimers(TTimerClock::now() + 1h));
    });
    ASSERT_EQ(FireTimers(1), S_OK);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(nested, (std::vector<HRESULT>{E_UNEXPECTED, E_UNEXPECTED}));
    EXPECT_EQ(FireTimers(1), S_OK) << "firing works again afterwards";
    KillTimer(id);
}

TEST(RtTimers, DueTimersByInterval) {
    TTimerClock::time_point start = TTimerClock::now();
    int slow = 0, fast = 0;
    UINT slowId = SetTimer(1000, [&] { ++slow; });
    UINT fastId = SetTimer(100, [&] { ++fast; });
    ASSERT_TRUE(NextTimerDue());
    // The earliest due time belongs to the 100 ms timer, at least 100 ms after start.
    EXPECT_GE(*NextTimerDue(), start + 100ms);
    // At 50 ms neither timer is due.
    FireDueTimers(start + 50ms);
    EXPECT_EQ(slow + fast, 0);
    TTimerClock::time_point later = TTimerClock::now() + 500ms;
    // 500 ms in, the 100 ms timer is due but the 1000 ms one is not.
    FireDueTimers(later);
    EXPECT_EQ(fast, 1);
    EXPECT_EQ(slow, 0);
    // The fast timer last fired at later, so it is next due at later + 100 ms.
    FireDueTimers(later + 50ms);
    EXPECT_EQ(fast, 1) << "measured from its last firing";
    // Both are due now; the fast timer fires once for this call even though several of its
    // intervals have passed.
    FireDueTimers(later + 1000ms);
    EXPECT_EQ(fast, 2);
    EXPECT_EQ(slow, 1);
    KillTimer(slowId);
    KillTimer(fastId);
}

} // namespace
} // namespace pw::rt
