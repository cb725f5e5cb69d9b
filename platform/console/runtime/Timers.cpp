/*
 * Keeps a process-wide table of interval timers keyed by increasing ids and fires them only when
 * the console asks, either for a fixed number of rounds or just those now due. Both firing entry
 * points snapshot the ids first and mark the table as firing, so a re-entrant call is refused.
 * Each id is looked up again before its callback runs, so callbacks can add or kill timers.
 * NextTimerDue scans the same table for the earliest due time.
 */
#include "platform/console/runtime/Timers.h"

#include <map>
#include <vector>

namespace pw::rt {

using namespace pw::com;

namespace {

struct TTimer {
    UINT intervalMs;
    std::function<void()> callback;
    TTimerClock::time_point lastFired;
};

// Single-threaded: timers run on the console's thread only.
struct TTimerTable {
    UINT nextId = 1;
    std::map<UINT, TTimer> timers;
    bool firing = false;
};

TTimerTable& Timers() {
    // Allocated once and never deleted, so the table stays usable during static destruction.
    static TTimerTable* table = new TTimerTable;
    return *table;
}

// Runs the callbacks of ids that are still live, each over its own copy (a callback may
// kill or replace its own timer).
void FireEach(const std::vector<UINT>& ids, TTimerClock::time_point now) {
    TTimerTable& table = Timers();
    for (UINT id : ids) {
        auto it = table.timers.find(id);
        if (it == table.timers.end())
            continue;
        // lastFired is stamped before the callback runs, so the next interval counts from this
        // firing. A callback that kills its own timer erases this map entry, which is why the
        // callback is copied before it is called.
        it->second.lastFired = now;
        std::function<void()> callback = it->second.callback;
        try {
            callback();
        } catch (...) {
            // A timer's failure stays inside its callback's module.
        }
    }
}

HRESULT FireGuarded(const std::vector<UINT>& ids, TTimerClock::time_point now) {
    TTimerTable& table = Timers();
    table.firing = true;
    FireEach(ids, now);
    table.firing = false;
    return S_OK;
}

} // namespace

UINT SetTimer(UINT intervalMs, std::function<void()> callback) {
    if (!callback)
        return 0;
    TTimerTable& table = Timers();
    try {
        UINT id = table.nextId++;
        table.timers.emplace(id, TTimer{intervalMs, std::move(callback), TTimerClock::now()});
        return id;
    } catch (...) {
        return 0;
    }
}

BOOL KillTimer(UINT id) {
    return Timers().timers.erase(id) ? TRUE : FALSE;
}

HRESULT FireTimers(int count) {
    TTimerTable& table = Timers();
    if (table.firing)
        return E_UNEXPECTED;
    try {
        // Ids are gathered afresh each round, so a timer added by a callback fires from the next
        // round on; a count of zero or less fires nothing.
        for (int round = 0; round < count; ++round) {
            std::vector<UINT> ids;
            for (const auto& [id, timer] : table.timers)
                ids.push_back(id);
            FireGuarded(ids, TTimerClock::now());
        }
    } catch (...) {
        table.firing = false;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT FireDueTimers(TTimerClock::time_point now) {
    TTimerTable& table = Timers();
    if (table.firing)
        return E_UNEXPECTED;
    try {
        std::vector<UINT> ids;
        for (const auto& [id, timer] : table.timers)
            if (now - timer.lastFired >= std::chrono::milliseconds(timer.intervalMs))
                ids.push_back(id);
        return FireGuarded(ids, now);
    } catch (...) {
        table.firing = false;
        return E_OUTOFMEMORY;
    }
}

std::optional<TTimerClock::time_point> NextTimerDue() {
    std::optional<TTimerClock::time_point> next;
    for (const auto& [id, timer] : Timers().timers) {
        TTimerClock::time_point due = timer.lastFired + std::chrono::milliseconds(timer.intervalMs);
        if (!next || due < *next)
            next = due;
    }
    return next;
}

size_t TimerCount() {
    return Timers().timers.size();
}

} // namespace pw::rt
