// Global memory blocks and the task allocator: memory that one module allocates and
// another fills, reads or frees. A fixed block's handle is its data address; a moveable
// block's handle is a token whose data GlobalLock gives. Live counters feed the console's
// leak check.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <cstddef>

namespace pw::rt {

// A zero-filled block (GMEM_FIXED or GMEM_MOVEABLE, GMEM_SHARE ignored); null when out of memory.
PW_RT_API com::HGLOBAL GlobalAlloc(com::UINT flags, com::SIZE_T size);
// Null on success; an unknown handle is refused (returned as it is) and counted as a bad free.
PW_RT_API com::HGLOBAL GlobalFree(com::HGLOBAL block);
// The block's data (a fixed block's is its handle); null for an unknown handle.
PW_RT_API void* GlobalLock(com::HGLOBAL block);
// TRUE while the block stays locked, FALSE when the count reached 0 or the handle is unknown.
PW_RT_API com::BOOL GlobalUnlock(com::HGLOBAL block);
// The block's size, 0 for an unknown handle.
PW_RT_API com::SIZE_T GlobalSize(com::HGLOBAL block);
// Grows or shrinks a moveable block (new bytes zeroed); null, block unchanged, for a fixed
// or unknown block.
PW_RT_API com::HGLOBAL GlobalReAlloc(com::HGLOBAL block, com::SIZE_T size, com::UINT flags);
// True when block is a live block of at least minSize bytes.
PW_RT_API bool GlobalIsLive(com::HGLOBAL block, com::SIZE_T minSize);
PW_RT_API size_t GlobalLiveCount();
PW_RT_API size_t GlobalBadFreeCount();

// Task memory: strings and records handed between the console and a module.
PW_RT_API void* CoTaskMemAlloc(com::SIZE_T size);
// Null is fine; an unknown pointer is refused and counted as a bad free.
PW_RT_API void CoTaskMemFree(void* memory);
PW_RT_API size_t TaskMemLiveCount();
PW_RT_API size_t TaskMemBadFreeCount();

} // namespace pw::rt
