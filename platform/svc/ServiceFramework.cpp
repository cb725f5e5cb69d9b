/*
 * Runs one service per process on two threads. RunServiceThread calls the start handler and then
 * takes queued control requests one at a time. Meanwhile the main thread in RunService polls stop
 * signals, the control socket and an eventfd that the service thread writes when it ends.
 * Controller checks each control against the current state, queues it and moves the status to a
 * pending state. Each status change goes through SetStateLocked to the publisher, which in a
 * managed run writes it to the store. FLock guards the status, queue and failure flag shared by
 * both threads.
 */
#include "platform/svc/ServiceFramework.h"

#include "platform/files/FdGuard.h"

#include "platform/svc/ControlChannel.h"
#include "platform/svc/ServiceManager.h"
#include "platform/svc/ServiceStore.h"
#include "platform/text/TextCase.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <thread>
#include <unistd.h>

namespace pw {

namespace {

bool IsStopControl(std::uint32_t code) {
    return code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN;
}

std::string OwnProgramPath() {
    char path[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length builds the string.
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        throw ErrnoError(errno, "the program's own path");
    return std::string(path, static_cast<std::size_t>(n));
}

} // namespace

bool FindCmdLineSwitch(const std::vector<std::string>& arguments, std::string_view name) {
    for (const std::string& arg : arguments) {
        // The rest after the first character is compared with SameText, so "-INSTALL" and
        // "/INSTALL" both match name "INSTALL".
        if (!arg.empty() && (arg[0] == '-' || arg[0] == '/') &&
            SameText(std::string_view(arg).substr(1), name))
            return true;
    }
    return false;
}

// Until BeginRun replaces it, events go to events.log in the default store folder and to standard
// error, so LogMessage works before a run.
TService::TService(std::string name, std::string displayName)
    : FName(std::move(name)), FDisplayName(std::move(displayName)),
      FEventLog(std::make_unique<TEventLog>(TServiceStore::DefaultFolder() + "/events.log", FName,
                                            true)) {}

TService::~TService() = default;

std::uint32_t TService::Status() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatus.dwCurrentState;
}

SERVICE_STATUS TService::CurrentStatus() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FStatus;
}

// Each call in a pending state adds one to the checkpoint, so a long start or stop can show
// progress by calling this repeatedly.
void TService::ReportStatus() {
    std::lock_guard<std::mutex> lock(FLock);
    if (IsPendingState(FStatus.dwCurrentState))
        ++FStatus.dwCheckPoint;
    if (FPublisher)
        FPublisher(FStatus);
}

void TService::SetWin32ExitCode(std::uint32_t code) {
    std::lock_guard<std::mutex> lock(FLock);
    FStatus.dwWin32ExitCode = code;
}

void TService::SetServiceSpecificExitCode(std::uint32_t code) {
    std::lock_guard<std::mutex> lock(FLock);
    FStatus.dwServiceSpecificExitCode = code;
}

void TService::LogMessage(const std::string& message, TEventType type) const {
    FEventLog->Write(type, message);
}

bool TService::HasFailed() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FFailed;
}

// Must come before the service thread starts, because the event log is replaced without the lock;
// the status is reset and given this process's id.
void TService::BeginRun(std::unique_ptr<TEventLog> eventLog, TPublisher publisher) {
    FEventLog = std::move(eventLog);
    std::lock_guard<std::mutex> lock(FLock);
    FPublisher = std::move(publisher);
    FStatus = SERVICE_STATUS{};
    FStatus.dwProcessId = static_cast<std::uint32_t>(::getpid());
    FRequests.clear();
    FFailed = false;
}

void TService::SetState(std::uint32_t state) {
    std::lock_guard<std::mutex> lock(FLock);
    SetStateLocked(state);
}

