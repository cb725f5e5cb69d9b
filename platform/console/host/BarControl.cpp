/*
 * Builds a bar control's printable name from its type and number, and finds one of its buttons by
 * command id.
 */
#include "platform/console/host/BarControl.h"

namespace pw::host {

std::string TBarControl::Name() const {
    return (FType == TOOLBAR ? "toolbar " : "menubutton ") + std::to_string(FNumber);
}

TBarButton* TBarControl::FindButton(int commandId) {
    for (TBarButton& b : FButtons)
        if (b.command == commandId)
            return &b;
    return nullptr;
}

} // namespace pw::host
