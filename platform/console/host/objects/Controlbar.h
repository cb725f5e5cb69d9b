// A view's control bar (IControlbar): the toolbars and menu buttons the snap-in creates on it,
// in creation order, and which are attached.
#pragma once

#include "platform/console/host/objects/ControlbarItem.h"

#include <vector>

namespace pw::host {

class TControlbar final : public mmc::IControlbar, public THostObject {
public:
    TControlbar(IObjectHost* host, int viewNumber) : THostObject(host), FViewNumber(viewNumber) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT Create(mmc::MMC_CONTROL_TYPE type, mmc::IExtendControlbar* owner,
                        com::IUnknown** out) override;
    com::HRESULT Attach(mmc::MMC_CONTROL_TYPE type, com::IUnknown* control) override;
    com::HRESULT Detach(com::IUnknown* control) override;

    // The controls made so far, in creation order (the control bar holds a reference).
    const std::vector<TControlbarItem*>& Controls() const { return FControls; }
    // Releases every control and its owner.
    void ReleaseControls();

private:
    TControlbarItem* Find(com::IUnknown* control);

    int FViewNumber;
    int FNextNumber = 1;
    std::vector<TControlbarItem*> FControls;
};

} // namespace pw::host