void TService::SetStateLocked(std::uint32_t state) {
    bool pending = IsPendingState(state);
    // A new pending state starts at checkpoint 1, the same pending state again counts up, and a
    // settled state clears it: START_PENDING twice gives 1, then 2.
    FStatus.dwCheckPoint = !pending                          ? 0
                           : state == FStatus.dwCurrentState ? FStatus.dwCheckPoint + 1
                                                             : 1;
    FStatus.dwWaitHint = pending ? FWaitHint : 0;
    FStatus.dwCurrentState = state;
    // Stop and pause are offered as FAllowStop and FAllowPause say, and shutdown always, but only
    // in these four states. Start, stop and stopped states accept nothing.
    bool settled = state == SERVICE_RUNNING || state == SERVICE_PAUSED ||
                   state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    FStatus.dwControlsAccepted = !settled ? 0
                                          : (FAllowStop ? SERVICE_ACCEPT_STOP : 0) |
                                                (FAllowPause ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0) |
                                                SERVICE_ACCEPT_SHUTDOWN;
    if (FPublisher)
        FPublisher(FStatus);
}

void TService::Controller(std::uint32_t code) {
    std::lock_guard<std::mutex> lock(FLock);
    const std::uint32_t state = FStatus.dwCurrentState;
    const bool settled = state == SERVICE_RUNNING || state == SERVICE_PAUSED;
    // Interrogation only republishes the current status and queues nothing.
    if (code == SERVICE_CONTROL_INTERROGATE) {
        if (FPublisher)
            FPublisher(FStatus);
        return;
    }
    if (IsStopControl(code)) {
        if (settled) {
            FRequests.push_back({code, state});
            SetStateLocked(SERVICE_STOP_PENDING);
        } else if (state != SERVICE_STOP_PENDING && state != SERVICE_STOPPED) {
            FRequests.push_back({code, 0});
        } else {
            return;
        }
    } else if (code == SERVICE_CONTROL_PAUSE && state == SERVICE_RUNNING) {
        FRequests.push_back({code, state});
        SetStateLocked(SERVICE_PAUSE_PENDING);
    } else if (code == SERVICE_CONTROL_CONTINUE && state == SERVICE_PAUSED) {
        FRequests.push_back({code, state});
        SetStateLocked(SERVICE_CONTINUE_PENDING);
    } else {
        return;
    }
    // Only a queued request wakes the service thread; controls that don't fit the state returned
    // above with no change.
    FRequestReady.notify_one();
}

TService::TRequest TService::TakeRequest() {
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FRequestReady.wait(lock, [this] { return !FRequests.empty(); });
        TRequest request = FRequests.front();
        FRequests.pop_front();
        if (request.PreviousState != 0)
            return request;
        // A stop that waited for a pending state to settle.
        std::uint32_t state = FStatus.dwCurrentState;
        // A deferred stop that finds neither running nor paused is dropped, and the next request
        // is awaited.
        if (state != SERVICE_RUNNING && state != SERVICE_PAUSED)
            continue;
        request.PreviousState = state;
        SetStateLocked(SERVICE_STOP_PENDING);
        return request;
    }
}

