// The node manager (INodeManagerNotify) a property sheet tells of its changes, with the handle
// the console gave it.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TNodeManager final : public mmc::INodeManagerNotify, public THostObject {
public:
    TNodeManager(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host), FChanges(changes) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT Notify(com::LONG_PTR handle, com::LPARAM param) override;

private:
    IPropertyChanges* FChanges;
};

} // namespace pw::host
