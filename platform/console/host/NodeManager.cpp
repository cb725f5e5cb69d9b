/*
 * Exposes TNodeManager as INodeManagerNotify and passes each Notify call, labelled with the
 * parameter's text, to FChanges through Serve.
 */
#include "platform/console/host/NodeManager.h"

namespace pw::host {

HRESULT TNodeManager::QueryInterface(REFIID iid, void** out) {
    // *out is cleared first, so a refused interface leaves it null.
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (Is(iid, IID_IUnknown) || Is(iid, IID_INodeManagerNotify))
        return Give(static_cast<INodeManagerNotify*>(this), out);
    return E_NOINTERFACE;
}

HRESULT TNodeManager::Notify(LONG_PTR handle, LPARAM param) {
    return Serve("INodeManager.Notify", [&](std::string& args) {
        args = "param=" + FHost->ParamText(param);
        return FChanges->NodeManagerNotify(handle, param);
    });
}

} // namespace pw::host
