#include "service/DayLog.h"

#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pw {

namespace {

constexpr auto kDayLogMaxAge = std::chrono::hours(24 * 5);
// A file last written this recently cannot be outdated, whatever the zone's offset did
// since (offsets differ by less than 27 hours): while the watch sees no change, its line
// needs no look at the file's time.
constexpr auto kDayLogSurelyCurrent = std::chrono::hours(24 * 3);
// What makes the name of the held file name something else, or the file outdated: its
// rename, a link to it made or removed, a change of its times; a folder above it renamed
// (or removed). A folder is watched for changes of its own only, so that the files in it
// give no events.
constexpr std::uint32_t kFileChanges = IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
constexpr std::uint32_t kFolderChanges =
    IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

std::string DayLogStamp(const TLocalTime& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d ", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return buffer;
}

// A moment as the local date and time it shows, so that ages are compared as the
// difference of two local times.
TWallTime AsLocalClockReading(TWallTime t) {
    return t + std::chrono::seconds(ToLocalTime(t).UtcOffset);
}

TWallTime ModifiedTime(const struct stat& info) {
    return TWallTime(std::chrono::duration_cast<TWallTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

// Whether a day log last written at info's time is of an earlier month's same day.
bool IsOutdatedDayLog(const struct stat& info, TWallTime now) {
    return AsLocalClockReading(now) - AsLocalClockReading(ModifiedTime(info)) > kDayLogMaxAge;
}

bool IsOutdatedDayLog(const std::string& name, TWallTime now) {
    struct stat info;
    return ::stat(name.c_str(), &info) == 0 && IsOutdatedDayLog(info, now);
}

// The day log's name in folder for the day of now.
std::string DayLogName(const std::string& folder, TWallTime now) {
    return folder + "/log-day-" + std::to_string(ToLocalTime(now).Day) + ".txt";
}

} // namespace

TLogFile::~TLogFile() {
    CloseFile();
    if (FWatch >= 0)
        ::close(FWatch);
}

void TLogFile::CloseFile() {
    // The folders' watches stay for the next file, which is likely to lie in them.
    FWatching = false;
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

void TLogFile::StartWatching() {
    FWatching = false;
    // A relative name depends on the working folder, which no watch follows: its lines
    // look at the name.
    if (FFd < 0 || !FName.starts_with('/'))
        return;
    const std::string folder = FName.substr(0, FName.rfind('/'));
    // One instance for the object's life: closing one waits for the system to let go of
    // its watches, where removing a watch does not.
    if (FWatch < 0)
        FWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FWatch < 0)
        return;
    // The file itself by its descriptor, so that the watch is on what FFd writes to; each
    // folder by its path, which fails for a symbolic link (that could lead elsewhere
    // without a change here): the lines then look at the name. A file or folder watched
    // already keeps its watch.
    std::vector<int> watched = {::inotify_add_watch(
        FWatch, ("/proc/self/fd/" + std::to_string(FFd)).c_str(), kFileChanges)};
    bool all = watched.back() >= 0;
    for (std::size_t end = folder.size(); all && end > 0; end = folder.rfind('/', end - 1)) {
        watched.push_back(
            ::inotify_add_watch(FWatch, folder.substr(0, end).c_str(), kFolderChanges));
        all = watched.back() >= 0;
    }
    for (const int old : FWatched) {
        if (std::find(watched.begin(), watched.end(), old) == watched.end())
            ::inotify_rm_watch(FWatch, old);
    }
    std::erase(watched, -1);
    FWatched = std::move(watched);
    // What was seen before now is answered by the look that follows.
    char events[4096];
    while (::read(FWatch, events, sizeof events) > 0) {
    }
    // A name that is a symbolic link is not what FFd is: its lines look at it each time.
    struct stat named;
    FWatching = all && ::lstat(FName.c_str(), &named) == 0 && IsHeldFile(named);
}

void TLogFile::Write(int level, const std::string& text) {
    Append(DayLogStamp(LocalNow()) + text + "\r\n");
}

void TLogFile::WriteLines(int level, const std::vector<std::string>& texts) {
    if (texts.empty())
        return;
    const std::string stamp = DayLogStamp(LocalNow());
    std::string lines;
    for (const std::string& text : texts) {
        lines += stamp;
        lines += text;
        lines += "\r\n";
    }
    Append(lines);
}

bool TLogFile::HoldsNamedFile(const std::string& name, bool exists, const struct stat& info,
                              TWallTime now) const {
    return exists && FFd >= 0 && name == FName && IsHeldFile(info) && !IsOutdatedDayLog(info, now);
}

bool TLogFile::IsHeldFile(const struct stat& info) const {
    return static_cast<std::uint64_t>(info.st_dev) == FDevice &&
           static_cast<std::uint64_t>(info.st_ino) == FInode;
}

bool TLogFile::MayAppendToHeldFile(const std::string& name, TWallTime now) const {
    if (FFd < 0 || name != FName)
        return false;
    if (!FWatching) {
        struct stat info;
        return ::stat(name.c_str(), &info) == 0 && HoldsNamedFile(name, true, info, now);
    }
    int waiting = 0;
    return ::ioctl(FWatch, FIONREAD, &waiting) == 0 && waiting == 0 &&
           now - FModified <= kDayLogSurelyCurrent;
}

void TLogFile::Append(const std::string& lines) {
    const TWallTime now = CurrentClock().Now();
    const std::string name = DayLogName(ServiceDataPath(), now);
    int error = 0;
    int writtenFd = -1;
    {
        // While the file held open is the one the name names, the lines go to it beside
        // those of other threads.
        std::shared_lock<std::shared_mutex> appending(FFileLock);
        if (MayAppendToHeldFile(name, now)) {
            error = WriteAll(FFd, lines);
            if (error == 0)
                return;
            writtenFd = FFd;
        }
    }
    std::lock_guard<std::shared_mutex> opening(FFileLock);
    // Another line may have looked at the name meanwhile and found or started the file.
    if (error == 0 && !MayAppendToHeldFile(name, now)) {
        // The watch starts afresh before the look, so that it holds what changes after it.
        if (FFd >= 0 && name == FName)
            StartWatching();
        struct stat info;
        const bool exists = ::stat(name.c_str(), &info) == 0;
        if (HoldsNamedFile(name, exists, info, now))
            FModified = ModifiedTime(info);
        else
            OpenFile(name, exists && IsOutdatedDayLog(info, now), exists);
    }
    if (error == 0) {
        error = WriteAll(FFd, lines);
        writtenFd = FFd;
    }
    if (error != 0) {
        // The file that failed is let go, unless another line has started a new one.
        if (FFd == writtenFd)
            CloseFile();
        throw EDayLogError("Cannot write day log " + name + ": " +
                           std::system_category().message(error));
    }
}

void TLogFile::OpenFile(const std::string& name, bool outdated, bool exists) {
    CloseFile();
    if (!exists)
        ServiceDataFolder(); // creates the folder when it is missing
    else if (outdated)
        ::unlink(name.c_str());
    const int fd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EDayLogError("Cannot open day log " + name + ": " +
                           std::system_category().message(errno));
    struct stat opened;
    const bool known = ::fstat(fd, &opened) == 0;
    FFd = fd;
    FName = name;
    // Unknown: the next line opens the file again.
    FDevice = known ? static_cast<std::uint64_t>(opened.st_dev) : 0;
    FInode = known ? static_cast<std::uint64_t>(opened.st_ino) : 0;
    FModified = known ? ModifiedTime(opened) : TWallTime{};
    if (!known)
        return;
    // A change between the open and the watch is seen by the watch's own look: the next
    // line then looks at the name.
    StartWatching();
}

TLogFile& LogFile() {
    static TLogFile* const logFile = new TLogFile;
    return *logFile;
}

std::string DayLogFileName() {
    const TWallTime now = CurrentClock().Now();
    std::string name;
    try {
        name = DayLogName(ServiceDataFolder(), now);
        if (IsOutdatedDayLog(name, now))
            ::unlink(name.c_str());
    } catch (...) {
        // Only an allocation can fail here; the name is still the best answer.
    }
    return name;
}

} // namespace pw
