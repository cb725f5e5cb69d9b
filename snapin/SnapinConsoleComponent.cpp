/*
 * Mirrors the scope nodes of a snap-in manager as a console tree. Each scope item is bound to one
 * node, which supplies its text, icons, menus, toolbar buttons, columns, the texts of its row in
 * its parent's pane and its rows; a node with a row query gets owner-data rows. Menu and toolbar
 * clicks, like the verbs, run actions in the action manager on a copy or the live set of the
 * node's or row's fields, and a "Changed" result rebinds the item and rebuilds its children.
 * Attach dereferences the snap-in data and manager that Init creates, so Init must run first. The
 * component data owns one console component per CreateSnapinData call and persists an XML document
 * through IPersistStream.
 */
#include "snapin/SnapinConsoleComponent.h"

#include "snapin/ConsoleFile.h"

#include <climits>
#include <initializer_list>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// The scope item a menu click is about, and the result item when the click came from a
// row's menu (a selection of exactly one row counts as that row).
struct TClickTarget {
    TScopeItem* Scope = nullptr;
    // Stays null for a click from a scope item's menu, from a toolbar button, or from a selection
    // that is not exactly one row.
    TResultItem* Row = nullptr;
};

// A selection list's first entry is not a selected item (the other code reads entries from the
// second one on), so a size of two means one row. With two rows selected the size is three and the
// target is empty, which leaves the dispatch with no node and no fields.
TClickTarget TargetOfTag(TObject* tag, TSnapinComponentData* componentData) {
    if (auto* scope = dynamic_cast<TScopeItem*>(tag))
        return {scope, nullptr};
    auto* row = dynamic_cast<TResultItem*>(tag);
    if (auto* list = dynamic_cast<TSelectionList*>(tag)) {
        TSnapinComponent* view =
            componentData ? TSnapinComponent::Of(componentData->View(-1)) : nullptr;
        if (view != nullptr && list->Entries.size() == 2)
            row = dynamic_cast<TResultItem*>(view->SelectionItem(list, 0));
    }
    // A row whose scope item is gone yields a target with a null scope, so the dispatch finds no
    // node.
    if (row != nullptr)
        return {row->ScopeItem(), row};
    return {};
}

} // namespace

// --- TSnapinActionMenuItem ---

TSnapinActionMenuItem::~TSnapinActionMenuItem() {
    // ReleaseActionItems sets Action to null, so an entry already released does not remove its id
    // a second time.
    if (Action != nullptr)
        Action->RemoveCommandId(Command());
}

// --- TSnapinConsoleComponent ---

TSnapinConsoleComponent::TSnapinConsoleComponent() : TComponent(nullptr) {}

TSnapinConsoleComponent::~TSnapinConsoleComponent() {
    // The menu items and buttons let go of the catalogue's entries before the manager takes
    // them away.
    if (FSnapinData != nullptr && FSnapinData->ScopeItem() != nullptr)
        UnbindTree(FSnapinData->ScopeItem(), true, false);
    // UnbindTree above passed false for unbindNodes, so only the command ids were released and the
    // nodes' links to items are left as they are.
    FManager.reset();
    delete FSnapinData;
    FSnapinData = nullptr;
    delete FTimer;
    FTimer = nullptr;
}

// The manager's icon library serves as both the scope and the result image lists, so one image
// index from a node means the same icon in the tree and in the pane. The root shows image 0 and
// the text "Console".
void TSnapinConsoleComponent::Init() {
    FSnapinData = new TSnapinData(this);
    FManager = CreateManager();
    TIconResourceLibrary& icons = FManager->Icons();
    FSnapinData->SetScopeSmallImages(&icons.SmallImages());
    FSnapinData->SetScopeLargeImages(&icons.LargeImages());
    FSnapinData->SetResultSmallImages(&icons.SmallImages());
    FSnapinData->SetResultLargeImages(&icons.LargeImages());
    TScopeItem* root = FSnapinData->ScopeItem();
    root->SetImageIndex(0);
    root->SetText("Console");
    FSnapinData->OnScopeShow = TSnapinDataScopeShow(this, &TSnapinConsoleComponent::DoScopeShow);
    FSnapinData->OnScopeExpand =
        TSnapinDataScopeExpand(this, &TSnapinConsoleComponent::DoScopeExpand);
    // The one-second timer stays off until the first scope show enables it.
    FTimer = new vcl::TTimer(this);
    FTimer->SetEnabled(false);
    FTimer->SetInterval(1000);
    FTimer->SetOnTimer(TNotifyEvent(this, &TSnapinConsoleComponent::DoTimer));
    FOwnerDataUsed = false;
}

