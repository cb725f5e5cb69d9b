/*
 * Implements the snap-in's component data, the object the console talks to for the scope tree. The
 * parameterless Initialize makes the snap-in data that most paths read, and Initialize(console)
 * then takes the console's interfaces and loads the scope images. CreateComponent appends each new
 * view to Components, so a view's position there is its view index. Data objects from
 * QueryDataObject carry the cookie, type, class id and the handles of this object and the current
 * view; DataObjectToObject decodes them back into scope items, result items, owner-data rows or
 * selection lists through live handles. Model changes go out through UpdateItem and SetScopeItem,
 * and Destroy drops the console interfaces but keeps the view list.
 */
#include "snapin/SnapinComponentData.h"

#include "platform/console/comserver/ComObjectFactory.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf16.h"

#include <algorithm>
#include <cstring>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

// --- TSnapinComponentData ---

TSnapinComponentData::TSnapinComponentData(ISnapinViewFactory& views) : FViews(views) {}

// Teardown tells every view still listed to forget this object. The snap-in data is unlinked only
// while it still points here, so a snap-in data that has moved to another component data keeps its
// link.
TSnapinComponentData::~TSnapinComponentData() {
    FHandle.Leave();
    for (ISnapinView* view : Components)
        if (view != nullptr)
            view->ForgetComponentData();
    if (FSnapinData != nullptr && FSnapinData->ComponentData() == this)
        FSnapinData->SetComponentData(nullptr);
}

// The snap-in data is made by the deriving class and linked back to this object before the
// clipboard formats and node types are set up. Header rebuilding is armed and view 0 is made
// current.
void TSnapinComponentData::Initialize() {
    RebuildHeaders = true;
    FSnapinData = CreateSnapinData();
    FSnapinData->SetComponentData(this);
    CurrentView = 0;
    InitializeClipboardFormats();
    InitializeNodeTypes();
}

// Console and Console2 come from the console. IConsoleNameSpace2 is required: a failure raises
// through OleCheck. The results of the two image list queries are not checked.
HRESULT TSnapinComponentData::Initialize(IUnknown* console) {
    return ComBoundary([&]() -> HRESULT {
        QueryConsole(console, Console, Console2);
        com::OleCheck(console->QueryInterface(mmc::IID_IConsoleNameSpace2, NameSpace.PutVoid()));
        Console->QueryScopeImageList(ScopeImageList.Put());
        Console->QueryResultImageList(ResultImageList.Put());
        // Views listed before this call are dropped from the list, so the next CreateComponent
        // makes view index 0.
        Components.clear();
        // Set before LoadScopeImages, which returns early without it.
        ConsoleReady = true;
        LoadScopeImages();
        return S_OK;
    });
}

// out is nulled first, so any failure below leaves it null.
HRESULT TSnapinComponentData::CreateComponent(IComponent** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        ISnapinView* view = FViews.CreateView(this);
        // The view is listed before the interface query, so its index is its position: the third
        // view made gets index 2.
        Components.push_back(view);
        return view->Component()->QueryInterface(mmc::IID_IComponent,
                                                 reinterpret_cast<void**>(out));
    });
}

HRESULT TSnapinComponentData::Destroy() {
    return ComBoundary([&]() -> HRESULT {
        // With ConsoleReady false, LoadScopeImages does nothing. With Console and NameSpace
        // released, UpdateItem, InsertChildren and SetScopeItem all return early.
        ConsoleReady = false;
        ScopeImageList.Reset();
        ResultImageList.Reset();
        Console.Reset();
        Console2.Reset();
        NameSpace.Reset();
        // The views stay listed until each goes: whichever of them and this object the
        // console releases last, the other is told.
        return S_OK;
    });
}

HRESULT TSnapinComponentData::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                              IDataObject** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        // A data object for the snap-in manager is refused with E_UNEXPECTED when the deriving
        // class disallows it.
        if (type == CCT_SNAPIN_MANAGER && !AllowSnapinManagerDataObject())
            return E_UNEXPECTED;
        auto* data = new TDataObject();
        data->DataType = type;
        data->Cookie = cookie;
        // The class id comes from the factory, GUID_NULL when there is none.
        data->ClassID = Factory() != nullptr ? Factory()->ClassID() : GUID_NULL;
        data->ComponentData = Handle();
        ISnapinView* view = View(CurrentView);
        // The current view's handle, or 0 without a live current view. DataObjectToObject maps it
        // back to a view, but only while that view is still listed.
        data->Component = view == nullptr ? 0 : view->Handle();
        return data->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(out));
    });
}

