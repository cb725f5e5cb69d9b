// A timer component over the runtime's timers, which fire on the console's thread when the
// host says so. A handler that raises goes to Application().HandleException.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/vcl/Classes.h"

namespace pw::vcl {

class TTimer : public TComponent {
public:
    explicit TTimer(TComponent* owner) : TComponent(owner) {}
    ~TTimer() override;

    com::UINT Interval() const { return FInterval; }
    void SetInterval(com::UINT intervalMs);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    const TNotifyEvent& OnTimer() const { return FOnTimer; }
    void SetOnTimer(const TNotifyEvent& handler);
    // The runtime's timer id while the timer runs, else 0.
    com::UINT TimerId() const { return FTimerId; }

protected:
    virtual void Timer();

private:
    // Runs while Enabled, Interval > 0 and OnTimer is assigned.
    void UpdateTimer();

    com::UINT FInterval = 1000;
    bool FEnabled = true;
    TNotifyEvent FOnTimer;
    com::UINT FTimerId = 0;
};

} // namespace pw::vcl
