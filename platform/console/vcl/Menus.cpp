/*
 * Gives each menu item a command number from a per-module bit pool at construction and returns it
 * at destruction, so live items hold distinct numbers from 1 up and freed numbers are reused.
 * Items form a tree: a parent lists its children and deletes them when it goes, and each child
 * unlinks itself from its parent. An item's popup handle is built on first use from its visible
 * children and dropped by any change to it or to a descendant; the change walks up to the root and
 * reaches the owning TMenu's OnChange. Popup shows the menu and clicks the item whose command the
 * host returns.
 */
#include "platform/console/vcl/Menus.h"

#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Menus.h"

#include <algorithm>

namespace pw::vcl {

using namespace pw::com;

namespace {

// Command numbers of this module's live menu items; bit 0 stays set so numbers start at 1.
TBits& CommandPool() {
    // Bit 0 starts set so OpenBit never hands out 0, the value that means "no command" both to
    // GiveBackCommand and to Popup.
    static TBits pool = [] {
        TBits bits;
        bits.SetBits(0, true);
        return bits;
    }();
    return pool;
}

int TakeCommand() {
    TBits& pool = CommandPool();
    // The lowest clear bit: with 1, 2 and 3 taken and 2 freed, the next item gets 2; with every
    // bit set it is the size, and setting it grows the pool.
    int command = pool.OpenBit();
    pool.SetBits(command, true);
    return command;
}

void GiveBackCommand(int command) {
    // 0 is no pool number; a menu's root holds 0, so its release frees nothing.
    if (command > 0)
        CommandPool().SetBits(command, false);
}

// Recursive: a child with subitems becomes a nested popup whose handle goes in as the item id with
// MF_POPUP; invisible children and their subitems are left out.
HMENU BuildPopup(const TMenuItem& item) {
    HMENU menu = rt::CreatePopupMenu();
    for (int i = 0; i < item.Count(); ++i) {
        const TMenuItem& child = *item.Items(i);
        if (!child.Visible())
            continue;
        UINT flags = MF_STRING;
        if (!child.Enabled())
            flags |= MF_GRAYED;
        if (child.Checked())
            flags |= MF_CHECKED;
        if (child.IsLine())
            flags |= MF_SEPARATOR;
        uintptr_t id = static_cast<uintptr_t>(child.Command());
        if (child.Count() > 0) {
            flags |= MF_POPUP;
            id = reinterpret_cast<uintptr_t>(BuildPopup(child));
        }
        rt::AppendMenuA(menu, flags, id, child.Caption().c_str());
    }
    return menu;
}

} // namespace

int MenuCommandsInUse() {
    TBits& pool = CommandPool();
    int used = 0;
    // Starts at 1 so the reserved bit 0 is not counted: the result is the number of live items
    // holding a command.
    for (int i = 1; i < pool.Size(); ++i)
        used += pool.Bits(i) ? 1 : 0;
    return used;
}

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner), FCommand(TakeCommand()) {}

TMenuItem::~TMenuItem() {
    // Children are deleted from the back, and each child's destructor removes it from FItems, so
    // the loop ends when the list is empty. The parent is told last among the tree steps, then the
    // command goes back to the pool.
    DropHandle();
    while (!FItems.empty())
        delete FItems.back();
    if (FParent != nullptr)
        FParent->Remove(this);
    GiveBackCommand(FCommand);
}

void TMenuItem::SetCaption(const std::string& caption) {
    if (caption == FCaption)
        return;
    FCaption = caption;
    MenuChanged(true);
}

void TMenuItem::SetHint(const std::string& hint) {
    // The hint is not part of the popup, so it drops no handle and reports nothing.
    FHint = hint;
}

void TMenuItem::SetEnabled(bool enabled) {
    if (enabled == FEnabled)
        return;
    FEnabled = enabled;
    MenuChanged(false);
}

void TMenuItem::SetChecked(bool checked) {
    if (checked == FChecked)
        return;
    FChecked = checked;
    MenuChanged(false);
}

void TMenuItem::SetDefault(bool isDefault) {
    if (isDefault == FDefault)
        return;
    FDefault = isDefault;
    MenuChanged(true);
}

