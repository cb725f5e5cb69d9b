/*
 * Keeps the open views, each owning its component, console, verbs, image list and control bar, and
 * drives the snap-in's components through the console's notification sequences. Every call into
 * the snap-in is wrapped in a TSnapinCall on the shared call queue. While FCalls reports busy,
 * selects and reselects are posted to run later instead of running inside the current call.
 * Namespace changes arrive through the IScopeWatcher methods and update the rows of panes that
 * show the changed item's parent. FollowRows then keeps a row selection on its rows. A view's
 * TSelection records whether rows, the pane's item or the empty list is selected, and Deselect
 * runs before a new selection is applied.
 */
#include "platform/console/host/model/ConsoleViews.h"

#include "platform/console/host/HostError.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/objects/ComponentConsole.h"
#include "platform/console/host/objects/CompositeDataObject.h"
#include "platform/console/host/objects/ConsoleVerbs.h"
#include "platform/console/host/objects/Controlbar.h"
#include "platform/console/host/objects/ImageList.h"
#include "platform/console/runtime/Runtime.h"

#include <algorithm>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

void TConsoleViews::CloseAll() {
    while (!FViews.empty())
        CloseViewAt(0);
    // Set whatever CloseViewAt left, so no number of a closed view stays active.
    FActiveView = -1;
}

// What the namespace's changes do to the panes that show the items.

void TConsoleViews::ScopeItemInserted(const TScopeNode& node) {
    // Only panes showing the new item's parent get a row, and owner-data panes are skipped because
    // their rows exist only as indexes.
    for (auto& view : FViews)
        if (view->shown == node.parent && !view->rows.IsOwnerData()) {
            HRESULTITEM id = view->rows.AddScopeRow(node.lParam, node.image);
            FTranscript.Line(ViewName(view->number) + " row insert id=" + std::to_string(id) +
                             " scope=#" + std::to_string(node.id));
            // false: a row was added and none went, so a row selection keeps its rows and only
            // takes their new indexes.
            FollowRows(*view, false);
        }
}

void TConsoleViews::ScopeItemParamChanged(const TScopeNode& node, LPARAM old) {
    // The row stays where it is, with its id: it is the same item.
    for (auto& view : FViews)
        if (view->shown == node.parent)
            view->rows.SetScopeRowParam(old, node.lParam, node.image);
}

void TConsoleViews::ScopeItemRemoved(HSCOPEITEM item, HSCOPEITEM parent, LPARAM lParam) {
    // RemoveScopeRow reports whether the pane had such a row; only then is the delete logged and
    // the selection told that rows went.
    for (auto& view : FViews)
        if (view->shown == parent && view->rows.RemoveScopeRow(lParam)) {
            FTranscript.Line(ViewName(view->number) + " row delete scope=#" + std::to_string(item));
            FollowRows(*view, true);
        }
}

void TConsoleViews::RowsChanged(int viewNumber, bool rowsWent) {
    if (TView* view = FindView(viewNumber))
        FollowRows(*view, rowsWent);
}

void TConsoleViews::FollowRows(TView& view, bool rowsWent) {
    TSelection& selection = view.selection;
    if (view.rows.IsOwnerData()) {
        if (!rowsWent)
            return;
        // Owner-data rows are only their numbers: once some went, which row is which is the
        // snap-in's to know, so no row stays marked.
        view.rows.SelectOnly({});
    }
    // Only a row selection not yet marked gone is followed, because the pane's item and the empty
    // list have no rows to lose.
    if (!selection.active || !selection.rows || selection.rowsGone)
        return;
    std::vector<int> left = RowsLeft(view);
    // Example: rows 2 and 5 are selected and a row is inserted above them. Both ids are still
    // found, at 3 and 6, so the selection only takes the new indexes. If one id is gone, left
    // holds one index and the selection is rebuilt.
    if (left.size() == selection.indexes.size() && !view.rows.IsOwnerData()) {
        selection.indexes = left; // the same rows, moved
        return;
    }
    // Marked gone first, so a second change before the reselect runs returns at the check above
    // instead of posting again.
    selection.rowsGone = true;
    const int number = view.number;
    auto reselect = [this, number] { ReselectLeftRows(number); };
    // Posted while a snap-in call is under way, so the reselect's notifications come after it. The
    // lambda holds only the view's number, because the view may be closed before it runs.
    if (FCalls.IsBusy())
        FCalls.Post(reselect);
    else
        reselect();
}

