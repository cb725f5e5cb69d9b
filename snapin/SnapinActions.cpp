/*
 * Runs the snap-in's actions. The manager, a module-wide singleton made and freed by
 * InitializeActionManager and FinalizeActionManager, finds the first action with a given id whose
 * node type fits the field table. It hands the call to that action, which makes an implementation
 * object and runs it. A property sheet implementation builds its dialog once in the constructor,
 * loads existing data, shows the dialog modally and reports whether Apply was used.
 */
#include "snapin/SnapinActions.h"

#include "platform/text/TextCase.h"
#include "snapin/ComBoundary.h"

#include <cassert>

namespace pw::snapin {
namespace {
std::unique_ptr<TSnapinActionManager> gActionManager;
} // namespace

// --- Implementations ---

TSnapinPropertySheetImplementation::TSnapinPropertySheetImplementation(
    ISnapinHost* component, TSnapinScopeNode* node, TSnapinFieldTable* fieldTable,
    std::string dialogName, std::string actionId)
    : TSnapinActionImplementation(component, node, fieldTable, std::move(actionId)),
      DialogName(std::move(dialogName)), FDialog(std::make_unique<TSnapinDialog>(nullptr)) {
    FDialog->Build(&component->GetManager(), DialogName);
    // A dialog name with no definition leaves the dialog without a manager, and construction
    // fails.
    if (!FDialog->Manager())
        throw Exception("No such dialog definition: " + DialogName);
    FDialog->Manager()->OnApply =
        vcl::TNotifyEvent(this, &TSnapinPropertySheetImplementation::DialogApply);
}

TActionResult TSnapinPropertySheetImplementation::Execute() {
    Prepare();
    // A new item skips loading. For an existing one the snapshot is taken after Load, so the
    // loaded values count as unchanged and Apply starts disabled.
    if (!IsNew) {
        Load();
        FDialog->Manager()->SnapshotAll();
    }
    try {
        FDialog->Form()->ShowModal();
    } catch (const Exception&) {
        return TActionResult::Failed;
    }
    // Applied stays true after the first apply, so cancelling afterwards still reports Changed.
    return Applied ? TActionResult::Changed : TActionResult::Done;
}

bool TSnapinPropertySheetImplementation::Apply() {
    Applied = true;
    IsNew = false;
    return true;
}

void TSnapinPropertySheetImplementation::DialogApply(vcl::TObject* sender) {
    // Runs as the manager's OnApply, after validation succeeded. The manager's own Apply snapshots
    // again after this returns.
    if (Apply())
        FDialog->Manager()->SnapshotAll();
}

// --- Actions ---

TActionResult TSnapinBasicAction::Execute(ISnapinHost* component, TSnapinScopeNode* node,
                                          TSnapinFieldTable* fieldTable) {
    auto implementation = ImplementationClass(component, node, fieldTable, Id);
    return implementation->Execute();
}

TActionResult TSnapinPropertySheetAction::Execute(ISnapinHost* component, TSnapinScopeNode* node,
                                                  TSnapinFieldTable* fieldTable) {
    auto implementation = ImplementationClass(component, node, fieldTable, DialogName, Id);
    return implementation->Execute();
}

// --- TSnapinActionManager ---

TActionResult TSnapinActionManager::ExecuteAction(ISnapinHost* component, TSnapinScopeNode* node,
                                                  TSnapinFieldTable& fieldTable,
                                                  std::string_view actionId) {
    for (int i = 0; i < Count(); ++i) {
        auto* action = static_cast<TSnapinAction*>(Items(i));
        if (!action->IsId(actionId))
            continue;
        // "*" fits any node. Otherwise the first field set's "type" value is compared
        // case-insensitively, and an empty table compares against "". Only the first action that
        // fits is run.
        const bool fits =
            action->NodeType == "*" ||
            SameText(action->NodeType,
                     fieldTable.First() ? fieldTable.First()->GetValue("type") : std::string());
        if (fits) {
            // The TRestore local brings FRunning to one more for the duration of the action's
            // Execute.
            const TRestore<int> running(FRunning, FRunning + 1);
            return action->Execute(component, node, &fieldTable);
        }
    }
    return TActionResult::NoAction;
}

TActionResult TSnapinActionManager::ExecuteActionWithFields(ISnapinHost* component,
                                                            TSnapinScopeNode* node,
                                                            TSnapinFieldSet& fieldSet,
                                                            std::string_view actionId) {
    TSnapinFieldTable table;
    // The table lives only for this call and refers to fieldSet by address.
    table.Add(&fieldSet);
    return ExecuteAction(component, node, table, actionId);
}

TSnapinActionManager& ActionManager() {
    // Valid only between InitializeActionManager and FinalizeActionManager.
    assert(gActionManager && "the module's initialisation makes the action manager");
    return *gActionManager;
}

void InitializeActionManager() {
    gActionManager = std::make_unique<TSnapinActionManager>();
}

void FinalizeActionManager() {
    gActionManager.reset();
}

} // namespace pw::snapin
