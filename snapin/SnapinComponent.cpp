/*
 * The view's COM side. Initialize takes the console's interfaces and Destroy drops them.
 * QueryDataObject hands out data objects that carry this view's handle and the component data's
 * handle. Notify resolves a data object to a scope item, selection list and row, then raises the
 * model's events. List rows are inserted with callback text, so the console asks GetDisplayInfo
 * for each cell; the returned text lives in FDisplayText until the next request. Each row keeps
 * one console id per view, so ViewChange updates only this view's copy. SyncScopeChildren brings
 * the console's namespace in line with a scope item's children.
 */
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

using namespace pw::com;
using namespace pw::mmc;

// --- TSnapinComponent ---

namespace {

class TSnapinComponentFactory : public ISnapinViewFactory {
public:
    // Each call makes a new view bound to componentData.
    ISnapinView* CreateView(TSnapinComponentData* componentData) override {
        return new TSnapinComponent(componentData);
    }
};

} // namespace

TSnapinComponent::TSnapinComponent(TSnapinComponentData* componentData)
    : FComponentData(componentData) {}

ISnapinViewFactory& TSnapinComponent::Factory() {
    // A function-local static: one factory, made on the first call and shared by every caller.
    static TSnapinComponentFactory factory;
    return factory;
}

TSnapinComponent* TSnapinComponent::Of(ISnapinView* view) {
    return dynamic_cast<TSnapinComponent*>(view);
}

TSnapinComponent::~TSnapinComponent() {
    // The view then removes itself from the component data, unless Destroy or ForgetComponentData
    // has already cleared the pointer, so component data that was freed first is not reached.
    FHandle.Leave();
    if (FComponentData != nullptr)
        FComponentData->RemoveView(this);
}

void TSnapinComponent::ForgetComponentData() {
    // After this, ViewIndex gives -1 and ResolveDataObject resolves nothing.
    FComponentData = nullptr;
}

