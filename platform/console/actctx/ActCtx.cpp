/*
 * Activation contexts are reference-counted heap records whose addresses serve as handles, and all
 * of them sit in one locked live set that every handle is checked against before use. Create adds
 * a record with one reference. Each activation adds another reference and pushes a cookie onto the
 * calling thread's stack; deactivation pops only the top cookie and drops that reference. The last
 * release removes the record from the set and frees it. The theme entry points do nothing, and
 * SystemActCtxApi hands out all fifteen entry points as one table.
 */
#include "platform/console/actctx/ActCtx.h"

#include "platform/console/runtime/System.h"
#include "platform/resources/ModuleResources.h"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace pw::vcl {

using namespace pw::com;

namespace {

// A context: its reference count. Handles are checked against the live set, so a stale or
// foreign handle is refused instead of being followed.
struct TActCtx {
    // Starts at 1 for the reference the creator holds.
    int refs = 1;
};

std::mutex gLock;
std::set<TActCtx*> gLive;
// Shared by all threads and advanced under gLock, so each activation gets a distinct cookie; the
// first cookie is 1.
ULONG_PTR gNextCookie = 1;

struct TActivation {
    ULONG_PTR cookie;
    TActCtx* context;
};
// Kept per thread, so a cookie pushed on one thread is never on another thread's stack, and
// deactivating it there fails.
thread_local std::vector<TActivation> tStack;

// Its address lets ModuleFileName find the file of the module that holds this code.
const char kModuleAnchor = 0; // an address inside this module

bool IsLive(TActCtx* context) {
    return gLive.count(context) != 0;
}

void AddRef(TActCtx* context) {
    std::lock_guard lock(gLock);
    if (IsLive(context))
        ++context->refs;
}

void Release(TActCtx* context) {
    std::lock_guard lock(gLock);
    // A handle that is not in the set is ignored. The record is removed and freed only when its
    // count reaches 0.
    if (!IsLive(context) || --context->refs > 0)
        return;
    gLive.erase(context);
    delete context;
}

bool IsThisModuleFile(const char* source) {
    char resolved[PATH_MAX];
    // realpath resolves links and relative parts, so the source is compared as a canonical path.
    if (!source || !realpath(source, resolved))
        return false;
    std::string own = rt::ModuleFileName(&kModuleAnchor);
    return !own.empty() && own == resolved;
}

bool HasManifest(const char* resourceName) {
    auto value = reinterpret_cast<uintptr_t>(resourceName);
    // Values up to 0xFFFF are resource numbers written with MakeIntResourceA, not string pointers.
    if (value <= 0xFFFF)
        return res::Find(res::ThisModule(), res::RT_MANIFEST, static_cast<uint16_t>(value))
            .has_value();
    return res::Find(res::ThisModule(), res::RT_MANIFEST, std::string_view(resourceName))
        .has_value();
}

HANDLE CreateActCtxA(const ACTCTXA* record) {
    if (!record || record->cbSize < sizeof(ACTCTXA) ||
        !(record->dwFlags & ACTCTX_FLAG_RESOURCE_NAME_VALID))
        return INVALID_HANDLE_VALUE;
    if (!IsThisModuleFile(record->lpSource) || !HasManifest(record->lpResourceName))
        return INVALID_HANDLE_VALUE;
    auto* context = new TActCtx;
    std::lock_guard lock(gLock);
    gLive.insert(context);
    return context;
}

// Wide paths are not used by the console: no context is made from them.
HANDLE CreateActCtxW(const ACTCTXW*) {
    return INVALID_HANDLE_VALUE;
}

BOOL ActivateActCtx(HANDLE handle, ULONG_PTR* cookie) {
    auto* context = static_cast<TActCtx*>(handle);
    if (!cookie)
        return FALSE;
    {
        std::lock_guard lock(gLock);
        if (!IsLive(context))
            return FALSE;
        ++context->refs;
        *cookie = gNextCookie++;
    }
    tStack.push_back({*cookie, context});
    return TRUE;
}

BOOL DeactivateActCtx(DWORD, ULONG_PTR cookie) {
    // Only the most recent activation on this thread can end; the flags argument is ignored.
    bool isTop = !tStack.empty() && tStack.back().cookie == cookie;
    assert(isTop && "activation contexts end in the reverse order of their start");
    if (!isTop)
        return FALSE;
    TActCtx* context = tStack.back().context;
    tStack.pop_back();
    Release(context);
    return TRUE;
}

BOOL GetCurrentActCtx(HANDLE* handle) {
    if (!handle)
        return FALSE;
    *handle = nullptr;
    if (tStack.empty())
        return TRUE;
    // The caller receives its own reference and must release it.
    AddRef(tStack.back().context);
    *handle = tStack.back().context;
    return TRUE;
}

void AddRefActCtx(HANDLE handle) {
    AddRef(static_cast<TActCtx*>(handle));
}

void ReleaseActCtx(HANDLE handle) {
    Release(static_cast<TActCtx*>(handle));
}

BOOL ZombifyActCtx(HANDLE handle) {
    std::lock_guard lock(gLock);
    // Changes nothing; it only reports whether the handle is live.
    return IsLive(static_cast<TActCtx*>(handle)) ? TRUE : FALSE;
}

// The theme functions: no themes here.
HTHEME OpenThemeData(HWND, const char16_t*) {
    return nullptr;
}
HRESULT CloseThemeData(HTHEME) {
    return S_OK;
}
HRESULT DrawThemeBackground(HTHEME, HDC, int, int, const RECT*, const RECT*) {
    return E_NOTIMPL;
}
HRESULT DrawThemeParentBackground(HWND, HDC, const RECT*) {
    return E_NOTIMPL;
}
BOOL IsThemeBackgroundPartiallyTransparent(HTHEME, int, int) {
    return FALSE;
}
BOOL IsThemeActive() {
    return FALSE;
}
BOOL IsAppThemed() {
    return FALSE;
}

} // namespace

const ActCtxApi& SystemActCtxApi() {
    static const ActCtxApi api = {
        ActivateActCtx,
        AddRefActCtx,
        CreateActCtxA,
        CreateActCtxW,
        DeactivateActCtx,
        GetCurrentActCtx,
        ReleaseActCtx,
        ZombifyActCtx,
        OpenThemeData,
        CloseThemeData,
        DrawThemeBackground,
        DrawThemeParentBackground,
        IsThemeBackgroundPartiallyTransparent,
        IsThemeActive,
        IsAppThemed,
    };
    return api;
}

size_t LiveActCtxCount() {
    std::lock_guard lock(gLock);
    return gLive.size();
}

} // namespace pw::vcl
