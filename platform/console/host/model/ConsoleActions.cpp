/*
 * Carries out user actions against the loaded snap-in: context menus, menu commands, standard
 * verbs on a view's selection, dragging rows onto a scope item, control-bar clicks and context
 * help. Every direct call into the snap-in is wrapped in a TSnapinCall, so changes it causes wait
 * until it returns, and each result goes to the transcript. ContextMenu caches the menu in
 * FLastMenu for the next RunCommand. The properties verb hands out a TNotifyTarget block, which
 * NodeManagerNotify checks before queuing a property change.
 */
#include "platform/console/host/model/ConsoleActions.h"

#include "platform/console/host/HostError.h"
#include "platform/console/host/HostText.h"
#include "platform/console/host/model/ConsoleWindow.h"
#include "platform/console/host/objects/Controlbar.h"
#include "platform/console/host/objects/MenuCallback.h"
#include "platform/console/host/objects/PropertySheetCallback.h"
#include "platform/console/runtime/Runtime.h"

#include <algorithm>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

namespace rt = pw::rt;

namespace {

// Every insertion point of a context menu may be used.
constexpr LONG kInsertionAllowed = 0x0F;

// What a property-change handle names, in its block (at least 16 bytes, as the snap-in checks).
struct TNotifyTarget {
    int32_t toView; // 0: the component data, 1: a view
    int32_t viewNumber;
    int32_t scope; // the change is about a scope item
    int32_t magic;
};
// NodeManagerNotify rejects any block whose magic field lacks this value.
constexpr int32_t kNotifyMagic = 0x4E4F5459;
// Allocation and the liveness checks both use sizeof(TNotifyTarget).
static_assert(sizeof(TNotifyTarget) == 16);

} // namespace

void TConsoleActions::Forget() {
    FLastMenu.clear();
    FClipboard = nullptr;
}

// Counts the blocks that are still live, then forgets every handle either way; the blocks
// themselves are not freed here.
size_t TConsoleActions::TakeLiveNotifyHandles() {
    size_t live = 0;
    for (HGLOBAL handle : FNotifyHandles)
        if (rt::GlobalIsLive(handle, sizeof(TNotifyTarget)))
            ++live;
    FNotifyHandles.clear();
    return live;
}

std::vector<TMenuEntry> TConsoleActions::BuildMenuFor(TView* view, IDataObject* viewData,
                                                      IDataObject* scopeData) {
    std::vector<TMenuEntry> entries;
    // Asks one owner for its items on data. An owner without IExtendContextMenu adds nothing. The
    // callback is released once its entries have been taken.
    auto collect = [&](IUnknown* owner, IDataObject* data, bool fromView) {
        if (owner == nullptr || data == nullptr)
            return;
        ComPtr<IExtendContextMenu> menu;
        TSnapinCall call(FCalls);
        if (owner->QueryInterface(IID_IExtendContextMenu, menu.PutVoid()) != S_OK || !menu)
            return;
        auto* callback = new TMenuCallback(&FHost);
        LONG allowed = kInsertionAllowed;
        HRESULT hr = menu->AddMenuItems(data, callback, &allowed);
        std::vector<TMenuEntry> added = callback->TakeEntries();
        callback->Release();
        FTranscript.CheckedNotify("AddMenuItems", hr);
        for (TMenuEntry& entry : added) {
            entry.fromView = fromView;
            // Entries from a scope item's menu get view number -1. Each entry keeps the data
            // object its command will run on.
            entry.viewNumber = view ? view->number : -1;
            entry.dataObject = ComPtr<IDataObject>(data);
            entries.push_back(std::move(entry));
        }
    };
    // The view component's items come before those of the component data.
    if (view && viewData)
        collect(view->component.Get(), viewData, true);
    if (scopeData)
        collect(FNamespace.ComponentData().Get(), scopeData, false);
    return entries;
}

