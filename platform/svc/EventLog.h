// The event log: one stamped line per event, appended to a file in the state folder (kept
// below 4 MiB by moving a full file aside to "<file>.1"), also sent to the system log unless
// PW_SERVICE_SYSLOG is "0", and to standard error for a service run by hand. Lines are cut to
// 2000 bytes and control characters become spaces, so that one event is one line.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace pw {

enum class TEventType { Error, Warning, Information };

class TEventLog {
public:
    // filePath may be empty: no file. source names the writer on each line.
    TEventLog(std::string filePath, std::string source, bool toStandardError);

    // Never raises: an event log that cannot be written loses the line.
    void Write(TEventType type, std::string_view message) const noexcept;

    // "yyyy-mm-dd hh:nn:ss ERROR source: message", in local time, without a line feed.
    static std::string FormatLine(std::time_t when, TEventType type, std::string_view source,
                                  std::string_view message);

    const std::string& FilePath() const { return FFilePath; }

private:
    std::string FFilePath;
    std::string FSource;
    bool FToStandardError;
    bool FToSyslog;
};

} // namespace pw