std::unique_ptr<TSnapinManager> TSnapinConsoleComponent::CreateManager() {
    return NewSnapinManager<TSnapinManager>();
}

// A null argument keeps the component data held before, yet the snap-in data is still handed the
// null. Subscribing to the catalogue makes enabled and visible states of buttons and menu entries
// follow the actions.
void TSnapinConsoleComponent::Attach(TSnapinComponentData* componentData) {
    if (componentData != nullptr)
        FComponentData = componentData;
    FSnapinData->SetComponentData(componentData);
    TSnapinScopeNode* root = FManager->RootNode();
    root->SetNodeType("root");
    BindScopeItem(FSnapinData->ScopeItem(), root);
    FManager->GetActionCatalogue()->OnChange =
        TNotifyEvent(this, &TSnapinConsoleComponent::DoActionChanged);
}

TSnapinScopeNode* TSnapinConsoleComponent::NodeOf(const TScopeItem* item) {
    // Null for a null item and for an item whose Data is not a scope node, which is the case for
    // any item not bound yet or unbound by UnbindTree.
    return item == nullptr ? nullptr : dynamic_cast<TSnapinScopeNode*>(item->Data);
}

// A released menu entry has a null Action and a released button a null Data, so both give null
// here.
TSnapinActionEntry* TSnapinConsoleComponent::ActionOf(TObject* sender) {
    if (auto* item = dynamic_cast<TSnapinActionMenuItem*>(sender))
        return item->Action;
    if (auto* button = dynamic_cast<TSnapinToolbarButton*>(sender))
        return dynamic_cast<TSnapinActionEntry*>(button->Data);
    return nullptr;
}

