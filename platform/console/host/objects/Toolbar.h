// A toolbar of a view's control bar (IToolbar): its bitmap strip and its buttons.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

namespace pw::host {

// FImages, FButtons, FindButton and the view's name come from TControlbarItem, the base shared
// with the menu button.
class TToolbar final : public mmc::IToolbar, public TControlbarItem {
public:
    // The TOOLBAR kind, the view and the item's number go to the control bar item base.
    TToolbar(IObjectHost* host, int viewNumber, int number, mmc::IExtendControlbar* owner)
        : TControlbarItem(host, viewNumber, mmc::TOOLBAR, number, owner) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT AddBitmap(int count, com::HBITMAP bitmap, int cx, int cy,
                           com::COLORREF mask) override;
    com::HRESULT InsertButton(int index, mmc::MMCBUTTON* button) override;
    com::HRESULT SetButtonState(int commandId, mmc::MMC_BUTTON_STATE state, com::BOOL on) override;
    // This is the same pointer QueryInterface gives for IID_IUnknown, since both go through
    // IToolbar.
    com::IUnknown* Unknown() override { return static_cast<mmc::IToolbar*>(this); }
};

} // namespace pw::host