std::vector<TMenuEntry> TConsoleActions::BuildMenu(TView& view, std::optional<HSCOPEITEM> item) {
    // A named scope item gets only the component data's menu, whatever the view has selected.
    if (item) {
        ComPtr<IDataObject> data = FNamespace.ScopeDataObject(*item);
        return BuildMenuFor(nullptr, nullptr, data.Get());
    }
    if (!view.selection.active)
        throw EHostError("nothing selected in " + ViewName(view.number) +
                         " (select an item first, or name one: menu /)");
    const TSelection& selection = view.selection;
    if (!selection.rows || selection.scopeRow) {
        // A scope item, in either pane: the component data's menu.
        HSCOPEITEM target = view.shown;
        // A selected scope row is mapped back to its scope item. If that fails, the shown item's
        // menu is used.
        if (selection.scopeRow) {
            TResultRow row = view.rows.RowAt(selection.indexes[0]);
            if (std::optional<HSCOPEITEM> id = FNamespace.ItemOfScopeRow(view.shown, row.lParam))
                target = *id;
        }
        ComPtr<IDataObject> data = FNamespace.ScopeDataObject(target);
        return BuildMenuFor(nullptr, nullptr, data.Get());
    }
    // For rows, the view component is asked with the selection's data object. For a multiple
    // selection the component data is asked too, with the composite.
    return BuildMenuFor(&view, selection.ForMenus(),
                        selection.multi ? selection.ForMenus() : nullptr);
}

const std::vector<TMenuEntry>& TConsoleActions::ContextMenu(int viewNumber,
                                                            std::optional<HSCOPEITEM> item) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    FLastMenu = BuildMenu(view, item);
    return FLastMenu;
}

void TConsoleActions::DumpMenu(int viewNumber, std::optional<HSCOPEITEM> item) {
    ContextMenu(viewNumber, item);
    FTranscript.Line("menu " + std::to_string(FLastMenu.size()) + " items");
    for (const TMenuItemShown& item : TConsoleWindow::Menu(FLastMenu)) {
        if (item.separator) {
            FTranscript.Line("  separator");
            continue;
        }
        std::string line = "  " + std::to_string(item.command) + " " + Quote(item.caption) +
                           " at=" + InsertionPointName(item.point);
        if (!item.enabled)
            line += " disabled";
        if (item.checked)
            line += " checked";
        if (item.isDefault)
            line += " default";
        line += item.fromView ? " from=" + ViewName(item.viewNumber) : " from=data";
        if (!item.hint.empty())
            line += " hint=" + Quote(item.hint);
        FTranscript.Line(line);
    }
}

HRESULT TConsoleActions::RunCommand(int viewNumber, std::optional<LONG> id,
                                    const std::string& caption) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    // Uses the menu from the last ContextMenu call if there is one; otherwise builds the
    // selection's menu now.
    std::vector<TMenuEntry> menu = FLastMenu.empty() ? BuildMenu(view, std::nullopt) : FLastMenu;
    // A caption as the menu shows it, or with the "+" or "!" that puts it at the new or the
    // task point (as the snap-in's definitions write it).
    auto matches = [&](const TMenuEntry& entry, bool prefixed) {
        if (id)
            return !prefixed && entry.item.lCommandID == *id;
        std::string name = Utf16ToUtf8(entry.name.c_str());
        if (!prefixed)
            return name == caption;
        // "+Add" matches an entry named Add at the new point, and "!Add" one at the task point.
        // Other captions have no prefixed form.
        LONG point = caption.empty()     ? 0
                     : caption[0] == '+' ? CCM_INSERTIONPOINTID_PRIMARY_NEW
                     : caption[0] == '!' ? CCM_INSERTIONPOINTID_PRIMARY_TASK
                                         : 0;
        return point != 0 && entry.item.lInsertionPointID == point && name == caption.substr(1);
    };
    const TMenuEntry* chosen = nullptr;
    // Every exact match is tried before any prefixed one, and the first match wins. Separators
    // never match.
    for (bool prefixed : {false, true})
        for (const TMenuEntry& entry : menu)
            if (!chosen && !(entry.item.fFlags & MF_SEPARATOR) && matches(entry, prefixed))
                chosen = &entry;
    std::string name = id ? std::to_string(*id) : Quote(caption);
    if (chosen == nullptr) {
        std::string captions;
        for (const TMenuEntry& entry : menu)
            if (!(entry.item.fFlags & MF_SEPARATOR))
                captions += (captions.empty() ? "" : ", ") + std::to_string(entry.item.lCommandID) +
                            " " + Quote(Utf16ToUtf8(entry.name.c_str()));
        throw EHostError(
            "no menu item " + name +
                (captions.empty() ? ": the menu is empty" : "; the menu holds " + captions),
            THostErrorKind::NotFound);
    }
    if (chosen->item.fFlags & (MF_GRAYED | MF_DISABLED))
        throw EHostError("menu item " + name + " is disabled");
    TMenuEntry entry = *chosen;
    // The cached menu is used only once; the next command builds or fetches a fresh one.
    FLastMenu.clear();
    IUnknown* owner = entry.fromView ? static_cast<IUnknown*>(view.component.Get())
                                     : static_cast<IUnknown*>(FNamespace.ComponentData().Get());
    ComPtr<IExtendContextMenu> menuOwner;
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        owner->QueryInterface(IID_IExtendContextMenu, menuOwner.PutVoid());
        // E_NOINTERFACE is reported when the owner does not offer IExtendContextMenu.
        hr = menuOwner ? menuOwner->Command(entry.item.lCommandID, entry.dataObject.Get())
                       : E_NOINTERFACE;
    }
    FTranscript.Line("command " + std::to_string(entry.item.lCommandID) + " -> " + HResultName(hr));
    return hr;
}