void TSnapinConsoleComponent::BindScopeItem(TScopeItem* item, TSnapinScopeNode* node) {
    // (1) Both ways; a node that held the item before lets go of it.
    TSnapinScopeNode* former = NodeOf(item);
    // The former node only clears its link when it still points at this item; a node already bound
    // elsewhere is left alone.
    if (former != nullptr && former != node && former->ScopeItem() == item)
        former->SetScopeItem(nullptr);
    node->SetScopeItem(item);
    // (2) Text and icons.
    item->SetText(node->GetCaption());
    const int image = node->GetImageIndex();
    item->SetImageIndex(image);
    item->OpenImageIndex = image;
    // (3) The two menus, owned by the item; (4) the toolbar.
    if (item->ContextMenu() == nullptr)
        item->SetContextMenu(item->AdoptMenu(std::make_unique<TPopupMenu>(nullptr)));
    if (item->ResultItemsContextMenu() == nullptr)
        item->SetResultItemsContextMenu(item->AdoptMenu(std::make_unique<TPopupMenu>(nullptr)));
    // The old entries' command ids leave their actions before the entries are cleared; without
    // this an action would keep ids of menu items and buttons that no longer exist.
    ReleaseActionItems(item);
    item->ContextMenu()->Items()->Clear();
    item->ResultItemsContextMenu()->Items()->Clear();
    item->ToolbarButtons()->Clear();
    TSnapinActionEntryList* actions = node->GetNodeActions();
    for (int i = 0; i < actions->Count(); ++i) {
        TSnapinActionEntry* action = actions->Items(i);
        // Only actions flagged for the toolbar become buttons. A button's id is registered negated
        // and ReleaseActionItems removes the same negated value, so the two sides must stay in
        // step.
        if (!action->HasToolbar)
            continue;
        TSnapinToolbarButton* button = item->ToolbarButtons()->Add();
        button->Caption = action->Caption;
        button->Hint = action->Caption;
        button->ImageIndex = action->ToolbarImageIndex;
        button->OnClick = TNotifyEvent(this, &TSnapinConsoleComponent::DispatchActionClick);
        button->Visible = action->Visible;
        button->Enabled = action->Enabled();
        button->Data = action;
        action->AddCommandId(-button->CommandId());
    }
    // (5) Scope verbs and menu; (6) result verbs and menu.
    BindActions(item, node->GetNodeActions(), false);
    BindActions(item, node->GetResultActions(), true);
    // (7) Columns.
    {
        // The guard makes the console hear of the new columns once, when the block ends.
        vcl::TUpdateGuard update(*item->Columns());
        item->Columns()->Clear();
        for (int i = 0; i < node->GetResultColumnCount(); ++i)
            node->SetupColumn(i, *item->Columns()->Add());
    }
    // (8) The texts of the item's row in its parent's pane.
    {
        vcl::TUpdateGuard update(*item->SubItems());
        item->SubItems()->Clear();
        TSnapinScopeNode* parent = node->Parent();
        // Starts at 1 because column 0 shows the item's own text. Each later column of the parent
        // is looked up by its "id" attribute in this node's fields; a missing column element still
        // adds an empty string so positions stay aligned. A parent with three columns gives two
        // sub-items.
        for (int i = 1; parent != nullptr && i < parent->GetResultColumnCount(); ++i) {
            TXmlElement* column = parent->GetResultColumn(i);
            item->SubItems()->Add(column == nullptr
                                      ? std::string()
                                      : node->Fields().GetValue(column->GetAttribute("id")));
        }
    }
    // (9) Rows; (10) refresh always. A row's dialog opens for one row at a time: several
    // rows selected together are offered no Properties.
    item->AllowMultiselectResultProperties = false;
    BindResultRows(item, node);
    // Set after BindActions, so every item has both refresh handlers whether or not its node lists
    // a "refresh" action.
    item->OnScopeRefresh = TNotifyEvent(this, &TSnapinConsoleComponent::DoScopeRefresh);
    item->OnResultRefresh = TNotifyEvent(this, &TSnapinConsoleComponent::DoResultRefresh);
}

// The ids "properties", "refresh", "delete", "rename" and "paste" bind verb events instead of menu
// entries: results picks the result-row event, otherwise the scope event, while "paste" binds the
// same two paste events either way. Every other action becomes an entry of the matching menu.
void TSnapinConsoleComponent::BindActions(TScopeItem* item, TSnapinActionEntryList* actions,
                                          bool results) {
    TPopupMenu* menu = results ? item->ResultItemsContextMenu() : item->ContextMenu();
    for (int i = 0; i < actions->Count(); ++i) {
        TSnapinActionEntry* action = actions->Items(i);
        if (action->IsId("properties")) {
            TSnapinDataResultProperties handler(
                this, results ? &TSnapinConsoleComponent::DoResultProperties
                              : &TSnapinConsoleComponent::DoScopeProperties);
            (results ? item->OnResultProperties : item->OnScopeProperties) = handler;
        } else if (action->IsId("refresh")) {
            TNotifyEvent handler(this, results ? &TSnapinConsoleComponent::DoResultRefresh
                                               : &TSnapinConsoleComponent::DoScopeRefresh);
            (results ? item->OnResultRefresh : item->OnScopeRefresh) = handler;
        } else if (action->IsId("delete")) {
            TSnapinDataResultDelete handler(this, results
                                                      ? &TSnapinConsoleComponent::DoResultDelete
                                                      : &TSnapinConsoleComponent::DoScopeDelete);
            (results ? item->OnResultDelete : item->OnScopeDelete) = handler;
        } else if (action->IsId("rename")) {
            TSnapinDataResultRename handler(this, results
                                                      ? &TSnapinConsoleComponent::DoResultRename
                                                      : &TSnapinConsoleComponent::DoScopeRename);
            (results ? item->OnResultRename : item->OnScopeRename) = handler;
        } else if (action->IsId("paste")) {
            item->OnPaste = TSnapinDataPaste(this, &TSnapinConsoleComponent::DoPaste);
            item->OnPasteQuery =
                TSnapinDataPasteQuery(this, &TSnapinConsoleComponent::DoPasteQuery);
        } else {
            auto* entry = new TSnapinActionMenuItem(menu, action);
            entry->SetCaption(action->MenuCaption);
            entry->SetEnabled(action->Enabled());
            entry->SetVisible(action->Visible);
            entry->OnClick = TNotifyEvent(this, &TSnapinConsoleComponent::DispatchActionClick);
            menu->Items()->Add(entry);
            // The id is removed again in ReleaseActionItems or in the entry's destructor.
            action->AddCommandId(entry->Command());
        }
    }
}

