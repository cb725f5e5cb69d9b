/*
 * Keeps each service's state as small files under one folder: a "key=value" record per installed
 * service in services/, and a status file and lock file per service in run/. Service names become
 * file keys through ServiceKey, and every path is built from that key. Records and statuses are
 * escaped by Escape, split by ForEachLine and decoded by Unescape and ToNumber. Each write goes
 * through WriteFileAtomic, so a reader sees either the old file or the new one. ProcessStartTime
 * reads /proc to pair a pid with its start time, which IsProcessAlive and KillRunningServices use
 * to skip a pid that now belongs to another process.
 */
#include "platform/svc/ServiceStore.h"

#include "platform/text/TextCase.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

constexpr std::size_t kMaxNameLength = 256;
// ReadSmallFile refuses anything larger, so one bad file cannot make a reader buffer without
// limit.
constexpr std::size_t kMaxFileSize = 64 * 1024;
constexpr const char* kRecordSuffix = ".svc";

[[noreturn]] void RaiseErrno(int err, const std::string& what) {
    throw ErrnoError(err, what);
}

// Keeps a value on one line so that ForEachLine can split on '\n'. For example "a\nb" becomes the
// six characters a, backslash, backslash, n... more precisely a, backslash, n, b. '=' is not
// escaped, because only the first '=' of a line separates the key.
std::string Escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A backslash that ends the text has nothing after it to escape, so it is kept as it is.
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        char next = s[++i];
        // Any other escaped character stands for itself, so "\\\\" gives one backslash back, which
        // undoes Escape.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Calls fn(key, value) for each "key=value" line of text.
template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line is still handled when the text does not end with '\n'.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        std::size_t eq = line.find('=');
        // Lines without '=' are skipped. Keys are not unescaped, so the env line "env=A=B=C" gives
        // the key "env" and the value "A=B=C".
        if (eq != std::string_view::npos)
            fn(line.substr(0, eq), Unescape(line.substr(eq + 1)));
    }
}

std::uint64_t ToNumber(std::string_view s) {
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Empty text, a sign, trailing characters ("12x") and overflow all give 0, so a damaged field
    // reads as 0 and raises nothing.
    if (ec != std::errc() || ptr != s.data() + s.size())
        return 0;
    return value;
}

std::uint32_t ToNumber32(std::string_view s) {
    std::uint64_t value = ToNumber(s);
    // Values above 32 bits become 0 rather than being cut down to their low bits.
    return value > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(value);
}

// The whole of a small file, or nothing when it does not exist.
std::optional<std::string> ReadSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        RaiseErrno(errno, "open " + path);
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            RaiseErrno(err, "read " + path);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
        // The size is checked after each chunk, so a file of exactly kMaxFileSize bytes is
        // accepted and one more byte raises.
        if (content.size() > kMaxFileSize) {
            ::close(fd);
            throw EServiceError(ERROR_INTERNAL_ERROR, path + " is too large");
        }
    }
    ::close(fd);
    return content;
}

void WriteAll(int fd, const std::string& content, const std::string& path) {
    std::size_t done = 0;
    while (done < content.size()) {
        // write may take only part of the buffer, so the loop goes on from where it stopped.
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            RaiseErrno(errno, "write " + path);
        done += static_cast<std::size_t>(n);
    }
}

// Writes content to a temporary file next to path and moves it into place: renamed over an
// existing file, or, when exclusive, linked only if path does not exist yet (false then).
bool WriteFileAtomic(const std::string& path, const std::string& content, mode_t mode,
                     bool exclusive, bool durable) {
    // The temporary file sits in the same folder, so rename and link never cross a filesystem.
    std::string temp = path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        RaiseErrno(errno, "create " + temp);
    try {
        WriteAll(fd, content, temp);
        // mkostemp creates the file private to its owner. The final mode is set before the file
        // appears under path.
        if (::fchmod(fd, mode) != 0)
            RaiseErrno(errno, "chmod " + temp);
        if (durable && ::fsync(fd) != 0)
            RaiseErrno(errno, "sync " + temp);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.c_str());
        throw;
    }
    ::close(fd);
    // link fails with EEXIST when path already exists, which gives a create-if-absent step that
    // rename, which always replaces, cannot give. The temporary name is removed whether or not the
    // link succeeds.
    if (exclusive) {
        int rc = ::link(temp.c_str(), path.c_str());
        // errno is saved before unlink, which may change it.
        int err = errno;
        ::unlink(temp.c_str());
        if (rc == 0)
            return true;
        if (err == EEXIST)
            return false;
        RaiseErrno(err, "create " + path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        RaiseErrno(err, "rename " + temp);
    }
    return true;
}

