// The framework a service program is built on: one TService with its start, stop, pause,
// continue and shutdown handlers, run by TServiceApplication. Started by the manager it keeps
// its status file and serves its control channel; run by hand it runs in the foreground with
// no status. The start and stop handlers run on the service thread; SIGTERM and SIGINT ask for
// a stop in both modes. One service per process; the event log gets "Service failed on %s: %s"
// when a handler raises.
#pragma once

#include "platform/svc/EventLog.h"
#include "platform/svc/ServiceTypes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// True when arguments hold the switch name written after '-' or '/', compared without case.
bool FindCmdLineSwitch(const std::vector<std::string>& arguments, std::string_view name);

class TService {
public:
    // Each handler may set its flag to false to refuse; an exception counts as a refusal and
    // is written to the event log.
    using TStartEvent = std::function<void(TService& sender, bool& started)>;
    using TStopEvent = std::function<void(TService& sender, bool& stopped)>;
    using TPauseEvent = std::function<void(TService& sender, bool& paused)>;
    using TContinueEvent = std::function<void(TService& sender, bool& continued)>;
    using TShutdownEvent = std::function<void(TService& sender)>;
    // The control handler: called on the dispatcher thread with each control code that the
    // manager sends; it hands the code to Controller of the service object.
    using TServiceController = void (*)(std::uint32_t code);

    TService(std::string name, std::string displayName);
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    virtual TServiceController GetServiceController() = 0;

    // Posts a control request to the service thread and enters its pending state (stop and
    // shutdown: stop pending; pause: pause pending; continue: continue pending); interrogate
    // reports the status again. A request that does not fit the state is dropped, except that
    // a stop during a pending state waits until that state has settled.
    void Controller(std::uint32_t code);

    const std::string& Name() const { return FName; }
    const std::string& DisplayName() const { return FDisplayName; }
    std::uint32_t StartType() const { return FStartType; }
    void SetStartType(std::uint32_t startType) { FStartType = startType; }
    bool AllowStop() const { return FAllowStop; }
    void SetAllowStop(bool allow) { FAllowStop = allow; }
    bool AllowPause() const { return FAllowPause; }
    void SetAllowPause(bool allow) { FAllowPause = allow; }
    std::uint32_t WaitHint() const { return FWaitHint; }
    void SetWaitHint(std::uint32_t milliseconds) { FWaitHint = milliseconds; }

    void SetOnStart(TStartEvent handler) { FOnStart = std::move(handler); }
    void SetOnStop(TStopEvent handler) { FOnStop = std::move(handler); }
    void SetOnPause(TPauseEvent handler) { FOnPause = std::move(handler); }
    void SetOnContinue(TContinueEvent handler) { FOnContinue = std::move(handler); }
    void SetOnShutdown(TShutdownEvent handler) { FOnShutdown = std::move(handler); }

    // The current state (SERVICE_START_PENDING, ...).
    std::uint32_t Status() const;
    SERVICE_STATUS CurrentStatus() const;
    // Reports the current state again; while pending, with the next check point, so that a
    // long handler shows progress.
    void ReportStatus();
    void SetWin32ExitCode(std::uint32_t code);
    void SetServiceSpecificExitCode(std::uint32_t code);

    // Writes one event, with the service's name as its source. Never raises.
    void LogMessage(const std::string& message, TEventType type = TEventType::Error) const;

private:
    friend class TServiceApplication;
    struct TRequest {
        std::uint32_t Code;
        std::uint32_t PreviousState; // 0: the pending state is entered when it is taken
    };
    using TPublisher = std::function<void(const SERVICE_STATUS&)>;

    void BeginRun(std::unique_ptr<TEventLog> eventLog, TPublisher publisher);
    void SetState(std::uint32_t state);
    void SetStateLocked(std::uint32_t state);
    void RunServiceThread();
    TRequest TakeRequest();
    // Runs one handler; false when it refused or raised (then logged as failing on what).
    bool CallHandler(const char* what, const std::function<void(bool&)>& handler);
    bool HasFailed() const;

    std::string FName;
    std::string FDisplayName;
    std::uint32_t FStartType = SERVICE_AUTO_START;
    bool FAllowStop = true;
    bool FAllowPause = true;
    std::uint32_t FWaitHint = 5000;
    TStartEvent FOnStart;
    TStopEvent FOnStop;
    TPauseEvent FOnPause;
    TContinueEvent FOnContinue;
    TShutdownEvent FOnShutdown;

    std::unique_ptr<TEventLog> FEventLog;
    TPublisher FPublisher;
    mutable std::mutex FLock;
    std::condition_variable FRequestReady;
    std::deque<TRequest> FRequests;
    SERVICE_STATUS FStatus;
    bool FFailed = false;
};

class TServiceApplication {
public:
    // arguments: the program's own argv.
    TServiceApplication(int argc, char** argv);
    ~TServiceApplication();

    void Initialize();
    // Takes the one service of the process. Raises Exception for a second one.
    TService& AddService(std::unique_ptr<TService> service);

    // With "INSTALL" or "UNINSTALL" (after '-' or '/', any case; "SILENT" keeps the
    // confirmation off standard output and the failure off standard error) records or removes
    // the service with this program's path and returns. Otherwise runs the service until it
    // has stopped: under the manager when it started this program, else in the foreground.
    // Returns the exit status for main: 0, or 1 when installing, starting or connecting
    // failed. Call it before starting threads of your own: it blocks SIGTERM and SIGINT for
    // the whole process (they stay blocked after it returns).
    int Run();

    const std::vector<std::string>& Arguments() const { return FArguments; }

private:
    int Install(bool silent);
    int Uninstall(bool silent);
    int RunService(const std::string& runName, bool managed);

    std::vector<std::string> FArguments;
    std::unique_ptr<TService> FService;
};

} // namespace pw
