/*
 * Tests that a timer holds a runtime timer only while it is enabled, has an OnTimer handler and a
 * nonzero interval, and that an exception from the handler is shown through the host UI instead of
 * escaping FireTimers.
 */
#include "platform/console/vcl/ExtCtrls.h"

#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Timers.h"

#include <gtest/gtest.h>

namespace pw::vcl {

using namespace pw::com;
namespace {

// Each setter that changes one of the three conditions starts or stops the runtime timer, and the
// test expects FireTimers(2) to call the handler twice.
TEST(VclTimer, RunsWhileEnabledWithAHandler) {
    size_t before = rt::TimerCount();
    int ticks = 0;
    {
        TTimer timer(nullptr);
        EXPECT_EQ(rt::TimerCount(), before); // no handler yet
        timer.SetOnTimer(TNotifyEvent::Lambda([&](TObject*) { ++ticks; }));
        EXPECT_EQ(rt::TimerCount(), before + 1);
        EXPECT_EQ(rt::FireTimers(2), S_OK);
        EXPECT_EQ(ticks, 2);
        timer.SetEnabled(false);
        EXPECT_EQ(rt::TimerCount(), before);
        rt::FireTimers(1);
        EXPECT_EQ(ticks, 2);
        timer.SetEnabled(true);
        timer.SetInterval(0);
        EXPECT_EQ(rt::TimerCount(), before);
        timer.SetInterval(50);
        EXPECT_EQ(rt::TimerCount(), before + 1);
    }
    EXPECT_EQ(rt::TimerCount(), before); // destroyed: stopped
}

TEST(VclTimer, ARaisingHandlerShowsTheError) {
    // Drains host UI calls recorded earlier, so only this test's calls are counted.
    rt::TakeDefaultHostUiCalls();
    TTimer timer(nullptr);
    timer.SetOnTimer(TNotifyEvent::Lambda([](TObject*) { throw Exception("tick failed"); }));
    EXPECT_EQ(rt::FireTimers(1), S_OK);
    std::vector<std::string> calls = rt::TakeDefaultHostUiCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].find("message Error \"Error\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("tick failed"), std::string::npos) << calls[0];
}

} // namespace
} // namespace pw::vcl
