// The class factory of the node manager, registered in the class table for CLSID_NodeManager
// while the console lives.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TNodeManagerFactory final : public IClassFactory, public THostObject {
public:
    TNodeManagerFactory(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host, false), FChanges(changes) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

private:
    IPropertyChanges* FChanges;
};

} // namespace pw::host
