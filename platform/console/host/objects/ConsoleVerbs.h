// A view's console verbs (IConsoleVerb): the snap-in sets which verbs its selection offers;
// the view keeps their states.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TConsoleVerbs final : public mmc::IConsoleVerb, public THostObject {
public:
    TConsoleVerbs(IObjectHost* host, IViewPanes* views, int viewNumber)
        : THostObject(host), FViews(views), FViewNumber(viewNumber) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT SetVerbState(mmc::MMC_CONSOLE_VERB verb, mmc::MMC_BUTTON_STATE state,
                              com::BOOL on) override;

private:
    IViewPanes* FViews;
    int FViewNumber;
};

} // namespace pw::host