// Maps the selection's row ids to their current indexes, drops ids no longer in the pane and sorts
// what is left ascending. Owner-data rows cannot be followed by id, so the result is empty for
// them.
std::vector<int> TConsoleViews::RowsLeft(const TView& view) const {
    std::vector<int> left;
    if (view.rows.IsOwnerData())
        return left;
    for (HRESULTITEM id : view.selection.rowIds)
        if (std::optional<int> index = view.rows.IndexOf(id))
            left.push_back(*index);
    std::sort(left.begin(), left.end());
    return left;
}

void TConsoleViews::ReselectLeftRows(int viewNumber) {
    TView* view = FindView(viewNumber);
    // Selected anew meanwhile, or the pane itself goes (its item's successor is selected).
    if (view == nullptr || !view->selection.rowsGone || FNamespace.Node(view->shown) == nullptr)
        return;
    std::vector<int> left = RowsLeft(*view);
    // The snap-in is not told that the old selection was left: its data object names rows
    // that are gone.
    view->selection = TSelection{};
    if (onDeselect)
        onDeselect();
    FTranscript.Line(ViewName(viewNumber) + " selected rows gone");
    // With no rows left, ApplyRowSelection selects the empty list when listFocused is set, and
    // otherwise the pane's scope item.
    ApplyRowSelection(*view, left);
}

void TConsoleViews::ScopeItemsDeleting(HSCOPEITEM item, bool deleteThis, HSCOPEITEM survivor) {
    // Views that show what goes select the nearest item that stays, once the snap-in returns.
    for (auto& view : FViews) {
        // A view's shown item goes when it lies under item, except item itself when only its
        // children are deleted (deleteThis false). Views showing nothing (0) are skipped.
        bool shownGoes = view->shown != 0 && FNamespace.IsUnder(view->shown, item) &&
                         (deleteThis || view->shown != item);
        // QueueSelectScopeItem returns E_INVALIDARG, which is ignored here, when the survivor is
        // not in the namespace.
        if (shownGoes)
            QueueSelectScopeItem(view->number, survivor);
    }
}

TView* TConsoleViews::FindView(int number) {
    for (auto& view : FViews)
        if (view->number == number)
            return view.get();
    return nullptr;
}

TView& TConsoleViews::View(int number) {
    // A negative number stands for the active view; with none active FActiveView is -1, nothing is
    // found and the error says that no view is open.
    TView* view = FindView(number < 0 ? FActiveView : number);
    if (view == nullptr)
        throw EHostError(number < 0 ? "no view open" : "no view " + ViewName(number),
                         THostErrorKind::NotFound);
    return *view;
}

int TConsoleViews::NewView() {
    FNamespace.RequireSnapin();
    // The view is pushed into FViews before CreateComponent, so CloseViewAt can release the
    // objects made for it when a later step fails. CloseViewAt skips Destroy while there is no
    // component.
    auto view = std::make_unique<TView>();
    int number = FNextViewNumber++;
    view->number = number;
    // These objects are made with new and let go through Release in CloseViewAt.
    view->console = new TComponentConsole(&FHost, &FNamespace, this, number);
    view->verbs = new TConsoleVerbs(&FHost, this, number);
    view->resultImages = new TImageList(&FHost, ViewName(number) + " images result");
    view->controlbar = new TControlbar(&FHost, number);
    TView& added = *view;
    FViews.push_back(std::move(view));
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = FNamespace.ComponentData()->CreateComponent(added.component.Put());
    }
    // S_OK without a component is a failure too. The half-made view is closed before raising, so a
    // failed NewView leaves no view behind.
    if (hr != S_OK || !added.component) {
        CloseViewAt(FViews.size() - 1);
        throw EHostError("CreateComponent -> " + HResultName(hr));
    }
    {
        TSnapinCall call(FCalls);
        hr = added.component->Initialize(static_cast<IConsole2*>(added.console));
    }
    if (FAILED(hr)) {
        CloseViewAt(FViews.size() - 1);
        throw EHostError("IComponent.Initialize -> " + HResultName(hr));
    }
    {
        TSnapinCall call(FCalls);
        // A component without the control bar interface leaves controlbarOwner null, and NotifyBar
        // then answers S_FALSE without a call.
        added.component.As(&added.controlbarOwner);
        if (added.controlbarOwner)
            FTranscript.CheckedNotify("SetControlbar",
                                      added.controlbarOwner->SetControlbar(added.controlbar));
    }
    FTranscript.Line("view " + ViewName(number) + " opened");
    // The first view opened becomes active without an ACTIVATE notification.
    if (FActiveView < 0)
        FActiveView = number;
    return number;
}

