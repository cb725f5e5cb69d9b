// The service manager's state folder: one record per installed service, the status file a
// running service keeps up to date, the lock that serialises starts and removals of one
// service, its output log and control socket, and the event log. Every write of a record or a
// status is atomic (a temporary file renamed into place). Also the process-identity test
// (pid and start time) that tells a live service from a dead or reused pid.
#pragma once

#include "platform/svc/ServiceTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace pw {

// The state folder; default kDefaultServiceStateFolder.
constexpr const char* kServiceStateVariable = "PW_SERVICE_STATE";
// Set by the manager for the program it starts: the name the service runs under.
constexpr const char* kServiceNameVariable = "PW_SERVICE_NAME";
// "0" keeps the event log out of the system log.
constexpr const char* kServiceSyslogVariable = "PW_SERVICE_SYSLOG";
constexpr const char* kDefaultServiceStateFolder = "/var/lib/portwarden-services";

// What installing a service records.
struct TServiceRecord {
    std::string Name;
    std::string DisplayName;
    std::string ProgramPath; // absolute
    std::vector<std::string> Arguments;
    std::vector<std::string> Environment; // "NAME=value", added to the service's environment
    std::uint32_t StartType = SERVICE_AUTO_START;
    bool MarkedForDelete = false; // uninstalled while running: removed when it stops
};

// A status as the service wrote it, with the start time of its process (see ProcessStartTime).
struct TStoredStatus {
    SERVICE_STATUS Status;
    std::uint64_t StartTime = 0;
};

class TServiceStore {
public:
    // A relative folder is taken relative to the current directory.
    explicit TServiceStore(std::string folder);

    // $PW_SERVICE_STATE when set and not empty, else kDefaultServiceStateFolder.
    static std::string DefaultFolder();

    // The file key of a service name: its upper-case form, so that names compare without case.
    // Raises EServiceError(ERROR_INVALID_NAME) for an empty name, one longer than 256 bytes or
    // one with '/', '\' or a control character.
    static std::string ServiceKey(std::string_view name);

    const std::string& Folder() const { return FFolder; }
    std::string RecordPath(const std::string& key) const;
    std::string StatusPath(const std::string& key) const;
    std::string LockPath(const std::string& key) const;
    std::string OutputPath(const std::string& key) const;
    std::string SocketPath(pid_t pid) const;
    std::string ManagerLockPath() const;
    std::string EventLogPath() const;

    // Creates the folder and its subfolders when missing. Raises EServiceError.
    void EnsureFolders() const;

    // The record, or nothing when the service is not installed. Raises EServiceError when the
    // folder cannot be read.
    std::optional<TServiceRecord> ReadRecord(const std::string& key) const;
    // The keys of all records, sorted.
    std::vector<std::string> RecordKeys() const;
    // Writes a new record; false when one with that key exists.
    bool CreateRecord(const TServiceRecord& record) const;
    void ReplaceRecord(const TServiceRecord& record) const;
    // Removes the record and the status of a service.
    void RemoveService(const std::string& key) const;

    std::optional<TStoredStatus> ReadStatus(const std::string& key) const;
    void WriteStatus(const std::string& key, const TStoredStatus& status) const;
    void RemoveStatus(const std::string& key) const;

    static std::string FormatRecord(const TServiceRecord& record);
    static TServiceRecord ParseRecord(std::string_view text);

private:
    std::string FFolder;
};

// An exclusive advisory lock on a file (created when missing), held for the object's life.
class TFileLock {
public:
    // Raises EServiceError when the file cannot be opened.
    explicit TFileLock(const std::string& path);
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FFd;
};

// The start time of a process in clock ticks since boot, 0 when no process with that pid
// lives (a zombie counts as dead). Pid and start time together name one process.
std::uint64_t ProcessStartTime(pid_t pid);

// True when the process that had this start time still lives under this pid.
bool IsProcessAlive(pid_t pid, std::uint64_t startTime);

// Kills (SIGKILL) every service process still running from the state folder; for the
// throw-away folders of tests and of the console host's sandbox. Never raises.
void KillRunningServices(const std::string& folder);

} // namespace pw