void RemoveFile(const std::string& path) {
    // A file that is already gone counts as removed, so removing it twice raises nothing.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        RaiseErrno(errno, "remove " + path);
}

void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST)
        return;
    RaiseErrno(errno, "create folder " + path);
}

} // namespace

// A relative folder is joined to the current directory. With the current directory "/home/x",
// "state/" becomes "/home/x/state" once the trailing '/' is trimmed. An empty folder means the
// current directory itself.
TServiceStore::TServiceStore(std::string folder) : FFolder(std::move(folder)) {
    if (FFolder.empty() || FFolder[0] != '/') {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr)
            RaiseErrno(errno, "getcwd");
        std::string base(cwd);
        std::free(cwd);
        FFolder = FFolder.empty() ? base : base + "/" + FFolder;
    }
    // The size > 1 test keeps the root "/" from being trimmed to an empty string.
    while (FFolder.size() > 1 && FFolder.back() == '/')
        FFolder.pop_back();
}

std::string TServiceStore::DefaultFolder() {
    const char* value = std::getenv(kServiceStateVariable);
    // An empty variable counts as unset.
    return value != nullptr && *value != '\0' ? value : kDefaultServiceStateFolder;
}

std::string TServiceStore::ServiceKey(std::string_view name) {
    bool valid = !name.empty() && name.size() <= kMaxNameLength;
    for (char c : name) {
        auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 and above are allowed, so names that are not ASCII pass the check.
        if (b < 0x20 || b == 0x7F || b == '/' || b == '\\')
            valid = false;
    }
    if (!valid)
        throw EServiceError(ERROR_INVALID_NAME, "service name \"" + Escape(name) + "\"");
    return UpperCaseAnsi(name);
}

std::string TServiceStore::RecordPath(const std::string& key) const {
    return FFolder + "/services/" + key + kRecordSuffix;
}

std::string TServiceStore::StatusPath(const std::string& key) const {
    return FFolder + "/run/" + key + ".status";
}

std::string TServiceStore::LockPath(const std::string& key) const {
    return FFolder + "/run/" + key + ".lock";
}

std::string TServiceStore::OutputPath(const std::string& key) const {
    return FFolder + "/log/" + key + ".out";
}

std::string TServiceStore::SocketPath(pid_t pid) const {
    // Keyed by pid rather than by service, so each process of a service gets its own socket path.
    return FFolder + "/run/" + std::to_string(pid) + ".sock";
}

std::string TServiceStore::ManagerLockPath() const {
    // It ends in ".lock" rather than kRecordSuffix, so RecordKeys never takes it for a record.
    return FFolder + "/services/.lock";
}

std::string TServiceStore::EventLogPath() const {
    return FFolder + "/events.log";
}

void TServiceStore::EnsureFolders() const {
    // Create each missing ancestor first, then the three subfolders.
    for (std::size_t slash = FFolder.find('/', 1); slash != std::string::npos;
         slash = FFolder.find('/', slash + 1))
        MakeFolder(FFolder.substr(0, slash));
    MakeFolder(FFolder);
    MakeFolder(FFolder + "/services");
    MakeFolder(FFolder + "/run");
    MakeFolder(FFolder + "/log");
}