// FOwnerDataUsed sticks once set. A query node with 5 rows gets owner data and count 5 and sets
// the flag; a later query node with 0 rows still gets owner data with count 0; a node without a
// query has its handler removed and its rows cleared.
void TSnapinConsoleComponent::BindResultRows(TScopeItem* item, TSnapinScopeNode* node) {
    const int rows = node->GetResultRowCount();
    // A node without a row query lists its child scope items as its rows: those are no
    // owner-data rows, whatever other nodes had. The console asks for the view type at every
    // show, so one node's pane in owner-data mode does not bind another's.
    const bool rowQuery = node->GetResultQuery() != nullptr;
    if (rowQuery && (rows > 0 || FOwnerDataUsed)) {
        item->OnOwnerData = TOnOwnerData(this, &TSnapinConsoleComponent::DoOwnerData);
        item->ResultItems()->SetRowCount(rows);
        FOwnerDataUsed = true;
        return;
    }
    item->OnOwnerData = nullptr;
    item->ResultItems()->Clear();
}

// Only top-level menu entries are visited, as BindActions adds only those. Clearing Action and
// Data keeps the entries and buttons from touching their actions again.
void TSnapinConsoleComponent::ReleaseActionItems(TScopeItem* item) {
    for (TPopupMenu* menu : {item->ContextMenu(), item->ResultItemsContextMenu()}) {
        if (menu == nullptr)
            continue;
        TMenuItem* top = menu->Items();
        for (int i = 0; i < top->Count(); ++i) {
            auto* entry = dynamic_cast<TSnapinActionMenuItem*>(top->Items(i));
            if (entry == nullptr || entry->Action == nullptr)
                continue;
            entry->Action->RemoveCommandId(entry->Command());
            entry->Action = nullptr;
        }
    }
    TSnapinToolbarButtons* buttons = item->ToolbarButtons();
    for (int i = 0; i < buttons->Count(); ++i) {
        TSnapinToolbarButton* button = buttons->Items(i);
        if (auto* action = dynamic_cast<TSnapinActionEntry*>(button->Data))
            action->RemoveCommandId(-button->CommandId());
        button->Data = nullptr;
    }
}

// Children are handled before their parent, depth-first. With includingItem false the item itself
// keeps its command ids and node; with unbindNodes false only the command ids are released and all
// node links stay.
void TSnapinConsoleComponent::UnbindTree(TScopeItem* item, bool includingItem, bool unbindNodes) {
    TScopeItems* children = item->ScopeItems();
    for (int i = 0; i < children->Count(); ++i)
        UnbindTree(children->Items(i), true, unbindNodes);
    if (!includingItem)
        return;
    ReleaseActionItems(item);
    if (!unbindNodes)
        return;
    TSnapinScopeNode* node = NodeOf(item);
    if (node != nullptr && node->ScopeItem() == item)
        node->SetScopeItem(nullptr);
    item->Data = nullptr;
}