void TConsoleViews::CloseView(int number) {
    for (size_t i = 0; i < FViews.size(); ++i)
        if (FViews[i]->number == number) {
            const bool wasActive = FActiveView == number;
            CloseViewAt(i);
            // As the console does: a remaining view becomes the active one, and hears of it.
            if (wasActive && !FViews.empty()) {
                // Reset to -1 because CloseViewAt already made the front view active, and
                // ActivateView returns early for the active number. With -1, the new view is
                // notified and no old view is deactivated.
                FActiveView = -1;
                ActivateView(FViews.front()->number);
            }
            return;
        }
    throw EHostError("no view " + ViewName(number), THostErrorKind::NotFound);
}

void TConsoleViews::CloseViewAt(size_t position) {
    TView& view = *FViews[position];
    int number = view.number;
    if (view.component) {
        // paneData is moved out and the selection cleared before the hide, so the closing view
        // holds neither afterwards.
        ComPtr<IDataObject> pane = std::move(view.paneData);
        view.selection = TSelection{};
        // The hide (MMCN_SHOW with 0) is sent only while the shown item still exists in the
        // namespace and a pane data object was kept.
        if (view.shown && FNamespace.Node(view.shown) && pane)
            FTranscript.CheckedNotify("SHOW",
                                      NotifyView(view, pane.Get(), MMCN_SHOW, 0, view.shown));
        TSnapinCall call(FCalls);
        if (view.controlbarOwner)
            FTranscript.CheckedNotify("SetControlbar",
                                      view.controlbarOwner->SetControlbar(nullptr));
        FTranscript.CheckedNotify("IComponent.Destroy", view.component->Destroy(0));
        view.controlbarOwner = nullptr;
        view.component = nullptr;
    }
    // The bar's controls are let go before the view drops its own reference to the bar.
    view.controlbar->ReleaseControls();
    view.controlbar->Release();
    view.console->Release();
    view.verbs->Release();
    view.resultImages->Release();
    FViews.erase(FViews.begin() + static_cast<std::ptrdiff_t>(position));
    FTranscript.Line("view " + ViewName(number) + " closed");
    // When the active view closes, the first remaining view takes over without being told;
    // CloseView then activates it properly.
    if (FActiveView == number)
        FActiveView = FViews.empty() ? -1 : FViews.front()->number;
}

void TConsoleViews::ActivateView(int number) {
    // View raises for an unknown number before anything changes. The old view hears MMCN_ACTIVATE
    // with 0 and the new one with 1, each with its own selection's data object, which may be null.
    TView& view = View(number);
    if (FActiveView == number)
        return;
    if (TView* old = FindView(FActiveView))
        FTranscript.CheckedNotify(
            "ACTIVATE", NotifyView(*old, old->selection.dataObject.Get(), MMCN_ACTIVATE, 0, 0));
    FActiveView = number;
    FTranscript.CheckedNotify(
        "ACTIVATE", NotifyView(view, view.selection.dataObject.Get(), MMCN_ACTIVATE, 1, 0));
    FTranscript.Line("view " + ViewName(number) + " active");
}

ComPtr<IDataObject> TConsoleViews::ViewDataObject(TView& view, MMC_COOKIE cookie,
                                                  DATA_OBJECT_TYPES type) {
    ComPtr<IDataObject> data;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->QueryDataObject(cookie, type, data.Put());
    }
    // Anything but S_OK is only logged; data may then be null, and callers pass it on as it is.
    if (hr != S_OK)
        FTranscript.Line(ViewName(view.number) + " IComponent.QueryDataObject -> " +
                         HResultName(hr));
    return data;
}

