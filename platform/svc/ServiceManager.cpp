/*
 * Implements the manager and service handles on top of the state folder's files, with no process
 * of its own: each call reads the records and status files again. LiveStatus turns a stored status
 * into one that takes the process's liveness into account, and every state check goes through it.
 * Start, Delete and purging hold the service's lock file, and CreateService holds the manager lock
 * and then the service lock. Start spawns the program detached and polls until a status carrying
 * the new pid appears. Control sends its request over a socket named by the service's pid.
 */
#include "platform/svc/ServiceManager.h"

#include "platform/svc/ControlChannel.h"
#include "platform/svc/ServiceSpawn.h"
#include "platform/text/TextCase.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace pw {

namespace {

using std::chrono::milliseconds;
using TClock = std::chrono::steady_clock;

// How long Control waits in SendServiceControl for the service to take a request.
constexpr milliseconds kControlTimeout{5000};
constexpr milliseconds kPollInterval{5};
constexpr std::size_t kMaxDisplayName = 256;
// An output log over 1 MiB is renamed to "<path>.1" before the next start.
constexpr off_t kMaxOutputLog = 1024 * 1024;
// The first environment entry of each spawned program; a record entry beginning with "PATH="
// replaces it.
constexpr const char* kServicePath =
    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

SERVICE_STATUS StoppedStatus(std::uint32_t win32ExitCode) {
    SERVICE_STATUS status;
    status.dwWin32ExitCode = win32ExitCode;
    return status;
}

// The status with the liveness of its process applied: a service whose process is gone
// without reporting "stopped" has ended abnormally.
TStoredStatus LiveStatus(const TServiceStore& store, const std::string& key) {
    // With no status file yet, the result is a default TStoredStatus.
    std::optional<TStoredStatus> stored = store.ReadStatus(key);
    if (!stored)
        return {};
    SERVICE_STATUS& s = stored->Status;
    // A stopped status keeps its exit codes but drops pid, accepted controls, check point and wait
    // hint, so no stale process data is reported.
    if (s.dwCurrentState == SERVICE_STOPPED) {
        s.dwProcessId = 0;
        s.dwControlsAccepted = 0;
        s.dwCheckPoint = 0;
        s.dwWaitHint = 0;
        return *stored;
    }
    // Liveness is checked against both the pid and the recorded start time; a dead process yields
    // start time 0.
    if (!IsProcessAlive(static_cast<pid_t>(s.dwProcessId), stored->StartTime))
        return {StoppedStatus(ERROR_PROCESS_ABORTED), 0};
    return *stored;
}

// Removes a service that was uninstalled while it ran once it no longer runs. True when the
// service is gone.
bool PurgeIfDeleted(const TServiceStore& store, const std::string& key) {
    // The per-service lock keeps a purge from racing Start or Delete on the same service.
    store.EnsureFolders();
    TFileLock lock(store.LockPath(key));
    std::optional<TServiceRecord> record = store.ReadRecord(key);
    if (!record)
        return true;
    // A record that is not marked stays, and so does a marked one whose process still runs.
    if (!record->MarkedForDelete || LiveStatus(store, key).Status.dwCurrentState != SERVICE_STOPPED)
        return false;
    store.RemoveService(key);
    return true;
}

void KillProcessGroup(pid_t pid) {
    // The whole group is killed only when the program leads a group other than ours and other than
    // 0 or 1, for example group 4321 gives kill(-4321); the pid itself is always signalled.
    pid_t group = ::getpgid(pid);
    if (group > 1 && group != ::getpgrp())
        ::kill(-group, SIGKILL);
    ::kill(pid, SIGKILL);
}

// Moves a large output log aside so that each one stays bounded.
void RotateOutput(const std::string& path) {
    struct stat info {};
    // A failed stat, such as a missing file, leaves everything as it is.
    if (::stat(path.c_str(), &info) == 0 && info.st_size > kMaxOutputLog)
        ::rename(path.c_str(), (path + ".1").c_str());
}

// Sets one "NAME=value" entry, replacing an earlier one of that name.
void SetEnvironmentEntry(std::vector<std::string>& env, const std::string& entry) {
    // The prefix keeps the '=', so "PATH=/x" matches "PATH=..." but not "PATHEXT=...".
    std::string prefix = entry.substr(0, entry.find('=') + 1);
    for (std::string& e : env) {
        if (e.compare(0, prefix.size(), prefix) == 0) {
            e = entry;
            return;
        }
    }
    env.push_back(entry);
}

bool IsValidStartType(std::uint32_t type) {
    return type == SERVICE_AUTO_START || type == SERVICE_DEMAND_START || type == SERVICE_DISABLED;
}

} // namespace

