/*
 * Keeps one process-wide record under one mutex: a count of OleInitialize calls and the class
 * factories registered, keyed by a cookie that grows with each registration. Registering a factory
 * takes a reference and revoking it drops that reference. CoCreateInstance finds the newest
 * factory for a CLSID and holds its own reference while calling CreateInstance outside the lock.
 */
#include "platform/console/runtime/ComRuntime.h"

#include <map>
#include <mutex>

namespace pw::rt {

using namespace pw::com;

namespace {

struct TClassEntry {
    CLSID clsid;
    IClassFactory* factory;
};

struct TComState {
    std::mutex lock;
    int oleInits = 0;
    DWORD nextCookie = 1;
    std::map<DWORD, TClassEntry> classes; // by cookie: the newest registration last
};

TComState& State() {
    static TComState* state = new TComState;
    return *state;
}

} // namespace

HRESULT OleInitialize(void* reserved) {
    if (reserved)
        return E_INVALIDARG;
    TComState& state = State();
    std::lock_guard guard(state.lock);
    // The first call gives S_OK and later calls give S_FALSE. Each call is undone by one
    // OleUninitialize, and calls beyond the count are ignored.
    return state.oleInits++ == 0 ? S_OK : S_FALSE;
}

void OleUninitialize() {
    TComState& state = State();
    std::lock_guard guard(state.lock);
    if (state.oleInits > 0)
        --state.oleInits;
}

int OleInitCount() {
    TComState& state = State();
    std::lock_guard guard(state.lock);
    return state.oleInits;
}

DWORD CoRegisterClassObject(REFCLSID clsid, IClassFactory* factory) {
    if (!factory)
        return 0;
    TComState& state = State();
    std::lock_guard guard(state.lock);
    try {
        // Cookies start at 1, so 0 can only mean failure: either a null factory or an exception
        // thrown here.
        DWORD cookie = state.nextCookie++;
        state.classes.emplace(cookie, TClassEntry{clsid, factory});
        factory->AddRef();
        return cookie;
    } catch (...) {
        return 0;
    }
}

HRESULT CoRevokeClassObject(DWORD cookie) {
    IClassFactory* factory;
    {
        TComState& state = State();
        std::lock_guard guard(state.lock);
        auto it = state.classes.find(cookie);
        if (it == state.classes.end())
            return E_INVALIDARG;
        factory = it->second.factory;
        state.classes.erase(it);
    }
    factory->Release(); // outside the lock: the factory may call back
    return S_OK;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IClassFactory* factory = nullptr;
    {
        TComState& state = State();
        std::lock_guard guard(state.lock);
        // The map is ordered by cookie, so walking it backwards finds the newest registration for
        // the CLSID. Revoking that one makes an older registration current again.
        for (auto it = state.classes.rbegin(); it != state.classes.rend(); ++it)
            if (it->second.clsid == clsid) {
                factory = it->second.factory;
                break;
            }
        if (!factory)
            return REGDB_E_CLASSNOTREG;
        // The reference is taken under the lock so that a CoRevokeClassObject running at the same
        // time cannot drop the last reference before CreateInstance runs.
        factory->AddRef();
    }
    // This runs outside the lock, so the factory can call back into these functions without
    // deadlock.
    HRESULT hr = factory->CreateInstance(outer, iid, out);
    factory->Release();
    return hr;
}

} // namespace pw::rt
