// A view's control bar (IControlbar): the toolbars and menu buttons the snap-in creates on it,
// in creation order, and which are attached.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

#include <vector>

namespace pw::host {

class TControlbar final : public IControlbar, public THostObject {
public:
    TControlbar(IObjectHost* host, int viewNumber) : THostObject(host), FViewNumber(viewNumber) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT Create(MMC_CONTROL_TYPE type, IExtendControlbar* owner, IUnknown** out) override;
    HRESULT Attach(MMC_CONTROL_TYPE type, IUnknown* control) override;
    HRESULT Detach(IUnknown* control) override;

    // The controls made so far, in creation order (the control bar holds a reference).
    const std::vector<TControlbarItem*>& Controls() const { return FControls; }
    // Releases every control and its owner.
    void ReleaseControls();

private:
    TControlbarItem* Find(IUnknown* control);

    int FViewNumber;
    int FNextNumber = 1;
    std::vector<TControlbarItem*> FControls;
};

} // namespace pw::host
