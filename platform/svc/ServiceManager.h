// The console side of the service manager: installed services by name (compared without
// case), their status, starting a service's program detached from the caller and sending it
// controls. Every failure raises EServiceError with the platform's error number. There is no
// manager process: each call reads the state folder, and a service whose process has died
// reads as stopped (exit code ERROR_PROCESS_ABORTED).
#pragma once

#include "platform/svc/ServiceStore.h"
#include "platform/svc/ServiceTypes.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

class TServiceHandle;

class TServiceManager {
public:
    // The manager over a state folder; nothing is read or created yet.
    explicit TServiceManager(std::string stateFolder = TServiceStore::DefaultFolder());

    // Raises ERROR_INVALID_NAME, ERROR_SERVICE_DOES_NOT_EXIST.
    TServiceHandle OpenService(std::string_view name) const;

    // Installs a service (an empty display name becomes the name). Raises ERROR_INVALID_NAME,
    // ERROR_INVALID_PARAMETER (program path not absolute, start type, environment entry without
    // '='), ERROR_SERVICE_EXISTS, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_DUPLICATE_SERVICE_NAME.
    TServiceHandle CreateService(TServiceRecord record) const;

    // Every installed service, sorted by name without case.
    std::vector<TServiceRecord> EnumServices() const;

    // How long Start waits for the program's first status report (default 30 s).
    void SetStartTimeout(std::chrono::milliseconds timeout) { FStartTimeout = timeout; }

    const TServiceStore& Store() const { return FStore; }

private:
    TServiceStore FStore;
    std::chrono::milliseconds FStartTimeout{30000};
};

// One installed service, by its name. Holds no resource: every call reads the state folder.
class TServiceHandle {
public:
    const std::string& Name() const { return FName; }

    // The record as installed. Raises ERROR_SERVICE_DOES_NOT_EXIST.
    TServiceRecord QueryConfig() const;

    // Raises ERROR_SERVICE_DOES_NOT_EXIST.
    SERVICE_STATUS QueryStatus() const;

    // Starts the recorded program with its recorded arguments followed by arguments, and
    // returns once the program has reported its first status. Raises
    // ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_MARKED_FOR_DELETE, ERROR_SERVICE_DISABLED,
    // ERROR_SERVICE_ALREADY_RUNNING, ERROR_FILE_NOT_FOUND or ERROR_ACCESS_DENIED (program),
    // ERROR_PROCESS_ABORTED (it ended before reporting), ERROR_SERVICE_REQUEST_TIMEOUT (it did
    // not report in time; it is then killed).
    void Start(const std::vector<std::string>& arguments = {}) const;

    // Sends SERVICE_CONTROL_STOP, _PAUSE, _CONTINUE, _INTERROGATE or _SHUTDOWN and returns the
    // status after the service took the request. Raises ERROR_SERVICE_DOES_NOT_EXIST,
    // ERROR_SERVICE_NOT_ACTIVE, ERROR_SERVICE_CANNOT_ACCEPT_CTRL (pending),
    // ERROR_INVALID_SERVICE_CONTROL (not accepted), ERROR_INVALID_PARAMETER (no such control),
    // ERROR_ACCESS_DENIED, ERROR_SERVICE_REQUEST_TIMEOUT.
    SERVICE_STATUS Control(std::uint32_t control) const;

    // Uninstalls the service; a service that runs is marked and removed when it stops. Raises
    // ERROR_SERVICE_DOES_NOT_EXIST, ERROR_SERVICE_MARKED_FOR_DELETE.
    void Delete() const;

    // The file that receives the program's standard output and error.
    std::string OutputPath() const;

private:
    friend class TServiceManager;
    TServiceHandle(TServiceStore store, std::string key, std::string name,
                   std::chrono::milliseconds startTimeout);
    TServiceRecord ReadRecord() const;

    TServiceStore FStore;
    std::string FKey;
    std::string FName;
    std::chrono::milliseconds FStartTimeout;
};

// Polls the service while it is in pendingState and returns the status it came to rest in.
// Gives up, returning the last status read, after timeout or when the check point has not
// moved for a whole wait hint. Raises what QueryStatus raises.
SERVICE_STATUS WaitForServiceState(const TServiceHandle& service, std::uint32_t pendingState,
                                   std::chrono::milliseconds timeout);

} // namespace pw
