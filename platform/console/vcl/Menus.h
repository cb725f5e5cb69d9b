// Menus as a tree of items: popup menus (context menus) and main menus (the menu buttons
// of a view's control bar). Every item has a command number from one pool per module that
// starts at 1 and gives numbers back when items die. A menu reports changes of its items
// through OnChange; Handle builds the runtime's popup menu for the tree on demand.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/vcl/Classes.h"

#include <string>
#include <vector>

namespace pw::vcl {

class TMenu;
class TMenuItem;

enum class TFindItemKind { fkCommand, fkHandle, fkShortCut };

using TMenuChangeEvent = TDelegate<void(TObject* sender, TMenuItem* source, bool rebuild)>;

class TMenuItem : public TComponent {
public:
    explicit TMenuItem(TComponent* owner);
    // Frees the sub-items and leaves the parent.
    ~TMenuItem() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& caption);
    const std::string& Hint() const { return FHint; }
    void SetHint(const std::string& hint);
    int Command() const { return FCommand; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool enabled);
    bool Checked() const { return FChecked; }
    void SetChecked(bool checked);
    bool Default() const { return FDefault; }
    void SetDefault(bool isDefault);
    bool Visible() const { return FVisible; }
    void SetVisible(bool visible);
    bool IsLine() const { return FCaption == "-"; }

    TNotifyEvent OnClick;
    // Calls OnClick when the item is enabled.
    virtual void Click();

    int Count() const { return static_cast<int>(FItems.size()); }
    TMenuItem* Items(int index) const;
    TMenuItem* Parent() const { return FParent; }
    int IndexOf(const TMenuItem* item) const;
    // Takes item in as the last sub-item (the parent frees it); an item that already has a
    // parent is moved.
    void Add(TMenuItem* item);
    void Insert(int index, TMenuItem* item);
    // Takes item out without freeing it.
    void Remove(TMenuItem* item);
    void Delete(int index);
    // Frees every sub-item.
    void Clear();
    // The item (this one or below, depth first) whose command is value; null when none.
    TMenuItem* FindItem(int value, TFindItemKind kind);

    // The runtime's popup menu of the sub-items, rebuilt after a change; owned by the item.
    com::HMENU Handle();

private:
    friend class TMenu;
    void MenuChanged(bool rebuild);
    void DropHandle();

    std::string FCaption, FHint;
    int FCommand = 0;
    bool FEnabled = true, FChecked = false, FDefault = false, FVisible = true;
    TMenuItem* FParent = nullptr;
    TMenu* FMenu = nullptr; // the menu whose root item this is
    std::vector<TMenuItem*> FItems;
    com::HMENU FHandle = nullptr;
};

class TMenu : public TComponent {
public:
    explicit TMenu(TComponent* owner);
    ~TMenu() override;

    // The root item; its sub-items are the menu's top-level items.
    TMenuItem* Items() const { return FItems; }
    TMenuItem* FindItem(int value, TFindItemKind kind) { return FItems->FindItem(value, kind); }
    com::HMENU Handle() { return FItems->Handle(); }

    // Raised when an item changes: source is the item (null for the root), rebuild when the
    // structure or a shown text changed.
    TMenuChangeEvent OnChange;

protected:
    virtual void MenuChanged(TObject* sender, TMenuItem* source, bool rebuild);

private:
    friend class TMenuItem;
    TMenuItem* FItems;
};

class TPopupMenu : public TMenu {
public:
    using TMenu::TMenu;
    TObject* PopupComponent = nullptr;
    // Shows the menu through the host and clicks the chosen item.
    void Popup(int x, int y);
};

class TMainMenu : public TMenu {
public:
    using TMenu::TMenu;
};

// Command numbers in use in this module (for tests).
int MenuCommandsInUse();

} // namespace pw::vcl
