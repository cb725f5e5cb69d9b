// The gateway console's module, libportdesk.so: its four COM exports and the one
// initialisation that runs before the first of them does its work. The order matters: the
// actions register with the action manager, and the factory comes last, when everything
// the snap-in's objects use is in place.
#include "platform/console/comserver/ComExports.h"
#include "portdesk/GatewayActions.h"
#include "portdesk/GatewaySnapinComponent.h"
#include "snapin/EasyActivationContext.h"
#include "snapin/SnapinActions.h"
#include "snapin/Validators.h"

namespace pw::portdesk {

using namespace pw::snapin;
namespace {

void InitializePortdeskModule(com::TComServer& server) {
    InitializeActionManager();
    InitializeValidators();
    LoadActivationFunctions();
    RegisterGatewayActions();
    RegisterSnapinFactory(server);
}

} // namespace
} // namespace pw::portdesk

PW_COM_SERVER_EXPORTS(pw::portdesk::InitializePortdeskModule)
