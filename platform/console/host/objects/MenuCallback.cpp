/*
 * Collects context-menu items. AddItem copies each CONTEXTMENUITEM and owns its name and
 * status-bar text as strings. The two string pointers in the copy are cleared, and TakeEntries
 * hands the collected list over.
 */
#include "platform/console/host/objects/MenuCallback.h"

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

HRESULT TMenuCallback::QueryInterface(REFIID iid, void** out) {
    return QueryOne(static_cast<IContextMenuCallback*>(this), iid, out);
}

HRESULT TMenuCallback::AddItem(CONTEXTMENUITEM* item) {
    return Serve("IContextMenuCallback.AddItem", [&](std::string& args) {
        if (item == nullptr)
            return E_POINTER;
        TMenuEntry entry;
        entry.item = *item;
        if (item->strName)
            entry.name = item->strName;
        if (item->strStatusBarText)
            entry.status = item->strStatusBarText;
        // The copy must not keep the snap-in's string pointers, whose texts the entry now holds as
        // name and status.
        entry.item.strName = nullptr;
        entry.item.strStatusBarText = nullptr;
        args = std::to_string(item->lCommandID) + " " + Quote(Utf16ToUtf8(entry.name.c_str())) +
               " at=" + InsertionPointName(item->lInsertionPointID) +
               " flags=" + std::to_string(item->fFlags) +
               " special=" + std::to_string(item->fSpecialFlags);
        FEntries.push_back(std::move(entry));
        return S_OK;
    });
}

} // namespace pw::host
