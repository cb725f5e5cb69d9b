#include "snapin/SnapinComponent.h"

#include "platform/console/comserver/ComObjectFactory.h"
#include "platform/console/runtime/Runtime.h"
#include "platform/console/vcl/Dialogs.h"
#include "platform/text/TextCase.h"
#include "platform/text/Utf16.h"
#include "snapin/DataObject.h"

#include <algorithm>
#include <cstring>

namespace pw::snapin {

// --- TSnapinComponent ---

TSnapinComponent::TSnapinComponent(TSnapinComponentData* componentData)
    : FComponentData(componentData) {}

TSnapinComponent::~TSnapinComponent() {
    FHandle.Leave();
    if (FComponentData != nullptr)
        FComponentData->RemoveView(this);
}

void TSnapinComponent::ForgetComponentData() {
    FComponentData = nullptr;
}

HRESULT TSnapinComponent::Initialize(IConsole* console) {
    return ComBoundary([&]() -> HRESULT {
        if (console == nullptr)
            com::OleCheck(E_POINTER);
        com::OleCheck(console->QueryInterface(mmc::IID_IConsole, Console.PutVoid()));
        Console->QueryInterface(mmc::IID_IConsole2, Console2.PutVoid());
        com::OleCheck(Console->QueryInterface(mmc::IID_IResultData, ResultData.PutVoid()));
        if (Console->QueryInterface(mmc::IID_IHeaderCtrl, HeaderCtrl.PutVoid()) == S_OK)
            Console->SetHeader(HeaderCtrl.Get());
        Console->QueryConsoleVerb(ConsoleVerb.Put());
        Console->QueryResultImageList(ResultImages.Put());
        return S_OK;
    });
}

HRESULT TSnapinComponent::Destroy(MMC_COOKIE cookie) {
    return ComBoundary([&]() -> HRESULT {
        if (Controlbar) {
            if (MenuButton)
                Controlbar->Detach(MenuButton.Get());
            if (Toolbar)
                Controlbar->Detach(Toolbar.Get());
        }
        Console2.Reset();
        ResultData.Reset();
        ResultImages.Reset();
        Console.Reset();
        HeaderCtrl.Reset();
        ConsoleVerb.Reset();
        Controlbar.Reset();
        Toolbar.Reset();
        MenuButton.Reset();
        FOwnerDataRow.reset();
        OcxUnknown.Reset();
        FSelection.reset();
        ShownScopeItem = nullptr;
        ShownToolbarButtons = nullptr;
        ShownMainMenu = nullptr;
        MenuTarget = 0;
        // Gone from the component data, which this view no longer reaches: either may be
        // released first.
        if (FComponentData != nullptr)
            FComponentData->RemoveView(this);
        FComponentData = nullptr;
        return S_OK;
    });
}

void TSnapinComponent::CollectSelection() {
    if (FSelection == nullptr)
        FSelection = std::make_unique<TSelectionList>();
    FSelection->Entries.clear();
    FSelection->Entries.push_back(CookieOf(ShownScopeItem));
    if (!ResultData)
        return;
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STATE | RDI_PARAM;
    rdi.nIndex = -1;
    rdi.nState = LVIS_SELECTED;
    while (ResultData->GetNextItem(&rdi) == S_OK && rdi.nIndex != -1)
        FSelection->Entries.push_back(rdi.lParam != 0 ? rdi.lParam : rdi.nIndex);
}

HRESULT TSnapinComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                          IDataObject** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    return ComBoundary([&]() -> HRESULT {
        if (IsSpecialCookie(cookie) && cookie == MMC_MULTI_SELECT_COOKIE)
            CollectSelection();
        auto* data = new TDataObject();
        data->DataType = type;
        data->Cookie = cookie;
        if (FComponentData != nullptr) {
            data->ClassID = FComponentData->Factory() != nullptr
                                ? FComponentData->Factory()->ClassID()
                                : GUID_NULL;
            data->ComponentData = FComponentData->Handle();
        }
        data->Component = Handle();
        return data->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(out));
    });
}

namespace {

// The text of column col of a row: col 0 its text, col k its line k-1 (empty when missing).
std::string ColumnText(const std::string& text, const TStringList* subItems, int col) {
    if (col == 0)
        return text;
    if (col < 0 || subItems == nullptr || subItems->Count() < col)
        return "";
    return subItems->Strings(col - 1);
}

// The live object of class T with that handle; null when none is live; a live object of
// another class fails the call.
template <typename T>
T* LiveItem(intptr_t handle) {
    TObject* object = TLiveObjects::Find(handle);
    if (object == nullptr)
        return nullptr;
    auto* item = dynamic_cast<T*>(object);
    if (item == nullptr)
        throw vcl::EInvalidCast();
    return item;
}

intptr_t HandleOf(const TObject* object) {
    if (auto* scope = dynamic_cast<const TScopeItem*>(object))
        return scope->Handle();
    if (auto* row = dynamic_cast<const TResultItem*>(object))
        return row->Handle();
    if (auto* list = dynamic_cast<const TSelectionList*>(object))
        return list->Handle();
    return 0;
}

// Frees a scope item, or a result item that belongs to a collection; leaves anything else.
void FreeMovedObject(TObject* object) {
    if (auto* scope = dynamic_cast<TScopeItem*>(object)) {
        // The root belongs to its snap-in data.
        if (scope->ParentItem() != nullptr)
            delete scope;
        return;
    }
    if (auto* row = dynamic_cast<TResultItem*>(object))
        if (row->Collection() != nullptr)
            delete row;
}

// From item up through the parents while flag holds; the item where it stopped, null past
// the root.
TScopeItem* InheritedFrom(TScopeItem* item, bool (TScopeItem::*flag)() const) {
    while (item != nullptr && (item->*flag)())
        item = item->ParentItem();
    return item;
}

TSnapinToolbarButtons* ToolbarOf(TScopeItem* item, bool multi, TScopeItem*& from) {
    from = InheritedFrom(item, multi ? &TScopeItem::ParentMultiselectToolbarButtons
                                     : &TScopeItem::ParentToolbarButtons);
    if (from == nullptr)
        return nullptr;
    return multi ? from->MultiselectToolbarButtons() : from->ToolbarButtons();
}

// Takes a held control off the bar (when there is one) and releases it; false when none was
// held.
template <typename T>
bool DetachControl(IControlbar* bar, ComPtr<T>& control) {
    if (!control)
        return false;
    if (bar != nullptr)
        bar->Detach(control.Get());
    control.Reset();
    return true;
}

// A new control of that type on the bar for owner; a failure raises.
template <typename T>
void CreateControl(IControlbar* bar, MMC_CONTROL_TYPE type, IExtendControlbar* owner,
                   ComPtr<T>& control) {
    ComPtr<IUnknown> created;
    com::OleCheck(bar->Create(type, owner, created.Put()));
    com::OleCheck(created.As(&control));
}

TMainMenu* MainMenuOf(TScopeItem* item, bool multi) {
    TScopeItem* from = InheritedFrom(item, multi ? &TScopeItem::ParentMultiselectMainMenu
                                                 : &TScopeItem::ParentMainMenu);
    if (from == nullptr)
        return nullptr;
    return multi ? from->MultiSelectMainMenu() : from->MainMenu();
}

} // namespace

