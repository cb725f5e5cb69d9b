/*
 * Adds the console's nine image names to icons in one update, in the order whose positions are the
 * image indices nodes use.
 */
#include "portdesk/GatewayIconLoader.h"

namespace pw::portdesk {

using namespace pw::snapin;

void LoadGatewayIcons(TIconResourceLibrary& icons) {
    icons.BeginUpdate();
    for (const char* name : {"SERVER", "FOLDER", "MEDIA_PLAY", "MEDIA_STOP", "MEDIA_STEP_FORWARD",
                             "SERVER_NETWORK", "NODE", "ENVIRONMENT", "ENVIRONMENT_NETWORK"})
        icons.Add(name);
    icons.EndUpdate();
}

} // namespace pw::portdesk
