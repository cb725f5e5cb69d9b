// Collects the items of one context menu (IContextMenuCallback); the strings are copied as
// they come.
#pragma once

#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/objects/HostObject.h"

#include <vector>

namespace pw::host {

class TMenuCallback final : public mmc::IContextMenuCallback, public THostObject {
public:
    explicit TMenuCallback(IObjectHost* host) : THostObject(host) {}

    com::HRESULT QueryInterface(com::REFIID iid, void** out) override;
    com::ULONG AddRef() override { return DoAddRef(); }
    com::ULONG Release() override { return DoRelease(); }
    com::HRESULT AddItem(mmc::CONTEXTMENUITEM* item) override;

    std::vector<TMenuEntry> TakeEntries() { return std::move(FEntries); }

private:
    std::vector<TMenuEntry> FEntries;
};

} // namespace pw::host