int TSnapinComponent::ViewIndex() const {
    return FComponentData == nullptr ? -1 : FComponentData->ViewIndex(this);
}

LPOLESTR TSnapinComponent::DisplayText(const std::string& text) {
    FDisplayText = ToUtf16(text);
    return reinterpret_cast<LPOLESTR>(FDisplayText.data());
}

void TSnapinComponent::ResolveDataObject(IDataObject* dataObject, TScopeItem*& scope,
                                         TSelectionList*& list, TResultItem*& row) {
    scope = nullptr;
    list = nullptr;
    row = nullptr;
    if (FComponentData == nullptr)
        return;
    TObject* object = nullptr;
    {
        TRestore<int> current(FComponentData->CurrentView, ViewIndex());
        object = FComponentData->DataObjectToObject(dataObject);
    }
    if (auto* selection = dynamic_cast<TSelectionList*>(object)) {
        list = selection;
        object = SelectionItem(selection, 0);
    }
    if (auto* item = dynamic_cast<TScopeItem*>(object)) {
        scope = item;
    } else if (auto* result = dynamic_cast<TResultItem*>(object)) {
        row = result;
        scope = result->ScopeItem();
    }
}

TObject* TSnapinComponent::SelectionItem(TSelectionList* list, int n) {
    if (list == nullptr || n < 0 || static_cast<size_t>(n) + 1 >= list->Entries.size())
        return nullptr;
    intptr_t entry = list->Entries[static_cast<size_t>(n) + 1];
    if (TObject* object = TLiveObjects::Find(entry)) {
        if (dynamic_cast<TResultItem*>(object) != nullptr ||
            dynamic_cast<TScopeItem*>(object) != nullptr)
            return object;
        return nullptr;
    }
    // A row index of an owner-data list (a freed item's handle is no row index).
    if (entry < 0 || entry >= TLiveObjects::kFirstHandle || FComponentData == nullptr)
        return nullptr;
    TSnapinComponent* owner = FComponentData->MultiSelectComponent;
    if (FComponentData->ViewIndex(owner) < 0)
        return nullptr;
    auto* scope = dynamic_cast<TScopeItem*>(FComponentData->CookieToItem(list->Entries.front()));
    if (scope == nullptr || !scope->OnOwnerData)
        return nullptr;
    return owner->OwnerDataItem(static_cast<int>(entry), scope);
}

TResultItem* TSnapinComponent::SelectedResultItem() {
    if (!ResultData)
        return nullptr;
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STATE | RDI_PARAM;
    rdi.nIndex = -1;
    rdi.nState = LVIS_SELECTED;
    if (ResultData->GetNextItem(&rdi) != S_OK || rdi.nIndex == -1 || rdi.bScopeItem)
        return nullptr;
    if (ShownScopeItem != nullptr && ShownScopeItem->OnOwnerData)
        return OwnerDataItem(rdi.nIndex, ShownScopeItem);
    return TLiveObjects::FindAs<TResultItem>(rdi.lParam);
}

HRESULT TSnapinComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                 LPARAM param) {
    return ComBoundary([&]() -> HRESULT {
        if (event == MMCN_INITOCX)
            OcxUnknown = ComPtr<IUnknown>(reinterpret_cast<IUnknown*>(param));
        if (IsSpecialDataObject(dataObject) != FALSE)
            return NotifySpecial(event, arg, param);
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        if (!Deleting)
            ResolveDataObject(dataObject, scope, list, row);
        switch (event) {
        case MMCN_ACTIVATE:
            if (FComponentData != nullptr)
                FComponentData->CurrentView =
                    arg != 0 ? ViewIndex() : FComponentData->FirstLiveView();
            break;
        case MMCN_DBLCLICK:
            if (row != nullptr && scope != nullptr && scope->OnResultDblClick)
                scope->OnResultDblClick(row);
            break;
        case MMCN_DELETE:
            DeleteItems(dataObject, scope, list, row);
            break;
        case MMCN_DESELECT_ALL:
        case MMCN_SELECT: {
            bool selecting = HIWORD(static_cast<uint32_t>(arg)) != 0;
            if (event == MMCN_SELECT && selecting && FComponentData != nullptr)
                FComponentData->CurrentView = ViewIndex();
            UpdateVerbs(event == MMCN_DESELECT_ALL, arg, list != nullptr, row, scope);
            break;
        }
        case MMCN_PASTE:
            Paste(scope, row, arg, param);
            break;
        case MMCN_QUERY_PASTE:
            return QueryPaste(scope, row, arg);
        case MMCN_REFRESH:
            if (row != nullptr && scope != nullptr && scope->OnResultRefresh)
                scope->OnResultRefresh(row);
            else if (scope != nullptr && scope->OnScopeRefresh)
                scope->OnScopeRefresh(scope);
            break;
        case MMCN_RENAME:
            return RenameItem(scope, row, param);
        case MMCN_SHOW:
            Show(scope, arg != 0);
            break;
        case MMCN_VIEW_CHANGE:
            ViewChange(scope, row, arg);
            break;
        case MMCN_CONTEXTHELP:
            if (scope != nullptr)
                scope->DoHelp();
            break;
        default:
            break;
        }
        return S_OK;
    });
}

