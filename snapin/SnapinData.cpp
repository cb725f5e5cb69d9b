/*
 * Implements the snap-in's data model: columns, result rows, toolbar buttons bound to actions, the
 * scope-item tree and the TSnapinData that owns its root. Every change climbs the same path: a
 * column, row or sub-item setter notifies its collection's Update, which calls NotifyChanged on
 * the owning scope item. That item asks the component data of its TSnapinData to UpdateItem,
 * unless its collection is inside BeginUpdate. Toolbar buttons draw command ids from one shared
 * bit set and give them back when destroyed. TSnapinData watches image lists and menus through
 * FreeNotification, and its Notification clears every reference to a freed one across the tree.
 */
#include "snapin/SnapinData.h"

#include "platform/text/TextCase.h"

namespace pw::snapin {

using namespace pw::mmc;

namespace {

// Thrown by SetOwnerScopeItem on a row that sits in a collection, and by SetRowCount when the
// owning scope item has no OnOwnerData handler.
const char kNotOwnerData[] = "Not in 'Owner Data' mode";

// Every view update in this file goes through the component data reached this way; it is null for
// a null item or an item with no snap-in data, and then no update is sent.
ISnapinComponentData* ComponentDataOf(const TScopeItem* item) {
    if (item == nullptr || item->SnapinData() == nullptr)
        return nullptr;
    return item->SnapinData()->ComponentData();
}

} // namespace

// --- TSnapinColumn, TSnapinColumns ---

void TSnapinColumn::SetWidth(int width) {
    FWidth = width;
    NotifyChanged();
}

void TSnapinColumn::SetCaption(const std::string& caption) {
    FCaption = caption;
    NotifyChanged();
}

void TSnapinColumn::SetAlignment(TAlignment alignment) {
    FAlignment = alignment;
    NotifyChanged();
}

void TSnapinColumn::AssignTo(TPersistent* dest) {
    auto* column = dynamic_cast<TSnapinColumn*>(dest);
    if (column == nullptr)
        return;
    column->FWidth = FWidth;
    column->FCaption = FCaption;
    column->FAlignment = FAlignment;
}

// Changed(false) reports only this column to its collection, which lands in TSnapinColumns::Update
// below.
void TSnapinColumn::NotifyChanged() {
    Changed(false);
}

TSnapinColumns::TSnapinColumns(TScopeItem* owner)
    : TOwnedCollection(owner, MakeItem<TSnapinColumn>), FOwnerItem(owner) {}

TSnapinColumn* TSnapinColumns::Add() {
    return vcl::CheckedCast<TSnapinColumn>(TOwnedCollection::Add());
}

TSnapinColumn* TSnapinColumns::Items(int index) const {
    return vcl::CheckedCast<TSnapinColumn>(TOwnedCollection::Items(index));
}

// Any column change asks the owner item to redo its headers (headersChanged true); which column
// changed is not used.
void TSnapinColumns::Update(TCollectionItem* item) {
    if (FOwnerItem != nullptr)
        FOwnerItem->NotifyChanged(true);
}

// --- TResultItem, TResultItems ---

TResultItem::TResultItem(TCollection* collection)
    : TCollectionItem(collection), FSubItems(std::make_unique<TStringList>()) {
    // Editing the sub-item list notifies exactly like changing the text.
    FSubItems->OnChange = TNotifyEvent(this, &TResultItem::SubItemsChanged);
}

TResultItem::~TResultItem() {
    FHandle.Leave();
    FSubItems.reset();
}

// While Fetching is set, the text is stored without any UpdateItem call.
void TResultItem::SetText(const std::string& text) {
    FText = text;
    if (!Fetching)
        NotifyChanged();
}

void TResultItem::SetImageIndex(int index) {
    FImageIndex = index;
    NotifyChanged();
}

// A row inside a TResultItems takes its scope item from the collection's owner; only a row outside
// any collection uses FOwnerScopeItem.
TScopeItem* TResultItem::ScopeItem() const {
    if (auto* items = dynamic_cast<TResultItems*>(Collection()))
        return items->ScopeItem();
    return FOwnerScopeItem;
}

// A row in a collection already gets its scope item from the collection, so only a free row may be
// given one.
void TResultItem::SetOwnerScopeItem(TScopeItem* item) {
    if (Collection() != nullptr)
        throw Exception(kNotOwnerData);
    FOwnerScopeItem = item;
}

// -1 stands for the component data's current view; any other index passes through unchanged.
int TResultItem::ResolveView(int viewIndex) const {
    if (viewIndex != -1)
        return viewIndex;
    // A row without scope item has no component data to ask: no view.
    ISnapinComponentData* data = ComponentDataOf(ScopeItem());
    return data == nullptr ? -1 : data->CurrentViewIndex();
}

// Each view keeps its own id. A view that cannot be resolved, or has no slot yet, gives 0: view 3
// with an empty FViewIds returns 0.
HRESULTITEM TResultItem::GetViewId(int viewIndex) const {
    int view = ResolveView(viewIndex);
    if (view < 0 || static_cast<size_t>(view) >= FViewIds.size())
        return 0;
    return FViewIds[static_cast<size_t>(view)];
}

void TResultItem::SetViewId(int viewIndex, HRESULTITEM id) {
    int view = ResolveView(viewIndex);
    if (view < 0)
        return;
    // Grows by ten zeroed slots at a time: view 12 on an empty vector resizes to 10, then 20, and
    // the ids of the other views stay 0.
    while (static_cast<size_t>(view) >= FViewIds.size())
        FViewIds.resize(FViewIds.size() + 10, 0);
    FViewIds[static_cast<size_t>(view)] = id;
}

// Per-view ids are not copied, so the copy starts with none.
void TResultItem::AssignTo(TPersistent* dest) {
    auto* row = dynamic_cast<TResultItem*>(dest);
    if (row == nullptr)
        return;
    row->FText = FText;
    row->FSubItems->Assign(FSubItems.get());
    row->FImageIndex = FImageIndex;
    row->FOwnerScopeItem = FOwnerScopeItem;
}

// A row outside any collection never notifies, and neither does a row whose collection is inside
// BeginUpdate; otherwise its scope item's views update the row without redoing headers.
void TResultItem::NotifyChanged() {
    if (Collection() == nullptr || Collection()->UpdateCount() != 0)
        return;
    if (ISnapinComponentData* data = ComponentDataOf(ScopeItem()))
        data->UpdateItem(this, false);
}

void TResultItem::SubItemsChanged(TObject* sender) {
    NotifyChanged();
}

TResultItems::TResultItems(TScopeItem* owner) : TOwnedCollection(owner, MakeItem<TResultItem>) {}

TResultItem* TResultItems::Add() {
    return vcl::CheckedCast<TResultItem>(TOwnedCollection::Add());
}

TResultItem* TResultItems::Items(int index) const {
    return vcl::CheckedCast<TResultItem>(TOwnedCollection::Items(index));
}

TScopeItem* TResultItems::ScopeItem() const {
    return vcl::CheckedCast<TScopeItem>(GetOwner());
}

// With an OnOwnerData handler, the count is the stored one, not the number of items: after
// SetRowCount(500) this returns 500 even with no items.
int TResultItems::RowCount() const {
    TScopeItem* item = ScopeItem();
    if (item != nullptr && item->OnOwnerData)
        return FOwnerDataCount;
    return Count();
}

void TResultItems::SetRowCount(int count) {
    TScopeItem* item = ScopeItem();
    if (item == nullptr || !item->OnOwnerData)
        throw Exception(kNotOwnerData);
    // An unchanged count sends no update; a new one is stored and reported to the owner item.
    if (count == FOwnerDataCount)
        return;
    FOwnerDataCount = count;
    Update(nullptr);
}

// The owner-data count is copied along with the rows.
void TResultItems::Assign(TPersistent* source) {
    TOwnedCollection::Assign(source);
    if (auto* other = dynamic_cast<TResultItems*>(source))
        FOwnerDataCount = other->FOwnerDataCount;
}

// Row changes make the owner item update without redoing headers.
void TResultItems::Update(TCollectionItem* item) {
    if (TScopeItem* owner = ScopeItem())
        owner->NotifyChanged(false);
}

// --- Toolbar buttons ---

vcl::TBits& ToolbarCommandIds() {
    // Shared by every toolbar button; a set bit marks a command id in use.
    static vcl::TBits ids;
    return ids;
}

TSnapinToolbarActionLink::TSnapinToolbarActionLink(TObject* client) {
    AssignClient(client);
}

// The client must be a TSnapinToolbarButton; when the cast yields null, EInvalidCast is thrown.
void TSnapinToolbarActionLink::AssignClient(TObject* client) {
    FClient = vcl::CheckedCast<TSnapinToolbarButton>(client);
    if (FClient == nullptr)
        throw vcl::EInvalidCast();
}

// The click stays linked only while the button's OnClick still equals the action's OnExecute; a
// button with its own handler is left alone.
bool TSnapinToolbarActionLink::IsOnExecuteLinked() {
    return TActionLink::IsOnExecuteLinked() && Action() != nullptr &&
           FClient->OnClick == Action()->OnExecute();
}

void TSnapinToolbarActionLink::SetOnExecute(const TNotifyEvent& handler) {
    if (IsOnExecuteLinked())
        FClient->OnClick = handler;
}

// Captions are compared without hotkey markers and without case, so "&Open" still counts as linked
// to "open".
bool TSnapinToolbarActionLink::IsCaptionLinked() {
    return TActionLink::IsCaptionLinked() && SameText(vcl::StripHotkey(FClient->Caption),
                                                      vcl::StripHotkey(CustomAction()->Caption()));
}

// Like the caption, each property stays linked only while it equals the action's value; once the
// button's value differs, later action changes no longer reach it.
bool TSnapinToolbarActionLink::IsEnabledLinked() {
    return TActionLink::IsEnabledLinked() && FClient->Enabled == CustomAction()->Enabled();
}

bool TSnapinToolbarActionLink::IsHintLinked() {
    return TActionLink::IsHintLinked() && FClient->Hint == CustomAction()->Hint();
}

bool TSnapinToolbarActionLink::IsImageIndexLinked() {
    return TActionLink::IsImageIndexLinked() && FClient->ImageIndex == CustomAction()->ImageIndex();
}

bool TSnapinToolbarActionLink::IsVisibleLinked() {
    return TActionLink::IsVisibleLinked() && FClient->Visible == CustomAction()->Visible();
}

void TSnapinToolbarActionLink::SetCaption(const std::string& caption) {
    if (IsCaptionLinked())
        FClient->Caption = caption;
}

void TSnapinToolbarActionLink::SetEnabled(bool enabled) {
    if (IsEnabledLinked())
        FClient->Enabled = enabled;
}

void TSnapinToolbarActionLink::SetHint(const std::string& hint) {
    if (IsHintLinked())
        FClient->Hint = hint;
}

void TSnapinToolbarActionLink::SetImageIndex(int index) {
    if (IsImageIndexLinked())
        FClient->ImageIndex = index;
}

void TSnapinToolbarActionLink::SetVisible(bool visible) {
    if (IsVisibleLinked())
        FClient->Visible = visible;
}

// Takes the lowest free id: with 0, 1 and 3 in use, OpenBit gives 2, which is marked used and
// stored as a 16-bit command id.
TSnapinToolbarButton::TSnapinToolbarButton(TCollection* collection) : TCollectionItem(collection) {
    vcl::TBits& ids = ToolbarCommandIds();
    int id = ids.OpenBit();
    ids.SetBits(id, true);
    FCommandId = static_cast<uint16_t>(id);
}

// The link goes first; the id is then free for the next button made.
TSnapinToolbarButton::~TSnapinToolbarButton() {
    FActionLink.reset();
    ToolbarCommandIds().SetBits(FCommandId, false);
}

// A disabled button ignores clicks. A handler differing from the action's OnExecute takes
// precedence, then the action link executes, and only a button without a link calls a plain
// OnClick.
void TSnapinToolbarButton::Click() {
    if (!Enabled)
        return;
    if (OnClick && FActionLink != nullptr && FActionLink->Action() != nullptr &&
        !(OnClick == FActionLink->Action()->OnExecute())) {
        OnClick(this);
        return;
    }
    if (FActionLink != nullptr) {
        FActionLink->Execute();
        return;
    }
    if (OnClick)
        OnClick(this);
}

// With checkDefaults (the action still loading), only properties at their defaults are filled:
// empty caption or hint, enabled, image -1, visible, no OnClick. Without it, every property is
// overwritten.
void TSnapinToolbarButton::ActionChange(TObject* sender, bool checkDefaults) {
    auto* action = dynamic_cast<vcl::TCustomAction*>(sender);
    if (action == nullptr)
        return;
    if (!checkDefaults || Caption.empty())
        Caption = action->Caption();
    if (!checkDefaults || Enabled)
        Enabled = action->Enabled();
    if (!checkDefaults || Hint.empty())
        Hint = action->Hint();
    if (!checkDefaults || ImageIndex == -1)
        ImageIndex = action->ImageIndex();
    if (!checkDefaults || Visible)
        Visible = action->Visible();
    if (!checkDefaults || !OnClick)
        OnClick = action->OnExecute();
}

// Only changes of the action currently linked are applied, overwriting every property.
void TSnapinToolbarButton::DoActionChange(TObject* sender) {
    if (sender != nullptr && sender == GetAction())
        ActionChange(sender, false);
}

TBasicAction* TSnapinToolbarButton::GetAction() const {
    return FActionLink == nullptr ? nullptr : FActionLink->Action();
}

// A null action drops the link; otherwise the existing link is reused or one is made, hooked for
// changes, and the properties are taken from the action.
void TSnapinToolbarButton::SetAction(TBasicAction* action) {
    if (action == nullptr) {
        FActionLink.reset();
        return;
    }
    if (FActionLink == nullptr)
        FActionLink = std::make_unique<TSnapinToolbarActionLink>(this);
    FActionLink->SetAction(action);
    FActionLink->OnChange = TNotifyEvent(this, &TSnapinToolbarButton::DoActionChange);
    ActionChange(action, action->IsLoading());
}

// A property is written out only when it is not taken from the action; a button without a link
// stores all of them.
bool TSnapinToolbarButton::IsCaptionStored() const {
    return FActionLink == nullptr || !FActionLink->IsCaptionLinked();
}
bool TSnapinToolbarButton::IsEnabledStored() const {
    return FActionLink == nullptr || !FActionLink->IsEnabledLinked();
}
bool TSnapinToolbarButton::IsHintStored() const {
    return FActionLink == nullptr || !FActionLink->IsHintLinked();
}
bool TSnapinToolbarButton::IsImageIndexStored() const {
    return FActionLink == nullptr || !FActionLink->IsImageIndexLinked();
}
bool TSnapinToolbarButton::IsVisibleStored() const {
    return FActionLink == nullptr || !FActionLink->IsVisibleLinked();
}
bool TSnapinToolbarButton::IsOnClickStored() const {
    return FActionLink == nullptr || !FActionLink->IsOnExecuteLinked();
}

// The copy links to the same action without ActionChange, so it keeps the copied values; the
// command id is not copied, and each button keeps its own.
void TSnapinToolbarButton::AssignTo(TPersistent* dest) {
    auto* button = dynamic_cast<TSnapinToolbarButton*>(dest);
    if (button == nullptr) {
        TCollectionItem::AssignTo(dest);
        return;
    }
    button->Wrap = Wrap;
    button->Visible = Visible;
    button->Enabled = Enabled;
    button->ImageIndex = ImageIndex;
    button->Caption = Caption;
    button->Hint = Hint;
    button->OnClick = OnClick;
    button->Data = Data;
    if (TBasicAction* action = GetAction()) {
        if (button->FActionLink == nullptr)
            button->FActionLink = std::make_unique<TSnapinToolbarActionLink>(button);
        button->FActionLink->SetAction(action);
        button->FActionLink->OnChange = TNotifyEvent(button, &TSnapinToolbarButton::DoActionChange);
    } else {
        button->FActionLink.reset();
    }
}

TSnapinToolbarButtons::TSnapinToolbarButtons(TPersistent* owner)
    : TOwnedCollection(owner, MakeItem<TSnapinToolbarButton>) {}

TSnapinToolbarButton* TSnapinToolbarButtons::Add() {
    return vcl::CheckedCast<TSnapinToolbarButton>(TOwnedCollection::Add());
}

TSnapinToolbarButton* TSnapinToolbarButtons::Items(int index) const {
    return vcl::CheckedCast<TSnapinToolbarButton>(TOwnedCollection::Items(index));
}

// Clicks the first button with that id and returns true, even when the button is disabled and the
// click does nothing.
bool TSnapinToolbarButtons::ClickCommand(uint16_t id) {
    for (int i = 0; i < Count(); ++i) {
        TSnapinToolbarButton* button = Items(i);
        if (button->CommandId() == id) {
            button->Click();
            return true;
        }
    }
    return false;
}

// --- TScopeItems ---

TScopeItems::TScopeItems(TScopeItem* owner, TSnapinData* snapinData)
    : TOwnedCollection(owner, MakeItem<TScopeItem>), FSnapinData(snapinData), FOwnerItem(owner) {}

TScopeItem* TScopeItems::Add() {
    return vcl::CheckedCast<TScopeItem>(TOwnedCollection::Add());
}

TScopeItem* TScopeItems::Items(int index) const {
    return vcl::CheckedCast<TScopeItem>(TOwnedCollection::Items(index));
}

// A child list reports through its owner item with headers redone; only the top-level list, with
// no owner item, asks the component data to update the changed item itself.
void TScopeItems::Update(TCollectionItem* item) {
    if (FOwnerItem != nullptr) {
        FOwnerItem->NotifyChanged(true);
        return;
    }
    if (FSnapinData != nullptr && FSnapinData->ComponentData() != nullptr)
        FSnapinData->ComponentData()->UpdateItem(item, true);
}

// --- TScopeItem ---

TScopeItem::TScopeItem(TSnapinData* snapinData) : TCollectionItem(nullptr) {
    FSnapinData = snapinData;
    Construct();
}

// A child item takes the snap-in data from its list and by default inherits its parent's toolbars
// and main menus.
TScopeItem::TScopeItem(TCollection* collection) : TCollectionItem(collection) {
    auto* items = vcl::CheckedCast<TScopeItems>(collection);
    FSnapinData = items == nullptr ? nullptr : items->SnapinData();
    FParentToolbarButtons = true;
    FParentMainMenu = true;
    FParentMultiselectToolbarButtons = true;
    FParentMultiselectMainMenu = true;
    Construct();
}

// The nested scope-item list is given the same snap-in data, so every item in the tree reaches the
// same component data.
void TScopeItem::Construct() {
    FSubItems = std::make_unique<TStringList>();
    FSubItems->OnChange = TNotifyEvent::Lambda([this](TObject*) { NotifyChanged(false); });
    FColumns = std::make_unique<TSnapinColumns>(this);
    FScopeItems = std::make_unique<TScopeItems>(this, FSnapinData);
    FResultItems = std::make_unique<TResultItems>(this);
    FToolbarButtons = std::make_unique<TSnapinToolbarButtons>(this);
    FMultiselectToolbarButtons = std::make_unique<TSnapinToolbarButtons>(this);
}

TScopeItem::~TScopeItem() {
    // First out of the table and out of every view, before anything is freed.
    intptr_t handle = Handle();
    FHandle.Leave();
    if (ISnapinComponentData* data = ComponentDataOf(this))
        data->ScopeItemDestroying(this, handle);
    // The hooked menus get their old OnChange handlers back before anything else goes.
    UnhookMenu(FMainMenu, FOldMainMenuChange, &TScopeItem::MainMenuChanged);
    UnhookMenu(FMultiSelectMainMenu, FOldMultiSelectMainMenuChange,
               &TScopeItem::MultiSelectMainMenuChanged);
    // While the children still stand: a freed menu is looked for in the whole tree.
    FOwnedMenus.clear();
    FSubItems.reset();
    FColumns.reset();
    FScopeItems.reset();
    FResultItems.reset();
    FToolbarButtons.reset();
    FMultiselectToolbarButtons.reset();
}

// An item with no snap-in data never counts as loading.
bool TScopeItem::IsLoading() const {
    return FSnapinData != nullptr && FSnapinData->IsLoading();
}

// An unchanged text does nothing; while loading, the text is stored without notifying.
void TScopeItem::SetText(const std::string& text) {
    if (text == FText)
        return;
    FText = text;
    if (!IsLoading())
        NotifyChanged(false);
}

// An HTML URL switches off object mode; the class id stays stored but is no longer reported.
void TScopeItem::SetViewTypeHTML(const std::string& url) {
    FViewTypeHTML = url;
    FViewTypeIsObject = false;
}

// Object mode clears the URL, so only one of the two views stays set.
void TScopeItem::SetViewTypeObject(const std::string& classId) {
    FViewTypeIsObject = true;
    FViewTypeObject = classId;
    FViewTypeHTML.clear();
}

// Object mode wins; an empty URL without object mode means a list view.
TViewType TScopeItem::ViewType() const {
    if (FViewTypeIsObject)
        return TViewType::vtGUID;
    if (!FViewTypeHTML.empty())
        return TViewType::vtHTML;
    return TViewType::vtListView;
}

// Only turning refresh on notifies the views.
void TScopeItem::SetRefreshEnabled(bool enabled) {
    FRefreshEnabled = enabled;
    if (enabled)
        NotifyChanged(false);
}

void TScopeItem::SetImageIndex(int index) {
    FImageIndex = index;
    if (!IsLoading())
        NotifyChanged(false);
}

// Registers the component with the snap-in data so that freeing it calls Notification, which
// clears it from the whole tree; a null component or an item without snap-in data is not watched.
void TScopeItem::WatchComponent(TComponent* component) {
    if (component != nullptr && FSnapinData != nullptr)
        FSnapinData->FreeNotification(component);
}

void TScopeItem::SetContextMenu(TPopupMenu* menu) {
    FContextMenu = menu;
    WatchComponent(menu);
}

void TScopeItem::SetResultItemsContextMenu(TPopupMenu* menu) {
    FResultItemsContextMenu = menu;
    WatchComponent(menu);
}

// The item owns the menu until it is destroyed; the returned pointer lives as long as the item.
TPopupMenu* TScopeItem::AdoptMenu(std::unique_ptr<TPopupMenu> menu) {
    FOwnedMenus.push_back(std::move(menu));
    return FOwnedMenus.back().get();
}

void TScopeItem::SetResultItemsMultiSelectContextMenu(TPopupMenu* menu) {
    FResultItemsMultiSelectContextMenu = menu;
    WatchComponent(menu);
}

// Non-empty own buttons switch off inheritance from the parent. A null source, or the item's own
// collection, only rechecks the count.
void TScopeItem::SetToolbarButtons(TSnapinToolbarButtons* source) {
    if (source != nullptr && source != FToolbarButtons.get())
        FToolbarButtons->Assign(source);
    if (FToolbarButtons->Count() > 0)
        FParentToolbarButtons = false;
}

// Inheritance can be switched on only while the item has no buttons of its own: with two buttons,
// passing true leaves it false.
void TScopeItem::SetParentToolbarButtons(bool value) {
    if (value == FParentToolbarButtons)
        return;
    if (!value || FToolbarButtons->Count() == 0)
        FParentToolbarButtons = value;
}

void TScopeItem::SetMultiselectToolbarButtons(TSnapinToolbarButtons* source) {
    if (source != nullptr && source != FMultiselectToolbarButtons.get())
        FMultiselectToolbarButtons->Assign(source);
    if (FMultiselectToolbarButtons->Count() > 0)
        FParentMultiselectToolbarButtons = false;
}

void TScopeItem::SetParentMultiselectToolbarButtons(bool value) {
    if (value == FParentMultiselectToolbarButtons)
        return;
    if (!value || FMultiselectToolbarButtons->Count() == 0)
        FParentMultiselectToolbarButtons = value;
}

// Same rule for the main menu: inheriting is allowed only while no own menu is set.
void TScopeItem::SetParentMainMenu(bool value) {
    if (value == FParentMainMenu)
        return;
    if (!value || FMainMenu == nullptr)
        FParentMainMenu = value;
}

void TScopeItem::SetParentMultiselectMainMenu(bool value) {
    if (value == FParentMultiselectMainMenu)
        return;
    if (!value || FMultiSelectMainMenu == nullptr)
        FParentMultiselectMainMenu = value;
}

// Hooking puts this item's handler in the menu's OnChange and keeps the old one for chaining and
// restoring. Setting the same menu again does nothing, and a previous menu is unhooked first.
void TScopeItem::HookMenu(TMainMenu*& field, vcl::TMenuChangeEvent& kept, TMainMenu* menu,
                          void (TScopeItem::*handler)(TObject*, TMenuItem*, bool)) {
    if (menu == field)
        return;
    UnhookMenu(field, kept, handler);
    field = menu;
    if (menu == nullptr)
        return;
    kept = menu->OnChange;
    menu->OnChange = vcl::TMenuChangeEvent(this, handler);
    WatchComponent(menu);
}

void TScopeItem::UnhookMenu(TMainMenu*& field, vcl::TMenuChangeEvent& kept,
                            void (TScopeItem::*handler)(TObject*, TMenuItem*, bool)) {
    if (field == nullptr)
        return;
    // Only our own handler is replaced: another item may have hooked the menu since.
    vcl::TMenuChangeEvent ours(this, handler);
    if (field->OnChange == ours && field->OnChange.Object() == this)
        field->OnChange = kept;
    // The kept handler is dropped even when it could not be restored.
    kept = nullptr;
    field = nullptr;
}

void TScopeItem::SetMainMenu(TMainMenu* menu) {
    HookMenu(FMainMenu, FOldMainMenuChange, menu, &TScopeItem::MainMenuChanged);
    if (menu != nullptr)
        FParentMainMenu = false;
}

void TScopeItem::SetMultiSelectMainMenu(TMainMenu* menu) {
    HookMenu(FMultiSelectMainMenu, FOldMultiSelectMainMenuChange, menu,
             &TScopeItem::MultiSelectMainMenuChanged);
    if (menu != nullptr)
        FParentMultiselectMainMenu = false;
}

// Each top-level menu item's button state is refreshed through the component data.
void TScopeItem::UpdateTopLevelButtons(TMainMenu* menu) {
    ISnapinComponentData* data = ComponentDataOf(this);
    if (data == nullptr || menu == nullptr)
        return;
    TMenuItem* items = menu->Items();
    for (int i = 0; i < items->Count(); ++i)
        data->UpdateMenuButtonState(items->Items(i));
}

// The item's update runs first, then the handler that was there before the hook.
void TScopeItem::MainMenuChanged(TObject* sender, TMenuItem* source, bool rebuild) {
    UpdateTopLevelButtons(FMainMenu);
    if (FOldMainMenuChange)
        FOldMainMenuChange(sender, source, rebuild);
}

void TScopeItem::MultiSelectMainMenuChanged(TObject* sender, TMenuItem* source, bool rebuild) {
    UpdateTopLevelButtons(FMultiSelectMainMenu);
    if (FOldMultiSelectMainMenuChange)
        FOldMultiSelectMainMenuChange(sender, source, rebuild);
}

// Walks the whole subtree, since any item may refer to the freed component.
void TScopeItem::ForgetComponent(TComponent* component) {
    if (FContextMenu == component)
        FContextMenu = nullptr;
    if (FResultItemsContextMenu == component)
        FResultItemsContextMenu = nullptr;
    if (FResultItemsMultiSelectContextMenu == component)
        FResultItemsMultiSelectContextMenu = nullptr;
    // A dying menu keeps no handler to restore.
    if (FMainMenu == component) {
        FMainMenu = nullptr;
        FOldMainMenuChange = nullptr;
    }
    if (FMultiSelectMainMenu == component) {
        FMultiSelectMainMenu = nullptr;
        FOldMultiSelectMainMenuChange = nullptr;
    }
    for (int i = 0; i < FScopeItems->Count(); ++i)
        FScopeItems->Items(i)->ForgetComponent(component);
}

// Null for the root item and for an item outside a scope-item list.
TScopeItem* TScopeItem::ParentItem() const {
    auto* items = dynamic_cast<TScopeItems*>(Collection());
    return items == nullptr ? nullptr : items->OwnerItem();
}

// Suppressed while the item's list is inside BeginUpdate; the root item has no list and always
// notifies.
void TScopeItem::NotifyChanged(bool headersChanged) {
    if (Collection() != nullptr && Collection()->UpdateCount() > 0)
        return;
    if (ISnapinComponentData* data = ComponentDataOf(this))
        data->UpdateItem(this, headersChanged);
}

// The destination's list is held in BeginUpdate for the whole copy, so the setters below send no
// updates; the bracket's destructor ends it even if a step throws.
void TScopeItem::AssignTo(TPersistent* dest) {
    auto* d = dynamic_cast<TScopeItem*>(dest);
    if (d == nullptr)
        return;
    struct TBracket {
        TCollection* c;
        explicit TBracket(TCollection* collection) : c(collection) {
            if (c != nullptr)
                c->BeginUpdate();
        }
        ~TBracket() {
            if (c != nullptr)
                c->EndUpdate();
        }
    } bracket(d->Collection());
    d->SetText(FText);
    d->Data = Data;
    d->FSnapinData = FSnapinData;
    d->FViewTypeHTML = FViewTypeHTML;
    d->FViewTypeObject = FViewTypeObject;
    d->FViewTypeIsObject = FViewTypeIsObject;
    d->SetImageIndex(FImageIndex);
    d->OpenImageIndex = OpenImageIndex;
    d->FColumns->Assign(FColumns.get());
    d->SetContextMenu(FContextMenu);
    d->SetResultItemsContextMenu(FResultItemsContextMenu);
    d->SetResultItemsMultiSelectContextMenu(FResultItemsMultiSelectContextMenu);
    d->FResultItems->Assign(FResultItems.get());
    d->FSubItems->Assign(FSubItems.get());
    d->SetToolbarButtons(FToolbarButtons.get());
    d->SetMultiselectToolbarButtons(FMultiselectToolbarButtons.get());
    // The Parent flags are copied after SetToolbarButtons, which may have cleared them, so the
    // source's flags win.
    d->FParentToolbarButtons = FParentToolbarButtons;
    d->FParentMultiselectToolbarButtons = FParentMultiselectToolbarButtons;
    d->FParentMainMenu = FParentMainMenu;
    // Plain references: the copy does not hook the menus.
    d->UnhookMenu(d->FMainMenu, d->FOldMainMenuChange, &TScopeItem::MainMenuChanged);
    d->UnhookMenu(d->FMultiSelectMainMenu, d->FOldMultiSelectMainMenuChange,
                  &TScopeItem::MultiSelectMainMenuChanged);
    // The menus are watched so that a freed menu is also forgotten by the copy.
    d->FMainMenu = FMainMenu;
    d->FParentMultiselectMainMenu = FParentMultiselectMainMenu;
    d->FMultiSelectMainMenu = FMultiSelectMainMenu;
    d->WatchComponent(FMainMenu);
    d->WatchComponent(FMultiSelectMainMenu);
    d->MultiSelect = MultiSelect;
    d->CanCopy = CanCopy;
    d->CanCopyResult = CanCopyResult;
    d->OnOwnerData = OnOwnerData;
    d->OnResultDblClick = OnResultDblClick;
    d->OnResultDelete = OnResultDelete;
    d->OnResultProperties = OnResultProperties;
    d->OnResultRename = OnResultRename;
    d->OnScopeProperties = OnScopeProperties;
    d->OnInitOCX = OnInitOCX;
    d->OnResultPrint = OnResultPrint;
    d->OnResultRefresh = OnResultRefresh;
    d->OnScopeRefresh = OnScopeRefresh;
    d->OnScopeDelete = OnScopeDelete;
    d->OnScopeRename = OnScopeRename;
    d->OnPasteQuery = OnPasteQuery;
    d->OnPaste = OnPaste;
}

// Item help goes to the snap-in data's OnHelp with the item as sender; without a handler nothing
// happens.
void TScopeItem::DoHelp() {
    if (FSnapinData != nullptr && FSnapinData->OnHelp)
        FSnapinData->OnHelp(this);
}

// --- TSnapinData ---

TSnapinData::TSnapinData(TComponent* owner) : TComponent(owner) {
    // The root item is made for this snap-in data; if reading the module's version info throws,
    // the root is freed and the exception passed on.
    FScopeItem = new TScopeItem(this);
    try {
        FVersionInfo = std::make_unique<TVersionInfo>(res::ThisModule());
    } catch (...) {
        delete FScopeItem;
        FScopeItem = nullptr;
        throw;
    }
}

TSnapinData::~TSnapinData() {
    // FScopeItem is cleared before the delete, so a Notification during teardown does not walk the
    // tree being freed.
    TScopeItem* root = FScopeItem;
    FScopeItem = nullptr;
    delete root;
    FVersionInfo.reset();
    // After the tree, whose items tell the component data as they go.
    if (FComponentData != nullptr)
        FComponentData->ForgetSnapinData(this);
}

// Changing a scope image list makes the component data reload scope images; the result lists below
// do not.
void TSnapinData::SetScopeSmallImages(TImageList* images) {
    FScopeSmallImages = images;
    if (images != nullptr)
        FreeNotification(images);
    if (FComponentData != nullptr)
        FComponentData->LoadScopeImages();
}

void TSnapinData::SetScopeLargeImages(TImageList* images) {
    FScopeLargeImages = images;
    if (images != nullptr)
        FreeNotification(images);
    if (FComponentData != nullptr)
        FComponentData->LoadScopeImages();
}

void TSnapinData::SetResultSmallImages(TImageList* images) {
    FResultSmallImages = images;
    if (images != nullptr)
        FreeNotification(images);
}

void TSnapinData::SetResultLargeImages(TImageList* images) {
    FResultLargeImages = images;
    if (images != nullptr)
        FreeNotification(images);
}

void TSnapinData::SetComponentData(TObject* componentData) {
    FComponentData = vcl::CheckedCast<ISnapinComponentData>(componentData);
}

// The version strings are read from this module's version resource.
std::string TSnapinData::GetCompanyName() const {
    return FVersionInfo->GetValue("CompanyName");
}

std::string TSnapinData::GetFileDescription() const {
    return FVersionInfo->GetValue("FileDescription");
}

std::string TSnapinData::GetFileVersion() const {
    return FVersionInfo->GetValue("FileVersion");
}

// -1 asks for the item shown in the current view; without component data there is none.
TScopeItem* TSnapinData::CurrentScopeItem() const {
    return FComponentData == nullptr ? nullptr : FComponentData->ShownScopeItem(-1);
}

void TSnapinData::SelectItem(TObject* item) {
    if (FComponentData != nullptr)
        FComponentData->SelectItem(item, -1);
}

void TSnapinData::DoHelp() {
    if (OnHelp)
        OnHelp(this);
}

// A freed image list is cleared through its setter, so a scope list also reloads the images; any
// other freed component is passed to the tree. The else-if chain means an image list never reaches
// the tree.
void TSnapinData::Notification(TComponent* component, TOperation operation) {
    if (operation == TOperation::opRemove && component != nullptr) {
        if (component == FScopeLargeImages)
            SetScopeLargeImages(nullptr);
        else if (component == FScopeSmallImages)
            SetScopeSmallImages(nullptr);
        else if (component == FResultLargeImages)
            SetResultLargeImages(nullptr);
        else if (component == FResultSmallImages)
            SetResultSmallImages(nullptr);
        else if (FScopeItem != nullptr)
            FScopeItem->ForgetComponent(component);
    }
    TComponent::Notification(component, operation);
}

} // namespace pw::snapin
