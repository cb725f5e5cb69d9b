// A menu button of a view's control bar (IMenuButton): its entries, each enabled or hidden.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

namespace pw::host {

class TMenuButton final : public mmc::IMenuButton, public TControlbarItem {
public:
    TMenuButton(IObjectHost* host, int viewNumber, int number, mmc::IExtendControlbar* owner)
        : TControlbarItem(host, viewNumber, mmc::MENUBUTTON, number, owner) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT AddButton(int commandId, com::LPOLESTR text, com::LPOLESTR tooltip) override;
    com::HRESULT SetButtonState(int commandId, mmc::MMC_BUTTON_STATE state, com::BOOL on) override;
    com::IUnknown* Unknown() override { return static_cast<mmc::IMenuButton*>(this); }
};

} // namespace pw::host