void TConsoleActions::RunVerb(int viewNumber, MMC_CONSOLE_VERB verb, const std::string& newName) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    if (!view.selection.active)
        throw EHostError("nothing selected in " + ViewName(view.number));
    // A verb the snap-in never set counts as disabled.
    TVerbState state = view.verbStates.count(verb) ? view.verbStates[verb] : TVerbState{};
    if (!state.enabled || state.hidden)
        throw EHostError("verb disabled");
    // A copy, so its data object stays held even if the snap-in changes the view's selection
    // meanwhile.
    TSelection selection = view.selection;
    bool scopePane = !selection.rows;
    std::string name = "verb " + VerbName(verb);
    HRESULT hr = S_OK;
    switch (verb) {
    case MMC_VERB_DELETE:
    case MMC_VERB_RENAME: {
        std::u16string text = Utf8ToUtf16(newName);
        MMC_NOTIFY_TYPE event = verb == MMC_VERB_DELETE ? MMCN_DELETE : MMCN_RENAME;
        // For rename, param points into text, which lives until the end of this case. Delete
        // ignores newName and passes 0.
        LPARAM param = verb == MMC_VERB_RENAME ? reinterpret_cast<LPARAM>(text.c_str()) : 0;
        // In the scope pane the component data is notified with the shown item's data object; for
        // rows, the view's component is notified with the selection's.
        if (scopePane) {
            ComPtr<IDataObject> data = FNamespace.ScopeDataObject(view.shown);
            hr = FNamespace.NotifyData(data.Get(), event, 0, param);
        } else {
            hr = FViews.NotifyView(view, selection.dataObject.Get(), event, 0, param);
        }
        break;
    }
    case MMC_VERB_REFRESH:
        // Refresh always goes to the view's component, in either pane.
        hr = FViews.NotifyView(view, selection.dataObject.Get(), MMCN_REFRESH, 0, 0);
        break;
    case MMC_VERB_PROPERTIES: {
        ComPtr<IExtendPropertySheet> sheet;
        ComPtr<IDataObject> data =
            scopePane ? FNamespace.ScopeDataObject(view.shown) : selection.dataObject;
        {
            TSnapinCall call(FCalls);
            if (scopePane)
                FNamespace.ComponentData().As(&sheet);
            else
                view.component.As(&sheet);
        }
        if (!sheet)
            throw EHostError("no property sheets");
        {
            TSnapinCall call(FCalls);
            hr = sheet->QueryPagesFor(data.Get());
        }
        // Any answer other than S_OK, S_FALSE included, means no pages, and the verb ends without
        // its usual transcript line.
        if (hr != S_OK) {
            FTranscript.Line("QueryPagesFor -> " + HResultName(hr) + ": no property pages");
            return;
        }
        // The block records where the property change goes. Its handle is kept in FNotifyHandles
        // so NodeManagerNotify accepts it and TakeLiveNotifyHandles can count it.
        HGLOBAL handle = rt::GlobalAlloc(GMEM_FIXED, sizeof(TNotifyTarget));
        if (handle == nullptr)
            throw EHostError("out of memory");
        auto* target = static_cast<TNotifyTarget*>(rt::GlobalLock(handle));
        *target = TNotifyTarget{scopePane ? 0 : 1, view.number, scopePane || selection.scopeRow,
                                kNotifyMagic};
        rt::GlobalUnlock(handle);
        FNotifyHandles.push_back(handle);
        auto* callback = new TPropertySheetCallback(&FHost);
        {
            TSnapinCall call(FCalls);
            hr = sheet->CreatePropertyPages(callback, reinterpret_cast<LONG_PTR>(handle),
                                            data.Get());
            callback->Release();
            FTranscript.Line("CreatePropertyPages -> " + HResultName(hr));
        }
        return;
    }
    case MMC_VERB_COPY:
        // The clipboard holds its own reference, so it outlives a change of selection.
        FClipboard = selection.dataObject;
        FClipboardView = view.number;
        FTranscript.Line("clipboard := " + ViewName(view.number) + " selection");
        return;
    case MMC_VERB_PASTE: {
        if (!FClipboard)
            throw EHostError("the clipboard is empty");
        // The local reference keeps the source alive even if the clipboard changes during the
        // notifications. PASTE is sent only after QUERY_PASTE returns S_OK.
        ComPtr<IDataObject> source = FClipboard;
        hr = FViews.NotifyView(view, selection.dataObject.Get(), MMCN_QUERY_PASTE,
                               reinterpret_cast<LPARAM>(source.Get()), 0);
        FTranscript.Line("QUERY_PASTE -> " + HResultName(hr));
        if (hr != S_OK)
            throw EHostError("paste refused");
        hr = FViews.NotifyView(view, selection.dataObject.Get(), MMCN_PASTE,
                               reinterpret_cast<LPARAM>(source.Get()), 0);
        break;
    }
    case MMC_VERB_PRINT:
        throw EHostError("printing is not supported by this console");
    default:
        throw EHostError("unknown verb");
    }
    FTranscript.Line(name + " -> " + HResultName(hr));
}