HRESULT TSnapinComponent::Initialize(IConsole* console) {
    return ComBoundary([&]() -> HRESULT {
        // QueryConsole fills Console and Console2. A failing query of IResultData raises through
        // OleCheck. The header control is optional: only one that is found becomes the console's
        // header.
        QueryConsole(console, Console, Console2);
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
        // Detaching needs the control bar still held, so it comes before the Resets below.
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
        // Every per-view reference into the model is cleared too, so a later notification finds
        // nothing stale.
        FSelection.reset();
        FShownScopeItem = nullptr;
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

// Entry 0 is the shown scope item's cookie; each selected row follows, as its lParam when nonzero,
// else its row index (owner-data rows carry lParam 0). With cookie C and selected rows with
// handles h1 and h2 the list is [C, h1, h2]; SelectionItem depends on this layout.
void TSnapinComponent::CollectSelection() {
    if (FSelection == nullptr)
        FSelection = std::make_unique<TSelectionList>();
    FSelection->Entries.clear();
    FSelection->Entries.push_back(CookieOf(FShownScopeItem));
    if (!ResultData)
        return;
    RESULTDATAITEM rdi{};
    rdi.mask = RDI_STATE | RDI_PARAM;
    // Index -1 with LVIS_SELECTED starts at the first selected row. Each GetNextItem gives the
    // next selected one, and the loop ends at -1 or on a failure.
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
            // The class id is GUID_NULL when the component data has no factory.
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
    // Example: with subItems ["a", "b"], column 2 gives "b"; column 3 gives "" because Count 2 <
    // 3.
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
    // A handle that names a live object of another class is an error, not "not found".
    if (item == nullptr)
        throw vcl::EInvalidCast();
    return item;
}

} // namespace

int TSnapinComponent::ViewIndex() const {
    return FComponentData == nullptr ? -1 : FComponentData->ViewIndex(this);
}

LPOLESTR TSnapinComponent::DisplayText(const std::string& text) {
    // The returned pointer stays valid only until the next call replaces FDisplayText.
    FDisplayText = ToUtf16(text);
    return reinterpret_cast<LPOLESTR>(FDisplayText.data());
}

void TSnapinComponent::ResolveDataObject(IDataObject* dataObject, TScopeItem*& scope,
                                         TSelectionList*& list, TResultItem*& row) {
    // All three outputs start null, so a view without component data resolves nothing.
    scope = nullptr;
    list = nullptr;
    row = nullptr;
    if (FComponentData == nullptr)
        return;
    TObject* object = nullptr;
    {
        // The TRestore ends at the closing brace, so CurrentView is restored before the casts
        // below.
        TRestore<int> current(FComponentData->CurrentView, ViewIndex());
        object = FComponentData->DataObjectToObject(dataObject);
    }
    if (auto* selection = dynamic_cast<TSelectionList*>(object)) {
        // A selection stands for its first row; that row then decides scope and row below.
        list = selection;
        object = SelectionItem(selection, 0);
    }
    if (auto* item = dynamic_cast<TScopeItem*>(object)) {
        scope = item;
    } else if (auto* result = dynamic_cast<TResultItem*>(object)) {
        row = result;
        // A result item also yields the scope item that owns it.
        scope = result->ScopeItem();
    }
}

TObject* TSnapinComponent::SelectionItem(TSelectionList* list, int n) {
    // Entry 0 is the scope cookie, so row n is entry n+1. With Entries [C, h1], n=0 reads h1, and
    // n=1 gives null because 2 >= size 2.
    if (list == nullptr || n < 0 || static_cast<size_t>(n) + 1 >= list->Entries.size())
        return nullptr;
    intptr_t entry = list->Entries[static_cast<size_t>(n) + 1];
    if (TObject* object = TLiveObjects::Find(entry)) {
        // A live handle counts only when it names a result item or a scope item.
        if (dynamic_cast<TResultItem*>(object) != nullptr ||
            dynamic_cast<TScopeItem*>(object) != nullptr)
            return object;
        return nullptr;
    }
    // A row index of an owner-data list (a freed item's handle is no row index).
    if (entry < 0 || entry >= TLiveObjects::kFirstHandle || FComponentData == nullptr)
        return nullptr;
    // The rows are fetched through the view that built the list, since its owner-data cache holds
    // them, and only while that view is still registered.
    ISnapinView* owner = FComponentData->MultiSelectComponent;
    if (FComponentData->ViewIndex(owner) < 0)
        return nullptr;
    // Entry 0 must name a scope item with OnOwnerData, otherwise the index names no row.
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
    // An owner-data row's lParam is no handle, so the row is fetched by its index instead.
    if (FShownScopeItem != nullptr && FShownScopeItem->OnOwnerData)
        return OwnerDataItem(rdi.nIndex, FShownScopeItem);
    return TLiveObjects::FindAs<TResultItem>(rdi.lParam);
}

HRESULT TSnapinComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                 LPARAM param) {
    return ComBoundary([&]() -> HRESULT {
        if (event == MMCN_INITOCX)
            OcxUnknown = ComPtr<IUnknown>(reinterpret_cast<IUnknown*>(param));
        // Special data objects are not resolved to items; they go straight to NotifySpecial.
        if (IsSpecialDataObject(dataObject) != FALSE)
            return NotifySpecial(event, arg, param);
        TScopeItem* scope = nullptr;
        TSelectionList* list = nullptr;
        TResultItem* row = nullptr;
        // While SyncScopeChildren deletes console items, the data object is not resolved and
        // scope, list and row stay null.
        if (!Deleting)
            ResolveDataObject(dataObject, scope, list, row);
        switch (event) {
        case MMCN_ACTIVATE:
            // On activation this view becomes current; on deactivation the first live view takes
            // over.
            if (FComponentData != nullptr)
                FComponentData->CurrentView =
                    arg != 0 ? ViewIndex() : FComponentData->FirstLiveView();
            break;
        case MMCN_DBLCLICK:
            if (row != nullptr && scope != nullptr && scope->OnResultDblClick)
                scope->OnResultDblClick(row);
            // A scope item listed as a row opens as it does in the tree: the console does it.
            if (IsScopeRow(scope, list, row))
                return S_FALSE;
            break;
        case MMCN_DELETE:
            DeleteItems(dataObject, scope, list, row);
            break;
        case MMCN_DESELECT_ALL:
        case MMCN_SELECT: {
            // The high word of arg is the selecting flag. Only a selection, not a deselection,
            // moves CurrentView to this view.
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
            // A row whose scope item has no OnResultRefresh falls through to the scope item's own
            // refresh.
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
    // The shown item is recorded before OnScopeShow runs, so the handler already sees it.
    FShownScopeItem = shown ? scope : nullptr;
    if (scope == nullptr)
        return;
    TSnapinData* data = scope->SnapinData();
    if (data != nullptr && data->OnScopeShow) {
        // While the handler runs, InScopeShow makes ViewChange leave the list alone; the list is
        // filled once, below.
        TRestore<bool> inShow(InScopeShow, true, false);
        data->OnScopeShow(scope, shown);
    }
    if (scope->ViewType() == TViewType::vtListView) {
        if (shown) {
            SetColumnHeaders(scope);
            // Scope images are used when the item lists scope children as rows.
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
    // Only the list shown in this view is refilled or cleared, and not during Show. arg chooses
    // between filling and clearing.
    if (scope->ViewType() == TViewType::vtListView && !InScopeShow && scope == FShownScopeItem) {
        if (FComponentData != nullptr && FComponentData->RebuildHeaders)
            SetColumnHeaders(scope);
        if (arg != 0)
            FillResultItems(scope);
        else if (ResultData)
            ResultData->DeleteAllRsltItems();
    }
    // The namespace is synced whether or not the list changed.
    SyncScopeChildren(this, scope);
}

void TSnapinComponent::FillResultItems(TScopeItem* item) {
    if (!ResultData)
        return;
    if ((item->OnOwnerData != nullptr) != FOwnerDataList && item == FShownScopeItem && Console &&
        item->ItemID != 0) {
        // A row count reaches no ordinary list, nor items a list of owner data: the console
        // shows the item again, asking for its list's kind (once: it is asked for now).
        FOwnerDataList = item->OnOwnerData != nullptr;
        // Reselecting makes the console call GetResultViewType again, which records the list's new
        // kind; because the flag is already updated, the next fill does not reselect.
        Console->SelectScopeItem(item->ItemID);
        return;
    }
    int view = ViewIndex();
    TResultItems* rows = item->ResultItems();
    int count = rows->RowCount();
    // For owner data, or when refreshing is disabled, only the row count is passed on; the rows
    // are not reinserted.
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
        // The console's item id is stored per view, so ViewChange can update this view's row.
        if (view >= 0)
            row->SetViewId(view, rdi.itemID);
    }
    // Sorted by column 0; the console passes that column to Compare.
    ResultData->Sort(0, 0, -1);
}

void TSnapinComponent::SetColumnHeaders(TScopeItem* item) {
    if (!HeaderCtrl)
        return;
    // DeleteColumn(0) is repeated until it fails, which leaves no columns.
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
    // Nothing is set until the component data reports the console ready.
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
            // Recorded so that FillResultItems can tell when the list has become the other kind.
            FOwnerDataList = item->OnOwnerData != nullptr;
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
    // A name starting with '{' is taken as a class id; it and "" pass through unchanged.
    if (name.empty() || name[0] == '{')
        return name;
    HKEY key = nullptr;
    // The programmatic identifier's default value under name\CLSID holds the class id; a missing
    // key gives "".
    if (rt::RegOpenKeyExA(HKEY_CLASSES_ROOT, (name + "\\CLSID").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "";
    std::string result = name;
    DWORD type = 0;
    DWORD size = 0;
    // The first query only learns the size. If it fails, the name itself is returned.
    if (rt::RegQueryValueExA(key, "", nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        std::string value(size, '\0');
        if (rt::RegQueryValueExA(key, "", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                 &size) == ERROR_SUCCESS) {
            // The second read may report a smaller size; the string is cut to it and then at the
            // first NUL.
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
        // A scope item listed as a row is found by its cookie. Its image is set whatever the mask
        // asks for.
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
        // A row without a live handle in an owner-data list is fetched by its row index.
        if (row == nullptr && FShownScopeItem != nullptr && FShownScopeItem->OnOwnerData)
            row = OwnerDataItem(item->nIndex, FShownScopeItem);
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
        // Text is always handed back; it is empty when RDI_STR was not asked for.
        item->str = DisplayText(text);
        return S_OK;
    });
}

HRESULT TSnapinComponent::CompareObjects(IDataObject* a, IDataObject* b) {
    return ComBoundary([&]() -> HRESULT { return CompareRecords(a, b); });
}

HRESULT TSnapinComponent::Compare(LPARAM user, MMC_COOKIE a, MMC_COOKIE b, int* result) {
    if (result == nullptr)
        return E_POINTER;
    return ComBoundary([&]() -> HRESULT {
        // On entry *result holds the column to compare; it is read before being zeroed.
        int column = *result;
        *result = 0;
        TResultItem* ra = LiveItem<TResultItem>(a);
        TResultItem* rb = LiveItem<TResultItem>(b);
        std::string ta = ra == nullptr ? "" : ColumnText(ra->Text(), ra->SubItems(), column);
        std::string tb = rb == nullptr ? "" : ColumnText(rb->Text(), rb->SubItems(), column);
        // The bytes are compared with case. A missing row compares as empty, and "abc" against
        // "abd" gives -1.
        int order = ta.compare(tb);
        *result = order < 0 ? -1 : (order > 0 ? 1 : 0);
        return S_OK;
    });
}

void TSnapinComponent::ForgetScopeItem(TScopeItem* item, intptr_t handle) {
    // Every reference this view holds into item, or into its handle, is cleared: the shown item,
    // the menu target, a selection built on it, the cached owner-data row's owner and the toolbar
    // buttons shown.
    if (FShownScopeItem == item)
        FShownScopeItem = nullptr;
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
    // Example: the console shows A and B, the model has A and C. A is kept, C is inserted under
    // item, and B is deleted.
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
            // next starts at 0, so a failing GetNextItem ends the walk.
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
        // A child is kept only when its nonzero ItemID is among the console's current children.
        if (c->ItemID != 0 && found != present.end()) {
            found->kept = true;
            continue;
        }
        SCOPEDATAITEM sdi = ScopeDataItem(*c, SDI_STR | SDI_PARAM | SDI_CHILDREN);
        // The child count tells the console whether to show an expand button.
        sdi.cChildren = c->ScopeItems()->Count();
        sdi.relativeID = item->ItemID;
        // Only a successful insertion gives the child its console handle.
        c->ItemID = 0;
        if (ns->InsertItem(&sdi) == S_OK)
            c->ItemID = sdi.ID;
    }
    // Deleting stays true while the stale children are deleted and falls back to false at scope
    // end, so Notify calls made during the deletions skip resolving.
    TRestore<bool> deleting(view->Deleting, true, false);
    for (const TChild& p : present)
        if (!p.kept)
            ns->DeleteItem(p.handle, TRUE);
}

} // namespace pw::snapin
