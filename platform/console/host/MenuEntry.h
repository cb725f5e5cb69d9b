// One item of a context menu as the console keeps it: the snap-in's item with its texts
// copied, which object added it (the component data or a view's component) and the data
// object the command is to run on.
#pragma once

#include "platform/console/mmc/Mmc.h"

#include <string>

namespace pw::host {

struct TMenuEntry {
    mmc::CONTEXTMENUITEM item{};
    std::u16string name, status;
    bool fromView = false; // else the component data
    int viewNumber = 0;
    com::ComPtr<com::IDataObject> dataObject;
};

} // namespace pw::host
