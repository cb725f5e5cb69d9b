/*
 * Runs the changes posted to a TCallQueue once the outermost TSnapinCall ends. FCallDepth counts
 * nested calls, and FRunningQueue stops the queue from starting again while it runs.
 */
#include "platform/console/host/model/CallQueue.h"

#include <exception>
#include <string>

namespace pw::host {

void TCallQueue::RunQueued() {
    FRunningQueue = true;
    // The flag clears on exit even if a change throws.
    struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
    } reset{FRunningQueue};
    while (!FQueued.empty()) {
        // Loops until the queue is empty, so changes posted during the run also run.
        std::function<void()> next = std::move(FQueued.front());
        FQueued.pop_front();
        next();
    }
}

TSnapinCall::~TSnapinCall() {
    // A destructor must not throw, so a failure is printed and the unrun changes stay queued.
    if (--FCalls.FCallDepth == 0 && !FCalls.FRunningQueue) {
        try {
            FCalls.RunQueued();
        } catch (const std::exception& e) {
            FCalls.FTranscript.Line(std::string("failed: ") + e.what());
        } catch (...) {
        }
    }
}

} // namespace pw::host