TServiceManager::TServiceManager(std::string stateFolder) : FStore(std::move(stateFolder)) {}

TServiceHandle TServiceManager::OpenService(std::string_view name) const {
    // A marked record whose process has stopped is purged here and reported as missing; one still
    // running can still be opened.
    std::string key = TServiceStore::ServiceKey(name);
    std::optional<TServiceRecord> record = FStore.ReadRecord(key);
    if (!record || (record->MarkedForDelete && PurgeIfDeleted(FStore, key)))
        throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST, std::string(name));
    // The handle copies the current start timeout; a later SetStartTimeout does not change handles
    // already made.
    return TServiceHandle(FStore, key, record->Name, FStartTimeout);
}

TServiceHandle TServiceManager::CreateService(TServiceRecord record) const {
    std::string key = TServiceStore::ServiceKey(record.Name);
    // All validation happens before any lock is taken.
    if (record.DisplayName.empty())
        record.DisplayName = record.Name;
    if (record.DisplayName.size() > kMaxDisplayName)
        throw EServiceError(ERROR_INVALID_PARAMETER, record.Name + ": display name too long");
    if (record.ProgramPath.empty() || record.ProgramPath[0] != '/')
        throw EServiceError(ERROR_INVALID_PARAMETER, record.Name + ": program path \"" +
                                                         record.ProgramPath + "\" is not absolute");
    if (!IsValidStartType(record.StartType))
        throw EServiceError(ERROR_INVALID_PARAMETER,
                            record.Name + ": start type " + std::to_string(record.StartType));
    for (const std::string& entry : record.Environment) {
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0)
            throw EServiceError(ERROR_INVALID_PARAMETER,
                                record.Name + ": environment entry \"" + entry + "\"");
    }
    // The flag is cleared so that a caller cannot install a record that is already marked.
    record.MarkedForDelete = false;

    FStore.EnsureFolders();
    // The manager lock keeps two installs from both passing the duplicate checks.
    TFileLock lock(FStore.ManagerLockPath());
    // An existing record fails with ERROR_SERVICE_EXISTS unless it is marked; a marked one that
    // still runs fails with ERROR_SERVICE_MARKED_FOR_DELETE, and a stopped one is purged and the
    // install goes on.
    if (std::optional<TServiceRecord> existing = FStore.ReadRecord(key)) {
        if (!existing->MarkedForDelete)
            throw EServiceError(ERROR_SERVICE_EXISTS, record.Name);
        if (!PurgeIfDeleted(FStore, key))
            throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE, record.Name);
    }
    // Cross-checks names and display names without case: installing "web" with display name "Api"
    // fails if any service is named or displayed as "api". Marked services that still run count
    // too.
    for (const std::string& otherKey : FStore.RecordKeys()) {
        std::optional<TServiceRecord> other = FStore.ReadRecord(otherKey);
        if (other && (SameText(other->DisplayName, record.DisplayName) ||
                      SameText(other->Name, record.DisplayName) ||
                      SameText(other->DisplayName, record.Name)))
            throw EServiceError(ERROR_DUPLICATE_SERVICE_NAME, record.Name);
    }
    if (!FStore.CreateRecord(record))
        throw EServiceError(ERROR_SERVICE_EXISTS, record.Name);
    return TServiceHandle(FStore, key, record.Name, FStartTimeout);
}