HRESULT TConsoleViews::NotifyView(TView& view, IDataObject* data, MMC_NOTIFY_TYPE event, LPARAM arg,
                                  LPARAM param) {
    TSnapinCall call(FCalls);
    return view.component->Notify(data, event, arg, param);
}

HRESULT TConsoleViews::NotifyBar(TView& view, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
    if (!view.controlbarOwner)
        return S_FALSE;
    TSnapinCall call(FCalls);
    return view.controlbarOwner->ControlbarNotify(event, arg, param);
}

HRESULT TConsoleViews::UpdateAllViews(IDataObject* dataObject, LPARAM data, LONG_PTR hint) {
    FTranscript.Line("update-all-views data=" + FTranscript.ParamText(data) +
                     " hint=" + FTranscript.ParamText(hint));
    // Numbers are collected first and each one is looked up again, because a snap-in answering
    // MMCN_VIEW_CHANGE may close views and change FViews during the loop.
    std::vector<int> numbers;
    for (auto& view : FViews)
        numbers.push_back(view->number);
    for (int number : numbers)
        if (TView* view = FindView(number))
            FTranscript.CheckedNotify("VIEW_CHANGE",
                                      NotifyView(*view, dataObject, MMCN_VIEW_CHANGE, data, hint));
    // S_OK even when a view's notification failed; such failures appear only as transcript lines.
    return S_OK;
}

HRESULT TConsoleViews::QueueSelectScopeItem(int viewNumber, HSCOPEITEM item, bool activate) {
    if (FNamespace.Node(item) == nullptr || FindView(viewNumber) == nullptr)
        return E_INVALIDARG;
    // With no snap-in call under way, the select runs at once and logs no queued line.
    if (!FCalls.IsBusy()) {
        DoSelect(*FindView(viewNumber), item, activate);
        return S_OK;
    }
    // The same item asked for again before the view's last select ran (the snap-in selects
    // the item whose children it made anew, and the shown one goes with them): the view
    // shows it once. One asked for once that select started shows it again.
    std::weak_ptr<TWaitingSelect>& last = FWaitingSelects[viewNumber];
    if (std::shared_ptr<TWaitingSelect> waiting = last.lock(); waiting && waiting->item == item) {
        // activate joins as an or, so the single select activates if either request asked for it.
        waiting->activate = waiting->activate || activate;
        return S_OK;
    }
    auto waiting = std::make_shared<TWaitingSelect>(TWaitingSelect{item, activate});
    last = waiting;
    FTranscript.Line(ViewName(viewNumber) + " select #" + std::to_string(item) + " queued");
    FCalls.Post([this, viewNumber, waiting] {
        auto it = FWaitingSelects.find(viewNumber);
        // Erased only while the entry still points to this select; a later select of another item
        // has replaced it and must stay joinable.
        if (it != FWaitingSelects.end() && it->second.lock() == waiting)
            FWaitingSelects.erase(it);
        TView* view = FindView(viewNumber);
        // The view or the item may have gone while the select waited, and then nothing happens.
        if (view != nullptr && FNamespace.Node(waiting->item) != nullptr)
            DoSelect(*view, waiting->item, waiting->activate);
    });
    return S_OK;
}

void TConsoleViews::ResetVerbs(TView& view) {
    view.verbStates.clear();
}

void TConsoleViews::ClearPane(TView& view) {
    view.rows.Clear();
    view.columns.clear();
    view.shown = 0;
    view.viewOptions = 0;
}

