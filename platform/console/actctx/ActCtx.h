// Activation contexts and the theme functions, as a table of entry points looked up at run
// time. Our implementation keeps, per thread, a stack of the contexts made from a module's
// manifest: a context is made only for the file of the module that holds this code and only
// when that module carries the manifest resource asked for. It changes nothing else: the
// theme functions are inert. Tests replace the table by a recording fake, or leave entries
// empty to stand for an old system.
#pragma once

#include "platform/console/com/ComTypes.h"

#include <cstdint>

namespace pw::vcl {

using HANDLE = void*;
using ULONG_PTR = uintptr_t;
using HTHEME = struct HTHEME__*;
using HDC = struct HDC__*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline constexpr com::DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 8;

// A resource number written where a name is expected (MAKEINTRESOURCE).
inline const char* MakeIntResourceA(uint16_t id) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(id));
}

struct ACTCTXA {
    com::ULONG cbSize;
    com::DWORD dwFlags;
    const char* lpSource;
    com::WORD wProcessorArchitecture;
    com::WORD wLangId;
    const char* lpAssemblyDirectory;
    const char* lpResourceName;
    const char* lpApplicationName;
    com::HINSTANCE hModule;
};

struct ACTCTXW {
    com::ULONG cbSize;
    com::DWORD dwFlags;
    const char16_t* lpSource;
    com::WORD wProcessorArchitecture;
    com::WORD wLangId;
    const char16_t* lpAssemblyDirectory;
    const char16_t* lpResourceName;
    const char16_t* lpApplicationName;
    com::HINSTANCE hModule;
};

using TDrawThemeBackground = com::HRESULT (*)(HTHEME theme, HDC dc, int part, int state,
                                              const com::RECT* rect, const com::RECT* clip);

// The fifteen entry points; an empty entry is one that the system does not have.
struct ActCtxApi {
    com::BOOL (*ActivateActCtx)(HANDLE context, ULONG_PTR* cookie);
    void (*AddRefActCtx)(HANDLE context);
    HANDLE (*CreateActCtxA)(const ACTCTXA* record);
    HANDLE (*CreateActCtxW)(const ACTCTXW* record);
    com::BOOL (*DeactivateActCtx)(com::DWORD flags, ULONG_PTR cookie);
    com::BOOL (*GetCurrentActCtx)(HANDLE* context);
    void (*ReleaseActCtx)(HANDLE context);
    com::BOOL (*ZombifyActCtx)(HANDLE context);
    HTHEME (*OpenThemeData)(com::HWND window, const char16_t* classList);
    com::HRESULT (*CloseThemeData)(HTHEME theme);
    TDrawThemeBackground DrawThemeBackground;
    com::HRESULT (*DrawThemeParentBackground)(com::HWND window, HDC dc, const com::RECT* rect);
    com::BOOL (*IsThemeBackgroundPartiallyTransparent)(HTHEME theme, int part, int state);
    com::BOOL (*IsThemeActive)();
    com::BOOL (*IsAppThemed)();
};

// Every entry point of our implementation.
const ActCtxApi& SystemActCtxApi();

// Contexts made and not yet released on any thread (for the leak check of tests).
size_t LiveActCtxCount();

} // namespace pw::vcl
