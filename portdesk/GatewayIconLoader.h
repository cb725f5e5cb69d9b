// The gateway console's icons: the names of its image strip in their order, so that a
// position in it is the image index the node definitions use.
#pragma once

#include "snapin/IconLibrary.h"

namespace pw::portdesk {

// The console is built on the snap-in framework: its names are this namespace's too.

// Adds, in one update: 0 SERVER, 1 FOLDER, 2 MEDIA_PLAY, 3 MEDIA_STOP, 4 MEDIA_STEP_FORWARD,
// 5 SERVER_NETWORK, 6 NODE, 7 ENVIRONMENT, 8 ENVIRONMENT_NETWORK.
void LoadGatewayIcons(snapin::TIconResourceLibrary& icons);

} // namespace pw::portdesk