void TSnapinConsoleComponent::RebuildScopeChildren(TScopeItem* item, TSnapinScopeNode* node) {
    // The item keeps its own node while its descendants lose theirs; then the i-th new child item
    // is bound to the node's i-th child, so the tree follows the node's order.
    UnbindTree(item, false, true);
    // The console hears of the children once, when they are bound.
    vcl::TUpdateGuard update(*item->ScopeItems());
    item->ScopeItems()->Clear();
    node->BuildScopeChildren();
    for (int i = 0; i < node->ChildCount(); ++i)
        BindScopeItem(item->ScopeItems()->Add(), node->Children(i));
}

// A menu entry's target comes from its Tag; a toolbar button acts on the current scope item. On
// "Changed" the item is selected, rebound and its children rebuilt; UpdateState runs in every
// case, before a failure is raised.
void TSnapinConsoleComponent::DispatchActionClick(TObject* sender) {
    TSnapinActionEntry* action = ActionOf(sender);
    TClickTarget target;
    if (dynamic_cast<TMenuItem*>(sender) != nullptr)
        target = TargetOfTag(static_cast<TMenuItem*>(sender)->Tag, FComponentData);
    else if (dynamic_cast<TSnapinToolbarButton*>(sender) != nullptr)
        target.Scope = FSnapinData->CurrentScopeItem();
    TSnapinScopeNode* node = NodeOf(target.Scope);
    TSnapinFieldSet* fields = nullptr;
    // A row's fields are copied: a display while the action runs (a dialog open, say)
    // refills the node's.
    TSnapinFieldSet rowFields;
    if (node != nullptr)
        fields = target.Row == nullptr ? &node->Fields() : PreparedRowFields(node, target.Row);
    if (fields != nullptr && target.Row != nullptr) {
        rowFields.CopyFrom(*fields);
        fields = &rowFields;
    }
    TActionResult result = TActionResult::NoAction; // nothing executed
    if (action != nullptr && fields != nullptr) {
        TSnapinFieldTable table; // points at the set itself: what the action sets stays
        table.Add(fields);
        result = ActionManager().ExecuteAction(this, node, table, action->Id);
        if (result == TActionResult::Changed) {
            FSnapinData->SelectItem(target.Scope);
            BindScopeItem(target.Scope, node);
            RebuildScopeChildren(target.Scope, node);
        }
    }
    UpdateState();
    // The action showed its own message, if any: the console only hears that it failed.
    if (IsFailure(result))
        throw ESilentFailure(result == TActionResult::Failed ? "The action failed."
                                                             : "Nothing was done.");
}

// LastViewId is the index the row was last fetched at; a negative one or one above INT_MAX, or a
// failed preparation, gives null. The returned set is the node's shared one, which the next
// preparation overwrites, so callers that run actions copy it.
TSnapinFieldSet* TSnapinConsoleComponent::PreparedRowFields(TSnapinScopeNode* node,
                                                            TResultItem* row) {
    const HRESULTITEM index = row->LastViewId();
    if (index < 0 || index > INT_MAX || !node->PrepareRowFields(static_cast<int>(index)))
        return nullptr;
    return &node->RowFields();
}

// The row out-parameter is set even when the function returns null.
TSnapinScopeNode* TSnapinConsoleComponent::PrepareRow(TObject* sender, TResultItem*& row) {
    row = dynamic_cast<TResultItem*>(sender);
    if (row == nullptr)
        return nullptr;
    TSnapinScopeNode* node = NodeOf(row->ScopeItem());
    if (node == nullptr || PreparedRowFields(node, row) == nullptr)
        return nullptr;
    return node;
}

// Items that show their parent's toolbar buttons are skipped upwards to the one that owns the
// buttons shown; the first button whose action has the id wins.
TSnapinToolbarButton* TSnapinConsoleComponent::FindToolbarButton(std::string_view id) {
    TScopeItem* item = FSnapinData->CurrentScopeItem();
    while (item != nullptr && item->ParentToolbarButtons())
        item = item->ParentItem();
    if (item == nullptr)
        return nullptr;
    TSnapinToolbarButtons* buttons = item->ToolbarButtons();
    for (int i = 0; i < buttons->Count(); ++i) {
        TSnapinActionEntry* action = ActionOf(buttons->Items(i));
        if (action != nullptr && action->IsId(id))
            return buttons->Items(i);
    }
    return nullptr;
}

