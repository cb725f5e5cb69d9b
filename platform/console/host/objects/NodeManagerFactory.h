// The class factory of the node manager, registered in the class table for CLSID_NodeManager
// while the console lives.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TNodeManagerFactory final : public com::IClassFactory, public THostObject {
public:
    TNodeManagerFactory(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host, false), FChanges(changes) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT CreateInstance(com::IUnknown* outer, com::REFIID iid, void** out) override;
    com::HRESULT LockServer(com::BOOL lock) override;

private:
    IPropertyChanges* FChanges;
};

} // namespace pw::host