std::string TServiceStore::FormatRecord(const TServiceRecord& record) {
    std::string text;
    auto put = [&text](const char* key, std::string_view value) {
        text += key;
        text += '=';
        text += Escape(value);
        text += '\n';
    };
    put("name", record.Name);
    put("displayName", record.DisplayName);
    put("path", record.ProgramPath);
    // "arg" and "env" repeat once per entry, and ParseRecord appends them in the order they
    // appear, so their order survives a round trip.
    for (const std::string& arg : record.Arguments)
        put("arg", arg);
    for (const std::string& entry : record.Environment)
        put("env", entry);
    put("startType", std::to_string(record.StartType));
    // Written only when set. A record without this line parses with the default false.
    if (record.MarkedForDelete)
        put("deleted", "1");
    return text;
}

TServiceRecord TServiceStore::ParseRecord(std::string_view text) {
    TServiceRecord record;
    // Unknown keys are ignored, and a missing key leaves the TServiceRecord default. When a
    // single-valued key appears twice, the later line wins.
    ForEachLine(text, [&record](std::string_view key, std::string value) {
        if (key == "name")
            record.Name = std::move(value);
        else if (key == "displayName")
            record.DisplayName = std::move(value);
        else if (key == "path")
            record.ProgramPath = std::move(value);
        else if (key == "arg")
            record.Arguments.push_back(std::move(value));
        else if (key == "env")
            record.Environment.push_back(std::move(value));
        else if (key == "startType")
            record.StartType = ToNumber32(value);
        else if (key == "deleted")
            record.MarkedForDelete = value == "1";
    });
    return record;
}

std::optional<TServiceRecord> TServiceStore::ReadRecord(const std::string& key) const {
    std::optional<std::string> text = ReadSmallFile(RecordPath(key));
    if (!text)
        return std::nullopt;
    TServiceRecord record = ParseRecord(*text);
    // A file that exists but gives no name counts as damaged, unlike a missing file, which means
    // the service is not installed.
    if (record.Name.empty())
        throw EServiceError(ERROR_INTERNAL_ERROR, RecordPath(key) + " names no service");
    return record;
}

std::vector<std::string> TServiceStore::RecordKeys() const {
    std::vector<std::string> keys;
    std::string folder = FFolder + "/services";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT)
            return keys;
        RaiseErrno(errno, "open folder " + folder);
    }
    const std::string_view suffix(kRecordSuffix);
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        // Only names longer than the suffix that end in it are taken. Temporary files such as
        // "X.svc.AbC123" and the ".lock" file are skipped.
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix)
            keys.emplace_back(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(dir);
    // readdir returns entries in no fixed order, so the keys are sorted.
    std::sort(keys.begin(), keys.end());
    return keys;
}

bool TServiceStore::CreateRecord(const TServiceRecord& record) const {
    // The key is taken again from record.Name, so an invalid name raises before anything is
    // written. Exclusive and durable: the record is synced, then linked only if no record has that
    // key.
    return WriteFileAtomic(RecordPath(ServiceKey(record.Name)), FormatRecord(record), 0644, true,
                           true);
}

void TServiceStore::ReplaceRecord(const TServiceRecord& record) const {
    WriteFileAtomic(RecordPath(ServiceKey(record.Name)), FormatRecord(record), 0644, false, true);
}

void TServiceStore::RemoveService(const std::string& key) const {
    RemoveFile(RecordPath(key));
    // The record goes first. A missing status file raises nothing, so this also works for a
    // service that never ran.
    RemoveStatus(key);
}

std::optional<TStoredStatus> TServiceStore::ReadStatus(const std::string& key) const {
    std::optional<std::string> text = ReadSmallFile(StatusPath(key));
    if (!text)
        return std::nullopt;
    TStoredStatus stored;
    SERVICE_STATUS& s = stored.Status;
    // Unknown names are skipped. A number that does not parse reads as 0, as ToNumber32 and
    // ToNumber give.
    ForEachLine(*text, [&](std::string_view name, const std::string& value) {
        if (name == "state")
            s.dwCurrentState = ToNumber32(value);
        else if (name == "controls")
            s.dwControlsAccepted = ToNumber32(value);
        else if (name == "win32ExitCode")
            s.dwWin32ExitCode = ToNumber32(value);
        else if (name == "serviceExitCode")
            s.dwServiceSpecificExitCode = ToNumber32(value);
        else if (name == "checkPoint")
            s.dwCheckPoint = ToNumber32(value);
        else if (name == "waitHint")
            s.dwWaitHint = ToNumber32(value);
        else if (name == "pid")
            s.dwProcessId = ToNumber32(value);
        else if (name == "startTime")
            stored.StartTime = ToNumber(value);
    });
    return stored;
}