HRESULT TSnapinComponent::NotifySpecial(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    switch (event) {
    case MMCN_CUTORMOVE:
        EndMove(arg);
        break;
    case MMCN_PROPERTY_CHANGE:
        if (FComponentData != nullptr)
            FComponentData->UpdateItem(TLiveObjects::Find(param), true);
        break;
    case MMCN_SNAPINHELP:
        if (FComponentData != nullptr && FComponentData->SnapinData() != nullptr)
            FComponentData->SnapinData()->DoHelp();
        break;
    default:
        break;
    }
    return S_OK;
}

void TSnapinComponent::Show(TScopeItem* scope, bool shown) {
    ShownScopeItem = shown ? scope : nullptr;
    if (scope == nullptr)
        return;
    TSnapinData* data = scope->SnapinData();
    if (data != nullptr && data->OnScopeShow) {
        TRestore<bool> inShow(InScopeShow, true, false);
        data->OnScopeShow(scope, shown);
    }
    if (scope->ViewType() == TViewType::vtListView) {
        if (shown) {
            SetColumnHeaders(scope);
            SetResultImages(scope->ScopeItems()->Count() > 0);
            FillResultItems(scope);
        } else if (ResultData) {
            ResultData->DeleteAllRsltItems();
        }
    } else if (shown && scope->ViewType() == TViewType::vtGUID && scope->OnInitOCX) {
        scope->OnInitOCX(scope, OcxUnknown.Get());
    }
}

void TSnapinComponent::ViewChange(TScopeItem* scope, TResultItem* row, LPARAM arg) {
    if (row != nullptr) {
        // This view's own row id: the current view's id names another view's row.
        int view = ViewIndex();
        if (ResultData && view >= 0)
            ResultData->UpdateItem(row->GetViewId(view));
        return;
    }
    if (scope == nullptr)
        return;
    if (scope->ViewType() == TViewType::vtListView && !InScopeShow && scope == ShownScopeItem) {
        if (FComponentData != nullptr && FComponentData->RebuildHeaders)
            SetColumnHeaders(scope);
        if (arg != 0)
            FillResultItems(scope);
        else if (ResultData)
            ResultData->DeleteAllRsltItems();
    }
    SyncScopeChildren(this, scope);
}

void TSnapinComponent::FillResultItems(TScopeItem* item) {
    if (!ResultData)
        return;
    int view = ViewIndex();
    TResultItems* rows = item->ResultItems();
    int count = rows->RowCount();
    if (item->OnOwnerData || !item->RefreshEnabled()) {
        ResultData->SetItemCount(count, 0);
        return;
    }
    ResultData->DeleteAllRsltItems();
    ResultData->SetItemCount(count, 0);
    for (int i = 0; i < rows->Count(); ++i) {
        TResultItem* row = rows->Items(i);
        RESULTDATAITEM rdi{};
        rdi.mask = RDI_STR | RDI_IMAGE | RDI_PARAM | RDI_INDEX;
        rdi.str = MMC_CALLBACK;
        rdi.nImage = row->ImageIndex();
        rdi.lParam = row->Handle();
        rdi.nIndex = 0;
        ResultData->InsertItem(&rdi);
        if (view >= 0)
            row->SetViewId(view, rdi.itemID);
    }
    ResultData->Sort(0, 0, -1);
}

void TSnapinComponent::SetColumnHeaders(TScopeItem* item) {
    if (!HeaderCtrl)
        return;
    while (HeaderCtrl->DeleteColumn(0) == S_OK) {
    }
    TSnapinColumns* columns = item->Columns();
    for (int i = 0; i < columns->Count(); ++i) {
        TSnapinColumn* column = columns->Items(i);
        std::u16string title = ToUtf16(column->Caption().empty() ? "xx" : column->Caption());
        int format = LVCFMT_LEFT;
        if (column->Alignment() == TAlignment::taRightJustify)
            format = LVCFMT_RIGHT;
        else if (column->Alignment() == TAlignment::taCenter)
            format = LVCFMT_CENTER;
        HeaderCtrl->InsertColumn(i, reinterpret_cast<const OLECHAR*>(title.c_str()), format,
                                 column->Width());
    }
}

void TSnapinComponent::SetResultImages(bool useScopeImages) {
    TSnapinData* data = FComponentData == nullptr ? nullptr : FComponentData->SnapinData();
    if (data == nullptr || !FComponentData->ConsoleReady)
        return;
    if (useScopeImages)
        SetImageListStrips(ResultImages.Get(), data->ScopeSmallImages(), data->ScopeLargeImages());
    else
        SetImageListStrips(ResultImages.Get(), data->ResultSmallImages(),
                           data->ResultLargeImages());
}

HRESULT TSnapinComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) {
    if (viewType == nullptr || options == nullptr)
        return E_POINTER;
    *viewType = nullptr;
    return ComBoundary([&]() -> HRESULT {
        TObject* object =
            FComponentData == nullptr ? nullptr : FComponentData->CookieToItem(cookie);
        if (object == nullptr)
            return S_OK;
        auto* item = dynamic_cast<TScopeItem*>(object);
        if (item == nullptr)
            throw vcl::EInvalidCast();
        switch (item->ViewType()) {
        case TViewType::vtListView:
            *options = (item->MultiSelect ? MMC_VIEW_OPTIONS_MULTISELECT : MMC_VIEW_OPTIONS_NONE) |
                       (item->OnOwnerData ? MMC_VIEW_OPTIONS_OWNERDATALIST : 0);
            break;
        case TViewType::vtGUID:
            *viewType = TaskMemString(ResolveViewTypeObject(item->ViewTypeObject()));
            *options = MMC_VIEW_OPTIONS_NOLISTVIEWS;
            break;
        case TViewType::vtHTML:
            *viewType = TaskMemString(item->ViewTypeHTML());
            *options = MMC_VIEW_OPTIONS_NOLISTVIEWS;
            break;
        }
        return S_OK;
    });
}