void TConsoleViews::Deselect(TView& view, bool keepMarks) {
    // onDeselect is called even when nothing was selected.
    if (onDeselect)
        onDeselect();
    if (!view.selection.active)
        return;
    // Moved out first, so the view holds no selection while the snap-in is told about the old one.
    TSelection old = std::move(view.selection);
    view.selection = TSelection{};
    if (old.emptyList)
        return; // nothing was selected: the snap-in heard so
    // The old selection counts as scope when it was the pane's item or a single scope row. That
    // flag is the low word of arg, and the high word 0 marks a deselection.
    bool scope = !old.rows || old.scopeRow;
    // A shown item the snap-in deleted gets no more notifications: its cookie is gone.
    bool paneAlive = view.shown != 0 && FNamespace.Node(view.shown) != nullptr;
    // Rows are always told; the pane's item only while it still exists. The bar hears first, with
    // ForMenus' object, then the component.
    if (old.dataObject && (old.rows || paneAlive)) {
        FTranscript.CheckedNotify("ControlbarNotify SELECT",
                                  NotifyBar(view, MMCN_SELECT, MAKELONG(scope ? 1 : 0, 0),
                                            reinterpret_cast<LPARAM>(old.ForMenus())));
        FTranscript.CheckedNotify("SELECT", NotifyView(view, old.dataObject.Get(), MMCN_SELECT,
                                                       MAKELONG(scope ? 1 : 0, 0), 0));
    }
    // keepMarks is used when the focus moves to the tree, so the rows stay marked for a return to
    // the list.
    if (old.rows && !keepMarks)
        view.rows.SelectOnly({});
}

void TConsoleViews::Select(int viewNumber, HSCOPEITEM item) {
    FNamespace.RequireSnapin();
    TView& view = View(viewNumber);
    // Checked here so that an unknown item raises, instead of the E_INVALIDARG that
    // QueueSelectScopeItem would return.
    if (FNamespace.Node(item) == nullptr)
        throw EHostError("no scope item #" + std::to_string(item), THostErrorKind::NotFound);
    QueueSelectScopeItem(view.number, item);
}

void TConsoleViews::DoSelect(TView& view, HSCOPEITEM item, bool activate) {
    int number = view.number;
    FTranscript.Line(ViewName(number) + " select #" + std::to_string(item));
    // (1) The old item: deselected and left.
    HSCOPEITEM old = view.shown;
    // Deselect runs first, so the old selection is left while the old item is still shown.
    Deselect(view);
    ComPtr<IDataObject> pane = std::move(view.paneData);
    if (old != 0 && FNamespace.Node(old) != nullptr && pane)
        FTranscript.CheckedNotify("SHOW", NotifyView(view, pane.Get(), MMCN_SHOW, 0, old));
    pane = nullptr;
    ClearPane(view);
    // The item is checked again because the snap-in's answers to the hide may have removed it; the
    // view then stays empty.
    if (FNamespace.Node(item) == nullptr)
        return;
    // (2) Expanded once before it is shown.
    if (!FNamespace.Node(item)->expandedOnce)
        FNamespace.Expand(item, true);
    // Expand calls into the snap-in, which may delete the item or close this view, so both are
    // looked up again before view is used.
    if (FNamespace.Node(item) == nullptr || FindView(number) == nullptr)
        return;
    LPARAM cookie = FNamespace.Node(item)->lParam;
    // (3) The result view type.
    LPOLESTR viewType = nullptr;
    LONG options = 0;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->GetResultViewType(cookie, &viewType, &options);
    }
    std::string typeText = "list";
    // Null and MMC_CALLBACK both mean the default list; only a real string is freed with
    // CoTaskMemFree.
    if (viewType != nullptr && viewType != MMC_CALLBACK) {
        typeText = Quote(Utf16ToUtf8(viewType));
        rt::CoTaskMemFree(viewType);
    }
    view.viewOptions = options;
    view.rows.SetOwnerData((options & MMC_VIEW_OPTIONS_OWNERDATALIST) != 0);
    FTranscript.Line(ViewName(number) + " viewtype " + typeText + " options=" +
                     std::to_string(options) + (FAILED(hr) ? " -> " + HResultName(hr) : ""));
    // (4) Verbs start over; (5) child scope items are the first rows.
    ResetVerbs(view);
    view.shown = item;
    const TScopeNode* shown = FNamespace.Node(item);
    // Owner-data panes get no scope rows. Ordinary ones start with one row for each child that
    // still exists, before MMCN_SHOW is sent.
    if (!view.rows.IsOwnerData() && shown)
        for (HSCOPEITEM child : shown->children)
            if (const TScopeNode* row = FNamespace.Node(child))
                view.rows.AddScopeRow(row->lParam, row->image);
    // (6)-(9) Shown and selected.
    ComPtr<IDataObject> data = ViewDataObject(view, cookie, CCT_SCOPE);
    // paneData keeps the shown item's data object for the later hide and for selecting the pane
    // item again.
    view.paneData = data;
    view.selection.active = true;
    view.selection.dataObject = data;
    FTranscript.CheckedNotify("SHOW", NotifyView(view, data.Get(), MMCN_SHOW, 1, item));
    // MAKELONG(1, 1): a scope item, being selected.
    FTranscript.CheckedNotify("SELECT",
                              NotifyView(view, data.Get(), MMCN_SELECT, MAKELONG(1, 1), 0));
    FTranscript.CheckedNotify(
        "ControlbarNotify SELECT",
        NotifyBar(view, MMCN_SELECT, MAKELONG(1, 1), reinterpret_cast<LPARAM>(data.Get())));
    // (10) The view becomes the active one.
    if (activate && FActiveView != number && FindView(number))
        ActivateView(number);
}