HRESULT TSnapinComponentData::GetDisplayInfo(SCOPEDATAITEM* item) {
    return ComBoundary([&]() -> HRESULT {
        if (item == nullptr)
            return E_POINTER;
        // lParam is looked up as a live scope item. Anything else, or a request without SDI_STR,
        // gets no text and still returns S_OK.
        auto* scope = TLiveObjects::FindAs<TScopeItem>(item->lParam);
        if (scope != nullptr && (item->mask & SDI_STR) != 0) {
            // The UTF-16 text is kept in a member so the pointer given to the console stays valid
            // after return. The next call overwrites it.
            FDisplayBuffer = ToUtf16(scope->Text());
            item->displayname = FDisplayBuffer.data();
        }
        return S_OK;
    });
}

HRESULT TSnapinComponentData::CompareObjects(IDataObject* a, IDataObject* b) {
    return ComBoundary([&]() -> HRESULT { return CompareRecords(a, b); });
}

void TSnapinComponentData::NotifyScopeItem(TScopeItem* item, IDataObject* dataObject,
                                           MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    switch (event) {
    // These events are taken silently. Any event not listed below beeps instead.
    case MMCN_BTN_CLICK:
    case MMCN_REMOVE_CHILDREN:
    case MMCN_EXPANDSYNC:
        return;
    case MMCN_DELETE: {
        if (!item->OnScopeDelete)
            return;
        // The root belongs to the snap-in data: it is never freed.
        bool isRoot = item == FSnapinData->ScopeItem();
        bool allow = !isRoot;
        item->OnScopeDelete(item, allow);
        if (allow && !isRoot)
            delete item;
        return;
    }
    case MMCN_EXPAND: {
        bool allow = true;
        // Expanding is true while the handler runs and children are inserted, and false
        // afterwards. UpdateItem returns early meanwhile, so model changes made here push no
        // updates in the middle of the insertion.
        TRestore<bool> expanding(Expanding, true, false);
        // The console's handle for this item is recorded so SetScopeItem and SelectItem can
        // address it later.
        item->ItemID = param;
        if (FSnapinData->OnScopeExpand)
            FSnapinData->OnScopeExpand(item, arg != 0, allow);
        // arg is nonzero when the node expands rather than collapses. Children are inserted only
        // on expansion, and only if the handler left allow true.
        if (arg != 0 && allow)
            InsertChildren(item, param);
        return;
    }
    case MMCN_PROPERTY_CHANGE:
        // A property change always rebuilds the view headers.
        UpdateItem(item, true);
        return;
    case MMCN_RENAME: {
        // Nothing to rename without a new name.
        if (!item->OnScopeRename || param == 0)
            return;
        // param carries the new name as a UTF-16 string. The item's text changes only if the
        // handler leaves allow true.
        std::string newName = FromUtf16(reinterpret_cast<const char16_t*>(param));
        bool allow = true;
        item->OnScopeRename(item, newName, allow);
        if (allow)
            item->SetText(newName);
        return;
    }
    case MMCN_PRELOAD:
        Preload();
        return;
    default:
        rt::MessageBeep(MB_SIMPLE_BEEP);
        return;
    }
}

HRESULT TSnapinComponentData::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                     LPARAM param) {
    return ComBoundary([&]() -> HRESULT {
        // For a property change, param is the handle ShowScopeProperties passed to
        // NotifyPropertyChange (the item's own handle), so it is looked up directly. Other events
        // identify the item through the data object.
        TObject* target = event == MMCN_PROPERTY_CHANGE ? TLiveObjects::Find(param)
                                                        : DataObjectToObject(dataObject);
        auto* item = dynamic_cast<TScopeItem*>(target);
        // Targets that are not scope items, and calls made after the snap-in data is gone, are
        // ignored with S_OK.
        if (item == nullptr || FSnapinData == nullptr)
            return S_OK;
        NotifyScopeItem(item, dataObject, event, arg, param);
        return S_OK;
    });
}

void TSnapinComponentData::InsertChildren(TScopeItem* item, HSCOPEITEM parent) {
    if (!NameSpace)
        return;
    TScopeItems* children = item->ScopeItems();
    for (int i = 0; i < children->Count(); ++i) {
        TScopeItem* child = children->Items(i);
        SCOPEDATAITEM sdi = ScopeDataItem(*child, SDI_STR | SDI_PARAM | SDI_CHILDREN);
        // The child count lets the console show an expand button only for children that have
        // children of their own.
        sdi.cChildren = child->ScopeItems()->Count();
        sdi.relativeID = parent;
        HRESULT hr = NameSpace->InsertItem(&sdi);
        // The console's id is stored before the result is checked. A failed insert raises and
        // leaves the later children out.
        child->ItemID = sdi.ID;
        com::OleCheck(hr);
    }
}

