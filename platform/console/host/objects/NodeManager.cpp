/*
 * Passes a property sheet's Notify on to the property-changes sink, traces the parameter's text,
 * and returns the sink's result.
 */
#include "platform/console/host/objects/NodeManager.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TNodeManager::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<INodeManagerNotify*>(this), iid, out);
}

HRESULT TNodeManager::Notify(LONG_PTR handle, LPARAM param) {
    return Serve("INodeManager.Notify", [&](std::string& args) {
        args = "param=" + FHost->ParamText(param);
        return FChanges->NodeManagerNotify(handle, param);
    });
}

} // namespace pw::host
