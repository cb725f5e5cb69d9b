/*
 * Turns each event into one stamped line and writes it to up to three places: a file, standard
 * error and syslog. The file is opened anew for every line, so moving it aside at the size limit
 * needs no open handle to be closed. Whether syslog is used is read once from the environment at
 * construction.
 */
#include "platform/svc/EventLog.h"

#include "platform/svc/ServiceStore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace pw {

namespace {

// Applied to source and message separately, so a whole line can exceed it by the stamp, type and
// source.
constexpr std::size_t kMaxMessage = 2000;
constexpr off_t kMaxFileSize = 4 * 1024 * 1024;

const char* TypeName(TEventType type) {
    switch (type) {
    case TEventType::Error:
        return "ERROR";
    case TEventType::Warning:
        return "WARNING";
    case TEventType::Information:
        return "INFORMATION";
    }
    // Reached only for a value outside the three enumerators.
    return "ERROR";
}

int SyslogPriority(TEventType type) {
    switch (type) {
    case TEventType::Error:
        return LOG_ERR;
    case TEventType::Warning:
        return LOG_WARNING;
    case TEventType::Information:
        return LOG_INFO;
    }
    return LOG_ERR;
}

std::string OneLine(std::string_view text) {
    std::string line(text.substr(0, kMaxMessage));
    for (char& c : line) {
        auto b = static_cast<unsigned char>(c);
        // Control bytes, line feeds and tabs included, and DEL become spaces; bytes of 0x80 and up
        // pass, so UTF-8 text is kept.
        if (b < 0x20 || b == 0x7F)
            c = ' ';
    }
    return line;
}

int OpenForAppend(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
}

} // namespace

TEventLog::TEventLog(std::string filePath, std::string source, bool toStandardError)
    : FFilePath(std::move(filePath)), FSource(std::move(source)),
      FToStandardError(toStandardError) {
    const char* syslogSetting = std::getenv(kServiceSyslogVariable);
    // Any value other than exactly "0", an empty one included, keeps syslog on.
    FToSyslog = syslogSetting == nullptr || std::strcmp(syslogSetting, "0") != 0;
}

std::string TEventLog::FormatLine(std::time_t when, TEventType type, std::string_view source,
                                  std::string_view message) {
    std::tm local{};
    ::localtime_r(&when, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(stamp) + " " + TypeName(type) + " " + OneLine(source) + ": " +
           OneLine(message);
}

void TEventLog::Write(TEventType type, std::string_view message) const noexcept {
    try {
        std::string line = FormatLine(std::time(nullptr), type, FSource, message) + "\n";
        if (!FFilePath.empty()) {
            int fd = OpenForAppend(FFilePath);
            struct stat info {};
            if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > kMaxFileSize) {
                ::close(fd);
                ::rename(FFilePath.c_str(), (FFilePath + ".1").c_str());
                fd = OpenForAppend(FFilePath);
            }
            if (fd >= 0) {
                // One write per line: appends of other processes never split it.
                ssize_t written = ::write(fd, line.data(), line.size());
                (void)written;
                ::close(fd);
            }
        }
        if (FToStandardError)
            std::fputs(line.c_str(), stderr);
        // Syslog gets the cleaned source and message without the local stamp.
        if (FToSyslog) {
            std::string text = OneLine(message);
            std::string source = OneLine(FSource);
            ::syslog(LOG_DAEMON | SyslogPriority(type), "%s: %s", source.c_str(), text.c_str());
        }
    } catch (...) {
    }
}

} // namespace pw