// --- Verbs and events ---

void TSnapinConsoleComponent::DoScopeShow(TObject* sender, bool /*selecting*/) {
    // Once enabled the timer keeps running; only Destroy turns it off.
    FTimer->SetEnabled(true);
    auto* item = dynamic_cast<TScopeItem*>(sender);
    if (item == nullptr)
        return;
    TSnapinScopeNode* node = NodeOf(item);
    // An item not bound yet is bound to the root node. The rows are rebound at every show, so the
    // pane's row count follows the node's current one.
    if (node == nullptr) {
        node = FManager->RootNode();
        BindScopeItem(item, node);
    }
    BindResultRows(item, node);
}

void TSnapinConsoleComponent::DoScopeExpand(TObject* sender, bool expanding, bool& /*allow*/) {
    auto* item = dynamic_cast<TScopeItem*>(sender);
    if (!expanding || item == nullptr)
        return;
    // Every expansion rebuilds the children, so they reflect the node's children as they are at
    // that moment.
    if (NodeOf(item) == nullptr)
        BindScopeItem(item, FManager->RootNode());
    if (TSnapinScopeNode* node = NodeOf(item))
        RebuildScopeChildren(item, node);
}

void TSnapinConsoleComponent::DoScopeProperties(TObject* sender, bool& changed) {
    auto* item = dynamic_cast<TScopeItem*>(sender);
    TSnapinScopeNode* node = NodeOf(item);
    if (node == nullptr)
        return;
    // Only a "Changed" result marks the sheet as changed; the rebind then brings menus, columns
    // and rows up to date.
    changed = ActionManager().ExecuteActionWithFields(this, node, node->Fields(), "properties") ==
              TActionResult::Changed;
    if (!changed)
        return;
    item->SetText(node->GetCaption());
    BindScopeItem(item, node);
}

void TSnapinConsoleComponent::DoScopeRefresh(TObject* sender) {
    auto* item = dynamic_cast<TScopeItem*>(sender);
    TSnapinScopeNode* node = NodeOf(item);
    if (node == nullptr)
        return;
    // The action's result is ignored: the children are rebuilt whatever it returned.
    ActionManager().ExecuteActionWithFields(this, node, node->Fields(), "refresh");
    RebuildScopeChildren(item, node);
}

void TSnapinConsoleComponent::DoScopeDelete(TObject* sender, bool& allowDelete) {
    auto* item = dynamic_cast<TScopeItem*>(sender);
    TSnapinScopeNode* node = NodeOf(item);
    if (node == nullptr)
        return;
    allowDelete = ActionManager().ExecuteActionWithFields(this, node, node->Fields(), "delete") ==
                  TActionResult::Changed;
    if (!allowDelete)
        return;
    // Out of its parent's children at once, so that it and the siblings after it name their
    // elements' places as they are now; it goes with its item.
    std::unique_ptr<TSnapinScopeNode> deleted =
        node->Parent() != nullptr ? node->Parent()->TakeDeletedChild(node) : nullptr;
    BindScopeItem(item, node);
    RebuildScopeChildren(item, node);
    // The framework frees the item and its subtree next.
    UnbindTree(item, true, true);
}

void TSnapinConsoleComponent::DoScopeRename(TObject* sender, const std::string& newName,
                                            bool& allowRename) {
    auto* item = dynamic_cast<TScopeItem*>(sender);
    TSnapinScopeNode* node = NodeOf(item);
    if (node == nullptr)
        return;
    node->Fields().SetValue("newname", newName);
    // Unlike delete, which needs "Changed", any result that is not a failure lets the rename go
    // through; the children are rebuilt either way.
    allowRename =
        !IsFailure(ActionManager().ExecuteActionWithFields(this, node, node->Fields(), "rename"));
    RebuildScopeChildren(item, node);
}