ComPtr<IDataObject> TConsoleViews::RowsDataObject(TView& view, const std::vector<int>& indexes,
                                                  ComPtr<IDataObject>* composite) {
    // Example: one ordinary row asks with its lParam, and one owner-data row at index 4 asks with
    // cookie 4. Two or more rows ask once with MMC_MULTI_SELECT_COOKIE, and that object is wrapped
    // in a TCompositeDataObject only when composite is given.
    if (indexes.size() == 1) {
        TResultRow row = view.rows.RowAt(indexes[0]);
        MMC_COOKIE cookie = view.rows.IsOwnerData() ? indexes[0] : row.lParam;
        return ViewDataObject(view, cookie, row.scope ? CCT_SCOPE : CCT_RESULT);
    }
    ComPtr<IDataObject> data = ViewDataObject(view, MMC_MULTI_SELECT_COOKIE, CCT_RESULT);
    if (data && composite) {
        auto* wrapper = new TCompositeDataObject(&FHost, data.Get());
        *composite = ComPtr<IDataObject>::Attach(wrapper);
    }
    return data;
}

void TConsoleViews::SelectRows(int viewNumber, const std::vector<int>& indexes, bool inList) {
    FNamespace.RequireSnapin();
    TView& view = View(viewNumber);
    if (view.shown == 0)
        throw EHostError("no scope item shown in " + ViewName(view.number));
    // Every index is checked before anything changes, so a bad request leaves the selection as it
    // was.
    for (int index : indexes)
        if (index < 0 || index >= view.rows.Count())
            throw EHostError("no row " + std::to_string(index), THostErrorKind::NotFound);
    // More than one row needs the multi-select option the component gave in GetResultViewType.
    if (indexes.size() > 1 && !(view.viewOptions & MMC_VIEW_OPTIONS_MULTISELECT))
        throw EHostError("the list of " + ViewName(view.number) + " is not multi-select");
    view.listFocused = inList;
    Deselect(view);
    ApplyRowSelection(view, indexes);
}

void TConsoleViews::SelectPaneItem(TView& view) {
    // Sends the same SELECT pair as DoSelect for the shown item's paneData, but no MMCN_SHOW.
    ResetVerbs(view);
    ComPtr<IDataObject> data = view.paneData;
    view.selection = TSelection{};
    view.selection.active = true;
    view.selection.dataObject = data;
    FTranscript.CheckedNotify("SELECT",
                              NotifyView(view, data.Get(), MMCN_SELECT, MAKELONG(1, 1), 0));
    FTranscript.CheckedNotify(
        "ControlbarNotify SELECT",
        NotifyBar(view, MMCN_SELECT, MAKELONG(1, 1), reinterpret_cast<LPARAM>(data.Get())));
}

void TConsoleViews::SelectEmptyList(TView& view) {
    FTranscript.CheckedNotify("DESELECT_ALL", NotifyView(view, nullptr, MMCN_DESELECT_ALL, 0, 0));
    ResetVerbs(view);
    view.selection = TSelection{};
    view.selection.active = true;
    view.selection.emptyList = true;
    // The bar's buttons and the menu act on the shown item, as before.
    view.selection.dataObject = view.paneData;
    FTranscript.Line(ViewName(view.number) + " rows selected: none (the list)");
}

