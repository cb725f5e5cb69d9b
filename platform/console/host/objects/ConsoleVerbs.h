// A view's console verbs (IConsoleVerb): the snap-in sets which verbs its selection offers;
// the view keeps their states.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TConsoleVerbs final : public IConsoleVerb, public THostObject {
public:
    TConsoleVerbs(IObjectHost* host, IViewPanes* views, int viewNumber)
        : THostObject(host), FViews(views), FViewNumber(viewNumber) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT SetVerbState(MMC_CONSOLE_VERB verb, MMC_BUTTON_STATE state, BOOL on) override;

private:
    IViewPanes* FViews;
    int FViewNumber;
};

} // namespace pw::host
