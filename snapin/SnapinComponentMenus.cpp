// The view's menus and control bar: the rows' context menus and their commands, the toolbar
// and the menu button of the scope item shown (inherited from the parents where the items
// say so), and the verbs' states for a selection.
#include "snapin/SnapinComponent.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/text/Utf16.h"
#include "snapin/SnapinComponentPrivate.h"

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;

namespace {

// From item up through the parents while flag holds; the item where it stopped, null past
// the root.
TScopeItem* InheritedFrom(TScopeItem* item, bool (TScopeItem::*flag)() const) {
    // Item C whose flag holds, under parent B whose flag does not, gives B. A chain whose flag
    // holds up through the root gives null.
    while (item != nullptr && (item->*flag)())
        item = item->ParentItem();
    return item;
}

TSnapinToolbarButtons* ToolbarOf(TScopeItem* item, bool multi, TScopeItem*& from) {
    // from is returned to the caller so it can use the snap-in data of the item the buttons were
    // inherited from.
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
    // The control is released even without a bar to detach it from.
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
    // The control is made as IUnknown and then converted to T; either failure raises.
    com::OleCheck(bar->Create(type, owner, created.Put()));
    com::OleCheck(created.As(&control));
}

TMainMenu* MainMenuOf(TScopeItem* item, bool multi) {
    // Menus follow the same inheritance rule as the toolbar, with separate flags for multiple
    // selections.
    TScopeItem* from = InheritedFrom(item, multi ? &TScopeItem::ParentMultiselectMainMenu
                                                 : &TScopeItem::ParentMainMenu);
    if (from == nullptr)
        return nullptr;
    return multi ? from->MultiSelectMainMenu() : from->MainMenu();
}

} // namespace

TScopeItem* TSnapinComponent::ResolveMenuTarget(IDataObject* dataObject, bool& multi,
                                                bool& isScope) {
    multi = false;
    isScope = false;
    if (FComponentData == nullptr)
        return nullptr;
    TObject* object = FComponentData->DataObjectToObject(dataObject);
    // MenuTarget keeps the handle of the object the menu acts on. Command and menu button clicks
    // later look it up to fill entry->Tag.
    MenuTarget = HandleOf(object);
    // Without a single object, a multi-selection list is tried. Its handle becomes the target, and
    // its entry 0 resolves to the shown scope item.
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
        // A single scope item ends with isScope true. A multiple selection ends with it false, so
        // the rows' multi-selection menu of the shown scope item is used.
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
        // Rows menus are served only for rows: nothing when the target is a scope item itself or
        // no result item is selected.
        if (menu == nullptr || isScope || SelectedResultItem() == nullptr)
            return S_OK;
        TMenuItem* top = menu->Items();
        for (int i = 0; i < top->Count(); ++i) {
            HRESULT hr = AddContextMenuItem(*top->Items(i), callback);
            // The first result other than S_OK ends the additions and is returned.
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
        // The target is looked up afresh and may be null if the object has gone since the menu was
        // built.
        entry->Tag = TLiveObjects::Find(MenuTarget);
        entry->Click();
        return S_OK;
    });
}

