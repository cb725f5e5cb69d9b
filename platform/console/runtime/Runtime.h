// The whole console runtime and its live counters, which the console's leak check reads.
#pragma once

#include "platform/console/runtime/ClipboardFormats.h"
#include "platform/console/runtime/ComRuntime.h"
#include "platform/console/runtime/Gdi.h"
#include "platform/console/runtime/GlobalMemory.h"
#include "platform/console/runtime/Guid.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Menus.h"
#include "platform/console/runtime/Registry.h"
#include "platform/console/runtime/RtApi.h"
#include "platform/console/runtime/Streams.h"
#include "platform/console/runtime/System.h"
#include "platform/console/runtime/Timers.h"

#include <cstddef>

namespace pw::rt {

struct LiveCounts {
    size_t taskMem; // CoTaskMemAlloc blocks not freed
    size_t gdi;     // bitmaps and icons
    size_t hglobal; // global memory blocks
    size_t badFree; // refused frees of global or task memory
    size_t menus;   // popup menus
    size_t timers;  // live timers
};

PW_RT_API LiveCounts RuntimeLiveCounts();

} // namespace pw::rt
