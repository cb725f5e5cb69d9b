/*
 * Keeps at most one runtime timer per component: each setter that changes Enabled, Interval or
 * OnTimer kills the running timer and starts a new one only when all three allow it. FTimerId is 0
 * whenever no timer runs.
 */
#include "platform/console/vcl/ExtCtrls.h"

#include "platform/console/runtime/Timers.h"
#include "platform/console/vcl/Dialogs.h"

namespace pw::vcl {

using namespace pw::com;

// The callback captures this, so the timer must be killed before the object goes.
TTimer::~TTimer() {
    if (FTimerId != 0)
        rt::KillTimer(FTimerId);
}

void TTimer::SetInterval(UINT intervalMs) {
    if (intervalMs == FInterval)
        return;
    FInterval = intervalMs;
    UpdateTimer();
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    UpdateTimer();
}

void TTimer::SetOnTimer(const TNotifyEvent& handler) {
    FOnTimer = handler;
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    if (FTimerId != 0) {
        rt::KillTimer(FTimerId);
        FTimerId = 0;
    }
    if (!FEnabled || FInterval == 0 || !FOnTimer)
        return;
    // No exception leaves the runtime's callback; one not derived from std::exception is shown as
    // "Unknown exception".
    FTimerId = rt::SetTimer(FInterval, [this] {
        try {
            Timer();
        } catch (const std::exception& e) {
            Application().HandleException(e);
        } catch (...) {
            Application().HandleException(Exception("Unknown exception"));
        }
    });
}

// Tests both again, so a direct call on a disabled timer does nothing.
void TTimer::Timer() {
    if (FEnabled && FOnTimer)
        FOnTimer(this);
}

} // namespace pw::vcl
