// Streams on global memory blocks and the release of a data-transfer medium.
#pragma once

#include "platform/console/com/ComInterfaces.h"
#include "platform/console/runtime/RtApi.h"

namespace pw::rt {

using namespace pw::com;

// A stream over block (null: a new moveable block). Writing past the end grows a moveable
// block; a fixed block that is full answers STG_E_MEDIUMFULL and writes nothing. The last
// Release frees the block when deleteOnRelease.
PW_RT_API HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** out);
// Frees an HGLOBAL medium or releases a stream medium (and pUnkForRelease), then zeroes it.
PW_RT_API void ReleaseStgMedium(STGMEDIUM* medium);

} // namespace pw::rt
