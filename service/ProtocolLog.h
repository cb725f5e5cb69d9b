// One protocol log: the file "<ticks>-<thread>-<host>-<port>-<n>.log" in the service's data
// folder, created anew with mode 0600 (never over another file), and the lines that wait
// in a buffer until they are written through platform/files in one write. Owns the file
// and the buffer; one thread uses a log, and a log with lines waiting is known to its
// thread, which writes all of them before it waits for a peer (FlushThreadLogs). What goes
// into a line (its time, its direction, what is masked) is the protocol stream's business.
#pragma once

#include "platform/base/Exception.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// A protocol log that cannot be created or written.
class EProtocolLogError : public Exception {
public:
    using Exception::Exception;
};

// Protocol-log lines are gathered up to this many bytes before they are written; the
// buffer is also written before the thread waits for a peer, before a relay and at close.
inline constexpr std::size_t kProtocolLogBufferSize = 65536;

// Writes the waiting lines of every protocol log of the calling thread, so that none
// stays in memory while the thread waits (a reply, a connect, the client); raises
// EProtocolLogError for the first log that cannot be written (its lines are dropped, the
// others still wait).
void FlushThreadLogs();
// Whether a protocol log of this thread has lines waiting (FlushThreadLogs has work).
bool HasThreadLogsWaiting();

class TProtocolLog {
public:
    TProtocolLog() = default;
    // Closes the file; a failure to write what waits is dropped.
    ~TProtocolLog();
    TProtocolLog(const TProtocolLog&) = delete;
    TProtocolLog& operator=(const TProtocolLog&) = delete;

    bool IsOpen() const { return FFd >= 0; }
    // Creates the file for a connection to host:port (empty and 0 when there is none),
    // making the data folder when it is missing; raises EProtocolLogError.
    void Open(const std::string& host, int port);
    // The lines that wait to be written, each with its CR LF; callers append to it on the
    // log's thread, which knows the log from then on until its lines are written.
    std::string& Waiting() {
        if (FListedIn == nullptr)
            ListOnThisThread();
        return FWaiting;
    }
    // Writes the waiting lines and then more, in one write, when the file is open; raises
    // EProtocolLogError (the lines are dropped then).
    void Flush(std::string_view more = {});
    // Flush, then closes the file; closed also when the write fails (which is raised).
    void Close();
    // The full path of the file once open.
    const std::string& Name() const { return FName; }

private:
    // At close: the emptied buffer goes to the thread's spares for the next log to open
    // with, unless enough are kept or it has grown large.
    void KeepBufferForNextLog();
    void ListOnThisThread();
    void Unlist();

    int FFd = -1;
    std::vector<TProtocolLog*>* FListedIn = nullptr; // the waiting logs of its thread
    std::string FWaiting;
    std::string FName;
};

} // namespace pw
