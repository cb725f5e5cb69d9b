/*
 * Implements one console view of the probe snap-in. Initialize keeps the console with its result
 * data and header. MMCN_SHOW on Alpha fills the list from the model that FData shares across
 * views, and FRowIds maps each row's cookie to the console's item id. Selections set the verbs and
 * attach the toolbar and menu button. Delete, rename, paste and move change that shared model and
 * remove shown rows through FRowIds. Row and scope texts are given by callback through
 * GetDisplayInfo, and the view prints "probe:" lines for the events the host does not report.
 */
#include "tests/console_host/probe_snapin/ProbeSnapin.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/Utf16.h"

namespace pw::probe {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// Command ids of the two toolbar buttons and the menu button. A toolbar click reports its button's
// id as the notification's param.
constexpr int kButtonOne = 101;
constexpr int kButtonTwo = 102;
constexpr int kActionsButton = 201;
// Without this bound, a console that kept answering S_OK with a non-negative index would keep
// SelectedRows looping.
constexpr int kMaxRows = 1000; // bounds a walk over the console's selection

// Each cookie gets a leading space, so {1, 3} gives " 1 3" and an empty list gives "". Callers
// append the result directly to a phrase such as "delete rows".
std::string RowList(const std::vector<MMC_COOKIE>& rows) {
    std::string list;
    for (MMC_COOKIE row : rows)
        list += " " + std::to_string(row);
    return list;
}

} // namespace

// Result data is required, so a console without it fails with E_NOINTERFACE. The header is
// optional; when present it is handed back through SetHeader, and Show adds columns only if
// FHeader is set.
HRESULT TProbeComponent::Initialize(IConsole* console) {
    if (!console)
        return E_POINTER;
    FConsole = ComPtr<IConsole>(console);
    if (FConsole.As(&FResultData) != S_OK)
        return E_NOINTERFACE;
    if (FConsole.As(&FHeader) == S_OK)
        FConsole->SetHeader(FHeader.Get());
    return S_OK;
}

// The ids are cleared first, so any cookie other than Alpha (including the -1 used for a
// deselection) leaves the map empty. For Alpha, each model row is inserted with text by callback
// and its cookie in lParam. A row whose insert fails gets no entry in FRowIds.
void TProbeComponent::Show(MMC_COOKIE cookie) {
    FRowIds.clear();
    if (cookie != kAlphaCookie)
        return;
    if (FHeader) {
        FHeader->InsertColumn(0, u"Name", LVCFMT_LEFT, 100);
        FHeader->InsertColumn(1, u"Size", LVCFMT_RIGHT, 60);
    }
    for (const auto& [row, text] : FData->Rows()) {
        RESULTDATAITEM item{};
        item.mask = RDI_STR | RDI_IMAGE | RDI_PARAM;
        item.str = MMC_CALLBACK;
        item.nImage = 0;
        item.lParam = row;
        if (FResultData->InsertItem(&item) == S_OK)
            FRowIds[row] = item.itemID;
    }
}

// Verbs follow the selection: any result row gets five verbs, Beta gets delete and rename, Alpha
// gets rename and paste, and everything else only rename. Alpha's paste verb matches the one
// target MMCN_QUERY_PASTE accepts. This method only turns verbs on.
void TProbeComponent::SetVerbs(IProbeDataObject* selected) {
    ComPtr<IConsoleVerb> verbs;
    if (FConsole->QueryConsoleVerb(verbs.Put()) != S_OK || !verbs)
        return;
    std::vector<MMC_CONSOLE_VERB> enabled;
    if (selected->Type() == CCT_RESULT)
        enabled = {MMC_VERB_DELETE, MMC_VERB_RENAME, MMC_VERB_PROPERTIES, MMC_VERB_COPY,
                   MMC_VERB_PASTE};
    else if (selected->Cookie() == kBetaCookie)
        enabled = {MMC_VERB_DELETE, MMC_VERB_RENAME};
    else if (selected->Cookie() == kAlphaCookie)
        enabled = {MMC_VERB_RENAME, MMC_VERB_PASTE};
    else
        enabled = {MMC_VERB_RENAME};
    for (MMC_CONSOLE_VERB verb : enabled)
        verbs->SetVerbState(verb, ENABLED, TRUE);
}