void TConsoleActions::Drag(int viewNumber, const std::vector<int>& rows, HSCOPEITEM target) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    // The number is kept because the view may be closed during the paste, leaving view unusable.
    const int number = view.number;
    if (rows.empty())
        throw EHostError("no rows to drag");
    for (int index : rows)
        if (index < 0 || index >= view.rows.Count())
            throw EHostError("no row " + std::to_string(index), THostErrorKind::NotFound);
    if (FNamespace.Node(target) == nullptr)
        throw EHostError("no scope item #" + std::to_string(target), THostErrorKind::NotFound);
    if (rows.size() > 1) {
        // The snap-in reads a multiple selection back from the row states.
        view.rows.SelectOnly(rows);
    }
    ComPtr<IDataObject> source = FViews.RowsDataObject(view, rows, nullptr);
    const TScopeNode* dropNode = FNamespace.Node(target);
    // The drop target is a scope-type data object for the target node's lParam.
    ComPtr<IDataObject> drop =
        FViews.ViewDataObject(view, dropNode ? dropNode->lParam : 0, CCT_SCOPE);
    HRESULT hr = FViews.NotifyView(view, drop.Get(), MMCN_QUERY_PASTE,
                                   reinterpret_cast<LPARAM>(source.Get()), 0);
    FTranscript.Line("QUERY_PASTE -> " + HResultName(hr));
    if (hr != S_OK)
        throw EHostError("drop refused");
    // The snap-in reports through this pointer whether the rows moved. Only a nonzero value leads
    // to CUTORMOVE, which receives it as its argument.
    LPARAM moved = 0;
    hr = FViews.NotifyView(view, drop.Get(), MMCN_PASTE, reinterpret_cast<LPARAM>(source.Get()),
                           reinterpret_cast<LPARAM>(&moved));
    FTranscript.Line("PASTE -> " + HResultName(hr) + " moved=" + (moved ? "yes" : "no"));
    // A dialog during the paste may have closed the view.
    TView* still = moved != 0 ? FViews.FindView(number) : nullptr;
    if (still != nullptr) {
        hr = FViews.NotifyView(*still, nullptr, MMCN_CUTORMOVE, moved, 0);
        FTranscript.Line("CUTORMOVE -> " + HResultName(hr));
    }
}

namespace {

// Finds the first attached control of type that has a button with commandId. button is set only
// when one is found.
TControlbarItem* FindControl(TControlbar& bar, MMC_CONTROL_TYPE type, int commandId,
                             TBarButton** button) {
    for (TControlbarItem* control : bar.Controls()) {
        if (control->Type() != type || !control->Attached())
            continue;
        for (TBarButton& b : control->Buttons())
            if (b.command == commandId) {
                *button = &b;
                return control;
            }
    }
    return nullptr;
}

} // namespace

