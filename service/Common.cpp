#include "service/Common.h"

#include "common/VerInfo.h"
#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"
#include "platform/resources/ModuleResources.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pw {

namespace {

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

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

bool HasControlCharacter(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

// The text as a whole decimal number (digits only); one past kMaxPort stands for every
// larger number, so that nothing wraps into the range of ports.
bool ParsePort(const std::string& text, int& port) {
    if (text.empty())
        return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = std::min(value * 10 + (c - '0'), kMaxPort + 1);
    }
    port = value;
    return true;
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

std::string RfcDate(const TLocalTime& t) {
    // Minutes to add to local time to get universal time, the sign of the zone negated.
    long bias = -t.UtcOffset / 60;
    char sign = '-';
    if (bias < 0) {
        sign = '+';
        bias = -bias;
    }
    char zone[8];
    std::snprintf(zone, sizeof zone, "%c%ld%ld%ld%ld", sign, bias / 600 % 10, bias / 60 % 10,
                  bias / 10 % 6, bias % 10);
    char result[64];
    std::snprintf(result, sizeof result, "%s, %02d %s %d %02d:%02d:%02d %s",
                  kDayNames[((t.DayOfWeek + 6) % 7 + 7) % 7], t.Day,
                  kMonthNames[((t.Month - 1) % 12 + 12) % 12], t.Year, t.Hour, t.Minute, t.Second,
                  zone);
    return result;
}

std::string RfcDateNow() {
    return RfcDate(LocalNow());
}

void SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) {
        host = text;
        port = defaultPort;
        return;
    }
    host = text.substr(0, colon);
    if (!ParsePort(text.substr(colon + 1), port))
        port = defaultPort;
}

std::string ExtractAddress(const std::string& text) {
    size_t open = text.find('<');
    size_t close = text.find('>');
    if (open != std::string::npos && close != std::string::npos && open < close)
        return text.substr(open + 1, close - open - 1);
    size_t colon = text.find(':');
    if (colon != std::string::npos)
        return text.substr(colon + 1);
    return "?";
}

bool IsValidHostName(const std::string& name) {
    return !HasControlCharacter(name);
}

bool IsValidAddress(const std::string& address) {
    return !HasControlCharacter(address);
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes += static_cast<char>((bits >> 16) & 0xFF);
            bytes += static_cast<char>((bits >> 8) & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // The last group: two characters give one byte, three give two.
    if (count == 2)
        bytes += static_cast<char>((bits >> 4) & 0xFF);
    else if (count == 3) {
        bytes += static_cast<char>((bits >> 10) & 0xFF);
        bytes += static_cast<char>((bits >> 2) & 0xFF);
    }
    return true;
}

int CurrentThreadId() {
    thread_local const int id = static_cast<int>(gettid());
    return id;
}

namespace {

std::string& VersionText() {
    static std::string version = "1.0.1.17";
    return version;
}

} // namespace

const std::string& GatewayVersion() {
    return VersionText();
}

void LoadVersionString() {
    try {
        const std::string value = TVersionInfo(res::ThisModule()).GetValue("FileVersion");
        if (!value.empty())
            VersionText() = value;
    } catch (...) {
        // No resource or no value: the built-in version stays.
    }
}

} // namespace pw