// A multi-selection object carries its own row list, and a single result object is its own row. A
// scope item names no rows, so deleting one deletes nothing.
std::vector<MMC_COOKIE> TProbeComponent::RowsOf(IProbeDataObject* data) {
    if (data->Cookie() == MMC_MULTI_SELECT_COOKIE)
        return data->Rows();
    if (data->Type() == CCT_RESULT)
        return {data->Cookie()};
    return {};
}

// Walks the console's selected items, starting from index -1. nState is set again before each call
// because it says what the search looks for. Scope items in the list are skipped, and each row's
// cookie comes from the lParam that Show stored.
std::vector<MMC_COOKIE> TProbeComponent::SelectedRows() {
    std::vector<MMC_COOKIE> rows;
    RESULTDATAITEM item{};
    item.mask = RDI_STATE | RDI_PARAM;
    item.nIndex = -1;
    for (int n = 0; n < kMaxRows; ++n) {
        item.nState = LVIS_SELECTED;
        if (FResultData->GetNextItem(&item) != S_OK || item.nIndex < 0)
            break;
        if (!item.bScopeItem)
            rows.push_back(item.lParam);
    }
    return rows;
}

// Rows always leave the model. Only rows this view inserted, found through FRowIds, also leave the
// console's list. For example, deleting {2, 5} while rows 1..3 are shown removes row 2 from both,
// and row 5 only from the model, where the erase does nothing.
void TProbeComponent::DeleteRows(const std::vector<MMC_COOKIE>& rows) {
    for (MMC_COOKIE row : rows) {
        FData->RemoveRow(row);
        auto it = FRowIds.find(row);
        if (it == FRowIds.end())
            continue;
        FResultData->DeleteItem(it->second, 0);
        FRowIds.erase(it);
    }
}

HRESULT TProbeComponent::Notify(IDataObject* dataObject, MMC_NOTIFY_TYPE event, LPARAM arg,
                                LPARAM param) {
    // ProbeData gives null for foreign or special data objects, so each case checks data before
    // using it.
    ComPtr<IProbeDataObject> data = ProbeData(dataObject);
    switch (event) {
    case MMCN_SHOW:
        // A nonzero arg means the item is being shown; otherwise Show(-1) only clears the
        // remembered ids.
        if (data)
            Show(arg ? data->Cookie() : -1);
        return S_OK;
    case MMCN_SELECT:
        // Only the high word of arg, which marks a selection, leads to verbs; a deselection leaves
        // the verbs as they are.
        if (data && HIWORD(static_cast<uint32_t>(arg)))
            SetVerbs(data.Get());
        return S_OK;
    case MMCN_DELETE:
        if (!data)
            return S_FALSE;
        // RowsOf runs twice, once for the printed line and once for the deletion, and gives the
        // same list both times.
        WriteProbeLine("delete rows" + RowList(RowsOf(data.Get())));
        DeleteRows(RowsOf(data.Get()));
        return S_OK;
    case MMCN_RENAME:
        if (!data || data->Type() != CCT_RESULT)
            return S_FALSE;
        // param carries the new name as UTF-16. Only result rows can be renamed, so a scope item
        // answers S_FALSE.
        FData->RenameRow(data->Cookie(), FromUtf16(reinterpret_cast<const char16_t*>(param)));
        return S_OK;
    case MMCN_QUERY_PASTE:
        return data && data->Type() == CCT_SCOPE && data->Cookie() == kAlphaCookie ? S_OK : S_FALSE;
    case MMCN_PASTE: {
        // arg is the data object being pasted; a foreign one is refused with S_FALSE.
        ComPtr<IProbeDataObject> source = ProbeData(reinterpret_cast<IDataObject*>(arg));
        if (!source)
            return S_FALSE;
        std::vector<MMC_COOKIE> rows = RowsOf(source.Get());
        // A null param means a copy, and the rows are only printed. A non-null param is where the
        // moved items must be written.
        if (!param) {
            WriteProbeLine("paste rows" + RowList(rows));
            return S_OK;
        }
        // A move: the console hands what moved to the source's view (CUTORMOVE).
        WriteProbeLine("move rows" + RowList(rows));
        IDataObject* moved = nullptr;
        // The multi-select cookie makes RowsOf and Rows() give the list back at MMCN_CUTORMOVE.
        // moved is written out and hr returned whatever Make answered.
        HRESULT hr = TProbeDataObject::Make(MMC_MULTI_SELECT_COOKIE, CCT_RESULT, rows, &moved);
        *reinterpret_cast<LPARAM*>(param) = reinterpret_cast<LPARAM>(moved);
        return hr;
    }
    case MMCN_CUTORMOVE: {
        // Takes over the reference PASTE handed out.
        auto* moved = reinterpret_cast<IDataObject*>(arg);
        if (!moved)
            return E_INVALIDARG;
        // Rows are deleted only for a probe object, but the reference is released in either case.
        if (ComPtr<IProbeDataObject> what = ProbeData(moved))
            DeleteRows(what->Rows());
        moved->Release();
        return S_OK;
    }
    case MMCN_PROPERTY_CHANGE:
        // param is printed as a plain number.
        WriteProbeLine("property change row " + std::to_string(param));
        return S_OK;
    case MMCN_REFRESH:
        WriteProbeLine("refresh");
        return S_OK;
    default:
        return S_FALSE;
    }
}