std::string ResolveViewTypeObject(const std::string& name) {
    if (name.empty() || name[0] == '{')
        return name;
    HKEY key = nullptr;
    if (rt::RegOpenKeyExA(HKEY_CLASSES_ROOT, (name + "\\CLSID").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "";
    std::string result = name;
    DWORD type = 0;
    DWORD size = 0;
    if (rt::RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string value(size, '\0');
        if (rt::RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                 &size) == ERROR_SUCCESS) {
            value.resize(std::min<size_t>(size, value.size()));
            result = value.substr(0, value.find('\0'));
        }
    }
    rt::RegCloseKey(key);
    return result;
}

HRESULT TSnapinComponent::GetDisplayInfo(RESULTDATAITEM* item) {
    if (item == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        if (item->bScopeItem) {
            TObject* object =
                FComponentData == nullptr ? nullptr : FComponentData->CookieToItem(item->lParam);
            if (object == nullptr)
                return S_OK;
            auto* scope = dynamic_cast<TScopeItem*>(object);
            if (scope == nullptr)
                throw vcl::EInvalidCast();
            if ((item->mask & RDI_STR) != 0)
                item->str = DisplayText(ColumnText(scope->Text(), scope->SubItems(), item->nCol));
            item->nImage = scope->ImageIndex();
            return S_OK;
        }
        TResultItem* row = LiveItem<TResultItem>(item->lParam);
        if (row == nullptr && ShownScopeItem != nullptr && ShownScopeItem->OnOwnerData)
            row = OwnerDataItem(item->nIndex, ShownScopeItem);
        item->nImage = 0;
        std::string text;
        if (row == nullptr) {
            if ((item->mask & RDI_STR) != 0)
                text = "Data Row=" + std::to_string(item->nIndex) +
                       " Col=" + std::to_string(item->nCol);
        } else {
            if ((item->mask & RDI_STR) != 0)
                text = ColumnText(row->Text(), row->SubItems(), item->nCol);
            if ((item->mask & RDI_IMAGE) != 0)
                item->nImage = row->ImageIndex();
        }
        item->str = DisplayText(text);
        return S_OK;
    });
}

HRESULT TSnapinComponent::CompareObjects(IDataObject* a, IDataObject* b) {
    return ComBoundary([&]() -> HRESULT { return CompareRecords(a, b); });
}

HRESULT TSnapinComponent::FindItem(mmc::RESULTFINDINFO* findInfo, int* found) {
    return S_FALSE;
}

HRESULT TSnapinComponent::CacheHint(int start, int end) {
    return ComBoundary([&]() -> HRESULT {
        if (ShownScopeItem != nullptr && ShownScopeItem->OnOwnerDataCacheHint)
            ShownScopeItem->OnOwnerDataCacheHint(ShownScopeItem, start, end);
        return S_OK;
    });
}

HRESULT TSnapinComponent::SortItems(int column, DWORD options, LPARAM user) {
    return ComBoundary([&]() -> HRESULT {
        if (ShownScopeItem == nullptr || !ShownScopeItem->OnOwnerDataSort)
            return S_FALSE;
        ShownScopeItem->OnOwnerDataSort(ShownScopeItem, column, static_cast<int>(options));
        return S_OK;
    });
}

HRESULT TSnapinComponent::Compare(LPARAM user, MMC_COOKIE a, MMC_COOKIE b, int* result) {
    if (result == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        int column = *result;
        *result = 0;
        TResultItem* ra = LiveItem<TResultItem>(a);
        TResultItem* rb = LiveItem<TResultItem>(b);
        std::string ta = ra == nullptr ? "" : ColumnText(ra->Text(), ra->SubItems(), column);
        std::string tb = rb == nullptr ? "" : ColumnText(rb->Text(), rb->SubItems(), column);
        int order = ta.compare(tb);
        *result = order < 0 ? -1 : (order > 0 ? 1 : 0);
        return S_OK;
    });
}

// --- Menus, control bar, verbs and property sheets of the rows ---

TScopeItem* TSnapinComponent::ResolveMenuTarget(IDataObject* dataObject, bool& multi,
                                                bool& isScope) {
    multi = false;
    isScope = false;
    if (FComponentData == nullptr)
        return nullptr;
    TObject* object = FComponentData->DataObjectToObject(dataObject);
    MenuTarget = HandleOf(object);
    if (object == nullptr) {
        if (TSelectionList* list = FComponentData->MultiSelectList(dataObject)) {
            MenuTarget = list->Handle();
            if (!list->Entries.empty()) {
                object = FComponentData->CookieToItem(list->Entries.front());
                isScope = true;
                multi = true;
            }
        }
    }
    if (auto* scope = dynamic_cast<TScopeItem*>(object)) {
        isScope = !isScope;
        return scope;
    }
    if (auto* row = dynamic_cast<TResultItem*>(object))
        return row->ScopeItem();
    return nullptr;
}

TPopupMenu* TSnapinComponent::RowsMenu(TScopeItem* scope, bool multi) const {
    return multi ? scope->ResultItemsMultiSelectContextMenu() : scope->ResultItemsContextMenu();
}

HRESULT TSnapinComponent::AddMenuItems(IDataObject* dataObject, IContextMenuCallback* callback,
                                       LONG* allowed) {
    return ComBoundary([&]() -> HRESULT {
        if (callback == nullptr)
            return E_POINTER;
        bool multi = false;
        bool isScope = false;
        TScopeItem* scope = ResolveMenuTarget(dataObject, multi, isScope);
        if (scope == nullptr)
            return S_OK;
        TPopupMenu* menu = RowsMenu(scope, multi);
        if (menu == nullptr || isScope || SelectedResultItem() == nullptr)
            return S_OK;
        TMenuItem* top = menu->Items();
        for (int i = 0; i < top->Count(); ++i) {
            HRESULT hr = AddContextMenuItem(*top->Items(i), callback);
            if (hr != S_OK)
                return hr;
        }
        return S_OK;
    });
}