void TServiceStore::WriteStatus(const std::string& key, const TStoredStatus& stored) const {
    const SERVICE_STATUS& s = stored.Status;
    std::string text = "state=" + std::to_string(s.dwCurrentState) +
                       "\ncontrols=" + std::to_string(s.dwControlsAccepted) +
                       "\nwin32ExitCode=" + std::to_string(s.dwWin32ExitCode) +
                       "\nserviceExitCode=" + std::to_string(s.dwServiceSpecificExitCode) +
                       "\ncheckPoint=" + std::to_string(s.dwCheckPoint) +
                       "\nwaitHint=" + std::to_string(s.dwWaitHint) +
                       "\npid=" + std::to_string(s.dwProcessId) +
                       "\nstartTime=" + std::to_string(stored.StartTime) + "\n";
    // Not durable: there is no fsync, so the swap stays atomic but a crash may leave an older
    // status in place.
    WriteFileAtomic(StatusPath(key), text, 0644, false, false);
}

void TServiceStore::RemoveStatus(const std::string& key) const {
    RemoveFile(StatusPath(key));
}

TFileLock::TFileLock(const std::string& path) {
    FFd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (FFd < 0)
        RaiseErrno(errno, "open " + path);
    // flock blocks until the lock is free. A signal interrupts the wait with EINTR, and the wait
    // is then retried.
    while (::flock(FFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            int err = errno;
            ::close(FFd);
            RaiseErrno(err, "lock " + path);
        }
    }
}

// Closing the descriptor releases the flock. The lock file stays on disk.
TFileLock::~TFileLock() {
    ::close(FFd);
}

std::uint64_t ProcessStartTime(pid_t pid) {
    if (pid <= 0)
        return 0;
    std::optional<std::string> stat;
    try {
        stat = ReadSmallFile("/proc/" + std::to_string(pid) + "/stat");
    } catch (const EServiceError&) {
        return 0;
    }
    if (!stat)
        return 0;
    // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so the
    // fields are counted from the last ')'. State is field 3, the start time field 22.
    std::size_t close = stat->rfind(')');
    if (close == std::string::npos)
        return 0;
    // rest starts right after ')'. For "12 (a) b) S 1 ..." it is " S 1 ...", so fields[0] is the
    // state (field 3) and fields[19] is the start time (field 22).
    std::string_view rest = std::string_view(*stat).substr(close + 1);
    std::vector<std::string_view> fields;
    while (!rest.empty() && fields.size() < 20) {
        std::size_t start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos)
            break;
        rest = rest.substr(start);
        std::size_t end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    // A zombie or dead process gives 0, the same as no process.
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X")
        return 0;
    std::uint64_t start = ToNumber(fields[19]);
    // 0 is kept to mean "no process", so a real start time of 0 is reported as 1. A start field
    // that does not parse also becomes 1.
    return start == 0 ? 1 : start;
}

bool IsProcessAlive(pid_t pid, std::uint64_t startTime) {
    std::uint64_t now = ProcessStartTime(pid);
    // A stored start time of 0 means none was recorded, and then any live process with that pid
    // counts.
    return now != 0 && (startTime == 0 || now == startTime);
}

void KillRunningServices(const std::string& folder) {
    try {
        TServiceStore store(folder);
        for (const std::string& key : store.RecordKeys()) {
            // Errors are caught for each key, so one unreadable status does not stop the rest from
            // being killed.
            try {
                if (auto status = store.ReadStatus(key)) {
                    auto pid = static_cast<pid_t>(status->Status.dwProcessId);
                    if (IsProcessAlive(pid, status->StartTime))
                        ::kill(pid, SIGKILL);
                }
            } catch (...) {
            }
        }
    } catch (...) {
    }
}

} // namespace pw
