/*
 * Implements a view's IControlbar. Create builds a TToolbar or TMenuButton, keeps it in FControls
 * and hands the caller a reference. Attach and Detach look the control up by its IUnknown pointer
 * and set its attached flag, writing a host line only on a change. ReleaseControls drops each
 * control's owner and the bar's references.
 */
#include "platform/console/host/objects/Controlbar.h"

#include "platform/console/host/objects/MenuButton.h"
#include "platform/console/host/objects/Toolbar.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TControlbar::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IControlbar*>(this), iid, out);
}

// Linear search by pointer identity. Callers must pass the same IUnknown that Create returned.
TControlbarItem* TControlbar::Find(IUnknown* control) {
    for (TControlbarItem* c : FControls)
        if (c->Unknown() == control)
            return c;
    return nullptr;
}

HRESULT TControlbar::Create(MMC_CONTROL_TYPE type, IExtendControlbar* owner, IUnknown** out) {
    return Serve("IControlbar.Create", [&](std::string& args) {
        args = type == TOOLBAR ? "toolbar" : type == MENUBUTTON ? "menubutton" : "other";
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (owner == nullptr || (type != TOOLBAR && type != MENUBUTTON))
            return E_INVALIDARG;
        TControlbarItem* control = nullptr;
        // Numbers are shared by both kinds. A toolbar and then a menu button become "toolbar 1"
        // and "menubutton 2".
        if (type == TOOLBAR)
            control = new TToolbar(FHost, FViewNumber, FNextNumber++, owner);
        else
            control = new TMenuButton(FHost, FViewNumber, FNextNumber++, owner);
        FControls.push_back(control); // the control bar's reference
        // This reference belongs to the caller, who receives it through out.
        control->Unknown()->AddRef();
        *out = control->Unknown();
        FHost->Line(ViewName(FViewNumber) + " " + control->Name() + " created");
        return S_OK;
    });
}

HRESULT TControlbar::Attach(MMC_CONTROL_TYPE type, IUnknown* control) {
    return Serve("IControlbar.Attach", [&](std::string& args) {
        TControlbarItem* found = Find(control);
        args = found ? found->Name() : "unknown";
        // A control can be attached only as the type it was created as.
        if (found == nullptr || found->Type() != type)
            return E_INVALIDARG;
        if (!found->Attached())
            FHost->Line(ViewName(FViewNumber) + " " + found->Name() + " attached");
        found->SetAttached(true);
        return S_OK;
    });
}

HRESULT TControlbar::Detach(IUnknown* control) {
    return Serve("IControlbar.Detach", [&](std::string& args) {
        TControlbarItem* found = Find(control);
        args = found ? found->Name() : "unknown";
        if (found == nullptr)
            return E_INVALIDARG;
        if (found->Attached())
            FHost->Line(ViewName(FViewNumber) + " " + found->Name() + " detached");
        found->SetAttached(false);
        return S_OK;
    });
}

void TControlbar::ReleaseControls() {
    // The list is moved out before any Release, so the bar no longer lists a control that its
    // Release may delete.
    std::vector<TControlbarItem*> controls = std::move(FControls);
    // A moved-from vector's contents are unspecified, so it is cleared explicitly.
    FControls.clear();
    for (TControlbarItem* control : controls) {
        // The owner is dropped before the control is released.
        control->ReleaseOwner();
        control->Unknown()->Release();
    }
}

} // namespace pw::host
