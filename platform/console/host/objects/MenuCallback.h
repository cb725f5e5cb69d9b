// Collects the items of one context menu (IContextMenuCallback); the strings are copied as
// they come.
#pragma once

#include "platform/console/host/MenuEntry.h"
#include "platform/console/host/objects/HostObject.h"

#include <vector>

namespace pw::host {

class TMenuCallback final : public IContextMenuCallback, public THostObject {
public:
    explicit TMenuCallback(IObjectHost* host) : THostObject(host) {}

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return DoAddRef(); }
    ULONG Release() override { return DoRelease(); }
    HRESULT AddItem(CONTEXTMENUITEM* item) override;

    std::vector<TMenuEntry> TakeEntries() { return std::move(FEntries); }

private:
    std::vector<TMenuEntry> FEntries;
};

} // namespace pw::host
