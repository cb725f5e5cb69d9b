/*
 * Makes the process's one service object reachable from the free control handler. The constructor
 * records it in gService and hooks the start and stop handlers, the destructor clears it, and
 * ServiceController drops any code that arrives while no object exists.
 */
#include "service/ServiceMain.h"

#include "service/Startup.h"

namespace pw {
namespace {

TVeltraneGateway* gService = nullptr;

} // namespace

TVeltraneGateway::TVeltraneGateway() : TService(kServiceName, kServiceDisplayName) {
    gService = this;
    SetOnStart([this](TService& sender, bool& started) { ServiceStart(sender, started); });
    SetOnStop([this](TService& sender, bool& stopped) { ServiceStop(sender, stopped); });
}

TVeltraneGateway::~TVeltraneGateway() {
    gService = nullptr;
}

TService::TServiceController TVeltraneGateway::GetServiceController() {
    return &ServiceController;
}

void TVeltraneGateway::ServiceStart(TService&, bool&) {
    StartGateways();
}

void TVeltraneGateway::ServiceStop(TService&, bool&) {
    StopGateways();
}

TVeltraneGateway* VeltraneGateway() {
    return gService;
}

void ServiceController(std::uint32_t code) {
    if (gService)
        gService->Controller(code);
}

} // namespace pw
