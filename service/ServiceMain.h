// The service object of portwarden: its identity under the service manager and the
// start and stop handlers that start and stop the gateways.
#pragma once

#include "common/DataFolder.h"
#include "platform/svc/ServiceFramework.h"

#include <cstdint>

namespace pw {

class TVeltraneGateway : public TService {
public:
    TVeltraneGateway();
    ~TVeltraneGateway() override;
    TServiceController GetServiceController() override;

    // Start handler: starts the gateways; a failure stops the start.
    void ServiceStart(TService& sender, bool& started);
    // Stop handler: stops the gateways.
    void ServiceStop(TService& sender, bool& stopped);
};

// The service object of the process, or nullptr before it is made.
TVeltraneGateway* VeltraneGateway();

// The control handler the manager calls: hands the code to the service object.
void ServiceController(std::uint32_t code);

} // namespace pw
