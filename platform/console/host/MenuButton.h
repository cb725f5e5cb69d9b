// A menu button of a view's control bar (IMenuButton): its entries, each enabled or hidden.
#pragma once

#include "platform/console/host/BarControl.h"

namespace pw::host {

class TMenuButton final : public IMenuButton, public TBarControl {
public:
    TMenuButton(IObjectHost* host, int viewNumber, int number, IExtendControlbar* owner)
        : TBarControl(host, viewNumber, MENUBUTTON, number, owner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddButton(int commandId, LPOLESTR text, LPOLESTR tooltip) override;
    HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) override;
    IUnknown* Unknown() override { return static_cast<IMenuButton*>(this); }
};

} // namespace pw::host
