// The console's calls into the snap-in and the changes that wait for them: a selection the
// snap-in asks for, or one its deletion of a shown item causes, and a property change, run
// when the outermost call into the snap-in returns (never inside one); everything else is
// served at once. A TSnapinCall brackets each call into the snap-in.
#pragma once

#include "platform/console/host/model/ConsoleTranscript.h"

#include <deque>
#include <functional>

namespace pw::host {

class TCallQueue {
public:
    explicit TCallQueue(TConsoleTranscript& transcript) : FTranscript(transcript) {}

    // True while a call into the snap-in (or the queue itself) is running: a change waits.
    bool IsBusy() const { return FCallDepth > 0 || FRunningQueue; }
    void Post(std::function<void()> change) { FQueued.push_back(std::move(change)); }
    // Runs the waiting changes, and those they post, in order.
    void RunQueued();
    // Forgets the waiting changes (the snap-in they concern is going).
    void Clear() { FQueued.clear(); }

private:
    friend class TSnapinCall;

    TConsoleTranscript& FTranscript;
    int FCallDepth = 0;
    bool FRunningQueue = false;
    std::deque<std::function<void()>> FQueued;
};

// Brackets one call into the snap-in; the outermost one runs the queued changes at its end
// (a change that fails prints "failed: ..." and the rest still run later).
class TSnapinCall {
public:
    explicit TSnapinCall(TCallQueue& calls) : FCalls(calls) { ++FCalls.FCallDepth; }
    ~TSnapinCall();
    TSnapinCall(const TSnapinCall&) = delete;
    TSnapinCall& operator=(const TSnapinCall&) = delete;

private:
    TCallQueue& FCalls;
};

} // namespace pw::host