HRESULT TSnapinComponent::Command(LONG commandId, IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        bool multi = false;
        bool isScope = false;
        TScopeItem* scope = ResolveMenuTarget(dataObject, multi, isScope);
        TPopupMenu* menu = scope == nullptr ? nullptr : RowsMenu(scope, multi);
        TMenuItem* entry =
            menu == nullptr ? nullptr : menu->FindItem(commandId, vcl::TFindItemKind::fkCommand);
        // No command of that number was offered for this data object: nothing was done.
        if (entry == nullptr)
            return E_INVALIDARG;
        entry->Tag = TLiveObjects::Find(MenuTarget);
        entry->Click();
        return S_OK;
    });
}

HRESULT TSnapinComponent::SetControlbar(IControlbar* controlbar) {
    return ComBoundary([&]() -> HRESULT {
        if (controlbar != Controlbar.Get()) {
            DetachControl(Controlbar.Get(), Toolbar);
            DetachControl(Controlbar.Get(), MenuButton);
            ShownToolbarButtons = nullptr;
            ShownMainMenu = nullptr;
        }
        Controlbar = ComPtr<mmc::IControlbar>(controlbar);
        return S_OK;
    });
}

HRESULT TSnapinComponent::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    return ComBoundary([&]() -> HRESULT {
        bool multi = false;
        bool isScope = false;
        TScopeItem* from = nullptr;
        switch (event) {
        case MMCN_SELECT: {
            TScopeItem* scope =
                ResolveMenuTarget(reinterpret_cast<IDataObject*>(param), multi, isScope);
            TSnapinToolbarButtons* buttons = ToolbarOf(scope, multi, from);
            TMainMenu* menu = MainMenuOf(scope, multi);
            if (HIWORD(static_cast<uint32_t>(arg)) == 0)
                break;
            if (buttons == ShownToolbarButtons) {
                if (Controlbar && Toolbar)
                    Controlbar->Attach(TOOLBAR, Toolbar.Get());
            } else {
                TSnapinData* data = from == nullptr ? nullptr : from->SnapinData();
                BuildToolbar(buttons, data == nullptr ? nullptr : data->ScopeSmallImages());
                ShownToolbarButtons = buttons;
            }
            if (menu == ShownMainMenu) {
                if (Controlbar && MenuButton)
                    Controlbar->Attach(MENUBUTTON, MenuButton.Get());
            } else {
                BuildMenuButton(menu);
                ShownMainMenu = menu;
            }
            break;
        }
        case MMCN_BTN_CLICK: {
            TScopeItem* scope =
                ResolveMenuTarget(reinterpret_cast<IDataObject*>(arg), multi, isScope);
            if (TSnapinToolbarButtons* buttons = ToolbarOf(scope, multi, from))
                buttons->ClickCommand(LOWORD(static_cast<uint32_t>(param)));
            break;
        }
        case MMCN_MENU_BTNCLICK: {
            TScopeItem* scope =
                ResolveMenuTarget(reinterpret_cast<IDataObject*>(arg), multi, isScope);
            TMainMenu* menu = MainMenuOf(scope, multi);
            const auto* data = reinterpret_cast<const MENUBUTTONDATA*>(param);
            if (menu == nullptr || data == nullptr)
                break;
            TMenuItem* top = menu->Items();
            int position = -1;
            int hidden = 0;
            for (int i = 0; i < top->Count(); ++i) {
                if (top->Items(i)->Command() == data->idCommand) {
                    position = i;
                    break;
                }
                if (!top->Items(i)->Visible())
                    ++hidden;
            }
            if (position < 0)
                break;
            position -= hidden;
            HWND window = nullptr;
            mmc::IConsole* console = Console2 ? Console2.Get() : Console.Get();
            com::OleCheck(console == nullptr ? E_NOINTERFACE : console->GetMainWindow(&window));
            HMENU popup = rt::GetSubMenu(menu->Handle(), position);
            int chosen = rt::TrackPopupMenuEx(popup, TPM_RETURNCMD | TPM_NONOTIFY, data->x, data->y,
                                              window, nullptr);
            if (chosen == 0)
                break;
            if (TMenuItem* entry = menu->FindItem(chosen, vcl::TFindItemKind::fkCommand)) {
                entry->Tag = TLiveObjects::Find(MenuTarget);
                entry->Click();
            }
            break;
        }
        default:
            break;
        }
        return S_OK;
    });
}

void TSnapinComponent::BuildToolbar(TSnapinToolbarButtons* buttons, TImageList* images) {
    if (Controlbar && buttons != nullptr && buttons->Count() > 0) {
        // The toolbar built for other buttons leaves the bar first (and is no longer shown,
        // should the new one fail).
        if (DetachControl(Controlbar.Get(), Toolbar))
            ShownToolbarButtons = nullptr;
        CreateControl(Controlbar.Get(), TOOLBAR, this, Toolbar);
        if (images != nullptr && images->Count() > 0) {
            COLORREF mask = 0;
            HBITMAP strip = BuildImageStrip(images, 0, images->Count(), mask, 16);
            TSnapinData* data = FComponentData == nullptr ? nullptr : FComponentData->SnapinData();
            TImageList* counted = data == nullptr ? nullptr : data->ScopeSmallImages();
            HRESULT hr =
                Toolbar->AddBitmap(counted == nullptr ? 0 : counted->Count(), strip, 16, 16, mask);
            rt::DeleteObject(strip);
            com::OleCheck(hr);
        }
        for (int i = 0; i < buttons->Count(); ++i) {
            TSnapinToolbarButton* button = buttons->Items(i);
            std::u16string caption = ToUtf16(button->Caption);
            std::u16string hint = ToUtf16(button->Hint);
            MMCBUTTON mb{};
            mb.nBitmap = button->ImageIndex;
            mb.idCommand = button->CommandId();
            mb.fsState = static_cast<BYTE>(
                (button->Enabled ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE) |
                (button->Visible ? 0 : TBSTATE_HIDDEN) | (button->Wrap ? TBSTATE_WRAP : 0));
            mb.fsType = 0;
            mb.lpButtonText = reinterpret_cast<LPOLESTR>(caption.data());
            mb.lpTooltipText = reinterpret_cast<LPOLESTR>(hint.data());
            com::OleCheck(Toolbar->InsertButton(i, &mb));
        }
        Controlbar->Attach(TOOLBAR, Toolbar.Get());
    } else {
        DetachControl(Controlbar.Get(), Toolbar);
    }
}

