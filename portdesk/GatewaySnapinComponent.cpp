#include "portdesk/GatewaySnapinComponent.h"

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "portdesk/GatewayConfigFile.h"
#include "portdesk/GatewayIconLoader.h"
#include "portdesk/SvcCntrl.h"
#include "snapin/MMCFactory.h"
#include "snapin/SnapinActions.h"

namespace pw::portdesk {

void TPortdeskComponent::Init() {
    TSnapinConsoleComponent::Init();
    TScopeItem* root = SnapinData()->ScopeItem();
    root->SetText(kPortdeskSnapinName);
    const int image = Manager()->Icons().IndexOf("environment");
    root->OpenImageIndex = image;
    root->SetImageIndex(image);
    Timer()->SetOnTimer(vcl::TNotifyEvent(this, &TPortdeskComponent::DoConfigTimer));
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
    // A service on its way (starting, stopping) offers nothing until it has settled; a
    // paused one is stopped or restarted as a running one.
    const int state = ServiceGetState("", kServiceName);
    const bool stopped = state == SERVICE_STOPPED || state == -1;
    const bool stoppable = ServiceAcceptsStop(state);
    TSnapinActionEntryList* catalogue = Manager()->GetActionCatalogue();
    for (const auto& [id, enabled] :
         {std::pair{"StartService", stopped}, std::pair{"StopService", stoppable},
          std::pair{"RestartService", stoppable}})
        if (TSnapinActionEntry* action = catalogue->FindById(id))
            action->SetEnabled(enabled);
    SnapinData()->ScopeItem()->SetText(std::string(kPortdeskSnapinName) + " (" +
                                       ServiceStateText(state) + ")");
}

void TPortdeskComponent::ReloadChangedConfig() {
    auto* config = dynamic_cast<TGatewayConfigDocument*>(Manager()->GetConfig());
    if (config == nullptr || ComponentData() == nullptr || ActionManager().Running() > 0 ||
        !config->ChangedOnDisk())
        return;
    try {
        if (!config->Reload())
            return;
    } catch (const std::exception& e) {
        throw Exception(std::string("config.xml was changed by another program and cannot be "
                                    "read; the console keeps what it read before. ") +
                        e.what());
    }
    TScopeItem* root = SnapinData()->ScopeItem();
    TScopeItem* shown = SnapinData()->CurrentScopeItem();
    // The gateway shown, by its place and its id; its item goes with the others.
    std::string shownId;
    std::string shownPlace;
    if (shown != nullptr && shown != root)
        if (TSnapinScopeNode* node = NodeOf(shown)) {
            shownId = node->Fields().GetValue("GatewayId");
            shownPlace = node->Fields().GetValue("GatewayPlace");
        }
    RebuildScopeChildren(root, NodeOf(root));
    if (shownPlace.empty() && shownId.empty())
        return;
    // Shown again: the gateway now at that place when it has the same id (none for one
    // without an id); else, when the other program moved it, the one gateway of its id, not
    // one of several that share it.
    TScopeItem* placed = nullptr;
    TScopeItem* byId = nullptr;
    int sameId = 0;
    for (int i = 0; i < root->ScopeItems()->Count(); ++i) {
        TScopeItem* item = root->ScopeItems()->Items(i);
        TSnapinScopeNode* node = NodeOf(item);
        if (node == nullptr || node->Fields().GetValue("GatewayId") != shownId)
            continue;
        if (node->Fields().GetValue("GatewayPlace") == shownPlace)
            placed = item;
        byId = item;
        ++sameId;
    }
    if (placed == nullptr && (shownId.empty() || sameId != 1))
        return;
    SnapinData()->SelectItem(placed != nullptr ? placed : byId);
}

void TPortdeskComponent::DoConfigTimer(TObject* sender) {
    // A file that cannot be read is reported; the service's state is shown all the same.
    try {
        ReloadChangedConfig();
    } catch (...) {
        DoTimer(sender);
        throw;
    }
    DoTimer(sender);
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

} // namespace pw::portdesk