void TSnapinComponentData::SetScopeItem(TScopeItem* item) {
    // Items the console has not received yet (ItemID 0) are skipped, as is everything once Destroy
    // has released the namespace.
    if (item->ItemID == 0 || !NameSpace)
        return;
    SCOPEDATAITEM sdi = ScopeDataItem(*item, SDI_STR | SDI_PARAM);
    // The item's own reference, also for the root: the console asks GetDisplayInfo for the
    // text from now on, and cookie 0 gives none.
    sdi.lParam = item->Handle();
    sdi.ID = item->ItemID;
    com::OleCheck(NameSpace->SetItem(&sdi));
}

ISnapinView* TSnapinComponentData::View(int index) const {
    // -1 means the current view. An index out of range or an emptied slot gives null.
    if (index == -1)
        index = CurrentView;
    if (index < 0 || static_cast<size_t>(index) >= Components.size())
        return nullptr;
    return Components[static_cast<size_t>(index)];
}

int TSnapinComponentData::ViewIndex(const ISnapinView* view) const {
    if (view == nullptr)
        return -1;
    auto it = std::find(Components.begin(), Components.end(), view);
    // The index is the position in Components. It is -1 for null or a view not listed.
    return it == Components.end() ? -1 : static_cast<int>(it - Components.begin());
}

void TSnapinComponentData::UpdateItem(TObject* item, bool headersChanged) {
    if (!Console || Expanding)
        return;
    if (auto* scope = dynamic_cast<TScopeItem*>(item)) {
        SetScopeItem(scope);
        // The data object is built for the item's cookie and handed to every view through
        // UpdateAllViews, with the row count as data and the console id as hint.
        ComPtr<IDataObject> dataObject;
        QueryDataObject(CookieOf(scope), static_cast<DATA_OBJECT_TYPES>(0), dataObject.Put());
        // Every view forgets its cached owner-data row before the views are refreshed.
        for (ISnapinView* view : Components)
            if (view != nullptr)
                view->ForgetOwnerDataRow();
        // RebuildHeaders takes headersChanged for the duration of UpdateAllViews and is set back
        // to true afterwards.
        TRestore<bool> rebuild(RebuildHeaders, headersChanged, true);
        Console->UpdateAllViews(dataObject.Get(), scope->ResultItems()->RowCount(), scope->ItemID);
        return;
    }
    auto* row = dynamic_cast<TResultItem*>(item);
    if (row == nullptr)
        return;
    TScopeItem* owner = row->ScopeItem();
    // A result item is refreshed only when its owner exists and allows refresh, and then only in
    // views currently showing that owner.
    if (owner == nullptr || !owner->RefreshEnabled())
        return;
    for (ISnapinView* view : Components)
        if (view != nullptr && view->ShownScopeItem() == owner)
            view->UpdateResultItem(row);
}

void TSnapinComponentData::LoadScopeImages() {
    // Images are loaded only with a snap-in data, a scope image list and a ready console. Before
    // Initialize(console) this returns without effect.
    if (FSnapinData == nullptr || !ScopeImageList || !ConsoleReady)
        return;
    SetImageListStrips(ScopeImageList.Get(), FSnapinData->ScopeSmallImages(),
                       FSnapinData->ScopeLargeImages());
}

TScopeItem* TSnapinComponentData::ShownScopeItem(int viewIndex) const {
    ISnapinView* view = View(viewIndex);
    return view == nullptr ? nullptr : view->ShownScopeItem();
}

void TSnapinComponentData::SelectItem(TObject* item, int viewIndex) {
    // A scope item is selected in the console tree by its console id. A result item is selected
    // only in the given view, and only if that view shows the row's owner.
    if (auto* scope = dynamic_cast<TScopeItem*>(item)) {
        if (Console)
            Console->SelectScopeItem(scope->ItemID);
        return;
    }
    auto* row = dynamic_cast<TResultItem*>(item);
    ISnapinView* view = View(viewIndex);
    if (row == nullptr || view == nullptr || view->ShownScopeItem() != row->ScopeItem())
        return;
    view->SetResultItemState(row, LVIS_SELECTED);
}