void TMenuItem::SetVisible(bool visible) {
    if (visible == FVisible)
        return;
    FVisible = visible;
    MenuChanged(true);
}

void TMenuItem::Click() {
    // A disabled item or one without OnClick ignores the click.
    if (FEnabled && OnClick)
        OnClick(this);
}

TMenuItem* TMenuItem::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<size_t>(index)];
}

int TMenuItem::IndexOf(const TMenuItem* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TMenuItem::Add(TMenuItem* item) {
    Insert(Count(), item);
}

void TMenuItem::Insert(int index, TMenuItem* item) {
    // Null and the item itself are ignored.
    if (item == nullptr || item == this)
        return;
    // Moving an item leaves its old parent first, so within the same parent the index is checked
    // against the count without it.
    if (item->FParent != nullptr)
        item->FParent->Remove(item);
    if (index < 0 || index > Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.insert(FItems.begin() + index, item);
    item->FParent = this;
    MenuChanged(true);
}

void TMenuItem::Remove(TMenuItem* item) {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    // An item that is no child here is left alone; removal unlinks but never deletes.
    if (it == FItems.end())
        return;
    FItems.erase(it);
    item->FParent = nullptr;
    MenuChanged(true);
}

void TMenuItem::Delete(int index) {
    // Deleting runs the child's destructor, which removes it from this list and reports the
    // change.
    delete Items(index);
}

void TMenuItem::Clear() {
    while (!FItems.empty())
        delete FItems.back();
}

TMenuItem* TMenuItem::FindItem(int value, TFindItemKind kind) {
    // Only command lookup is supported. The search is depth-first in child order; a menu's root,
    // marked by FMenu, never matches itself.
    if (kind != TFindItemKind::fkCommand)
        return nullptr;
    if (FCommand == value && FMenu == nullptr)
        return this;
    for (TMenuItem* child : FItems)
        if (TMenuItem* found = child->FindItem(value, kind))
            return found;
    return nullptr;
}

HMENU TMenuItem::Handle() {
    // Built on first use and kept until MenuChanged drops it.
    if (FHandle == nullptr)
        FHandle = BuildPopup(*this);
    return FHandle;
}

void TMenuItem::DropHandle() {
    if (FHandle == nullptr)
        return;
    rt::DestroyMenu(FHandle);
    FHandle = nullptr;
}

void TMenuItem::MenuChanged(bool rebuild) {
    // source is null when the change is on a menu's root. Every ancestor's popup embeds this
    // one's, so each cached handle up to the root is dropped; the owning menu is told unless it is
    // being destroyed.
    TMenuItem* source = FMenu != nullptr ? nullptr : this;
    for (TMenuItem* item = this; item != nullptr; item = item->FParent) {
        item->DropHandle();
        if (item->FMenu != nullptr && !item->FMenu->IsDestroying())
            item->FMenu->MenuChanged(item->FMenu, source, rebuild);
    }
}

// The root has no component owner and belongs to the menu; its command goes back to the pool since
// the root is never chosen.
TMenu::TMenu(TComponent* owner) : TComponent(owner), FItems(new TMenuItem(nullptr)) {
    FItems->FMenu = this;
    // The root is no command of its own.
    GiveBackCommand(FItems->FCommand);
    FItems->FCommand = 0;
}

TMenu::~TMenu() {
    TMenuItem* items = FItems;
    FItems = nullptr;
    // FMenu is cleared before the root is deleted so that changes during the teardown do not reach
    // this menu.
    items->FMenu = nullptr;
    delete items;
}

void TMenu::MenuChanged(TObject* sender, TMenuItem* source, bool rebuild) {
    if (OnChange)
        OnChange(sender, source, rebuild);
}

void TPopupMenu::Popup(int x, int y) {
    int command =
        rt::TrackPopupMenuEx(Handle(), TPM_RETURNCMD | TPM_NONOTIFY, x, y, nullptr, nullptr);
    // 0 means nothing was chosen, so no item is clicked.
    if (command == 0)
        return;
    if (TMenuItem* item = FindItem(command, TFindItemKind::fkCommand))
        item->Click();
}

} // namespace pw::vcl
