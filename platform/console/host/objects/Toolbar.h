// A toolbar of a view's control bar (IToolbar): its bitmap strip and its buttons.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

namespace pw::host {

class TToolbar final : public IToolbar, public TControlbarItem {
public:
    TToolbar(IObjectHost* host, int viewNumber, int number, IExtendControlbar* owner)
        : TControlbarItem(host, viewNumber, TOOLBAR, number, owner) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddBitmap(int count, HBITMAP bitmap, int cx, int cy, COLORREF mask) override;
    HRESULT InsertButton(int index, MMCBUTTON* button) override;
    HRESULT SetButtonState(int commandId, MMC_BUTTON_STATE state, BOOL on) override;
    IUnknown* Unknown() override { return static_cast<IToolbar*>(this); }
};

} // namespace pw::host