void TSnapinComponentData::UpdateMenuButtonState(TMenuItem* item) {
    // Menu button state goes to the current view only.
    ISnapinView* view = View(CurrentView);
    if (item != nullptr && view != nullptr)
        view->UpdateMenuButtonState(item);
}

void TSnapinComponentData::UpdateToolbarButtonState(TSnapinToolbarButton* button) {
    // Toolbar button state goes to the current view only.
    ISnapinView* view = View(CurrentView);
    if (button != nullptr && view != nullptr)
        view->UpdateToolbarButtonState(button);
}

void TSnapinComponentData::ScopeItemDestroying(TScopeItem* item, intptr_t handle) {
    // Every live view drops its references to the dying item.
    for (ISnapinView* view : Components)
        if (view != nullptr)
            view->ForgetScopeItem(item, handle);
}

TObject* TSnapinComponentData::CookieToItem(MMC_COOKIE cookie) const {
    if (FSnapinData == nullptr)
        return nullptr;
    // Cookie 0 is the root scope item of the snap-in data.
    if (cookie == 0)
        return FSnapinData->ScopeItem();
    TObject* object = TLiveObjects::Find(cookie);
    // Scope items and result items belonging to another snap-in data give null. A selection list
    // is returned without that check, and any other object gives null.
    if (auto* scope = dynamic_cast<TScopeItem*>(object))
        return scope->SnapinData() == FSnapinData ? scope : nullptr;
    if (auto* row = dynamic_cast<TResultItem*>(object)) {
        TScopeItem* owner = row->ScopeItem();
        return owner != nullptr && owner->SnapinData() == FSnapinData ? row : nullptr;
    }
    return dynamic_cast<TSelectionList*>(object);
}

TObject* TSnapinComponentData::DataObjectToObject(IDataObject* dataObject) {
    SnapinInternalRecord record{};
    // A data object without a readable internal record gives null.
    if (!ReadInternalRecord(dataObject, record))
        return nullptr;
    // The view the record names, when it is still one of ours.
    ISnapinView* view = nullptr;
    // The view named in the record counts only while it is still listed here, so a destroyed
    // view's record resolves without a view.
    if (record.Component != 0) {
        view = TLiveObjects::FindAs<ISnapinView>(record.Component);
        if (ViewIndex(view) < 0)
            view = nullptr;
    }
    // A result cookie that is not a live handle and lies in [0, kFirstHandle) is a row index of an
    // owner-data list. Cookie 5 becomes row 5 of the scope item shown in the record's view,
    // provided that item has OnOwnerData.
    if (record.DataType == CCT_RESULT && TLiveObjects::Find(record.Cookie) == nullptr &&
        record.Cookie >= 0 && record.Cookie < TLiveObjects::kFirstHandle) {
        TScopeItem* shown = view == nullptr ? nullptr : view->ShownScopeItem();
        if (shown == nullptr || !shown->OnOwnerData)
            return nullptr;
        return view->OwnerDataItem(static_cast<int>(record.Cookie), shown);
    }
    // A multi-selection cookie resolves to its view's selection. That view is remembered as
    // MultiSelectComponent.
    if (record.Cookie == MMC_MULTI_SELECT_COOKIE) {
        if (view == nullptr)
            return nullptr;
        MultiSelectComponent = view;
        return view->Selection();
    }
    return CookieToItem(record.Cookie);
}

TSelectionList* TSnapinComponentData::MultiSelectList(IDataObject* dataObject) {
    STGMEDIUM medium{};
    if (GetDataGlobal(dataObject, ClipboardFormats().MultiSelectSnapins, &medium) != S_OK)
        return nullptr;
    // The guard releases the medium on every return after a successful fetch.
    struct TMediumGuard {
        STGMEDIUM& m;
        ~TMediumGuard() { rt::ReleaseStgMedium(&m); }
    } guard{medium};
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr)
        return nullptr;
    SIZE_T size = rt::GlobalSize(medium.hGlobal);
    auto* objects = static_cast<const SMMCDataObjects*>(rt::GlobalLock(medium.hGlobal));
    if (objects == nullptr)
        return nullptr;
    IDataObject* first = nullptr;
    // The size is checked before count and the first entry are read. Only the first data object is
    // used.
    if (size >= sizeof(SMMCDataObjects) && objects->count != 0)
        first = objects->lpDataObject[0];
    rt::GlobalUnlock(medium.hGlobal);
    // The lock is released before decoding. The result counts only if it decodes to a selection
    // list.
    return dynamic_cast<TSelectionList*>(DataObjectToObject(first));
}

