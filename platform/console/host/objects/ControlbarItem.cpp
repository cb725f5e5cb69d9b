/*
 * Gives a control a display name such as "toolbar 3", and finds its button by command id,
 * returning the first match or null.
 */
#include "platform/console/host/objects/ControlbarItem.h"

namespace pw::host {

using namespace pw::mmc;

std::string TControlbarItem::Name() const {
    return (FType == TOOLBAR ? "toolbar " : "menubutton ") + std::to_string(FNumber);
}

TBarButton* TControlbarItem::FindButton(int commandId) {
    for (TBarButton& b : FButtons)
        if (b.command == commandId)
            return &b;
    return nullptr;
}

} // namespace pw::host
