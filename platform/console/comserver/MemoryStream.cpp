/*
 * Implements IStream over a std::string with a 64-bit position that may lie past the end after a
 * seek. Reads there get nothing, and writes fill the gap with zeros. TLimitedStream passes clipped
 * sizes to these and lowers its budgets by the bytes actually moved.
 */
#include "platform/console/comserver/MemoryStream.h"

#include "platform/console/runtime/Streams.h"

#include <algorithm>
#include <cstring>

namespace pw::com {

HRESULT TMemoryStream::Read(void* buffer, ULONG size, ULONG* read) {
    if (read)
        *read = 0;
    if (!buffer && size)
        return E_POINTER;
    // Example: 10 bytes, position 8, size 5 gives left 2, count 2 and S_FALSE; at position 12 left
    // is 0.
    uint64_t left = FPosition < FBytes.size() ? FBytes.size() - FPosition : 0;
    auto count = static_cast<ULONG>(std::min<uint64_t>(size, left));
    if (count)
        std::memcpy(buffer, FBytes.data() + FPosition, count);
    FPosition += count;
    if (read)
        *read = count;
    return count == size ? S_OK : S_FALSE;
}

HRESULT TMemoryStream::Write(const void* buffer, ULONG size, ULONG* written) {
    if (written)
        *written = 0;
    if (!buffer && size)
        return E_POINTER;
    if (!size)
        return S_OK;
    uint64_t end = FPosition + size;
    // Checked before resize, so a position and size beyond what the string can hold give
    // STG_E_MEDIUMFULL instead of a throw.
    if (end > FBytes.max_size())
        return STG_E_MEDIUMFULL;
    if (end > FBytes.size())
        FBytes.resize(end, '\0');
    std::memcpy(FBytes.data() + FPosition, buffer, size);
    FPosition = end;
    if (written)
        *written = size;
    return S_OK;
}

HRESULT TMemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
    // rt::StreamSeekPosition does the arithmetic; newPosition is written only on S_OK.
    HRESULT hr = rt::StreamSeekPosition(FPosition, FBytes.size(), move, origin, &FPosition);
    if (hr == S_OK && newPosition)
        *newPosition = FPosition;
    return hr;
}

HRESULT TMemoryStream::Stat(STATSTG* stat, DWORD flags) {
    if (!stat)
        return E_POINTER;
    *stat = STATSTG{nullptr, STGTY_STREAM, FBytes.size()};
    return S_OK;
}

HRESULT TLimitedStream::Read(void* buffer, ULONG size, ULONG* read) {
    ULONG count = 0;
    // Once FReadLeft is 0 every read moves nothing, yet still answers FResult.
    HRESULT hr = TMemoryStream::Read(buffer, std::min(size, FReadLeft), &count);
    FReadLeft -= count;
    if (read)
        *read = count;
    // The inner result is kept only if it failed; otherwise FResult replaces it, so a short count
    // can come with S_OK.
    return FAILED(hr) ? hr : FResult;
}

HRESULT TLimitedStream::Write(const void* buffer, ULONG size, ULONG* written) {
    ULONG count = 0;
    HRESULT hr = TMemoryStream::Write(buffer, std::min(size, FWriteLeft), &count);
    FWriteLeft -= count;
    if (written)
        *written = count;
    return FAILED(hr) ? hr : FResult;
}

} // namespace pw::com
