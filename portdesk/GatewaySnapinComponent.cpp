#include "portdesk/GatewaySnapinComponent.h"

#include "common/DataFolder.h"
#include "platform/base/Exception.h"
#include "platform/text/TextCase.h"
#include "portdesk/GatewayConfigFile.h"
#include "portdesk/GatewayIconLoader.h"
#include "portdesk/SvcCntrl.h"
#include "snapin/MMCFactory.h"
#include "snapin/SnapinActions.h"

namespace pw::portdesk {

using namespace pw::snapin;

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

namespace {

// The written form of the gateway at place (decimal, 0 for the first) among those of config,
// when it has that id; "" when there is none. Adds nothing.
std::string GatewayAtPlace(TXmlDocument& config, const std::string& place, const std::string& id) {
    TXmlElement* gateways = place.empty() ? nullptr : config.Root()->FindChild("gateways");
    TXmlElement* gateway = gateways != nullptr ? gateways->FindByPlace("", place) : nullptr;
    if (gateway == nullptr || !SameText(gateway->GetAttribute("id"), id))
        return {};
    return WriteXmlItem(*gateway->JclElement());
}

} // namespace

void TPortdeskComponent::ReloadChangedConfig() {
    auto* config = dynamic_cast<TGatewayConfigDocument*>(Manager()->GetConfig());
    if (config == nullptr || ComponentData() == nullptr || ActionManager().Running() > 0 ||
        !config->ChangedOnDisk())
        return;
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
    // What it held as the file was before: another program's change before it (a gateway
    // inserted or deleted there) puts another gateway at its place.
    const std::string shownElement = GatewayAtPlace(*config, shownPlace, shownId);
    try {
        if (!config->Reload())
            return;
    } catch (const std::exception& e) {
        throw Exception(std::string("config.xml was changed by another program and cannot be "
                                    "read; the console keeps what it read before. ") +
                        e.what());
    }
    RebuildScopeChildren(root, NodeOf(root));
    if (shownPlace.empty() && shownId.empty())
        return;
    // Shown again: the one gateway of its id, wherever the other program put it; else (no id,
    // or one that others share) the gateway now at its place when it is the same one, as
    // its contents tell. Otherwise the root stays shown, so that no action goes to another.
    TScopeItem* placed = nullptr;
    TScopeItem* byId = nullptr;
    int sameId = 0;
    for (int i = 0; i < root->ScopeItems()->Count(); ++i) {
        TScopeItem* item = root->ScopeItems()->Items(i);
        TSnapinScopeNode* node = NodeOf(item);
        if (node == nullptr || node->Fields().GetValue("GatewayId") != shownId)
            continue;
        if (node->Fields().GetValue("GatewayPlace") == shownPlace && !shownElement.empty() &&
            GatewayAtPlace(*config, shownPlace, shownId) == shownElement)
            placed = item;
        byId = item;
        ++sameId;
    }
    if (!shownId.empty() && sameId == 1)
        SnapinData()->SelectItem(byId);
    else if (placed != nullptr)
        SnapinData()->SelectItem(placed);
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