std::unique_ptr<TSelectionList>
TSnapinComponentData::SelectionFromDataObject(IDataObject* dataObject) {
    TSelectionList* list = MultiSelectList(dataObject);
    if (list == nullptr || list->Entries.empty())
        return nullptr;
    auto result = std::make_unique<TSelectionList>();
    // Only entry 0 is copied, which is the shown scope item's handle. The caller owns the new
    // list.
    result->Entries.push_back(list->Entries.front());
    return result;
}

TScopeItem* TSnapinComponentData::ScopeItemOf(IDataObject* dataObject) {
    return dynamic_cast<TScopeItem*>(DataObjectToObject(dataObject));
}

HRESULT TSnapinComponentData::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                                           LONG* allowed) {
    return ComBoundary([&]() -> HRESULT {
        if (callback == nullptr)
            return E_POINTER;
        HRESULT result = S_OK;
        // MenuItemsOf yields at most one item. Each top-level entry of its context menu is added,
        // and a failed add stops the loop and is returned.
        for (TScopeItem* item : MenuItemsOf(dataObject)) {
            TPopupMenu* menu = item->ContextMenu();
            if (menu == nullptr)
                continue;
            TMenuItem* top = menu->Items();
            for (int i = 0; i < top->Count(); ++i) {
                result = AddContextMenuItem(*top->Items(i), callback);
                if (FAILED(result))
                    break;
            }
        }
        return result;
    });
}

// The scope item whose menu the data object is served: none for several rows, whose menu
// is the view's for several rows (the pane's own commands, New and the tasks, are not
// theirs, whether the rows are scope items or result items).
std::vector<TScopeItem*> TSnapinComponentData::MenuItemsOf(IDataObject* dataObject) {
    std::vector<TScopeItem*> items;
    // The multi-selection check comes first, so a multiple selection offers no scope menu here.
    if (MultiSelectList(dataObject) != nullptr)
        return items;
    if (TScopeItem* scope = ScopeItemOf(dataObject))
        items.push_back(scope);
    return items;
}

HRESULT TSnapinComponentData::Command(LONG commandId, IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        // The item the menu was built for.
        for (TScopeItem* item : MenuItemsOf(dataObject)) {
            if (item->ContextMenu() == nullptr)
                continue;
            TMenuItem* entry =
                item->ContextMenu()->FindItem(commandId, vcl::TFindItemKind::fkCommand);
            if (entry == nullptr)
                continue;
            // Tag carries the item so the click handler knows which scope item the command is for.
            entry->Tag = item;
            entry->Click();
            return S_OK;
        }
        // No command of that number was offered for this data object: nothing was done.
        return E_INVALIDARG;
    });
}

HRESULT TSnapinComponentData::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                                  IDataObject* dataObject) {
    // Declared before the call so the guard covers the handle during the whole call, including
    // when ShowScopeProperties raises.
    TNotifyHandleGuard freeHandle(handle);
    HRESULT hr = ComBoundary([&]() -> HRESULT {
        ShowScopeProperties(ScopeItemOf(dataObject), handle);
        // S_FALSE: the handler shows its own dialog, so no pages go onto the console's sheet.
        return S_FALSE;
    });
    return hr;
}

void TSnapinComponentData::ShowScopeProperties(TScopeItem* item, LONG_PTR handle) {
    if (item == nullptr || !item->OnScopeProperties)
        return;
    bool changed = false;
    item->OnScopeProperties(item, changed);
    // A change is reported with the item's handle, which Notify looks up as the
    // MMCN_PROPERTY_CHANGE param.
    if (changed)
        NotifyPropertyChange(handle, item->Handle());
}

HRESULT TSnapinComponentData::QueryPagesFor(IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* item = ScopeItemOf(dataObject);
        // Pages are offered only for a scope item with a properties handler.
        return item != nullptr && item->OnScopeProperties ? S_OK : S_FALSE;
    });
}

void TSnapinComponentData::RemoveView(const ISnapinView* view) {
    int index = ViewIndex(view);
    if (index < 0)
        return;
    // The slot stays: row ids are kept per view index.
    Components[static_cast<size_t>(index)] = nullptr;
    if (View(CurrentView) == nullptr)
        CurrentView = FirstLiveView();
}

int TSnapinComponentData::FirstLiveView() const {
    auto it = std::find_if(Components.begin(), Components.end(),
                           [](const ISnapinView* view) { return view != nullptr; });
    // With no live view this still gives 0, for which View returns null.
    return it == Components.end() ? 0 : static_cast<int>(it - Components.begin());
}

} // namespace pw::snapin