std::vector<TServiceRecord> TServiceManager::EnumServices() const {
    std::vector<TServiceRecord> records;
    // Listing also purges stopped services that are marked for delete.
    for (const std::string& key : FStore.RecordKeys()) {
        try {
            std::optional<TServiceRecord> record = FStore.ReadRecord(key);
            if (!record || (record->MarkedForDelete && PurgeIfDeleted(FStore, key)))
                continue;
            records.push_back(std::move(*record));
        } catch (const EServiceError&) {
            // A record that cannot be read is left out of the list.
        }
    }
    return records;
}

TServiceHandle::TServiceHandle(TServiceStore store, std::string key, std::string name,
                               milliseconds startTimeout)
    : FStore(std::move(store)), FKey(std::move(key)), FName(std::move(name)),
      FStartTimeout(startTimeout) {}

TServiceRecord TServiceHandle::ReadRecord() const {
    std::optional<TServiceRecord> record = FStore.ReadRecord(FKey);
    if (!record)
        throw EServiceError(ERROR_SERVICE_DOES_NOT_EXIST, FName);
    return *record;
}

TServiceRecord TServiceHandle::QueryConfig() const {
    return ReadRecord();
}

SERVICE_STATUS TServiceHandle::QueryStatus() const {
    // Read only so that a missing service raises ERROR_SERVICE_DOES_NOT_EXIST; the record is
    // discarded.
    ReadRecord();
    return LiveStatus(FStore, FKey).Status;
}

std::string TServiceHandle::OutputPath() const {
    return FStore.OutputPath(FKey);
}

