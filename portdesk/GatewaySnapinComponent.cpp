#include "portdesk/GatewaySnapinComponent.h"

#include "common/DataFolder.h"
#include "portdesk/GatewayConfigFile.h"
#include "portdesk/GatewayIconLoader.h"
#include "portdesk/SvcCntrl.h"
#include "snapin/MMCFactory.h"

namespace pw::snapin {

void TPortdeskComponent::Init() {
    TSnapinConsoleComponent::Init();
    TScopeItem* root = SnapinData()->ScopeItem();
    root->SetText(kPortdeskSnapinName);
    const int image = Manager()->Icons().IndexOf("environment");
    root->OpenImageIndex = image;
    root->SetImageIndex(image);
}

std::unique_ptr<TSnapinManager> TPortdeskComponent::CreateManager() {
    std::unique_ptr<TSnapinManager> manager = TSnapinConsoleComponent::CreateManager();
    LoadGatewayIcons(manager->Icons());
    OpenGatewayConfig(*manager);
    return manager;
}

void TPortdeskComponent::UpdateState() {
    RefreshStatus();
}

void TPortdeskComponent::RefreshStatus() {
    TSnapinConsoleComponent::UpdateState();
    const bool running = ServiceIsRunning("", kServiceName);
    TSnapinActionEntryList* catalogue = Manager()->GetActionCatalogue();
    for (const auto& [id, enabled] :
         {std::pair{"StartService", !running}, std::pair{"StopService", running},
          std::pair{"RestartService", running}})
        if (TSnapinActionEntry* action = catalogue->FindById(id))
            action->SetEnabled(enabled);
    SnapinData()->ScopeItem()->SetText(std::string(kPortdeskSnapinName) + " (" +
                                       (running ? "Running" : "Stopped") + ")");
}

std::unique_ptr<TSnapinConsoleComponent> TPortdeskComponentData::CreateConsoleComponent() {
    return MakeComponent<TPortdeskComponent>();
}

std::unique_ptr<TSnapinConsoleComponent> TGatewaySnapinConsoleAbout::CreateConsoleComponent() {
    return MakeComponent<TPortdeskComponent>();
}

void RegisterSnapinFactory(com::TComServer& server) {
    // The server owns its factories.
    new TMMCObjectFactory(server, com::ComClass<TPortdeskComponentData>(), kPortdeskClassId,
                          com::ComClass<TGatewaySnapinConsoleAbout>(), kPortdeskAboutClassId,
                          kPortdeskSnapinName, "Manage and configure the Veltrane Cluster Gateway",
                          "Orbelund");
}

} // namespace pw::snapin