void TSnapinComponent::BuildMenuButton(TMainMenu* menu) {
    if (Controlbar && menu != nullptr && menu->Items()->Count() > 0) {
        // A menu button keeps every button added to it: another menu gets a new one.
        if (DetachControl(Controlbar.Get(), MenuButton))
            ShownMainMenu = nullptr;
        CreateControl(Controlbar.Get(), MENUBUTTON, this, MenuButton);
        TMenuItem* top = menu->Items();
        for (int i = 0; i < top->Count(); ++i) {
            TMenuItem* entry = top->Items(i);
            std::u16string caption = ToUtf16(entry->Caption());
            std::u16string hint = ToUtf16(entry->Hint());
            MenuButton->AddButton(entry->Command(), reinterpret_cast<LPOLESTR>(caption.data()),
                                  reinterpret_cast<LPOLESTR>(hint.data()));
            MenuButton->SetButtonState(entry->Command(), ENABLED, entry->Enabled() ? TRUE : FALSE);
            MenuButton->SetButtonState(entry->Command(), HIDDEN, entry->Visible() ? FALSE : TRUE);
        }
        Controlbar->Attach(MENUBUTTON, MenuButton.Get());
    } else {
        DetachControl(Controlbar.Get(), MenuButton);
    }
}

void TSnapinComponent::UpdateVerbs(bool deselectAll, LPARAM arg, bool multi, TResultItem* row,
                                   TScopeItem* scope) {
    if (scope == nullptr || !ConsoleVerb)
        return;
    struct TVerb {
        MMC_CONSOLE_VERB verb;
        bool condition;
    };
    bool listView = scope->ViewType() == TViewType::vtListView;
    bool isScope = listView && (LOWORD(static_cast<uint32_t>(arg)) != 0 || row == nullptr);
    bool selected = listView && HIWORD(static_cast<uint32_t>(arg)) != 0 && !deselectAll;
    bool paste = scope->OnPasteQuery && scope->OnPaste;
    std::vector<TVerb> verbs;
    if (isScope)
        verbs = {{MMC_VERB_DELETE, bool(scope->OnScopeDelete)},
                 {MMC_VERB_PROPERTIES, bool(scope->OnScopeProperties)},
                 {MMC_VERB_RENAME, bool(scope->OnScopeRename)},
                 {MMC_VERB_REFRESH, bool(scope->OnScopeRefresh)},
                 {MMC_VERB_COPY, scope->CanCopy},
                 {MMC_VERB_PASTE, paste}};
    else
        verbs = {{MMC_VERB_DELETE, bool(scope->OnResultDelete)},
                 {MMC_VERB_PROPERTIES,
                  scope->OnResultProperties && (!multi || scope->AllowMultiselectResultProperties)},
                 {MMC_VERB_RENAME, bool(scope->OnResultRename)},
                 {MMC_VERB_PRINT, bool(scope->OnResultPrint)},
                 {MMC_VERB_REFRESH, bool(scope->OnResultRefresh)},
                 {MMC_VERB_COPY, scope->CanCopyResult},
                 {MMC_VERB_PASTE, paste}};
    for (const TVerb& v : verbs) {
        bool on = selected && v.condition;
        ConsoleVerb->SetVerbState(v.verb, HIDDEN, on ? FALSE : TRUE);
        ConsoleVerb->SetVerbState(v.verb, ENABLED, on ? TRUE : FALSE);
    }
}

HRESULT TSnapinComponent::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                              IDataObject* dataObject) {
    // Only the snap-in frees notify handles: on every path.
    struct TFreeHandle {
        LONG_PTR h;
        ~TFreeHandle() { FreeNotifyHandle(h); }
    } freeHandle{handle};
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        ResolveDataObject(dataObject, scope, list, row);
        if (row == nullptr || scope == nullptr || !scope->OnResultProperties)
            return S_FALSE;
        // An owner-data row is the view's row cache, which every display refills, and the
        // console may display rows while the sheet is open: the handler gets copies of the
        // rows the console named in the data object or the selection.
        const bool ownerData = bool(scope->OnOwnerData);
        std::vector<intptr_t> indexes;
        if (ownerData && list != nullptr) {
            indexes.assign(list->Entries.begin() + 1, list->Entries.end());
        } else if (ownerData) {
            SnapinInternalRecord record{};
            if (!ReadInternalRecord(dataObject, record))
                return S_FALSE;
            indexes.push_back(record.Cookie);
        }
        std::vector<std::unique_ptr<TResultItem>> copies;
        for (intptr_t index : indexes) {
            if (index < 0 || index >= scope->ResultItems()->RowCount())
                return S_FALSE;
            copies.push_back(OwnerDataCopy(static_cast<int>(index), scope));
        }
        bool changed = false;
        if (list != nullptr) {
            TSelectedRows rows;
            for (size_t i = 0; i + 1 < list->Entries.size(); ++i)
                rows.Items.push_back(ownerData ? copies[i].get()
                                               : SelectionItem(list, static_cast<int>(i)));
            scope->OnResultProperties(&rows, changed);
        } else {
            scope->OnResultProperties(ownerData ? copies[0].get() : row, changed);
        }
        if (!changed)
            return S_FALSE;
        if (ownerData) {
            // The cache may hold the first row as it was: it is fetched afresh for the
            // console's update.
            if (const int view = ViewIndex(); view >= 0)
                FOwnerDataRow->SetViewId(view, -1);
            row = OwnerDataItem(static_cast<int>(indexes[0]), scope);
        }
        NotifyPropertyChange(handle, row->Handle());
        return S_FALSE;
    });
}

HRESULT TSnapinComponent::QueryPagesFor(IDataObject* dataObject) {
    return ComBoundary([&]() -> HRESULT {
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        ResolveDataObject(dataObject, scope, list, row);
        return row != nullptr && scope != nullptr && scope->OnResultProperties ? S_OK : S_FALSE;
    });
}

// --- Editing in the result pane ---

