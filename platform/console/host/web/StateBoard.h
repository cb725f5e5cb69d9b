// The console's window as the page last saw it: the console thread publishes the state
// (a JSON text) after every task and timer, and a page's long poll waits here, on a web
// server thread, until a newer state than its own is published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace pw::host::web {

struct TPublishedState {
    uint64_t version = 0;
    std::string json;
};

class TStateBoard {
public:
    // A state that differs from the last one gets the next version; the same state again
    // changes nothing (and wakes nobody).
    void Publish(const std::string& json);
    // The newest state once its version is above since, or at the time-out or the close
    // whatever it is.
    TPublishedState WaitNewer(uint64_t since, std::chrono::milliseconds timeout);
    TPublishedState Current() const;
    // Wakes every waiter; waits return at once from now on.
    void Close();

private:
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    TPublishedState FState;
    bool FClosed = false;
};

} // namespace pw::host::web
