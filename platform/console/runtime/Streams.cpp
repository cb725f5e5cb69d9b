/*
 * Provides an IStream over one global memory block, with a reference count and a 64-bit position.
 * Each read or write locks the block only for the copy. CreateStreamOnHGlobal makes the stream,
 * first allocating an empty moveable block when given none. StreamSeekPosition holds the seek
 * arithmetic, and ReleaseStgMedium frees a medium according to its tymed. Release deletes the
 * stream when the count reaches zero, and frees the block too when deleteOnRelease was set.
 */
#include "platform/console/runtime/Streams.h"

#include "platform/console/runtime/GlobalMemory.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace pw::rt {

using namespace pw::com;

namespace {

// A stream over one global block. A moveable block grows to take a write past its end;
// a fixed one refuses such a write whole.
class TGlobalStream final : public IStream {
public:
    TGlobalStream(HGLOBAL block, bool deleteOnRelease)
        : FBlock(block), FDeleteOnRelease(deleteOnRelease) {}

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        // Only the two interfaces are answered, and each success adds a reference the caller must
        // release.
        if (iid == IID_IUnknown || iid == IID_IStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++FRefs; }
    ULONG Release() override {
        ULONG refs = --FRefs;
        // The block is freed before the object is deleted, while FBlock can still be read.
        if (refs == 0) {
            if (FDeleteOnRelease)
                GlobalFree(FBlock);
            delete this;
        }
        return refs;
    }

    HRESULT Read(void* buffer, ULONG size, ULONG* read) override {
        if (read)
            *read = 0;
        if (!buffer && size)
            return E_POINTER;
        SIZE_T total = GlobalSize(FBlock);
        // The count is min(size, total - position), or 0 past the end: with total 10, position 8
        // and size 5 it is 2.
        ULONG count = FPosition >= total
                          ? 0
                          : static_cast<ULONG>(std::min<uint64_t>(size, total - FPosition));
        if (count) {
            auto* data = static_cast<uint8_t*>(GlobalLock(FBlock));
            if (!data)
                return E_UNEXPECTED;
            std::memcpy(buffer, data + FPosition, count);
            GlobalUnlock(FBlock);
        }
        FPosition += count;
        if (read)
            *read = count;
        return S_OK; // a short read is no failure: the count tells
    }

    HRESULT Write(const void* buffer, ULONG size, ULONG* written) override {
        if (written)
            *written = 0;
        if (!buffer && size)
            return E_POINTER;
        // The end is computed in 64 bits, so position plus size cannot wrap.
        uint64_t end = FPosition + size;
        // A block smaller than end is resized first; if that fails, nothing is written and the
        // position stays.
        if (end > GlobalSize(FBlock) && !GlobalReAlloc(FBlock, end, GMEM_MOVEABLE))
            return STG_E_MEDIUMFULL;
        if (size) {
            auto* data = static_cast<uint8_t*>(GlobalLock(FBlock));
            if (!data)
                return E_UNEXPECTED;
            std::memcpy(data + FPosition, buffer, size);
            GlobalUnlock(FBlock);
        }
        // The position moves even for size 0, which sets it to end, the same value.
        FPosition = end;
        if (written)
            *written = size;
        return S_OK;
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        // Any position that is not negative is accepted, even past the end; a later Read then
        // gives 0 bytes and a Write grows the block.
        HRESULT hr = StreamSeekPosition(FPosition, GlobalSize(FBlock), move, origin, &FPosition);
        if (hr == S_OK && newPosition)
            *newPosition = FPosition;
        return hr;
    }

    HRESULT Stat(STATSTG* stat, DWORD flags) override {
        if (!stat)
            return E_POINTER;
        stat->pwcsName = nullptr;
        stat->type = STGTY_STREAM;
        stat->cbSize = GlobalSize(FBlock);
        return S_OK;
    }

private:
    // The destructor is private, so the object is destroyed only through Release.
    ~TGlobalStream() = default;

    HGLOBAL FBlock;
    bool FDeleteOnRelease;
    ULONG FRefs = 1;
    uint64_t FPosition = 0;
};

} // namespace

HRESULT StreamSeekPosition(uint64_t position, uint64_t size, LARGE_INTEGER move, DWORD origin,
                           uint64_t* result) {
    int64_t base;
    switch (origin) {
    case STREAM_SEEK_SET:
        base = 0;
        break;
    case STREAM_SEEK_CUR:
        base = static_cast<int64_t>(position);
        break;
    case STREAM_SEEK_END:
        base = static_cast<int64_t>(size);
        break;
    default:
        return E_INVALIDARG;
    }
    // Refuses a result that is negative or that overflows int64: SET with -1 is refused, while END
    // with size 10 and move -3 gives 7.
    if (move < -base || move > INT64_MAX - base)
        return E_INVALIDARG;
    *result = static_cast<uint64_t>(base + move);
    return S_OK;
}

HRESULT CreateStreamOnHGlobal(HGLOBAL block, BOOL deleteOnRelease, IStream** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Without a block, an empty moveable one is made so that writes can grow it.
    if (!block) {
        block = GlobalAlloc(GMEM_MOVEABLE, 0);
        if (!block)
            return E_OUTOFMEMORY;
    } else if (!GlobalIsLive(block, 0)) {
        return E_INVALIDARG;
    }
    try {
        *out = new TGlobalStream(block, deleteOnRelease != FALSE);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium)
        return;
    // Only the member that matches tymed is released.
    if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
        GlobalFree(medium->hGlobal);
    else if (medium->tymed == TYMED_ISTREAM && medium->pstm)
        medium->pstm->Release();
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    // Fields are reset so that a second call finds nothing to free.
    medium->tymed = TYMED_NULL;
    medium->hGlobal = nullptr;
    medium->pUnkForRelease = nullptr;
}

} // namespace pw::rt
