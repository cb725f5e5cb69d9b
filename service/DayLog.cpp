#include "service/DayLog.h"

#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace pw {

namespace {

constexpr auto kDayLogMaxAge = std::chrono::hours(24 * 5);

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

// Whether a day log last written at info's time is of an earlier month's same day.
bool IsOutdatedDayLog(const struct stat& info, TWallTime now) {
    TWallTime written = TWallTime(std::chrono::duration_cast<TWallTime::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return AsLocalClockReading(now) - AsLocalClockReading(written) > kDayLogMaxAge;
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
}

void TLogFile::CloseFile() {
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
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
    return exists && FFd >= 0 && name == FName &&
           static_cast<std::uint64_t>(info.st_dev) == FDevice &&
           static_cast<std::uint64_t>(info.st_ino) == FInode && !IsOutdatedDayLog(info, now);
}

void TLogFile::Append(const std::string& lines) {
    const TWallTime now = CurrentClock().Now();
    const std::string name = DayLogName(ServiceDataPath(), now);
    // The name is looked at before any lock is taken; while the file held open is the one
    // the name names, the lines go to it beside those of other threads.
    struct stat info;
    bool exists = ::stat(name.c_str(), &info) == 0;
    int error = 0;
    int writtenFd = -1;
    {
        std::shared_lock<std::shared_mutex> appending(FFileLock);
        if (HoldsNamedFile(name, exists, info, now)) {
            error = WriteAll(FFd, lines);
            if (error == 0)
                return;
            writtenFd = FFd;
        }
    }
    std::lock_guard<std::shared_mutex> opening(FFileLock);
    if (error == 0) {
        // Looked at again under the lock: another line may have started the file meanwhile.
        exists = ::stat(name.c_str(), &info) == 0;
        if (!HoldsNamedFile(name, exists, info, now))
            OpenFile(name, exists && IsOutdatedDayLog(info, now), exists);
        error = WriteAll(FFd, lines);
        writtenFd = FFd;
    }
    if (error != 0) {
        // The file that failed is let go, unless another line has started a new one.
        if (FFd == writtenFd)
            CloseFile();
        throw Exception("Cannot write day log " + name + ": " +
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
        throw Exception("Cannot open day log " + name + ": " +
                        std::system_category().message(errno));
    struct stat opened;
    const bool known = ::fstat(fd, &opened) == 0;
    FFd = fd;
    FName = name;
    // Unknown: the next line opens the file again.
    FDevice = known ? static_cast<std::uint64_t>(opened.st_dev) : 0;
    FInode = known ? static_cast<std::uint64_t>(opened.st_ino) : 0;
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
