// The basic component-object interfaces (plain abstract classes, methods in their fixed
// order), the data-transfer records and ComPtr, the owning interface pointer.
// Each interface names its identifier as kIid. Objects with several interfaces derive
// from all of them and answer QueryInterface with static_cast; nothing is ever deleted
// through an interface pointer, only released.
#pragma once

#include "platform/console/com/ComTypes.h"

#include <cstddef>
#include <utility>

namespace pw::com {

class IUnknown {
public:
    static constexpr IID kIid = {
        0xAE99AF3C, 0x3338, 0x41B1, {0x88, 0xF0, 0x51, 0x93, 0x24, 0x32, 0x66, 0xFF}};

    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
public:
    static constexpr IID kIid = {
        0x31F4F2E7, 0xB6FA, 0x4CED, {0xA3, 0x6C, 0x47, 0x92, 0x97, 0xB9, 0xC1, 0x95}};

    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

struct STATSTG {
    LPOLESTR pwcsName; // always null here
    DWORD type;        // STGTY_STREAM
    ULARGE_INTEGER cbSize;
};

class IStream : public IUnknown {
public:
    static constexpr IID kIid = {
        0x7380AA89, 0xDACF, 0x4AE5, {0x8A, 0x5B, 0xD4, 0x59, 0xB2, 0xFF, 0xC9, 0x2C}};

    virtual HRESULT Read(void* buffer, ULONG size, ULONG* read) = 0;
    virtual HRESULT Write(const void* buffer, ULONG size, ULONG* written) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;

protected:
    ~IStream() = default;
};

class IPersist : public IUnknown {
public:
    static constexpr IID kIid = {
        0xA40B88AE, 0xC223, 0x40F3, {0xB0, 0xF3, 0x8D, 0x6D, 0x98, 0x4D, 0xA9, 0x38}};

    virtual HRESULT GetClassID(CLSID* classId) = 0;

protected:
    ~IPersist() = default;
};

class IPersistStream : public IPersist {
public:
    static constexpr IID kIid = {
        0xC8F0ACC3, 0xB270, 0x45FB, {0xB3, 0x5E, 0xCA, 0x74, 0x19, 0x41, 0xFF, 0x3B}};

    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* stream) = 0;
    virtual HRESULT Save(IStream* stream, BOOL clearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;

protected:
    ~IPersistStream() = default;
};

// Never implemented here: only passed as null.
class IEnumFORMATETC;
class IAdviseSink;
class IEnumSTATDATA;

struct FORMATETC {
    CLIPFORMAT cfFormat;
    void* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};

struct STGMEDIUM {
    DWORD tymed;
    union {
        HGLOBAL hGlobal;
        IStream* pstm;
    };
    IUnknown* pUnkForRelease;
};

class IDataObject : public IUnknown {
public:
    static constexpr IID kIid = {
        0x0000010E, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink,
                            DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) = 0;

protected:
    ~IDataObject() = default;
};

inline constexpr const IID& IID_IUnknown = IUnknown::kIid;
inline constexpr const IID& IID_IClassFactory = IClassFactory::kIid;
inline constexpr const IID& IID_IStream = IStream::kIid;
inline constexpr const IID& IID_IPersist = IPersist::kIid;
inline constexpr const IID& IID_IPersistStream = IPersistStream::kIid;
inline constexpr const IID& IID_IDataObject = IDataObject::kIid;

// An owning interface pointer: a copy adds a reference, a reset or the destructor releases
// one. Constructing from a raw pointer adds a reference; Attach takes one over.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    explicit ComPtr(T* p) : FPtr(p) {
        if (FPtr)
            FPtr->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.FPtr) {}
    ComPtr(ComPtr&& other) noexcept : FPtr(std::exchange(other.FPtr, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(const ComPtr& other) {
        ComPtr(other).Swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr(std::move(other)).Swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }

    // Takes over a reference the caller owns.
    static ComPtr Attach(T* p) {
        ComPtr result;
        result.FPtr = p;
        return result;
    }
    // Gives up the reference without releasing it.
    T* Detach() { return std::exchange(FPtr, nullptr); }

    void Reset() {
        if (T* p = std::exchange(FPtr, nullptr))
            p->Release();
    }
    void Swap(ComPtr& other) noexcept { std::swap(FPtr, other.FPtr); }

    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    T& operator*() const { return *FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

    // Releases what is held and gives the address for an out parameter.
    T** Put() {
        Reset();
        return &FPtr;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    // QueryInterface for U; out is null unless the object answers S_OK.
    template <class U>
    HRESULT As(ComPtr<U>* out) const {
        if (!FPtr) {
            out->Reset();
            return E_POINTER;
        }
        return FPtr->QueryInterface(U::kIid, out->PutVoid());
    }

private:
    T* FPtr = nullptr;
};

template <class T>
bool operator==(const ComPtr<T>& a, const ComPtr<T>& b) {
    return a.Get() == b.Get();
}
template <class T>
bool operator==(const ComPtr<T>& a, std::nullptr_t) {
    return a.Get() == nullptr;
}

} // namespace pw::com
