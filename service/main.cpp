// portwarden: the gateway service program. Wires the units together in the order they
// depend on each other; everything else lives in the pw_service library.
#include "platform/svc/OpenFileLimit.h"
#include "service/GatewayConfig.h"
#include "service/GatewayVersion.h"
#include "service/ServiceMain.h"
#include "service/Startup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // One descriptor per client connection and per forward-host connection: take all the
    // system allows.
    pw::RaiseOpenFileLimit();

    // Initialisation: the version text (the day log and the blacklist are made on first
    // use), then the configuration. A configuration that cannot be read or created ends
    // the program before the service reports any status.
    pw::LoadVersionString();
    pw::CreateConfig();
    try {
        pw::LoadConfiguration(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "portwarden: %s\n", e.what());
        return 1;
    }

    int status;
    {
        pw::TServiceApplication application(argc, argv);
        application.Initialize();
        application.AddService(std::make_unique<pw::TVeltraneGateway>());
        status = application.Run();
    }

    // Finalisation in the reverse order: gateways still running (after a failed start or
    // a shutdown), then the configuration.
    pw::StopGateways();
    pw::FreeConfig();
    return status;
}