// Drops the console interfaces and the remembered ids. The controlbar, toolbar, menu button and
// FData references stay held.
HRESULT TProbeComponent::Destroy(MMC_COOKIE cookie) {
    FRowIds.clear();
    FHeader = nullptr;
    FResultData = nullptr;
    FConsole = nullptr;
    return S_OK;
}

HRESULT TProbeComponent::QueryDataObject(MMC_COOKIE cookie, DATA_OBJECT_TYPES type,
                                         IDataObject** out) {
    // A multi-select query copies the rows selected at that moment into the data object, so later
    // selection changes do not alter what a delete or move acts on.
    return TProbeDataObject::Make(
        cookie, type,
        cookie == MMC_MULTI_SELECT_COOKIE ? SelectedRows() : std::vector<MMC_COOKIE>{}, out);
}

// Both out-pointers are required. The multiselect option is what lets the console ask for
// MMC_MULTI_SELECT_COOKIE data objects.
HRESULT TProbeComponent::GetResultViewType(MMC_COOKIE cookie, LPOLESTR* viewType, LONG* options) {
    if (!viewType || !options)
        return E_POINTER;
    *viewType = nullptr;
    *options = MMC_VIEW_OPTIONS_MULTISELECT;
    return S_FALSE; // the console's own list view
}

// Only string requests are answered. A scope item shows its scope text in column 0 and an empty
// string elsewhere. A row shows its text in column 0 and its cookie as a size in other columns, so
// row 2 gives "row 2" and "2 KB". A row the model no longer holds gets "". FDisplay keeps the text
// alive after the call returns.
HRESULT TProbeComponent::GetDisplayInfo(RESULTDATAITEM* item) {
    if (!item)
        return E_POINTER;
    if (!(item->mask & RDI_STR))
        return S_OK;
    std::string text;
    if (item->bScopeItem)
        text = item->nCol == 0 ? FData->ScopeText(item->lParam) : "";
    else if (auto row = FData->Rows().find(item->lParam); row != FData->Rows().end())
        text = item->nCol == 0 ? row->second : std::to_string(item->lParam) + " KB";
    FDisplay = ToUtf16(text);
    item->str = FDisplay.data();
    return S_OK;
}

// The previous toolbar and menu button are dropped first, and a null controlbar leaves neither.
HRESULT TProbeComponent::SetControlbar(IControlbar* controlbar) {
    FToolbar = nullptr;
    FMenuButton = nullptr;
    FControlbar = ComPtr<IControlbar>(controlbar);
    if (!controlbar)
        return S_OK;
    ComPtr<IUnknown> control;
    if (controlbar->Create(TOOLBAR, this, control.Put()) == S_OK && control.As(&FToolbar) == S_OK) {
        // The strip's two 16-pixel cells become images 0 and 1, used by buttons one and two. The
        // bitmap is deleted right after AddBitmap.
        HBITMAP strip = MakeStrip(2, 16);
        FToolbar->AddBitmap(2, strip, 16, 16, RGB(0xFF, 0, 0xFF));
        rt::DeleteObject(strip);
        std::u16string texts[] = {u"One", u"First probe button", u"Two", u"Second probe button"};
        MMCBUTTON one{
            0, kButtonOne, TBSTATE_ENABLED, TBSTYLE_BUTTON, texts[0].data(), texts[1].data()};
        MMCBUTTON two{
            1, kButtonTwo, TBSTATE_ENABLED, TBSTYLE_BUTTON, texts[2].data(), texts[3].data()};
        FToolbar->InsertButton(0, &one);
        FToolbar->InsertButton(1, &two);
    }
    if (controlbar->Create(MENUBUTTON, this, control.Put()) == S_OK &&
        control.As(&FMenuButton) == S_OK) {
        std::u16string text = u"Actions", tooltip = u"Probe actions";
        FMenuButton->AddButton(kActionsButton, text.data(), tooltip.data());
    }
    return S_OK;
}

