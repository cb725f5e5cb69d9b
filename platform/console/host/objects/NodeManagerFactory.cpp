/*
 * A class factory that makes a new node manager for each CreateInstance call, sharing the
 * factory's host and property-changes sink. It refuses aggregation and answers E_UNEXPECTED once
 * orphaned.
 */
#include "platform/console/host/objects/NodeManagerFactory.h"

#include "platform/console/host/objects/NodeManager.h"

namespace pw::host {

using namespace pw::com;

HRESULT TNodeManagerFactory::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IClassFactory*>(this), iid, out);
}

HRESULT TNodeManagerFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (outer != nullptr)
        return CLASS_E_NOAGGREGATION;
    if (FHost == nullptr)
        return E_UNEXPECTED;
    try {
        auto* manager = new TNodeManager(FHost, FChanges);
        HRESULT hr = manager->QueryInterface(iid, out);
        // This drops the reference the manager started with. On success the caller's reference is
        // the only one left; on failure the count reaches 0.
        manager->Release();
        return hr;
    } catch (...) {
        // Any exception from making the manager is reported as out of memory.
        return E_OUTOFMEMORY;
    }
}

HRESULT TNodeManagerFactory::LockServer(BOOL) {
    return S_OK;
}

} // namespace pw::host
