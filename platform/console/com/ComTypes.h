// The basic types, handles, result codes and constants of our component-object layer.
// Every width is fixed: LONG is 32 bits and OLECHAR is a 16-bit UTF-16 code unit on every
// machine, so records laid out by one module read the same in another. Handles are opaque
// pointers, each with its own tag, so that one kind cannot be passed for another.
#pragma once

#include "platform/resources/ModuleResources.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace pw::com {

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using ULONG = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using COLORREF = uint32_t; // 0x00BBGGRR
using CLIPFORMAT = uint16_t;
using LPARAM = intptr_t;
using WPARAM = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using LARGE_INTEGER = int64_t;
using ULARGE_INTEGER = uint64_t;
using REGSAM = uint32_t;

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPWSTR = OLECHAR*;

// A true BOOL as the callers write it; readers test for a value other than 0.
inline constexpr BOOL TRUE = -1;
// Comparing a BOOL with TRUE misses other nonzero values such as 1, so test against FALSE instead.
inline constexpr BOOL FALSE = 0;

// Opaque handles, each its own type.
using HGLOBAL = struct HGLOBAL__*;
using HBITMAP = struct HBITMAP__*;
using HICON = struct HICON__*;
using HWND = struct HWND__*;
using HMENU = struct HMENU__*;
using HKEY = struct HKEY__*;
using HINSTANCE = pw::res::ModuleHandle;

// The fields take 4+2+2+8 bytes with no padding, as the static_assert below checks, so a GUID laid
// out by one module reads the same in another.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;

// Compares field by field, which a constexpr function can do and memcmp cannot. Two GUIDs are
// equal only when all four fields and all eight bytes of Data4 agree.
constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};
// 148 is five 4-byte fields plus the 128-character text, which leaves no padding.
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Result codes.
constexpr HRESULT MakeHResult(uint32_t value) {
    return static_cast<HRESULT>(value);
}
// Any value of 0 or more succeeds, so S_FALSE (1) passes as well; only the sign bit marks a
// failure.
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = MakeHResult(0x8000FFFF);
inline constexpr HRESULT E_NOTIMPL = MakeHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = MakeHResult(0x80004002);
inline constexpr HRESULT E_POINTER = MakeHResult(0x80004003);
inline constexpr HRESULT E_FAIL = MakeHResult(0x80004005);
inline constexpr HRESULT E_INVALIDARG = MakeHResult(0x80070057);
inline constexpr HRESULT E_OUTOFMEMORY = MakeHResult(0x8007000E);
inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHResult(0x80040003);
inline constexpr HRESULT DV_E_TYMED = MakeHResult(0x80040069);
inline constexpr HRESULT DV_E_FORMATETC = MakeHResult(0x8004006A);
inline constexpr HRESULT STG_E_MEDIUMFULL = MakeHResult(0x80030070);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = MakeHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = MakeHResult(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = MakeHResult(0x80040154);

// The name of a result code above, else "0x%08X".
inline std::string HResultName(HRESULT hr) {
    struct Named {
        HRESULT code;
        const char* name;
    };
    // Searched in order by code; the codes listed are all distinct, so at most one entry matches.
    static constexpr Named kNames[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_UNEXPECTED, "E_UNEXPECTED"},
        {E_NOTIMPL, "E_NOTIMPL"},
        {E_NOINTERFACE, "E_NOINTERFACE"},
        {E_POINTER, "E_POINTER"},
        {E_FAIL, "E_FAIL"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {OLE_E_ADVISENOTSUPPORTED, "OLE_E_ADVISENOTSUPPORTED"},
        {DV_E_TYMED, "DV_E_TYMED"},
        {DV_E_FORMATETC, "DV_E_FORMATETC"},
        {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
        {CLASS_E_NOAGGREGATION, "CLASS_E_NOAGGREGATION"},
        {CLASS_E_CLASSNOTAVAILABLE, "CLASS_E_CLASSNOTAVAILABLE"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
    };
    for (const Named& n : kNames)
        if (n.code == hr)
            return n.name;
    // "0x", eight hex digits and the terminator fit in 16 bytes. The unsigned cast prints a
    // failure code as it is written, so 0x80001234 prints as "0x80001234" and 2 prints as
    // "0x00000002".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(hr));
    return text;
}

// Words of a 32-bit value.
constexpr LONG MAKELONG(uint32_t low, uint32_t high) {
    return static_cast<LONG>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
// LOWORD and HIWORD undo MAKELONG: for 0x2FFFF they give 0xFFFF and 0x0002.
constexpr WORD LOWORD(uint32_t value) {
    return static_cast<WORD>(value & 0xFFFFu);
}
constexpr WORD HIWORD(uint32_t value) {
    return static_cast<WORD>((value >> 16) & 0xFFFFu);
}

// Red goes in the low byte, so RGB(0x12, 0x34, 0x56) is 0x00563412, following the 0x00BBGGRR
// layout; the top byte stays 0.
constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) |
           (static_cast<COLORREF>(b) << 16);
}
// All four bytes are set, which RGB can never produce because its top byte is always 0.
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

// Data transfer.
inline constexpr DWORD DVASPECT_CONTENT = 1;
inline constexpr DWORD TYMED_NULL = 0;
inline constexpr DWORD TYMED_HGLOBAL = 1;
inline constexpr DWORD TYMED_ISTREAM = 4;

// Global memory.
inline constexpr UINT GMEM_FIXED = 0;
inline constexpr UINT GMEM_MOVEABLE = 2;
inline constexpr UINT GMEM_SHARE = 0x2000;

// Class contexts.
inline constexpr DWORD CLSCTX_INPROC_SERVER = 1;
inline constexpr DWORD CLSCTX_INPROC_HANDLER = 2;

// Streams.
inline constexpr DWORD STREAM_SEEK_SET = 0;
inline constexpr DWORD STREAM_SEEK_CUR = 1;
inline constexpr DWORD STREAM_SEEK_END = 2;
inline constexpr DWORD STGTY_STREAM = 2;
inline constexpr DWORD STATFLAG_DEFAULT = 0;
inline constexpr DWORD STATFLAG_NONAME = 1;

// Registry.
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
// These are plain error numbers, not HRESULT codes. They are positive, so SUCCEEDED would treat
// every one of them as success.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
// The predefined root keys are fixed values cast to the handle type, not addresses of objects.
// Both have the top bit set.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000000u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x80000002u));

// Menus.
inline constexpr UINT MF_STRING = 0;
// MF_STRING and MF_ENABLED are both 0, so adding them to a flag set changes nothing; an enabled
// string item is what no flags give.
inline constexpr UINT MF_ENABLED = 0;
inline constexpr UINT MF_GRAYED = 1;
inline constexpr UINT MF_DISABLED = 2;
inline constexpr UINT MF_CHECKED = 8;
inline constexpr UINT MF_POPUP = 0x10;
inline constexpr UINT MF_SEPARATOR = 0x800;
inline constexpr UINT TPM_NONOTIFY = 0x80;
inline constexpr UINT TPM_RETURNCMD = 0x100;

// Message beeps.
inline constexpr UINT MB_OK = 0;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
// All 32 bits are set, a value outside the icon values above.
inline constexpr UINT MB_SIMPLE_BEEP = 0xFFFFFFFF;

} // namespace pw::com