void TSnapinConsoleComponent::DoResultProperties(TObject* sender, bool& changed) {
    TResultItem* row = nullptr;
    TSnapinScopeNode* node = PrepareRow(sender, row);
    if (node == nullptr)
        return;
    // The row's own fields and index: displaying another row while the sheet is open
    // refills the node's fields (and the view's cached row).
    const int index = static_cast<int>(row->LastViewId());
    TSnapinFieldSet fields;
    fields.CopyFrom(node->RowFields());
    changed = ActionManager().ExecuteActionWithFields(this, node, fields, "properties") ==
              TActionResult::Changed;
    if (!changed)
        return;
    // Filled as the framework prepares a fetched row: the former texts go first.
    row->SetText("");
    row->SubItems()->Clear();
    // The passed row is filled, so the result shows in the copy the view handed over.
    node->FillResultItem(index, *row);
}

void TSnapinConsoleComponent::DoResultRefresh(TObject*) {}

void TSnapinConsoleComponent::DoResultDelete(TObject* sender, bool& allowDelete) {
    TResultItem* row = nullptr;
    TSnapinScopeNode* node = PrepareRow(sender, row);
    if (node == nullptr)
        return;
    TScopeItem* scope = row->ScopeItem();
    // The row's own fields: displaying another row (while the deletion is confirmed, say)
    // refills the node's.
    TSnapinFieldSet fields;
    fields.CopyFrom(node->RowFields());
    allowDelete = ActionManager().ExecuteActionWithFields(this, node, fields, "delete") ==
                  TActionResult::Changed;
    // Rebinding the scope item rebinds its rows, so the row count follows the node after the
    // deletion.
    if (allowDelete)
        BindScopeItem(scope, node);
}

void TSnapinConsoleComponent::DoResultRename(TObject*, const std::string&, bool&) {}

void TSnapinConsoleComponent::DoPasteQuery(TObject*, TObject*, bool&) {}

void TSnapinConsoleComponent::DoPaste(TObject*, TObject*, bool&) {}

void TSnapinConsoleComponent::DoOwnerData(TObject* sender, TResultItem* item) {
    TSnapinScopeNode* node = NodeOf(dynamic_cast<TScopeItem*>(sender));
    if (node == nullptr || item == nullptr)
        return;
    // The view sets the row's view id and last view before asking, so LastViewId here is the index
    // being fetched.
    node->FillResultItem(static_cast<int>(item->LastViewId()), *item);
}

void TSnapinConsoleComponent::DoTimer(TObject*) {
    // The current node ticks only once the console is ready; UpdateState runs on every tick.
    if (FSnapinData != nullptr && FComponentData != nullptr && FComponentData->ConsoleReady)
        if (TSnapinScopeNode* node = NodeOf(FSnapinData->CurrentScopeItem()))
            node->Tick();
    UpdateState();
}

// Only the button found on the toolbar now shown and the top-level menu entries of the current
// item and its ancestors are updated; items elsewhere keep their old states until they are bound
// again.
void TSnapinConsoleComponent::DoActionChanged(TObject* sender) {
    auto* action = dynamic_cast<TSnapinActionEntry*>(sender);
    if (action == nullptr)
        return;
    if (TSnapinToolbarButton* button = FindToolbarButton(action->Id)) {
        button->Enabled = action->Enabled();
        button->Visible = action->Visible;
        if (FComponentData != nullptr)
            FComponentData->UpdateToolbarButtonState(button);
    }
    for (TScopeItem* item = FSnapinData->CurrentScopeItem(); item != nullptr;
         item = item->ParentItem()) {
        for (TPopupMenu* menu : {item->ContextMenu(), item->ResultItemsContextMenu()}) {
            if (menu == nullptr)
                continue;
            TMenuItem* top = menu->Items();
            for (int i = 0; i < top->Count(); ++i) {
                if (ActionOf(top->Items(i)) != action)
                    continue;
                top->Items(i)->SetEnabled(action->Enabled());
                top->Items(i)->SetVisible(action->Visible);
            }
        }
    }
}

// --- TSnapinConsoleComponentData ---

