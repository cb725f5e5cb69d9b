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

using namespace pw::com;

using HANDLE = void*;
using ULONG_PTR = uintptr_t;
using HTHEME = struct HTHEME__*;
using HDC = struct HDC__*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
inline constexpr DWORD ACTCTX_FLAG_RESOURCE_NAME_VALID = 8;

// A resource number written where a name is expected (MAKEINTRESOURCE).
inline const char* MakeIntResourceA(uint16_t id) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(id));
}

struct ACTCTXA {
    ULONG cbSize;
    DWORD dwFlags;
    const char* lpSource;
    WORD wProcessorArchitecture;
    WORD wLangId;
    const char* lpAssemblyDirectory;
    const char* lpResourceName;
    const char* lpApplicationName;
    HINSTANCE hModule;
};

struct ACTCTXW {
    ULONG cbSize;
    DWORD dwFlags;
    const char16_t* lpSource;
    WORD wProcessorArchitecture;
    WORD wLangId;
    const char16_t* lpAssemblyDirectory;
    const char16_t* lpResourceName;
    const char16_t* lpApplicationName;
    HINSTANCE hModule;
};

using TDrawThemeBackground = HRESULT (*)(HTHEME theme, HDC dc, int part, int state,
                                         const RECT* rect, const RECT* clip);

// The fifteen entry points; an empty entry is one that the system does not have.
struct ActCtxApi {
    BOOL (*ActivateActCtx)(HANDLE context, ULONG_PTR* cookie);
    void (*AddRefActCtx)(HANDLE context);
    HANDLE (*CreateActCtxA)(const ACTCTXA* record);
    HANDLE (*CreateActCtxW)(const ACTCTXW* record);
    BOOL (*DeactivateActCtx)(DWORD flags, ULONG_PTR cookie);
    BOOL (*GetCurrentActCtx)(HANDLE* context);
    void (*ReleaseActCtx)(HANDLE context);
    BOOL (*ZombifyActCtx)(HANDLE context);
    HTHEME (*OpenThemeData)(HWND window, const char16_t* classList);
    HRESULT (*CloseThemeData)(HTHEME theme);
    TDrawThemeBackground DrawThemeBackground;
    HRESULT (*DrawThemeParentBackground)(HWND window, HDC dc, const RECT* rect);
    BOOL (*IsThemeBackgroundPartiallyTransparent)(HTHEME theme, int part, int state);
    BOOL (*IsThemeActive)();
    BOOL (*IsAppThemed)();
};

// Every entry point of our implementation.
const ActCtxApi& SystemActCtxApi();

// Contexts made and not yet released on any thread (for the leak check of tests).
size_t LiveActCtxCount();

} // namespace pw::vcl
