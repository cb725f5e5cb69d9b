// The property sheet's callback (IPropertySheetCallback) handed to CreatePropertyPages; the
// snap-in only hands it on to its pages.
#pragma once

#include "platform/console/host/objects/HostObject.h"

namespace pw::host {

class TPropertySheetCallback final : public mmc::IPropertySheetCallback, public THostObject {
public:
    explicit TPropertySheetCallback(IObjectHost* host) : THostObject(host) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
};

} // namespace pw::host