void TConsoleViews::ApplyRowSelection(TView& view, const std::vector<int>& indexes) {
    if (indexes.empty() && view.listFocused) {
        SelectEmptyList(view);
        return;
    }
    if (indexes.empty()) {
        // Nothing selected in the pane: the scope item of the pane is the selection again.
        FTranscript.CheckedNotify("DESELECT_ALL",
                                  NotifyView(view, nullptr, MMCN_DESELECT_ALL, 0, 0));
        SelectPaneItem(view);
        FTranscript.Line(ViewName(view.number) + " rows selected: none");
        return;
    }
    // The row states first: the snap-in reads them back through GetNextItem.
    view.rows.SelectOnly(indexes);
    ResetVerbs(view);
    TSelection selection;
    selection.active = true;
    selection.rows = true;
    selection.indexes = indexes;
    // Row ids are kept beside the indexes so FollowRows can find the rows again after inserts,
    // removals or sorting.
    for (int index : indexes)
        selection.rowIds.push_back(view.rows.RowAt(index).id);
    selection.multi = indexes.size() > 1;
    // scopeRow is set only for a single scope row; a multi-selection counts as result rows even
    // when it includes scope rows.
    selection.scopeRow = !selection.multi && view.rows.RowAt(indexes[0]).scope;
    selection.dataObject = RowsDataObject(view, indexes, &selection.composite);
    view.selection = selection;
    std::string list;
    for (int index : indexes)
        list += " " + std::to_string(index);
    FTranscript.Line(ViewName(view.number) + " rows selected:" + list);
    // Example: one scope row gives MAKELONG(1, 1) for both notifications, and several rows give
    // MAKELONG(0, 1).
    LONG scope = selection.scopeRow ? 1 : 0;
    FTranscript.CheckedNotify(
        "SELECT", NotifyView(view, selection.dataObject.Get(), MMCN_SELECT, MAKELONG(scope, 1), 0));
    FTranscript.CheckedNotify("ControlbarNotify SELECT",
                              NotifyBar(view, MMCN_SELECT, MAKELONG(scope, 1),
                                        reinterpret_cast<LPARAM>(selection.ForMenus())));
}

void TConsoleViews::FocusPane(int viewNumber, bool resultPane) {
    FNamespace.RequireSnapin();
    TView& view = View(viewNumber);
    if (view.shown == 0 || !view.selection.active)
        throw EHostError("no scope item shown in " + ViewName(view.number));
    FTranscript.Line(ViewName(view.number) + (resultPane ? " focus list" : " focus tree"));
    view.listFocused = resultPane;
    if (!resultPane) {
        // Tree focus while the pane's item is already the selection changes nothing.
        if (!view.selection.rows && !view.selection.emptyList)
            return;
        // Marks kept, so focusing the list again finds the same rows through SelectedIndexes.
        Deselect(view, true);
        SelectPaneItem(view);
        return;
    }
    if (view.selection.rows || view.selection.emptyList)
        return;
    // The rows still marked become the selection; none marked gives the empty list, since
    // listFocused is now true.
    std::vector<int> marked = view.rows.SelectedIndexes();
    Deselect(view);
    ApplyRowSelection(view, marked);
}

void TConsoleViews::DoubleClick(int viewNumber, int index) {
    FNamespace.RequireSnapin();
    TView& view = View(viewNumber);
    if (index < 0 || index >= view.rows.Count())
        throw EHostError("no row " + std::to_string(index), THostErrorKind::NotFound);
    TResultRow row = view.rows.RowAt(index);
    ComPtr<IDataObject> data = RowsDataObject(view, {index}, nullptr);
    // The double click does not change the view's selection.
    HRESULT hr = NotifyView(view, data.Get(), MMCN_DBLCLICK, 0, 0);
    FTranscript.Line("dblclick " + std::to_string(index) + " -> " + HResultName(hr));
    // On S_FALSE for a scope row, the row's lParam is mapped back to its child item under the
    // shown one. That item is then selected, queued if a snap-in call is under way.
    if (hr == S_FALSE && row.scope) {
        // Not handled: the console opens the scope item.
        if (std::optional<HSCOPEITEM> id = FNamespace.ItemOfScopeRow(view.shown, row.lParam))
            QueueSelectScopeItem(view.number, *id);
    }
}