HRESULT TConsoleActions::ClickButton(int viewNumber, int commandId) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    TBarButton* button = nullptr;
    TControlbarItem* toolbar = FindControl(*view.controlbar, TOOLBAR, commandId, &button);
    if (toolbar == nullptr)
        throw EHostError("no toolbar button " + std::to_string(commandId),
                         THostErrorKind::NotFound);
    // Toolbar buttons keep TBSTATE bits, whereas menu buttons keep separate enabled and hidden
    // flags.
    if (!(button->state & TBSTATE_ENABLED) || (button->state & TBSTATE_HIDDEN))
        throw EHostError("toolbar button " + std::to_string(commandId) + " is disabled");
    ComPtr<IExtendControlbar> owner(toolbar->Owner());
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = owner->ControlbarNotify(
            MMCN_BTN_CLICK, reinterpret_cast<LPARAM>(view.selection.ForMenus()), commandId);
    }
    FTranscript.Line("button " + std::to_string(commandId) + " -> " + HResultName(hr));
    return hr;
}

HRESULT TConsoleActions::ClickMenuButton(int viewNumber, int commandId) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    TBarButton* button = nullptr;
    TControlbarItem* control = FindControl(*view.controlbar, MENUBUTTON, commandId, &button);
    if (control == nullptr)
        throw EHostError("no menu button " + std::to_string(commandId), THostErrorKind::NotFound);
    if (!button->enabled || button->hidden)
        throw EHostError("menu button " + std::to_string(commandId) + " is disabled");
    ComPtr<IExtendControlbar> owner(control->Owner());
    // The command id, with the two position fields left at 0.
    MENUBUTTONDATA data{commandId, 0, 0};
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = owner->ControlbarNotify(MMCN_MENU_BTNCLICK,
                                     reinterpret_cast<LPARAM>(view.selection.ForMenus()),
                                     reinterpret_cast<LPARAM>(&data));
    }
    FTranscript.Line("menubutton " + std::to_string(commandId) + " -> " + HResultName(hr));
    return hr;
}

void TConsoleActions::ContextHelp(int viewNumber) {
    FNamespace.RequireSnapin();
    TView& view = FViews.View(viewNumber);
    HRESULT hr = FViews.NotifyView(view, view.selection.dataObject.Get(), MMCN_CONTEXTHELP, 0, 0);
    FTranscript.Line("contexthelp -> " + HResultName(hr));
}

HRESULT TConsoleActions::NodeManagerNotify(LONG_PTR handle, LPARAM param) {
    auto block = reinterpret_cast<HGLOBAL>(handle);
    // Accepts only a handle this object gave out, whose block is still live and carries
    // kNotifyMagic.
    if (std::find(FNotifyHandles.begin(), FNotifyHandles.end(), block) == FNotifyHandles.end() ||
        !rt::GlobalIsLive(block, sizeof(TNotifyTarget)))
        return E_INVALIDARG;
    const auto* stored = static_cast<const TNotifyTarget*>(rt::GlobalLock(block));
    // The target is copied out under the lock, so the queued change no longer reads the block.
    TNotifyTarget target = *stored;
    rt::GlobalUnlock(block);
    if (target.magic != kNotifyMagic)
        return E_INVALIDARG;
    std::string to = target.toView ? ViewName(target.viewNumber) : "data";
    FTranscript.Line("property-change to " + to + " param=" + FTranscript.ParamText(param) +
                     " queued");
    // The target is captured by value. If the component data is gone or the view has closed, hr
    // stays E_UNEXPECTED. arg is 1 when the change concerns a scope item.
    FCalls.Post([this, target, param, to] {
        HRESULT hr = E_UNEXPECTED;
        LPARAM arg = target.scope ? 1 : 0;
        if (!target.toView && FNamespace.ComponentData()) {
            hr = FNamespace.NotifyData(nullptr, MMCN_PROPERTY_CHANGE, arg, param);
        } else if (TView* view = FViews.FindView(target.viewNumber)) {
            hr = FViews.NotifyView(*view, nullptr, MMCN_PROPERTY_CHANGE, arg, param);
        }
        FTranscript.Line("PROPERTY_CHANGE to " + to + " -> " + HResultName(hr));
    });
    // Outside any call into the snap-in, the change runs before this returns. Inside one, it waits
    // for the outermost call to end.
    if (!FCalls.IsBusy())
        FCalls.RunQueued();
    return S_OK;
}

} // namespace pw::host
