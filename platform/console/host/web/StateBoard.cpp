/*
 * Holds the latest published state under one lock. It wakes the long-poll waiters when the version
 * rises or when the board closes.
 */
#include "platform/console/host/web/StateBoard.h"

namespace pw::host::web {

void TStateBoard::Publish(const std::string& json) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (json == FState.json)
            return;
        FState.json = json;
        ++FState.version;
    }
    FChanged.notify_all();
}

TPublishedState TStateBoard::WaitNewer(uint64_t since, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(FLock);
    // The predicate absorbs spurious wakeups. At the time-out the current state is returned
    // anyway, and its version still equals since when nothing changed.
    FChanged.wait_for(lock, timeout, [&] { return FClosed || FState.version > since; });
    return FState;
}

TPublishedState TStateBoard::Current() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FState;
}

void TStateBoard::Close() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        FClosed = true;
    }
    FChanged.notify_all();
}

} // namespace pw::host::web