void TConsoleViews::SortRows(int viewNumber, int column, bool descending, LPARAM user) {
    TView& view = View(viewNumber);
    // Owner-data rows are ordered by the snap-in alone: SortItems is the only step, nothing is
    // reordered here and the selection is not followed.
    if (view.rows.IsOwnerData()) {
        ComPtr<IResultOwnerData> owner;
        TSnapinCall call(FCalls);
        view.component.As(&owner);
        HRESULT hr = owner ? owner->SortItems(column, descending ? 1 : 0, user) : E_NOINTERFACE;
        FTranscript.Line(ViewName(view.number) + " sort " + std::to_string(column) +
                         (descending ? " desc" : " asc") + " -> " + HResultName(hr));
        return;
    }
    ComPtr<IResultDataCompare> compare;
    {
        TSnapinCall call(FCalls);
        view.component.As(&compare);
    }
    if (compare) {
        view.rows.Sort(
            [&](const TResultRow& a, const TResultRow& b) {
                // result goes into Compare holding the column and comes back as the order; a
                // failed call counts as equal (0).
                int result = column;
                TSnapinCall call(FCalls);
                HRESULT hr = compare->Compare(user, a.lParam, b.lParam, &result);
                return hr == S_OK ? result : 0;
            },
            descending);
    }
    FTranscript.Line(ViewName(view.number) + " sort " + std::to_string(column) +
                     (descending ? " desc" : " asc") + (compare ? "" : " (no comparison)"));
    // Sorting moves rows but removes none, so the selection only takes its rows' new indexes.
    FollowRows(view, false);
}

std::optional<RESULTDATAITEM> TConsoleViews::DisplayInfo(TView& view, const TResultRow& row,
                                                         int index, int column, DWORD mask) {
    RESULTDATAITEM request{};
    request.mask = mask;
    request.bScopeItem = row.scope ? TRUE : FALSE;
    request.itemID = row.id;
    request.nIndex = index;
    request.nCol = column;
    request.lParam = row.lParam;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = view.component->GetDisplayInfo(&request);
    }
    // Anything but S_OK gives nothing, so callers fall back to an empty text or image 0.
    if (hr != S_OK)
        return std::nullopt;
    return request;
}

std::string TConsoleViews::RowText(TView& view, int index, int column) {
    TResultRow row = view.rows.RowAt(index);
    auto at = static_cast<size_t>(column);
    // A text the row holds for the column comes first.
    if (at < row.texts.size() && row.texts[at])
        return Utf16ToUtf8(row.texts[at]->c_str());
    // Example: a result row with its own text in column 0, asked for column 2 with nothing stored
    // there, gives "" without asking the component. Scope rows, and rows with no first text, ask
    // GetDisplayInfo instead.
    if (!row.scope && !row.texts.empty() && at > 0 && row.texts[0])
        return ""; // a row with a text of its own: other columns only by SetItem
    std::optional<RESULTDATAITEM> info = DisplayInfo(view, row, index, column, RDI_STR);
    // A null or MMC_CALLBACK string counts as no text.
    if (!info || info->str == nullptr || info->str == MMC_CALLBACK)
        return "";
    return Utf16ToUtf8(info->str);
}

int TConsoleViews::RowImage(TView& view, int index) {
    TResultRow row = view.rows.RowAt(index);
    if (!view.rows.IsOwnerData())
        return row.image;
    // An owner-data row exists only as its index: its image, as its texts, is the component's.
    std::optional<RESULTDATAITEM> info = DisplayInfo(view, row, index, 0, RDI_IMAGE);
    return info ? info->nImage : 0;
}

TConsoleViews::TRowHead TConsoleViews::RowHead(TView& view, int index) {
    if (!view.rows.IsOwnerData())
        return {RowImage(view, index), RowText(view, index, 0)};
    // One call asks for both fields; a failed call gives image 0 and an empty text.
    std::optional<RESULTDATAITEM> info =
        DisplayInfo(view, view.rows.RowAt(index), index, 0, RDI_STR | RDI_IMAGE);
    if (!info)
        return {};
    TRowHead head{info->nImage, ""};
    if (info->str != nullptr && info->str != MMC_CALLBACK)
        head.text = Utf16ToUtf8(info->str);
    return head;
}

} // namespace pw::host
