// Timers fired only when the console says so, on its thread: in scripts by an explicit
// tick, interactively when their interval has elapsed.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

namespace pw::rt {

using TTimerClock = std::chrono::steady_clock;

// A new timer (ids from 1, never reused); 0 for an empty callback.
PW_RT_API com::UINT SetTimer(com::UINT intervalMs, std::function<void()> callback);
// FALSE for an unknown id. A timer may kill itself or another from its callback.
PW_RT_API com::BOOL KillTimer(com::UINT id);
// Fires every live timer count times, in id order, over a copy of the list, skipping a
// timer killed meanwhile. E_UNEXPECTED, firing nothing, when called from a timer callback.
PW_RT_API com::HRESULT FireTimers(int count);
// Fires, once, every timer whose interval has elapsed at now since it was set or last fired.
PW_RT_API com::HRESULT FireDueTimers(TTimerClock::time_point now);
// When the next timer falls due; nothing without timers.
PW_RT_API std::optional<TTimerClock::time_point> NextTimerDue();
PW_RT_API size_t TimerCount();

} // namespace pw::rt
