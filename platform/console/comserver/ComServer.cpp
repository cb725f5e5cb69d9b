/*
 * Holds the module state the exports work on: the factory list, which factories keep themselves,
 * the counts of live objects and locks, and the one-time initialisation result. That result gates
 * GetClassObject and registration. ComServer() returns a function-local static, built on first use
 * and destroyed with its factories at unload.
 */
#include "platform/console/comserver/ComServer.h"

#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/System.h"

#include <algorithm>

namespace pw::com {

namespace {

// An address inside this module, to find the module's file.
const char kModuleMarker = 0;

} // namespace

// The path is found from the address of a variable in this module, so each module names its own
// file.
TComServer::TComServer() : FModuleFileName(rt::ModuleFileName(&kModuleMarker)) {}

TComServer::~TComServer() {
    // Each delete shrinks FFactories through RemoveFactory, which is what ends the loop.
    while (!FFactories.empty())
        delete FFactories.back(); // its destructor takes it off the list
}

HRESULT TComServer::Initialize(TInitializer init) noexcept {
    if (FInitialized)
        return FInitResult;
    // Set before init runs, so an export called from inside init gets the current S_OK and does
    // not run init again.
    FInitialized = true;
    try {
        init(*this);
    } catch (...) {
        FInitResult = ReportCurrentException();
    }
    return FInitResult;
}

void TComServer::AddFactory(TComObjectFactory* factory) {
    FFactories.push_back(factory);
}

void TComServer::RemoveFactory(TComObjectFactory* factory) {
    std::erase(FFactories, factory);
}

TComObjectFactory* TComServer::FindFactory(REFCLSID classId) const {
    auto it = std::find_if(FFactories.begin(), FFactories.end(),
                           [&](const TComObjectFactory* f) { return f->ClassID() == classId; });
    return it == FFactories.end() ? nullptr : *it;
}

// Decrements stop at zero, so an unmatched decrement cannot wrap the unsigned count.
void TComServer::CountObject(bool created) {
    if (created)
        ++FObjectCount;
    else if (FObjectCount > 0)
        --FObjectCount;
}

void TComServer::CountLock(bool lock) {
    if (lock)
        ++FLockCount;
    else if (FLockCount > 0)
        --FLockCount;
}

std::string TComServer::ServerName() const {
    // Example: "/a/libportdesk.so.1" gives "libportdesk.so.1", then "portdesk.so.1", then
    // "portdesk". With no '/', npos+1 is 0, so the whole path is kept.
    std::string name = FModuleFileName.substr(FModuleFileName.find_last_of('/') + 1);
    if (name.starts_with("lib"))
        name.erase(0, 3);
    return name.substr(0, name.find('.'));
}

HRESULT TComServer::GetClassObject(REFCLSID classId, REFIID iid, void** out) noexcept {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (FAILED(FInitResult))
        return FInitResult;
    TComObjectFactory* factory = FindFactory(classId);
    if (!factory)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory->QueryInterface(iid, out);
}

HRESULT TComServer::CanUnloadNow() const noexcept {
    return FObjectCount == 0 && FLockCount == 0 ? S_OK : S_FALSE;
}

HRESULT TComServer::RegisterServer() noexcept {
    return UpdateRegistry(true);
}

HRESULT TComServer::UnregisterServer() noexcept {
    return UpdateRegistry(false);
}

HRESULT TComServer::UpdateRegistry(bool registering) noexcept {
    if (FAILED(FInitResult))
        return FInitResult;
    try {
        // Loops over a copy, so factories added or removed during the run do not disturb the
        // iteration.
        for (TComObjectFactory* factory : std::vector(FFactories))
            factory->UpdateRegistry(registering);
    } catch (...) {
        ReportCurrentException();
        return E_FAIL;
    }
    return S_OK;
}

TComServer& ComServer() {
    static TComServer server;
    return server;
}

} // namespace pw::com