void TServiceHandle::Start(const std::vector<std::string>& arguments) const {
    FStore.EnsureFolders();
    // The lock is held through the whole start, including the wait for the first report, so a
    // second Start on the same service waits and then finds the service running.
    TFileLock lock(FStore.LockPath(FKey));
    TServiceRecord record = ReadRecord();
    if (record.MarkedForDelete)
        throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE, FName);
    if (record.StartType == SERVICE_DISABLED)
        throw EServiceError(ERROR_SERVICE_DISABLED, FName);
    if (LiveStatus(FStore, FKey).Status.dwCurrentState != SERVICE_STOPPED)
        throw EServiceError(ERROR_SERVICE_ALREADY_RUNNING, FName);

    // A previous process that reported "stopped" may still be ending (closing its listeners);
    // a new one starts only after it has gone.
    const TClock::time_point deadline = TClock::now() + FStartTimeout;
    if (std::optional<TStoredStatus> previous = FStore.ReadStatus(FKey)) {
        auto previousPid = static_cast<pid_t>(previous->Status.dwProcessId);
        while (previousPid > 0 && IsProcessAlive(previousPid, previous->StartTime)) {
            if (TClock::now() >= deadline)
                throw EServiceError(ERROR_SERVICE_ALREADY_RUNNING,
                                    FName + ": the previous process has not ended");
            std::this_thread::sleep_for(kPollInterval);
        }
        // A process killed without ending cleanly leaves its socket behind.
        if (previousPid > 0 && ProcessStartTime(previousPid) == 0)
            ::unlink(FStore.SocketPath(previousPid).c_str());
    }
    // The old status is cleared so that it cannot be read as this start's.
    FStore.RemoveStatus(FKey);

    TSpawnRequest request;
    request.ProgramPath = record.ProgramPath;
    request.Arguments = record.Arguments;
    request.Arguments.insert(request.Arguments.end(), arguments.begin(), arguments.end());
    // The environment is built here from scratch: PATH, then the record's entries, and the name
    // and state-folder variables last so that records cannot override them.
    request.Environment.push_back(kServicePath);
    for (const std::string& entry : record.Environment)
        SetEnvironmentEntry(request.Environment, entry);
    SetEnvironmentEntry(request.Environment, std::string(kServiceNameVariable) + "=" + record.Name);
    SetEnvironmentEntry(request.Environment,
                        std::string(kServiceStateVariable) + "=" + FStore.Folder());
    request.OutputPath = FStore.OutputPath(FKey);
    RotateOutput(request.OutputPath);

    pid_t pid = SpawnDetached(request);
    // The start time is taken right after the spawn so that polling can tell this process from a
    // later one with the same pid.
    std::uint64_t startTime = ProcessStartTime(pid);
    auto hasReported = [&] {
        std::optional<TStoredStatus> status = FStore.ReadStatus(FKey);
        return status && status->Status.dwProcessId == static_cast<std::uint32_t>(pid);
    };
    for (;;) {
        if (hasReported())
            return;
        if (!IsProcessAlive(pid, startTime)) {
            // Checked again because the program may have written its status, for example a failed
            // start, just before it exited.
            if (hasReported())
                return;
            throw EServiceError(ERROR_PROCESS_ABORTED,
                                FName + ": the program ended before it reported its status");
        }
        if (TClock::now() >= deadline) {
            // On timeout the program's group is killed so that an unreported program does not keep
            // running.
            KillProcessGroup(pid);
            throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT, FName);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

SERVICE_STATUS TServiceHandle::Control(std::uint32_t control) const {
    ReadRecord();
    TStoredStatus live = LiveStatus(FStore, FKey);
    // ControlRefusal judges the request from the live status, so a dead process is refused before
    // any socket is opened.
    if (std::uint32_t refusal = ControlRefusal(live.Status, control))
        throw EServiceError(refusal, FName);
    auto pid = static_cast<pid_t>(live.Status.dwProcessId);
    try {
        return SendServiceControl(FStore.SocketPath(pid), pid, FName, control, kControlTimeout);
    } catch (const EServiceError& e) {
        // Nothing listens: the service is either ending or gone.
        if (e.Code() == ERROR_SERVICE_NOT_ACTIVE &&
            LiveStatus(FStore, FKey).Status.dwCurrentState != SERVICE_STOPPED)
            throw EServiceError(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, FName);
        throw;
    }
}

void TServiceHandle::Delete() const {
    FStore.EnsureFolders();
    TFileLock lock(FStore.LockPath(FKey));
    TServiceRecord record = ReadRecord();
    if (record.MarkedForDelete)
        throw EServiceError(ERROR_SERVICE_MARKED_FOR_DELETE, FName);
    // A running service is only marked; OpenService, CreateService, EnumServices and
    // PurgeIfDeleted remove it once it has stopped.
    if (LiveStatus(FStore, FKey).Status.dwCurrentState != SERVICE_STOPPED) {
        record.MarkedForDelete = true;
        FStore.ReplaceRecord(record);
        return;
    }
    FStore.RemoveService(FKey);
}

SERVICE_STATUS WaitForServiceState(const TServiceHandle& service, std::uint32_t pendingState,
                                   milliseconds timeout) {
    const TClock::time_point deadline = TClock::now() + timeout;
    SERVICE_STATUS status = service.QueryStatus();
    // The stall timer restarts each time the check point moves, while the overall deadline stays
    // fixed.
    TClock::time_point lastProgress = TClock::now();
    std::uint32_t lastCheckPoint = status.dwCheckPoint;
    // A service uninstalled while it ran is removed when it stops.
    auto query = [&service] {
        try {
            return service.QueryStatus();
        } catch (const EServiceError& e) {
            if (e.Code() != ERROR_SERVICE_DOES_NOT_EXIST)
                throw;
            // A service removed meanwhile reads as a value-initialized status, state 0, which ends
            // the loop unless pendingState is 0.
            return SERVICE_STATUS{};
        }
    };
    while (status.dwCurrentState == pendingState) {
        TClock::time_point now = TClock::now();
        if (now >= deadline)
            break;
        // Stall check: with a 5000 ms hint and the check point unchanged for more than 5 s, it
        // gives up.
        if (status.dwWaitHint > 0 && now - lastProgress > milliseconds(status.dwWaitHint))
            break;
        // A tenth of the hint, kept within 10 to 100 ms: a hint of 5000 gives 100, 300 gives 30
        // and 0 gives 10.
        milliseconds interval =
            std::clamp(milliseconds(status.dwWaitHint / 10), milliseconds(10), milliseconds(100));
        // The sleep never runs past the deadline.
        std::this_thread::sleep_for(std::min<TClock::duration>(interval, deadline - now));
        status = query();
        if (status.dwCheckPoint != lastCheckPoint) {
            lastCheckPoint = status.dwCheckPoint;
            lastProgress = TClock::now();
        }
    }
    return status;
}

} // namespace pw
