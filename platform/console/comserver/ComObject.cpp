/*
 * Implements the reference counting and interface lookup shared by handed-out objects, and counts
 * each object in a server from construction to destruction, so that CanUnloadNow sees it.
 */
#include "platform/console/comserver/ComObject.h"

#include "platform/console/comserver/ComObjectFactory.h"
#include "platform/console/comserver/ComServer.h"

namespace pw::com {

// Set only by a factory's CreateInstance around a construction; thread_local, so each thread sees
// its own.
thread_local TComObjectFactory* TComObject::tConstructingFactory = nullptr;

// The server is chosen once, here: the constructing factory's server, else ComServer(); the
// destructor uncounts in that same server.
TComObject::TComObject()
    : FFactory(tConstructingFactory), FServer(FFactory ? &FFactory->Server() : &ComServer()) {
    FServer->CountObject(true);
}

TComObject::~TComObject() {
    FServer->CountObject(false);
}

HRESULT TComObject::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    void* found = iid == IID_IUnknown ? static_cast<IUnknown*>(this) : GetInterface(iid);
    if (!found)
        return E_NOINTERFACE;
    AddRef();
    *out = found;
    return S_OK;
}

ULONG TComObject::AddRef() {
    return ++FRefCount;
}

ULONG TComObject::Release() {
    ULONG refs = --FRefCount;
    if (refs == 0)
        delete this;
    return refs;
}

} // namespace pw::com
