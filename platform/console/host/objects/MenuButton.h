// A menu button of a view's control bar (IMenuButton): its entries, each enabled or hidden.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

namespace pw::host {

class TMenuButton final : public IMenuButton, public TControlbarItem {
public:
    TMenuButton(IObjectHost* host, int viewNumber, int number, IExtendControlbar* owner)
        : TControlbarItem(host, viewNumber, MENUBUTTON, number, owner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddButton(int commandId, LPOLESTR text, LPOLESTR tooltip) override;
    HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) override;
    IUnknown* Unknown() override { return static_cast<IMenuButton*>(this); }
};

} // namespace pw::host