HRESULT TSnapinComponent::SetControlbar(IControlbar* controlbar) {
    return ComBoundary([&]() -> HRESULT {
        // On a different bar, or none, both controls come off the old bar and the shown markers
        // clear, so the next selection rebuilds them.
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
            // param is the data object. A zero high word of arg is a deselection: the lookups run
            // but nothing is attached.
            TScopeItem* scope =
                ResolveMenuTarget(reinterpret_cast<IDataObject*>(param), multi, isScope);
            TSnapinToolbarButtons* buttons = ToolbarOf(scope, multi, from);
            TMainMenu* menu = MainMenuOf(scope, multi);
            if (HIWORD(static_cast<uint32_t>(arg)) == 0)
                break;
            // The same buttons reattach the existing toolbar. Other buttons rebuild it with the
            // images of the snap-in data they were inherited from.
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
            // arg is the data object, and the low word of param is the clicked button's command.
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
            // The entry's position counts only the visible entries before it. With entries [A
            // hidden, B, C], clicking C gives i 2, hidden 1 and position 1.
            for (int i = 0; i < top->Count(); ++i) {
                if (top->Items(i)->Command() == data->idCommand) {
                    position = i;
                    break;
                }
                if (!top->Items(i)->Visible())
                    ++hidden;
            }
            // A command matching no top-level entry does nothing.
            if (position < 0)
                break;
            position -= hidden;
            HWND window = nullptr;
            // The main window is taken from Console2 when held, else from Console. Without either,
            // the call raises.
            mmc::IConsole* console = Console2 ? Console2.Get() : Console.Get();
            com::OleCheck(console == nullptr ? E_NOINTERFACE : console->GetMainWindow(&window));
            HMENU popup = rt::GetSubMenu(menu->Handle(), position);
            // TPM_RETURNCMD makes the call return the chosen command, 0 when the popup is
            // dismissed.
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
            // Every image goes into one 16-pixel strip. The start index passed to AddBitmap is the
            // count of the snap-in data's scope small images.
            HBITMAP strip = BuildImageStrip(images, 0, images->Count(), mask, 16);
            TSnapinData* data = FComponentData == nullptr ? nullptr : FComponentData->SnapinData();
            TImageList* counted = data == nullptr ? nullptr : data->ScopeSmallImages();
            HRESULT hr =
                Toolbar->AddBitmap(counted == nullptr ? 0 : counted->Count(), strip, 16, 16, mask);
            // The strip is deleted before the result is checked, so it is freed on failure too.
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
            // A disabled button is shown as indeterminate. Hidden and wrap map to their toolbar
            // flags.
            mb.fsState = static_cast<BYTE>(
                (button->Enabled ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE) |
                (button->Visible ? 0 : TBSTATE_HIDDEN) | (button->Wrap ? TBSTATE_WRAP : 0));
            mb.fsType = 0;
            // caption and hint live until InsertButton returns within the same pass.
            mb.lpButtonText = reinterpret_cast<LPOLESTR>(caption.data());
            mb.lpTooltipText = reinterpret_cast<LPOLESTR>(hint.data());
            com::OleCheck(Toolbar->InsertButton(i, &mb));
        }
        Controlbar->Attach(TOOLBAR, Toolbar.Get());
    } else {
        // A missing bar or an empty button set takes any toolbar off the bar.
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
            // Each entry's enabled and hidden state is applied right after it is added.
            UpdateMenuButtonState(entry);
        }
        Controlbar->Attach(MENUBUTTON, MenuButton.Get());
    } else {
        DetachControl(Controlbar.Get(), MenuButton);
    }
}

void TSnapinComponent::UpdateMenuButtonState(TMenuItem* item) {
    if (!MenuButton)
        return;
    MenuButton->SetButtonState(item->Command(), ENABLED, item->Enabled() ? TRUE : FALSE);
    // HIDDEN is the inverse of Visible, for menu button entries and toolbar buttons alike.
    MenuButton->SetButtonState(item->Command(), HIDDEN, item->Visible() ? FALSE : TRUE);
}

void TSnapinComponent::UpdateToolbarButtonState(TSnapinToolbarButton* button) {
    if (!Toolbar)
        return;
    Toolbar->SetButtonState(button->CommandId(), ENABLED, button->Enabled ? TRUE : FALSE);
    Toolbar->SetButtonState(button->CommandId(), HIDDEN, button->Visible ? FALSE : TRUE);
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
    // The low word of arg marks a scope item selected, the high word a selection. Outside list
    // views both flags stay false, so every verb ends hidden and disabled.
    bool isScope = listView && (LOWORD(static_cast<uint32_t>(arg)) != 0 || row == nullptr);
    bool selected = listView && HIWORD(static_cast<uint32_t>(arg)) != 0 && !deselectAll;
    // Paste needs both the query and the paste handlers.
    bool paste = scope->OnPasteQuery && scope->OnPaste;
    std::vector<TVerb> verbs;
    // The sheet of a scope item opens for one item: several scope items listed as rows and
    // selected together have none.
    if (isScope)
        verbs = {{MMC_VERB_DELETE, bool(scope->OnScopeDelete)},
                 {MMC_VERB_PROPERTIES, scope->OnScopeProperties && !multi},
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
    // Each verb is shown and enabled only for a selection whose condition holds. Otherwise it is
    // hidden and disabled.
    for (const TVerb& v : verbs) {
        bool on = selected && v.condition;
        ConsoleVerb->SetVerbState(v.verb, HIDDEN, on ? FALSE : TRUE);
        ConsoleVerb->SetVerbState(v.verb, ENABLED, on ? TRUE : FALSE);
    }
}

} // namespace pw::snapin
