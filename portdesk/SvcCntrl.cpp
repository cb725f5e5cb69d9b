/*
 * Starts, stops and queries the local gateway service through the service manager, waiting after a
 * request until the service reaches the wanted state, stalls or runs out of time.
 * ServiceRequestAndWait takes the target and the clock as interfaces, and THandleTarget and
 * TServiceWaitClock are the real ones. State queries answer -1 when the service cannot be opened
 * or asked. The start that reports a failure reads the service's event log from where it ended
 * before the request and falls back to the request's own refusal text.
 */
#include "portdesk/SvcCntrl.h"

#include "platform/svc/ServiceManager.h"
#include "platform/text/TextCase.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>
#include <thread>

namespace pw::portdesk {

namespace {

using std::chrono::milliseconds;

class THandleTarget : public IServiceControlTarget {
public:
    // Owns the moved-in handle; Stop sends the stop control and answers the status that control
    // call returns.
    explicit THandleTarget(TServiceHandle handle) : FHandle(std::move(handle)) {}
    SERVICE_STATUS QueryStatus() override { return FHandle.QueryStatus(); }
    void Start() override { FHandle.Start(); }
    SERVICE_STATUS Stop() override { return FHandle.Control(SERVICE_CONTROL_STOP); }

private:
    TServiceHandle FHandle;
};

// The local service of that name; nothing for another machine or a service that cannot be
// opened (error, when given, then tells why).
std::optional<THandleTarget> OpenTarget(const std::string& machine, const std::string& serviceName,
                                        std::string* error = nullptr) {
    // Any non-empty machine name is refused before the service manager is touched.
    if (!machine.empty()) {
        if (error != nullptr)
            *error = "Only the local computer can be asked.";
        return std::nullopt;
    }
    try {
        TServiceManager manager;
        return THandleTarget(manager.OpenService(serviceName));
    } catch (const std::exception& e) {
        if (error != nullptr)
            *error = e.what();
        return std::nullopt;
    }
}

// A missing or unreadable file counts as 0 bytes, so a log that appears later is read from its
// start.
std::uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The message of the last error line that the service wrote to the event log from offset
// on ("yyyy-mm-dd hh:nn:ss ERROR <service>: <message>"); empty when there is none. A log
// shorter than offset was moved aside meanwhile and is read whole.
std::string LoggedError(const std::string& path, std::uintmax_t offset,
                        const std::string& serviceName) {
    const std::uintmax_t size = FileSize(path);
    std::ifstream in(path, std::ios::binary);
    // An offset of 5000 against a log now 1200 bytes long reads from 0.
    in.seekg(static_cast<std::streamoff>(size < offset ? 0 : offset));
    constexpr std::string_view kStamp = "yyyy-mm-dd hh:nn:ss";
    constexpr std::string_view kError = " ERROR ";
    const std::string source = serviceName + ": ";
    std::string line;
    std::string found;
    while (std::getline(in, line)) {
        const std::string_view text(line);
        // The stamp's characters are skipped by length only, never checked; the service name
        // compares ignoring case, and each later match overwrites the earlier one, so the last
        // error line wins.
        if (text.size() < kStamp.size() + kError.size() + source.size() ||
            text.substr(kStamp.size(), kError.size()) != kError)
            continue;
        const std::string_view rest = text.substr(kStamp.size() + kError.size());
        if (SameText(rest.substr(0, source.size()), source))
            found = rest.substr(source.size());
    }
    return found;
}

// A query that throws becomes nothing, which callers treat as the end of any wait.
std::optional<SERVICE_STATUS> TryQuery(IServiceControlTarget& target) {
    try {
        return target.QueryStatus();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Sends the request; the status it leaves to wait from, nothing when no wait follows. state
// receives every state read on the way.
std::optional<SERVICE_STATUS> SendRequest(IServiceControlTarget& target, TServiceRequest request,
                                          std::int64_t& state, std::string* refusal) {
    // state stays -1 unless a state is actually read. Every failure answers nothing, so no wait
    // follows and success is decided by state alone.
    try {
        if (request == TServiceRequest::Start) {
            target.Start();
        } else {
            state = target.Stop().dwCurrentState;
        }
    } catch (const EServiceError& e) {
        if (refusal != nullptr)
            *refusal = e.what();
        // Stopping a service that is not active counts as stopped; one that cannot take the
        // control now has its current state read instead.
        if (request == TServiceRequest::Stop) {
            if (e.Code() == ERROR_SERVICE_NOT_ACTIVE)
                state = SERVICE_STOPPED;
            else if (e.Code() == ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
                if (auto status = TryQuery(target))
                    state = status->dwCurrentState;
            }
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        if (refusal != nullptr)
            *refusal = e.what();
        return std::nullopt;
    }
    // A status that cannot be read after the request ends it without a wait; a start then leaves
    // state at -1 and fails.
    auto status = TryQuery(target);
    if (status)
        state = status->dwCurrentState;
    return status;
}

} // namespace

void TServiceWaitClock::Sleep(milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::chrono::steady_clock::time_point TServiceWaitClock::Now() {
    return std::chrono::steady_clock::now();
}

bool ServiceRequestAndWait(IServiceControlTarget& target, TServiceRequest request,
                           IServiceWaitClock& clock, std::string* refusal) {
    const bool isStart = request == TServiceRequest::Start;
    const std::int64_t wanted = isStart ? SERVICE_RUNNING : SERVICE_STOPPED;
    const std::int64_t pending = isStart ? SERVICE_START_PENDING : SERVICE_STOP_PENDING;

    std::int64_t state = -1;
    std::optional<SERVICE_STATUS> status = SendRequest(target, request, state, refusal);
    if (!status)
        return state == wanted;

    const auto begin = clock.Now();
    auto lastProgress = begin;
    // The wait goes on only while the service is in the pending state of this request; a start
    // that falls back to stopped ends it at once.
    while (state != wanted && state == pending) {
        const std::uint32_t checkPoint = status->dwCheckPoint;
        const milliseconds hint(status->dwWaitHint);
        // Each pass sleeps for the service's wait hint, capped at kMaxServiceWaitPass.
        clock.Sleep(std::min(hint, kMaxServiceWaitPass));
        std::optional<SERVICE_STATUS> next = TryQuery(target);
        if (!next)
            break;
        // Progress is a change of state or checkpoint; a checkpoint that goes back (3 then 2) ends
        // the wait.
        const bool moved = next->dwCurrentState != state || next->dwCheckPoint != checkPoint;
        state = next->dwCurrentState;
        status = next;
        if (next->dwCheckPoint < checkPoint)
            break;
        const auto now = clock.Now();
        // Without progress for longer than the larger of the hint and kMinServiceStallTime the
        // service counts as stalled.
        if (moved)
            lastProgress = now;
        else if (now - lastProgress > std::max(hint, kMinServiceStallTime))
            break;
        if (now - begin >= kMaxServiceWaitTotal)
            break;
    }
    return state == wanted;
}

namespace {

// Start or stop without any failure text.
bool RequestAndWait(const std::string& machine, const std::string& serviceName,
                    TServiceRequest request) {
    auto target = OpenTarget(machine, serviceName);
    if (!target)
        return false;
    TServiceWaitClock clock;
    return ServiceRequestAndWait(*target, request, clock);
}

} // namespace

// Both an unopenable service and a failed query give -1.
int ServiceGetState(const std::string& machine, const std::string& serviceName) {
    auto target = OpenTarget(machine, serviceName);
    if (!target)
        return -1;
    auto status = TryQuery(*target);
    return status ? static_cast<int>(status->dwCurrentState) : -1;
}

bool ServiceIsRunning(const std::string& machine, const std::string& serviceName) {
    return ServiceGetState(machine, serviceName) == static_cast<int>(SERVICE_RUNNING);
}

// Anything unlisted, -1 and SERVICE_STOPPED included, reads "Stopped".
const char* ServiceStateText(int state) {
    switch (state) {
    case SERVICE_START_PENDING:
        return "Starting";
    case SERVICE_STOP_PENDING:
        return "Stopping";
    case SERVICE_RUNNING:
        return "Running";
    case SERVICE_CONTINUE_PENDING:
        return "Continuing";
    case SERVICE_PAUSE_PENDING:
        return "Pausing";
    case SERVICE_PAUSED:
        return "Paused";
    default:
        return "Stopped";
    }
}

// Paused, pausing and continuing services take a stop; starting and stopping ones do not.
bool ServiceAcceptsStop(int state) {
    return state == SERVICE_RUNNING || state == SERVICE_PAUSED || state == SERVICE_PAUSE_PENDING ||
           state == SERVICE_CONTINUE_PENDING;
}

bool ServiceStartAndWait(const std::string& machine, const std::string& serviceName) {
    return RequestAndWait(machine, serviceName, TServiceRequest::Start);
}

bool ServiceStartAndWait(const std::string& machine, const std::string& serviceName,
                         std::string& failure) {
    failure.clear();
    auto target = OpenTarget(machine, serviceName, &failure);
    if (!target)
        return false;
    // The log's size before the request is the offset, so only lines written during this start are
    // searched.
    const std::string log = TServiceManager().Store().EventLogPath();
    const std::uintmax_t before = FileSize(log);
    TServiceWaitClock clock;
    std::string refusal;
    if (ServiceRequestAndWait(*target, TServiceRequest::Start, clock, &refusal))
        return true;
    // The logged message wins over the refusal; both can be empty, for a wait that stalled or
    // timed out with nothing logged.
    failure = LoggedError(log, before, serviceName);
    if (failure.empty())
        failure = refusal;
    return false;
}

// Stop reports no reason for a failure.
bool ServiceStopAndWait(const std::string& machine, const std::string& serviceName) {
    return RequestAndWait(machine, serviceName, TServiceRequest::Stop);
}

} // namespace pw::portdesk
