// Streams over a byte string in memory: TMemoryStream grows as it is written (a console
// file's record, a test's stream), TLimitedStream gives short counts after a budget of
// bytes read or written, and answers every Read and Write with a result of its choosing,
// to show what a reader or writer makes of such a stream.
#pragma once

#include "platform/console/comserver/ComObject.h"

#include <cstdint>
#include <string>

namespace pw::com {

class TMemoryStream : public TComImplements<TComObject, IStream> {
public:
    explicit TMemoryStream(std::string bytes = {}) : FBytes(std::move(bytes)) {}

    // Reads from the position; S_FALSE when fewer than size bytes were left.
    HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
    // Writes at the position, growing the bytes (a gap after a seek past the end is zeros).
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;
    // E_INVALIDARG for an unknown origin or a position before the start.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
    HRESULT Stat(STATSTG* stat, DWORD flags) override;

    const std::string& Bytes() const { return FBytes; }
    uint64_t Position() const { return FPosition; }

private:
    std::string FBytes;
    uint64_t FPosition = 0;
};

class TLimitedStream : public TMemoryStream {
public:
    // At most maxRead bytes are read and maxWrite bytes written in all; every Read and
    // Write answers result, whatever its count.
    TLimitedStream(std::string bytes, ULONG maxRead, ULONG maxWrite, HRESULT result = S_OK)
        : TMemoryStream(std::move(bytes)), FReadLeft(maxRead), FWriteLeft(maxWrite),
          FResult(result) {}

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override;
    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override;

private:
    ULONG FReadLeft;
    ULONG FWriteLeft;
    HRESULT FResult;
};

} // namespace pw::com