// Runs handler with done preset to true and returns what the handler leaves in it. An exception is
// logged and counts as false; on start it also sets ERROR_EXCEPTION_IN_SERVICE unless an exit code
// is already set.
bool TService::CallHandler(const char* what, const std::function<void(bool&)>& handler) {
    bool done = true;
    std::string failure;
    try {
        handler(done);
        return done;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    LogMessage(std::string("Service failed on ") + what + ": " + failure);
    std::lock_guard<std::mutex> lock(FLock);
    if (std::strcmp(what, "start") == 0 && FStatus.dwWin32ExitCode == 0)
        FStatus.dwWin32ExitCode = ERROR_EXCEPTION_IN_SERVICE;
    return false;
}

void TService::RunServiceThread() {
    bool started = CallHandler("start", [this](bool& ok) {
        if (FOnStart)
            FOnStart(*this, ok);
    });
    // A failed start ends the thread without leaving the pending state; RunService then sets
    // SERVICE_STOPPED and returns 1 through HasFailed.
    if (!started) {
        std::lock_guard<std::mutex> lock(FLock);
        FFailed = true;
        return;
    }
    SetState(SERVICE_RUNNING);
    for (;;) {
        TRequest request = TakeRequest();
        switch (request.Code) {
        case SERVICE_CONTROL_STOP:
            if (CallHandler("stop", [this](bool& ok) {
                    if (FOnStop)
                        FOnStop(*this, ok);
                }))
                return;
            // A refused stop puts the status back to running or paused, whichever the stop came
            // from.
            SetState(request.PreviousState);
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            // Shutdown ends the thread whatever the handler does; it cannot be refused.
            CallHandler("shutdown", [this](bool&) {
                if (FOnShutdown)
                    FOnShutdown(*this);
            });
            return;
        case SERVICE_CONTROL_PAUSE:
            SetState(CallHandler("pause",
                                 [this](bool& ok) {
                                     if (FOnPause)
                                         FOnPause(*this, ok);
                                 })
                         ? SERVICE_PAUSED
                         : request.PreviousState);
            break;
        case SERVICE_CONTROL_CONTINUE:
            SetState(CallHandler("continue",
                                 [this](bool& ok) {
                                     if (FOnContinue)
                                         FOnContinue(*this, ok);
                                 })
                         ? SERVICE_RUNNING
                         : request.PreviousState);
            break;
        }
    }
}

TServiceApplication::TServiceApplication(int argc, char** argv) {
    // argv[0] is skipped, so FArguments holds only what follows the program name.
    for (int i = 1; i < argc; ++i)
        FArguments.emplace_back(argv[i]);
}

TServiceApplication::~TServiceApplication() = default;

void TServiceApplication::Initialize() {}

TService& TServiceApplication::AddService(std::unique_ptr<TService> service) {
    if (FService)
        throw Exception("a service process runs one service");
    FService = std::move(service);
    return *FService;
}

int TServiceApplication::Run() {
    if (!FService) {
        std::fputs("no service to run\n", stderr);
        return 1;
    }
    // SILENT only suppresses the install and uninstall messages.
    bool silent = FindCmdLineSwitch(FArguments, "SILENT");
    if (FindCmdLineSwitch(FArguments, "INSTALL"))
        return Install(silent);
    if (FindCmdLineSwitch(FArguments, "UNINSTALL"))
        return Uninstall(silent);
    // A non-empty name in the environment means the manager started this process; that name, not
    // FService's own, is used for the run.
    const char* managedName = std::getenv(kServiceNameVariable);
    if (managedName != nullptr && *managedName != '\0') {
        std::string runName(managedName);
        // Programs this service starts are not services themselves.
        ::unsetenv(kServiceNameVariable);
        return RunService(runName, true);
    }
    return RunService(FService->Name(), false);
}

int TServiceApplication::Install(bool silent) {
    try {
        TServiceRecord record;
        record.Name = FService->Name();
        record.DisplayName = FService->DisplayName();
        // The record stores this executable's own path, so the manager starts the same program.
        record.ProgramPath = OwnProgramPath();
        record.StartType = FService->StartType();
        TServiceManager().CreateService(record);
    } catch (const std::exception& e) {
        if (!silent)
            std::fprintf(stderr, "Service \"%s\" failed to install with error: \"%s\"\n",
                         FService->Name().c_str(), e.what());
        return 1;
    }
    if (!silent)
        std::puts("Service installed successfully");
    return 0;
}

int TServiceApplication::Uninstall(bool silent) {
    try {
        TServiceManager().OpenService(FService->Name()).Delete();
    } catch (const std::exception& e) {
        if (!silent)
            std::fprintf(stderr, "Service \"%s\" failed to uninstall with error: \"%s\"\n",
                         FService->Name().c_str(), e.what());
        return 1;
    }
    if (!silent)
        std::puts("Service uninstalled successfully");
    return 0;
}

int TServiceApplication::RunService(const std::string& runName, bool managed) {
    TService& service = *FService;
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    // Blocked in this thread before the service thread is created, which inherits the mask, so
    // both signals arrive only through signalFd and become stop controls.
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    TFdGuard signalFd{::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)};
    // Written by the service thread when it ends, to wake the poll loop.
    TFdGuard wakeFd{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    if (signalFd.Fd < 0 || wakeFd.Fd < 0) {
        std::perror("service dispatcher");
        return 1;
    }

    TServiceStore store(TServiceStore::DefaultFolder());
    std::string key;
    std::unique_ptr<TControlListener> listener;
    const std::uint64_t startTime = ProcessStartTime(::getpid());
    try {
        if (managed) {
            key = TServiceStore::ServiceKey(runName);
            // A managed run requires the service's record in the store; without it the process
            // exits with 1 before listening.
            if (!store.ReadRecord(key))
                throw EServiceError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, runName);
            // The socket path is built from this process's id, the same pid a client checks
            // through SO_PEERCRED.
            listener = std::make_unique<TControlListener>(store.SocketPath(::getpid()));
            // The first report must arrive, or the manager gives up on the start.
            SERVICE_STATUS first;
            first.dwCurrentState = SERVICE_START_PENDING;
            first.dwCheckPoint = 1;
            first.dwWaitHint = service.WaitHint();
            first.dwProcessId = static_cast<std::uint32_t>(::getpid());
            store.WriteStatus(key, {first, startTime});
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", runName.c_str(), e.what());
        return 1;
    }
    TService::TPublisher publisher;
    if (managed) {
        // key and startTime are copied into the publisher; store is captured by reference as a
        // local of this function.
        publisher = [&store, key, startTime](const SERVICE_STATUS& status) {
            try {
                store.WriteStatus(key, {status, startTime});
            } catch (const EServiceError&) {
                // The manager reads the last status that could be written.
            }
        };
    }
    // Event lines go to standard error only for a run by hand.
    service.BeginRun(std::make_unique<TEventLog>(store.EventLogPath(), runName, !managed),
                     std::move(publisher));
    // BeginRun reset the state, so this publishes START_PENDING with checkpoint 1, matching the
    // status written above.
    service.SetState(SERVICE_START_PENDING);

    // The control channel's requests pass the manager's checks here, as the manager itself
    // would make them, before the service's control handler sees them.
    auto serve = [&service, &runName](std::uint32_t control,
                                      std::string_view name) -> TControlReply {
        // A request naming another service, compared with SameText, gets
        // ERROR_SERVICE_DOES_NOT_EXIST and an empty status.
        if (!SameText(name, runName))
            return {ERROR_SERVICE_DOES_NOT_EXIST, {}};
        SERVICE_STATUS now = service.CurrentStatus();
        if (std::uint32_t refusal = ControlRefusal(now, control))
            return {refusal, now};
        // A controller from GetServiceController, when set, takes the control in place of
        // TService::Controller.
        if (TService::TServiceController handler = service.GetServiceController())
            handler(control);
        else
            service.Controller(control);
        return {ERROR_SUCCESS, service.CurrentStatus()};
    };

    // The thread copies the eventfd number; wakeFd outlives the thread because the thread is
    // joined below.
    std::thread serviceThread([&service, fd = wakeFd.Fd] {
        service.RunServiceThread();
        std::uint64_t one = 1;
        ssize_t written = ::write(fd, &one, sizeof one);
        (void)written;
    });
    for (bool done = false; !done;) {
        // Without a listener the third descriptor is -1, which poll ignores.
        pollfd fds[3] = {{wakeFd.Fd, POLLIN, 0},
                         {signalFd.Fd, POLLIN, 0},
                         {listener ? listener->Fd() : -1, POLLIN, 0}};
        // A poll failure such as EINTR just polls again.
        if (::poll(fds, 3, -1) < 0)
            continue;
        // Once the service thread has ended, no further connection is served, even one ready in
        // the same round.
        if (fds[0].revents != 0)
            done = true;
        if (fds[1].revents != 0) {
            signalfd_siginfo info;
            // Reads every pending signal, each as a stop; Controller drops repeats once the state
            // is stop-pending.
            while (::read(signalFd.Fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                service.Controller(SERVICE_CONTROL_STOP);
        }
        if (fds[2].revents != 0 && !done)
            listener->ServeOne(serve);
    }
    serviceThread.join();

    // No request reaches the service once it reads as stopped.
    if (listener)
        listener->Close();
    service.SetState(SERVICE_STOPPED);
    if (managed) {
        // Looked at without the lock first: a start of this service holds it while it waits
        // for this process to end. A mark made after this look is purged by the manager.
        try {
            std::optional<TServiceRecord> record = store.ReadRecord(key);
            if (record && record->MarkedForDelete) {
                // The record is read again under the lock before removal, since another process
                // may have changed it since the first look.
                TFileLock lock(store.LockPath(key));
                record = store.ReadRecord(key);
                if (record && record->MarkedForDelete)
                    store.RemoveService(key);
            }
        } catch (const EServiceError& e) {
            service.LogMessage(e.what());
        }
    }
    // Only a failed start gives exit code 1; failures of other handlers are logged but leave 0.
    return service.HasFailed() ? 1 : 0;
}

} // namespace pw
