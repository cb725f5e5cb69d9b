// Service control for the console: the state of an installed service, and start and stop
// requests that wait until the service has reached the requested state. Every routine opens
// the local service manager afresh, never raises and never shows a message; the callers
// decide what a failure means. Only the local computer (machine "") can be asked.
//
// The wait sleeps the service's wait hint per pass and follows its check point. It also ends
// when the service settles in a state other than the request's pending one, when neither
// state nor check point moves for longer than max(wait hint, 1 s), and after 2 minutes in
// all; one pass sleeps at most 10 s.
#pragma once

#include "platform/svc/ServiceTypes.h"

#include <chrono>
#include <string>

namespace pw::portdesk {

// The three operations the wait needs of a service; each raises EServiceError on failure.
class IServiceControlTarget {
public:
    virtual ~IServiceControlTarget() = default;
    virtual SERVICE_STATUS QueryStatus() = 0;
    virtual void Start() = 0;
    // Sends the stop control; the status after the service took it.
    virtual SERVICE_STATUS Stop() = 0;
};

// The sleeping and the time of the wait, replaceable by tests.
class IServiceWaitClock {
public:
    virtual ~IServiceWaitClock() = default;
    virtual void Sleep(std::chrono::milliseconds duration) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

// The real clock: the calling thread sleeps.
class TServiceWaitClock : public IServiceWaitClock {
public:
    void Sleep(std::chrono::milliseconds duration) override;
    std::chrono::steady_clock::time_point Now() override;
};

enum class TServiceRequest { Start, Stop };

constexpr std::chrono::milliseconds kMaxServiceWaitPass{10000};
constexpr std::chrono::milliseconds kMinServiceStallTime{1000};
constexpr std::chrono::milliseconds kMaxServiceWaitTotal{120000};

// Sends the request and waits as described above; true when the last state read is the
// request's target (SERVICE_RUNNING for start, SERVICE_STOPPED for stop). A refused stop
// counts the state it reports (stopped when the service was not active).
// refusal, when given, receives the text of a request the service manager refused.
bool ServiceRequestAndWait(IServiceControlTarget& target, TServiceRequest request,
                           IServiceWaitClock& clock, std::string* refusal = nullptr);

// The state (SERVICE_STOPPED .. SERVICE_PAUSED), -1 on any failure.
int ServiceGetState(const std::string& machine, const std::string& serviceName);
bool ServiceIsRunning(const std::string& machine, const std::string& serviceName);
// The state as the console's caption words it: "Running", "Paused", "Starting", "Stopping",
// "Pausing", "Continuing"; "Stopped" for a stopped service and for one that cannot be asked.
const char* ServiceStateText(int state);
// Whether a service in that state takes a stop: running, paused, or on its way between the
// two (a service that is starting or stopping does not).
bool ServiceAcceptsStop(int state);
bool ServiceStartAndWait(const std::string& machine, const std::string& serviceName);
// The same; when the start fails, failure receives what the service manager recorded for it:
// the last error the service wrote to the event log during the start, else the manager's
// refusal of the request (or why the service could not be opened); empty when nothing told.
bool ServiceStartAndWait(const std::string& machine, const std::string& serviceName,
                         std::string& failure);
bool ServiceStopAndWait(const std::string& machine, const std::string& serviceName);

} // namespace pw::portdesk
