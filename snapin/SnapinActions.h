// What the console's actions do: the module's one action manager holds the registered actions,
// each bound to an action id and a node type ("*": every node); executing an id for a node
// runs the first registered action that fits, through an implementation object made for that
// one execution. A property-sheet implementation builds its dialog from the dialog
// definitions, loads it, shows it modally and applies what was entered.
#pragma once

#include "platform/base/Exception.h"
#include "snapin/SnapinDialog.h"
#include "snapin/SnapinNodes.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pw::snapin {

// What executing an action came to.
enum class TActionResult {
    NoAction,    // no registered action fits
    Failed,      // the action failed (it has told the administrator why, if at all)
    NothingDone, // the action did nothing
    Done,        // done without a change
    Changed,     // done and data changed: what shows the data is rebuilt
};

// Whether the action did not run to its end: none fitted, or it failed.
inline bool IsFailure(TActionResult result) {
    return result == TActionResult::NoAction || result == TActionResult::Failed;
}

// The console component as the actions see it.
class ISnapinHost {
public:
    virtual TSnapinManager& GetManager() = 0;

protected:
    ~ISnapinHost() = default;
};

class TSnapinActionImplementation : public vcl::TObject {
public:
    TSnapinActionImplementation(ISnapinHost* component, TSnapinScopeNode* node,
                                TSnapinFieldTable* fieldTable, std::string actionId)
        : Component(component), Node(node), FieldTable(fieldTable), ActionId(std::move(actionId)) {}

    virtual TActionResult Execute() { return TActionResult::NothingDone; }

    ISnapinHost* Component;
    TSnapinScopeNode* Node;
    TSnapinFieldTable* FieldTable;
    std::string ActionId;
};

class TSnapinPropertySheetImplementation : public TSnapinActionImplementation {
public:
    // Builds the dialog with the component's snap-in manager; raises "No such dialog
    // definition: NAME" when the definitions have none.
    TSnapinPropertySheetImplementation(ISnapinHost* component, TSnapinScopeNode* node,
                                       TSnapinFieldTable* fieldTable, std::string dialogName,
                                       std::string actionId);

    // Prepare; unless IsNew: Load and a snapshot; the modal dialog; Changed after an apply,
    // else Done, Failed when the modal showing raised. Errors of Prepare and Load propagate.
    TActionResult Execute() override;
    // Applied := true, IsNew := false; true (the new values become the snapshot).
    virtual bool Apply();
    virtual bool Load() { return true; }
    virtual void Prepare() {}

    TSnapinDialog& Dialog() const { return *FDialog; }
    std::string DialogName;
    bool IsNew = false;
    bool Applied = false;

private:
    void DialogApply(vcl::TObject* sender);

    std::unique_ptr<TSnapinDialog> FDialog;
};

// Makes the implementation of one execution.
using TActionImplementationClass = std::function<std::unique_ptr<TSnapinActionImplementation>(
    ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
    const std::string& actionId)>;
using TPropertySheetImplementationClass =
    std::function<std::unique_ptr<TSnapinPropertySheetImplementation>(
        ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
        const std::string& dialogName, const std::string& actionId)>;

// A registered action: Id and NodeType ("*" or a type, both compared without case).
class TSnapinAction : public TSnapinActionEntry {
public:
    TSnapinAction(std::string id, std::string nodeType) : TSnapinActionEntry(nullptr, id) {
        NodeType = std::move(nodeType);
    }

    virtual TActionResult Execute(ISnapinHost* component, TSnapinScopeNode* node,
                                  TSnapinFieldTable* fieldTable) = 0;
};

class TSnapinBasicAction : public TSnapinAction {
public:
    TSnapinBasicAction(TActionImplementationClass implementationClass, std::string id,
                       std::string nodeType)
        : TSnapinAction(std::move(id), std::move(nodeType)),
          ImplementationClass(std::move(implementationClass)) {}

    // A new implementation's Execute; the implementation is freed also when it raises.
    TActionResult Execute(ISnapinHost* component, TSnapinScopeNode* node,
                          TSnapinFieldTable* fieldTable) override;

    TActionImplementationClass ImplementationClass;
};

class TSnapinPropertySheetAction : public TSnapinAction {
public:
    TSnapinPropertySheetAction(TPropertySheetImplementationClass implementationClass,
                               std::string dialogName, std::string id, std::string nodeType)
        : TSnapinAction(std::move(id), std::move(nodeType)), DialogName(std::move(dialogName)),
          ImplementationClass(std::move(implementationClass)) {}

    TActionResult Execute(ISnapinHost* component, TSnapinScopeNode* node,
                          TSnapinFieldTable* fieldTable) override;

    std::string DialogName;
    TPropertySheetImplementationClass ImplementationClass;
};

// The registered actions in registration order, owned.
class TSnapinActionManager : public TSnapinActionEntryList {
public:
    TSnapinActionManager() : TSnapinActionEntryList(true) {}

    void Register(std::unique_ptr<TSnapinAction> action) { Add(action.release()); }
    // The code of the first action whose id fits and whose type is "*" or the type of the
    // table's first set; NoAction when none fits. An empty table has no type.
    TActionResult ExecuteAction(ISnapinHost* component, TSnapinScopeNode* node,
                                TSnapinFieldTable& fieldTable, std::string_view actionId);
    // ExecuteAction over a table holding only fieldSet.
    TActionResult ExecuteActionWithFields(ISnapinHost* component, TSnapinScopeNode* node,
                                          TSnapinFieldSet& fieldSet, std::string_view actionId);
    // How many actions are executing now: above 0 while an action's dialog or question is
    // open (a timer tick then runs inside it).
    int Running() const { return FRunning; }

private:
    int FRunning = 0;
};

// The module's action manager: made by InitializeActionManager (the module's initialisation,
// before the product registers its actions), freed with its actions by FinalizeActionManager.
TSnapinActionManager& ActionManager();
void InitializeActionManager();
void FinalizeActionManager();

} // namespace pw::snapin