TSnapinConsoleComponentData::TSnapinConsoleComponentData()
    : TComImplements(TSnapinComponent::Factory()) {}

TSnapinConsoleComponentData::~TSnapinConsoleComponentData() {
    // The console components go before the document.
    FConsoleComponents.clear();
    FDocument.reset();
}

void TSnapinConsoleComponentData::Initialize() {
    // A fresh empty console document, not dirty, and no components, before the base initialization
    // runs.
    FDocument = std::make_unique<TXmlDocument>();
    FDocument->SetValue("<console/>");
    FDirty = false;
    FConsoleComponents.clear();
    TSnapinComponentData::Initialize();
}

TSnapinData* TSnapinConsoleComponentData::CreateSnapinData() {
    // Each call makes and attaches a new component that this object keeps for its whole life, and
    // returns that component's snap-in data.
    std::unique_ptr<TSnapinConsoleComponent> component = CreateConsoleComponent();
    component->Attach(this);
    FConsoleComponents.push_back(std::move(component));
    return FConsoleComponents.back()->SnapinData();
}

std::unique_ptr<TSnapinConsoleComponent> TSnapinConsoleComponentData::CreateConsoleComponent() {
    return MakeComponent<TSnapinConsoleComponent>();
}

HRESULT TSnapinConsoleComponentData::Destroy() {
    // The base's result is kept and returned after every component's timer has been stopped.
    const HRESULT result = TSnapinComponentData::Destroy();
    return ComBoundary([&]() -> HRESULT {
        for (const auto& component : FConsoleComponents)
            component->Timer()->SetEnabled(false);
        return result;
    });
}

void TSnapinConsoleComponentData::GetClassID(CLSID& classId) {
    classId = kConsoleFileClassID;
}

HRESULT TSnapinConsoleComponentData::GetClassID(CLSID* classId) {
    // Checked before the boundary, so a null pointer gives E_POINTER without running anything.
    if (classId == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        GetClassID(*classId);
        return S_OK;
    });
}

HRESULT TSnapinConsoleComponentData::IsDirty() {
    // S_OK means unsaved changes, as IPersistStream expects.
    return FDirty ? S_OK : S_FALSE;
}

HRESULT TSnapinConsoleComponentData::Load(IStream* stream) {
    if (stream == nullptr)
        return E_POINTER;
    // FDirty is handed by reference, so the loader sets the dirty state.
    return ComBoundary([&]() { return LoadConsoleDocument(stream, *FDocument, FDirty); });
}

HRESULT TSnapinConsoleComponentData::Save(IStream* stream, BOOL clearDirty) {
    if (stream == nullptr)
        return E_POINTER;
    // clearDirty is passed through together with FDirty, so the saver decides whether the flag is
    // cleared.
    return ComBoundary(
        [&]() { return SaveConsoleDocument(stream, *FDocument, clearDirty, FDirty); });
}

HRESULT TSnapinConsoleComponentData::GetSizeMax(ULARGE_INTEGER* size) {
    if (size == nullptr)
        return E_POINTER;
    *size = kConsoleFileSizeMax;
    return S_OK;
}

void* TSnapinConsoleComponentData::GetInterface(REFIID iid) {
    // IPersist is reached through IPersistStream, which derives from it, so the cast goes by that
    // path.
    if (iid == IID_IPersist)
        return static_cast<IPersist*>(static_cast<IPersistStream*>(this));
    return TComImplements::GetInterface(iid);
}

// --- TSnapinConsoleAbout ---

TSnapinConsoleAbout::~TSnapinConsoleAbout() = default;

std::unique_ptr<TSnapinConsoleComponent> TSnapinConsoleAbout::CreateConsoleComponent() {
    return MakeComponent<TSnapinConsoleComponent>();
}

// One component, created on the first call and reused by later calls; unlike the console component
// data, Attach is not called on it here.
TSnapinData* TSnapinConsoleAbout::CreateSnapinData() {
    if (!FConsoleComponent)
        FConsoleComponent = CreateConsoleComponent();
    return FConsoleComponent->SnapinData();
}

} // namespace pw::snapin
