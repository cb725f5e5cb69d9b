// The gateway console's actions on config.xml and on the service: the property dialogs of
// gateways, forward hosts and the dictionary-attack settings (also adding gateways and
// forward hosts), deleting them after a confirmation, and starting, stopping and restarting
// the local gateway service. Elements are found structurally by their places and ids (never
// through a path built from them), and every change is saved at once through the checked save.
#pragma once

#include "snapin/SnapinActions.h"

#include <string>
#include <utility>
#include <vector>

namespace pw::portdesk {

// The console is built on the snap-in framework: its names are this namespace's too.

// How a node's fields name a gateway or a forward host: its place among the elements of its
// list (0 for the first) and its id ("" for one without an id). The handle reaches the
// element at its place only when that element's id is the handle's, so that an element whose
// id another one shares (a block copied by hand) is reached as itself, and a place that now
// holds another element reaches nothing. A handle without a place reaches by its id alone,
// and only the one element of its list that has that id: none when others share it, and
// never one by an empty id.
struct TElementHandle {
    std::string Id;
    std::string Place;
};

// The gateway that handle names under config's gateways (adding "gateways" in memory when
// missing); null when there is none.
TXmlElement* FindGateway(TXmlDocument& config, const TElementHandle& gateway);
// The forward host of that gateway; null when either is missing. Adds nothing.
TXmlElement* FindForwardHost(TXmlDocument& config, const TElementHandle& gateway,
                             const TElementHandle& host);
// By ids alone: each only when its list holds one element of that id.
inline TXmlElement* FindGateway(TXmlDocument& config, const std::string& gatewayId) {
    return FindGateway(config, TElementHandle{gatewayId, {}});
}
inline TXmlElement* FindForwardHost(TXmlDocument& config, const std::string& gatewayId,
                                    const std::string& hostId) {
    return FindForwardHost(config, TElementHandle{gatewayId, {}}, TElementHandle{hostId, {}});
}

// Registers every action of the gateway console with the module's action manager, in the
// order that decides which fits first.
void RegisterGatewayActions();

class TAction_Properties_BaseGateway : public snapin::TSnapinPropertySheetImplementation {
public:
    using snapin::TSnapinPropertySheetImplementation::TSnapinPropertySheetImplementation;
    // IsNew for every action but "properties".
    void Prepare() override;
    // The gateway's name, address, host name and notes into the dialog.
    bool Load() override;
    // Writes the dialog into the gateway (when it exists) and saves.
    bool Apply() override;

protected:
    TXmlElement* Gateway();
    snapin::TPropertySheetControl& Control(std::string_view name) const;
    // Writes a field of the node's field set; a refused Save puts it back.
    void SetField(std::string_view name, const std::string& value);
    // Saves config.xml. When the save is refused (the document then goes back to what the
    // file holds), the fields written since the last save get their former values, so
    // that captions and columns keep showing the file, and the error is raised again.
    void Save();

private:
    // Each field written since the last save, with its value before.
    std::vector<std::pair<std::string, std::string>> FWrittenFields;
};

// A gateway of one type: a new one starts with the type's default address on "localhost"
// and is added, with a new id, on its first apply.
class TAction_Properties_TypedGateway : public TAction_Properties_BaseGateway {
public:
    TAction_Properties_TypedGateway(snapin::ISnapinHost* component, snapin::TSnapinScopeNode* node,
                                    snapin::TSnapinFieldTable* fieldTable, std::string dialogName,
                                    std::string actionId, std::string type,
                                    std::string defaultAddress);
    void Prepare() override;
    bool Apply() override;

private:
    std::string FType;
    std::string FDefaultAddress;
};

class TAction_Properties_ForwardHost : public TAction_Properties_BaseGateway {
public:
    using TAction_Properties_BaseGateway::TAction_Properties_BaseGateway;
    bool Load() override;
    // A new host is added to the gateway's forward list with a new id.
    bool Apply() override;
};

class TAction_Properties_DictionaryAttack : public TAction_Properties_BaseGateway {
public:
    using TAction_Properties_BaseGateway::TAction_Properties_BaseGateway;
    void Prepare() override {}
    // rules/dictionaryAttack (1800 and 10 when absent) and its whitelist, one line each.
    bool Load() override;
    // Writes the settings and the whitelist and saves; the action still answers Done.
    bool Apply() override;
};

class TAction_Delete_Gateway : public snapin::TSnapinActionImplementation {
public:
    using snapin::TSnapinActionImplementation::TSnapinActionImplementation;
    // Yes: Changed (the gateway, when it still exists, deleted and saved); otherwise Done.
    snapin::TActionResult Execute() override;
};

class TAction_Delete_ForwardHost : public snapin::TSnapinActionImplementation {
public:
    using snapin::TSnapinActionImplementation::TSnapinActionImplementation;
    // Yes: Changed (the forward host, when it still exists, deleted and saved); otherwise
    // Done.
    snapin::TActionResult Execute() override;
};

class TAction_StartService : public snapin::TSnapinActionImplementation {
public:
    using snapin::TSnapinActionImplementation::TSnapinActionImplementation;
    // Done when the service runs; Failed after telling the administrator it could not be
    // started.
    snapin::TActionResult Execute() override;
};

class TAction_StopService : public snapin::TSnapinActionImplementation {
public:
    using snapin::TSnapinActionImplementation::TSnapinActionImplementation;
    // Done when the service stopped, else Failed (silently).
    snapin::TActionResult Execute() override;
};

class TAction_RestartService : public snapin::TSnapinActionImplementation {
public:
    using snapin::TSnapinActionImplementation::TSnapinActionImplementation;
    // A running service is stopped first (a failed stop: Failed, no start); then started: Done
    // or Failed, silently.
    snapin::TActionResult Execute() override;
};

} // namespace pw::portdesk
