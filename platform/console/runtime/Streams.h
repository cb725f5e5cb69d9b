// Streams on global memory blocks and the release of a data-transfer medium.
#pragma once

#include "platform/console/com/ComInterfaces.h"
#include "platform/console/runtime/RtApi.h"

namespace pw::rt {

// A stream over block (null: a new moveable block). Writing past the end grows a moveable
// block; a fixed block that is full answers STG_E_MEDIUMFULL and writes nothing. The last
// Release frees the block when deleteOnRelease.
PW_RT_API com::HRESULT CreateStreamOnHGlobal(com::HGLOBAL block, com::BOOL deleteOnRelease,
                                             com::IStream** out);
// The position an IStream::Seek of move from origin (STREAM_SEEK_SET, _CUR or _END) reaches
// in a stream of size bytes now at position; E_INVALIDARG for an unknown origin or a
// position before the start or beyond what 63 bits hold.
PW_RT_API com::HRESULT StreamSeekPosition(uint64_t position, uint64_t size, com::LARGE_INTEGER move,
                                          com::DWORD origin, uint64_t* result);
// Frees an HGLOBAL medium or releases a stream medium (and pUnkForRelease), then zeroes it.
PW_RT_API void ReleaseStgMedium(com::STGMEDIUM* medium);

} // namespace pw::rt
