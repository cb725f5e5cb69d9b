// The gateway's snap-in: the console component with the gateway's icons, its config.xml
// (created on the first run) and the service's state in the root caption; the component
// data and about object that make it; and the class factory the module registers.
#pragma once

#include "platform/console/comserver/ComServer.h"
#include "snapin/SnapinConsoleComponent.h"

#include <memory>

namespace pw::portdesk {

// The console is built on the snap-in framework: its names are this namespace's too.

// {5B3E8C10-27AD-4F61-8E04-3C9A71D2B6F4}
inline constexpr com::CLSID kPortdeskClassId = {
    0x5B3E8C10, 0x27AD, 0x4F61, {0x8E, 0x04, 0x3C, 0x9A, 0x71, 0xD2, 0xB6, 0xF4}};
// {A7C41E92-6D35-4B08-9F2E-D81B53E6C027}
inline constexpr com::CLSID kPortdeskAboutClassId = {
    0xA7C41E92, 0x6D35, 0x4B08, {0x9F, 0x2E, 0xD8, 0x1B, 0x53, 0xE6, 0xC0, 0x27}};

// The snap-in's name: its registered class name and the root item's caption.
inline constexpr const char* kPortdeskSnapinName = "Veltrane Cluster Gateway";

class TPortdeskComponent : public snapin::TSnapinConsoleComponent {
public:
    // The inherited construction, then the root item: the snap-in's name and the
    // "environment" icon; each timer tick runs DoConfigTimer.
    void Init() override;
    // The inherited manager with the gateway's icons and config.xml, which is created as an
    // empty configuration when missing. Raises when the file cannot be read, parsed or made.
    std::unique_ptr<snapin::TSnapinManager> CreateManager() override;
    // RefreshStatus.
    void UpdateState() override;
    // Start is enabled while the local gateway service is not running, Stop and Restart
    // while it is; the root caption says "(Running)" or "(Stopped)". A service that cannot be
    // asked counts as stopped.
    void RefreshStatus();
    // When config.xml was changed on disk by another program (another console, an editor)
    // and no action of the console's is running (none of its dialogs or questions is open):
    // reads it again and, when its bytes changed, builds the root's children anew, as the
    // Refresh verb does, and shows again the gateway that was shown if it is still there: by
    // an id no other gateway has, else (no id, or a shared one) at its place when the gateway
    // there is written exactly as the one shown was; else the root is shown.
    // A file that does not parse leaves the tree and the document as they were and raises
    // its error once (the timer shows it); the next change of the file is read again.
    void ReloadChangedConfig();
    // ReloadChangedConfig, then the inherited tick.
    void DoConfigTimer(TObject* sender);
};

class TPortdeskComponentData : public snapin::TSnapinConsoleComponentData {
public:
    std::unique_ptr<snapin::TSnapinConsoleComponent> CreateConsoleComponent() override;
};

class TGatewaySnapinConsoleAbout : public snapin::TSnapinConsoleAbout {
public:
    std::unique_ptr<snapin::TSnapinConsoleComponent> CreateConsoleComponent() override;
};

// Registers the snap-in's class factory (and its about class) with the module's server.
void RegisterSnapinFactory(com::TComServer& server);

} // namespace pw::portdesk
