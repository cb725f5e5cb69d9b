// The day log: one file per day of the month in the service's data folder, rotated by the
// 5-day rule, one stamped line per event. Times come from CurrentClock().
#pragma once

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "platform/clock/Clock.h"
#include "service/Common.h"

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace pw {

// The day log. The day's file stays open from line to line, so that a file moved away,
// deleted, replaced or outdated is started anew just as when every line opened the file,
// and a new day or data folder opens the file it names. The file held open and the folders
// above it are watched (inotify): while no change of theirs waits, a line knows that its
// name still names the file without looking the name up; after a change, or where the
// folder's path leads through a symbolic link, the day's file is one, or the watch cannot
// be made, the name is looked at (under the lock when the file is to be started anew). A
// folder mounted over, or one whose rights change, meanwhile is noticed only at the next
// change, day or data folder. Each line is written before Write returns. Lines
// of several threads go to the file held open at the same time, each Write or WriteLines
// as one append, which the system keeps whole; starting a file anew waits until they are
// written and holds them back meanwhile.
// A day-log line that cannot be written.
class EDayLogError : public Exception {
public:
    using Exception::Exception;
};

class TLogFile : public TThreadSafeObject {
public:
    ~TLogFile() override;
    // Appends "yyyy-mm-dd hh:nn:ss " + text + CR LF to today's day log. Level is the
    // caller's class of event and is not used. Raises EDayLogError when the line cannot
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
    // Whether info is what FFd is.
    bool IsHeldFile(const struct stat& info) const;
    // Whether a line for name at now may go to FFd as it stands: the watch has seen no
    // change since the last look, or, without a watch, the name is looked at now.
    bool MayAppendToHeldFile(const std::string& name, TWallTime now) const;
    // Opens name for appending in place of the file held open; an outdated file that
    // exists is deleted first, a missing data folder is made.
    void OpenFile(const std::string& name, bool outdated, bool exists);
    // Closes the file held open, if any.
    void CloseFile();
    // Watches FFd and the folders of FName anew and forgets the changes seen so far, then
    // looks at FName; FWatching when all of it is watched and names FFd itself. Called
    // before the name is looked at, so that any change after the look is seen.
    void StartWatching();

    // Shared while a line is appended to FFd, exclusive to open or close it.
    std::shared_mutex FFileLock;
    int FFd = -1;              // the day's file, open for appending
    std::string FName;         // the name FFd was opened by
    std::uint64_t FDevice = 0; // what FFd is, to compare with what the name now names
    std::uint64_t FInode = 0;
    // The inotify instance that watches FFd and its folders (FWatched); FWatching while
    // it watches all of them.
    int FWatch = -1;
    std::vector<int> FWatched;
    bool FWatching = false;
    // FFd's last-modified time at the last look; with no change seen since, the file was
    // written no earlier than this.
    TWallTime FModified{};
};

// The service's day log: one object for the whole process, made on first use and never
// destroyed, so that workers still logging while the process ends find it alive.
TLogFile& LogFile();

// The full name of today's day log, "log-day-<day of month>.txt" in ServiceDataFolder().
// Deletes a file of that name last written more than 5 days ago (it is the file of the
// same day of an earlier month). Never raises.
std::string DayLogFileName();

} // namespace pw
