// One protocol log: the file "<ticks>-<thread>-<host>-<port>-<n>.log" in the service's data
// folder, created anew with mode 0600 (never over another file), and the lines that wait
// in a buffer until they are written through platform/files in one write. Owns the file
// and the buffer; one thread uses a log. What goes into a line (its time, its direction,
// what is masked) is the protocol stream's business.
#pragma once

#include "platform/base/Exception.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// A protocol log that cannot be created or written.
class EProtocolLogError : public Exception {
public:
    using Exception::Exception;
};

// Protocol-log lines are gathered up to this many bytes before they are written; the
// buffer is also written before the stream waits for input, before a relay and at close.
inline constexpr std::size_t kProtocolLogBufferSize = 65536;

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
    // The lines that wait to be written, each with its CR LF; callers append to it.
    std::string& Waiting() { return FWaiting; }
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

    int FFd = -1;
    std::string FWaiting;
    std::string FName;
};

} // namespace pw