void TSnapinComponent::DeleteItems(IDataObject* dataObject, TScopeItem* scope, TSelectionList* list,
                                   TResultItem* row) {
    // A row always comes with its scope item; a cache row that lost it is nothing to delete.
    if (scope == nullptr)
        return;
    TCollection* held = nullptr;
    if (row != nullptr) {
        held = scope->ResultItems();
    } else {
        // The root has no collection and is never deleted here.
        TScopeItem* parent = scope->ParentItem();
        if (parent == nullptr)
            return;
        held = parent->ScopeItems();
    }
    // What goes is fixed before the first deletion, which frees items (the first selected
    // scope item among them) and shifts the rows of an owner-data list: items by handle,
    // owner-data rows by the index the console named in the data object or the selection
    // (the row cache holds whichever row was displayed last).
    const bool ownerData = row != nullptr && scope->OnOwnerData;
    std::vector<intptr_t> targets;
    if (list != nullptr) {
        targets.assign(list->Entries.begin() + 1, list->Entries.end());
    } else if (ownerData) {
        SnapinInternalRecord record{};
        if (!ReadInternalRecord(dataObject, record))
            return;
        targets.push_back(record.Cookie);
    } else {
        targets.push_back(row != nullptr ? row->Handle() : scope->Handle());
    }
    vcl::TUpdateGuard update(*held);
    for (size_t n = 0; n < targets.size(); ++n) {
        if (ownerData) {
            const intptr_t index = targets[n];
            if (index < 0 || index >= scope->ResultItems()->RowCount() || !scope->OnResultDelete)
                continue;
            // The handler gets a copy of the row: the console may display other rows while
            // it asks for confirmation, and each display refills the cache.
            const int view = ViewIndex();
            std::unique_ptr<TResultItem> item = OwnerDataCopy(static_cast<int>(index), scope);
            bool allow = false;
            scope->OnResultDelete(item.get(), allow);
            if (!allow)
                continue;
            // Only the views that show this list lose the row, at its index, unless the
            // handler's change showed the list afresh already (the cached row then went
            // stale). Either way the rows after it move up by one.
            if (FOwnerDataRow->GetViewId(view) != -1) {
                TRestore<bool> deleting(Deleting, true, false);
                if (FComponentData != nullptr)
                    for (TSnapinComponent* view : FComponentData->Components)
                        if (view != nullptr && view->ShownScopeItem == scope && view->ResultData)
                            view->ResultData->DeleteItem(index, 0);
            }
            for (size_t later = n + 1; later < targets.size(); ++later)
                if (targets[later] > index)
                    --targets[later];
            continue;
        }
        TObject* current = TLiveObjects::Find(targets[n]);
        if (auto* item = dynamic_cast<TResultItem*>(current)) {
            TScopeItem* owner = item->ScopeItem();
            bool allow = owner != nullptr && owner->OnResultDelete;
            if (allow)
                owner->OnResultDelete(item, allow);
            if (allow)
                delete item;
        } else if (auto* child = dynamic_cast<TScopeItem*>(current)) {
            // Each scope item asks its own handler: the one the first item held may be gone.
            bool allow = bool(child->OnScopeDelete);
            if (allow)
                child->OnScopeDelete(child, allow);
            if (allow && child->ParentItem() != nullptr)
                delete child;
        }
    }
}

HRESULT TSnapinComponent::RenameItem(TScopeItem* scope, TResultItem* row, LPARAM param) {
    if (row == nullptr || scope == nullptr || !scope->OnResultRename || param == 0)
        return S_OK;
    std::string name = FromUtf16(reinterpret_cast<const char16_t*>(param));
    bool allow = !scope->OnOwnerData;
    scope->OnResultRename(row, name, allow);
    if (!allow)
        return S_FALSE;
    row->SetText(name);
    return S_OK;
}

TObject* TSnapinComponent::PasteSource(LPARAM arg, TSelectionList*& list) {
    TScopeItem* scope = nullptr;
    TResultItem* row = nullptr;
    ResolveDataObject(reinterpret_cast<IDataObject*>(arg), scope, list, row);
    return row != nullptr ? static_cast<TObject*>(row) : scope;
}

HRESULT TSnapinComponent::QueryPaste(TScopeItem* scope, TResultItem* row, LPARAM arg) {
    if (scope == nullptr || !scope->OnPasteQuery)
        return S_FALSE;
    TObject* target = row != nullptr ? static_cast<TObject*>(row) : scope;
    TSelectionList* sourceList = nullptr;
    TObject* source = PasteSource(arg, sourceList);
    bool allow = source != nullptr && source != target;
    if (allow)
        scope->OnPasteQuery(target, source, allow);
    return allow ? S_OK : S_FALSE;
}

void TSnapinComponent::Paste(TScopeItem* scope, TResultItem* row, LPARAM arg, LPARAM param) {
    if (scope == nullptr || !scope->OnPaste)
        return;
    TObject* target = row != nullptr ? static_cast<TObject*>(row) : scope;
    TSelectionList* sourceList = nullptr;
    TObject* source = PasteSource(arg, sourceList);
    if (source == nullptr)
        return;
    auto pasteEach = [&] {
        int index = 0;
        for (TObject* current = source; current != nullptr;) {
            bool performCut = param != 0;
            scope->OnPaste(target, current, performCut);
            if (sourceList == nullptr) {
                if (!performCut)
                    source = nullptr;
                break;
            }
            if (!performCut)
                sourceList->Entries.erase(sourceList->Entries.begin() + index + 1);
            else
                ++index;
            current = SelectionItem(sourceList, index);
        }
    };
    if (row != nullptr) {
        pasteEach();
    } else {
        // Pasted into a node: its children or its rows report once, at the end.
        TCollection* held = dynamic_cast<TScopeItem*>(source) != nullptr
                                ? static_cast<TCollection*>(scope->ScopeItems())
                                : scope->ResultItems();
        vcl::TUpdateGuard update(*held);
        pasteEach();
    }
    if (ResultData)
        ResultData->Sort(0, 0, -1);
    if (param == 0)
        return;
    if (sourceList != nullptr) {
        while (sourceList->Entries.size() > 1) {
            intptr_t entry = sourceList->Entries[1];
            sourceList->Entries.erase(sourceList->Entries.begin() + 1);
            FreeMovedObject(TLiveObjects::Find(entry));
        }
        return;
    }
    if (source == nullptr)
        return;
    // The console releases what it is handed here: a data object for the moved item.
    ComPtr<IDataObject> moved;
    auto* scopeSource = dynamic_cast<TScopeItem*>(source);
    com::OleCheck(QueryDataObject(scopeSource != nullptr ? CookieOf(scopeSource) : HandleOf(source),
                                  scopeSource != nullptr ? CCT_SCOPE : CCT_RESULT, moved.Put()));
    *reinterpret_cast<LPARAM*>(param) = reinterpret_cast<LPARAM>(moved.Detach());
}

