// The node manager (INodeManagerNotify) a property sheet tells of its changes, with the handle
// the console gave it.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TNodeManager final : public INodeManagerNotify, public THostObject {
public:
    TNodeManager(IObjectHost* host, IPropertyChanges* changes)
        : THostObject(host), FChanges(changes) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT Notify(LONG_PTR handle, LPARAM param) override;

private:
    IPropertyChanges* FChanges;
};

} // namespace pw::host
