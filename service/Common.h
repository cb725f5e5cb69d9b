// The small pieces every unit of the service uses: the lockable base object, the day log
// (one file per day of the month in the service's data folder, rotated by the 5-day rule),
// the date text of mail headers, "host:port" splitting, the address of an SMTP argument
// and the checks of HELO names and mail addresses. Times come from CurrentClock().
#pragma once

#include "common/DataFolder.h"
#include "platform/clock/Clock.h"

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace pw {

// An object with a lock of its own; re-entrant: the thread that holds it may take it
// again and must release it as often.
class TThreadSafeObject {
public:
    TThreadSafeObject() = default;
    virtual ~TThreadSafeObject() = default;
    TThreadSafeObject(const TThreadSafeObject&) = delete;
    TThreadSafeObject& operator=(const TThreadSafeObject&) = delete;

    void Lock() { CriticalSection.lock(); }
    void Unlock() { CriticalSection.unlock(); }

private:
    std::recursive_mutex CriticalSection;
};

// Holds the lock of a TThreadSafeObject for its scope.
class TObjectLock {
public:
    explicit TObjectLock(TThreadSafeObject& object) : FObject(object) { FObject.Lock(); }
    ~TObjectLock() { FObject.Unlock(); }
    TObjectLock(const TObjectLock&) = delete;
    TObjectLock& operator=(const TObjectLock&) = delete;

private:
    TThreadSafeObject& FObject;
};

// The day log. The day's file stays open from line to line; before each line its name is
// looked at once (outside the lock; again under it when the file is to be started anew),
// so that a file moved away, deleted or outdated is started anew just as when every line
// opened the file, and a new day or data folder opens the file it names. Each line is
// written before Write returns. Lines of several threads go to the file held open at the
// same time, each Write or WriteLines as one append, which the system keeps whole; starting
// a file anew waits until they are written and holds them back meanwhile.
class TLogFile : public TThreadSafeObject {
public:
    ~TLogFile() override;
    // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF to today's day log. Level is the
    // caller's class of event and is not used. Raises pw::Exception when the line cannot
    // be written; the lock is released by then.
    void Write(int level, const std::string& text);
    // Write of each text in turn, the lines next to each other, with one look at the
    // file's name and one write for all of them.
    void WriteLines(int level, const std::vector<std::string>& texts);

private:
    // Appends lines (whole day-log lines) to today's day log.
    void Append(const std::string& lines);
    // Whether FFd is the file that name names (info: what the name was found to be, when
    // it exists) and it is not outdated.
    bool HoldsNamedFile(const std::string& name, bool exists, const struct stat& info,
                        TWallTime now) const;
    // Opens name for appending in place of the file held open; an outdated file that
    // exists is deleted first, a missing data folder is made.
    void OpenFile(const std::string& name, bool outdated, bool exists);
    // Closes the file held open, if any.
    void CloseFile();

    // Shared while a line is appended to FFd, exclusive to open or close it.
    std::shared_mutex FFileLock;
    int FFd = -1;              // the day's file, open for appending
    std::string FName;         // the name FFd was opened by
    std::uint64_t FDevice = 0; // what FFd is, to compare with what the name now names
    std::uint64_t FInode = 0;
};

// The service's day log: one object for the whole process, made on first use and never
// destroyed, so that workers still logging while the process ends find it alive.
TLogFile& LogFile();

// The full name of today's day log, "log-day-<day of month>.txt" in ServiceDataFolder().
// Deletes a file of that name last written more than 5 days ago (it is the file of the
// same day of an earlier month). Never raises.
std::string DayLogFileName();

// The date text of mail headers (RFC 5322 section 3.3), "Sun, 07 Jan 2024 09:05:07 +0100",
// with the offset from universal time that t carries ("-0000" for a zero offset).
std::string RfcDate(const TLocalTime& t);

// RfcDate of the current local time.
std::string RfcDateNow();

// The highest TCP port.
inline constexpr int kMaxPort = 65535;

// Splits "host:port" at the first ":". Without a ":", or when the text after it is not a
// whole decimal number (digits only), port := defaultPort. A number past kMaxPort gives
// kMaxPort + 1, which the caller refuses as out of range.
void SplitHostPort(const std::string& text, int defaultPort, std::string& host, int& port);

// The mail address of an SMTP MAIL or RCPT argument: the text between the first "<" and
// the first ">" when "<" comes first, else the text after the first ":", else "?" (which
// callers treat as a malformed argument).
std::string ExtractAddress(const std::string& text);

// A HELO or EHLO name is accepted unless it holds a control character (a byte below 32,
// NUL, CR and LF included): such a name must never reach a forward host or a header.
bool IsValidHostName(const std::string& name);

// A mail address is accepted unless it holds a control character, as for host names.
bool IsValidAddress(const std::string& address);

// Decodes base64 text (RFC 4648 section 4: the standard alphabet, padded to a multiple
// of four characters; an empty text is empty data) into bytes. False, bytes undefined,
// for any other text.
bool DecodeBase64(std::string_view text, std::string& bytes);

// The system's number of the calling thread (protocol-log names, Received: headers),
// asked of the system once per thread.
int CurrentThreadId();

// The version text that the SMTP and POP3 greetings and the Received: header show.
// Written once by LoadVersionString before any gateway starts, read afterwards.
const std::string& GatewayVersion();

// Sets GatewayVersion from the "FileVersion" of the program's own version resource;
// keeps "1.0.1.17" when the resource or the value is missing. Never raises.
void LoadVersionString();

} // namespace pw