void TSnapinComponent::EndMove(LPARAM arg) {
    auto* moved = reinterpret_cast<IDataObject*>(arg);
    if (IsSpecialDataObject(moved) != FALSE)
        return;
    // The reference the paste handed out ends here.
    ComPtr<IDataObject> held = ComPtr<IDataObject>::Attach(moved);
    if (FComponentData == nullptr)
        return;
    TObject* object = nullptr;
    {
        TRestore<int> current(FComponentData->CurrentView, ViewIndex());
        object = FComponentData->DataObjectToObject(moved);
    }
    // An owner-data row is the view's cache, not an object of a collection.
    FreeMovedObject(object);
}

TResultItem* TSnapinComponent::OwnerDataItem(int rowIndex, TScopeItem* scopeItem) {
    int view = FComponentData == nullptr ? -1 : FComponentData->ViewIndex(this);
    if (FOwnerDataRow == nullptr)
        FOwnerDataRow = std::make_unique<TResultItem>(nullptr);
    TResultItem* row = FOwnerDataRow.get();
    if (row->OwnerScopeItem() == scopeItem && view >= 0 && row->GetViewId(view) == rowIndex)
        return row;
    row->SetOwnerScopeItem(scopeItem);
    row->SetText("");
    row->SubItems()->Clear();
    row->SetImageIndex(-1);
    if (view >= 0)
        row->SetViewId(view, rowIndex);
    row->SetLastView(view);
    TRestore<bool> fetching(row->Fetching, true, false);
    if (scopeItem != nullptr && scopeItem->OnOwnerData)
        scopeItem->OnOwnerData(scopeItem, row);
    return row;
}

std::unique_ptr<TResultItem> TSnapinComponent::OwnerDataCopy(int rowIndex, TScopeItem* scopeItem) {
    const int view = ViewIndex();
    auto copy = std::make_unique<TResultItem>(nullptr);
    OwnerDataItem(rowIndex, scopeItem)->AssignTo(copy.get());
    if (view >= 0)
        copy->SetViewId(view, rowIndex);
    copy->SetLastView(view);
    return copy;
}

void TSnapinComponent::ForgetScopeItem(TScopeItem* item, intptr_t handle) {
    if (ShownScopeItem == item)
        ShownScopeItem = nullptr;
    if (MenuTarget == handle)
        MenuTarget = 0;
    if (FSelection != nullptr && !FSelection->Entries.empty() &&
        FSelection->Entries.front() == handle)
        FSelection->Entries.clear();
    if (FOwnerDataRow != nullptr && FOwnerDataRow->OwnerScopeItem() == item)
        FOwnerDataRow->SetOwnerScopeItem(nullptr);
    if (ShownToolbarButtons == item->ToolbarButtons() ||
        ShownToolbarButtons == item->MultiselectToolbarButtons())
        ShownToolbarButtons = nullptr;
}

// --- Console helpers ---

void SyncScopeChildren(TSnapinComponent* view, TScopeItem* item) {
    if (view == nullptr || item == nullptr || !item->RefreshEnabled())
        return;
    TSnapinComponentData* data = view->ComponentData();
    if (data == nullptr || !data->NameSpace)
        return;
    mmc::IConsoleNameSpace2* ns = data->NameSpace.Get();
    struct TChild {
        HSCOPEITEM handle;
        bool kept;
    };
    std::vector<TChild> present;
    HSCOPEITEM child = 0;
    MMC_COOKIE cookie = 0;
    if (SUCCEEDED(ns->GetChildItem(item->ItemID, &child, &cookie))) {
        while (child != 0) {
            present.push_back({child, false});
            HSCOPEITEM next = 0;
            ns->GetNextItem(child, &next, &cookie);
            child = next;
        }
    }
    TScopeItems* children = item->ScopeItems();
    for (int i = 0; i < children->Count(); ++i) {
        TScopeItem* c = children->Items(i);
        auto found = std::find_if(present.begin(), present.end(),
                                  [&](const TChild& p) { return p.handle == c->ItemID; });
        if (c->ItemID != 0 && found != present.end()) {
            found->kept = true;
            continue;
        }
        SCOPEDATAITEM sdi = ScopeDataItem(*c, SDI_STR | SDI_PARAM | SDI_CHILDREN);
        sdi.cChildren = c->ScopeItems()->Count();
        sdi.relativeID = item->ItemID;
        // Only a successful insertion gives the child its console handle.
        c->ItemID = 0;
        if (ns->InsertItem(&sdi) == S_OK)
            c->ItemID = sdi.ID;
    }
    TRestore<bool> deleting(view->Deleting, true, false);
    for (const TChild& p : present)
        if (!p.kept)
            ns->DeleteItem(p.handle, TRUE);
}

void UpdateResultItemInView(TSnapinComponent* view, int viewIndex, TResultItem* item) {
    if (view == nullptr || !view->ResultData)
        return;
    TScopeItem* owner = item->ScopeItem();
    if (owner != nullptr && owner->OnOwnerData) {
        com::OleCheck(view->ResultData->UpdateItem(item->GetViewId(viewIndex)));
        return;
    }
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STR;
    rdi.itemID = item->GetViewId(viewIndex);
    rdi.str = MMC_CALLBACK;
    if (item->ImageIndex() >= 0) {
        rdi.mask |= RDI_IMAGE;
        rdi.nImage = item->ImageIndex();
    }
    com::OleCheck(view->ResultData->SetItem(&rdi));
}

void SetResultItemState(TSnapinComponent* view, int viewIndex, TResultItem* item, UINT state) {
    if (view == nullptr || !view->ResultData)
        return;
    view->ResultData->ModifyItemState(0, item->GetViewId(viewIndex), state, 0);
}

} // namespace pw::snapin