// Offers Hello (id 1) and a greyed Goodbye (id 2). TPM_RETURNCMD makes the call return the chosen
// id, or 0 when nothing is chosen, and that value is printed.
void TProbeComponent::ShowActionsMenu() {
    HMENU menu = rt::CreatePopupMenu();
    rt::AppendMenuA(menu, MF_STRING, 1, "Hello");
    rt::AppendMenuA(menu, MF_GRAYED, 2, "Goodbye");
    auto chosen = rt::TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, 0, 0, nullptr, nullptr);
    rt::DestroyMenu(menu);
    WriteProbeLine("actions chose " + std::to_string(chosen));
}

HRESULT TProbeComponent::ControlbarNotify(MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    switch (event) {
    case MMCN_SELECT: {
        // A deselection, or a view without a controlbar, attaches nothing.
        if (!HIWORD(static_cast<uint32_t>(arg)) || !FControlbar)
            return S_OK;
        if (FToolbar) {
            FControlbar->Attach(TOOLBAR, FToolbar.Get());
            // Button two acts on rows only.
            bool rows = LOWORD(static_cast<uint32_t>(arg)) == 0;
            // A zero low word marks a result item, so button two is enabled for rows and disabled
            // for scope items.
            FToolbar->SetButtonState(kButtonTwo, ENABLED, rows ? TRUE : FALSE);
        }
        if (FMenuButton)
            FControlbar->Attach(MENUBUTTON, FMenuButton.Get());
        return S_OK;
    }
    case MMCN_BTN_CLICK:
        WriteProbeLine("button " + std::to_string(param));
        return S_OK;
    case MMCN_MENU_BTNCLICK:
        ShowActionsMenu();
        return S_OK;
    default:
        return S_FALSE;
    }
}

// Pages are offered only for result rows with a positive cookie, which keeps scope items out.
HRESULT TProbeComponent::QueryPagesFor(IDataObject* dataObject) {
    ComPtr<IProbeDataObject> data = ProbeData(dataObject);
    return data && data->Type() == CCT_RESULT && data->Cookie() > 0 ? S_OK : S_FALSE;
}

HRESULT TProbeComponent::CreatePropertyPages(IPropertySheetCallback* callback, LONG_PTR handle,
                                             IDataObject* dataObject) {
    ComPtr<IProbeDataObject> data = ProbeData(dataObject);
    if (!data)
        return E_INVALIDARG;
    // No pages: the sheet is "applied" at once, the change reported through the node manager.
    HRESULT hr = rt::OleInitialize(nullptr);
    if (FAILED(hr))
        return hr;
    // If the node manager cannot be created, the change goes unreported but the rest of the call
    // still runs.
    ComPtr<INodeManagerNotify> nodeManager;
    if (rt::CoCreateInstance(CLSID_NodeManager, nullptr,
                             CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_INodeManagerNotify,
                             nodeManager.PutVoid()) == S_OK)
        nodeManager->Notify(handle, data->Cookie());
    // The reference is dropped before OleUninitialize, so no node manager outlives OLE's shutdown.
    nodeManager = nullptr;
    rt::OleUninitialize();
    auto block = reinterpret_cast<HGLOBAL>(handle);
    // The handle is freed as a global block only when rt::GlobalIsLive accepts it with 16.
    if (rt::GlobalIsLive(block, 16))
        rt::GlobalFree(block);
    return S_FALSE;
}

} // namespace pw::probe
