/*
 * Gathers the runtime's live counters into one LiveCounts, summing the bad frees of both memory
 * kinds.
 */
#include "platform/console/runtime/Runtime.h"

namespace pw::rt {

LiveCounts RuntimeLiveCounts() {
    return {TaskMemLiveCount(), GdiLiveCount(),
            GlobalLiveCount(),  GlobalBadFreeCount() + TaskMemBadFreeCount(),
            MenuLiveCount(),    TimerCount()};
}

} // namespace pw::rt
