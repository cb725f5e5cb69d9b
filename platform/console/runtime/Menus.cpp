/*
 * Keeps popup menus in a process-wide table keyed by handle, where each handle is the address of
 * the menu object it names. CreatePopupMenu registers an empty menu, AppendMenuA adds items or
 * links another live menu as a sub-menu, and DestroyMenu removes a menu and then its sub-menus one
 * after another. TrackPopupMenuEx flattens the tree depth-first into MenuChoice records for HostUi
 * and turns the host's answer into a result. Every call looks its handle up in the table first, so
 * an unknown handle gives a failure result instead of being followed.
 */
#include "platform/console/runtime/Menus.h"

#include "platform/console/runtime/HostUi.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pw::rt {

using namespace pw::com;

namespace {

struct TMenuItem {
    UINT flags;
    UINT command;
    HMENU subMenu; // owned by the menu when set
    std::string caption;
};

struct TMenu {
    std::vector<TMenuItem> items;
};

// Single-threaded: menus belong to the console's thread.
struct TMenuTable {
    // Owns every live menu; a sub-menu has its own entry here, and the parent item only holds its
    // handle.
    std::map<HMENU, std::unique_ptr<TMenu>> menus;
};

TMenuTable& Menus() {
    // Allocated once and never deleted, so the table is not destroyed at exit.
    static TMenuTable* table = new TMenuTable;
    return *table;
}

TMenu* FindMenu(HMENU menu) {
    auto it = Menus().menus.find(menu);
    return it == Menus().menus.end() ? nullptr : it->second.get();
}

// Depth-first: a sub-menu's items come right after the item that holds it, so items A, P (with X,
// Y), B give A, P, X, Y, B.
void Flatten(const TMenu& menu, std::vector<MenuChoice>& out) {
    for (const TMenuItem& item : menu.items) {
        bool separator = (item.flags & MF_SEPARATOR) != 0;
        // Either flag makes the choice disabled.
        bool enabled = (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
        out.push_back({static_cast<int>(item.command), item.caption, enabled,
                       (item.flags & MF_CHECKED) != 0, separator});
        // A sub-menu handle that is no longer in the table is skipped.
        if (item.subMenu)
            if (const TMenu* sub = FindMenu(item.subMenu))
                Flatten(*sub, out);
    }
}

} // namespace

HMENU CreatePopupMenu() {
    try {
        auto menu = std::make_unique<TMenu>();
        // The address stays unique for as long as the menu is in the table.
        HMENU handle = reinterpret_cast<HMENU>(menu.get());
        Menus().menus.emplace(handle, std::move(menu));
        return handle;
    } catch (...) {
        return nullptr;
    }
}

BOOL AppendMenuA(HMENU menu, UINT flags, uintptr_t id, const char* caption) {
    TMenu* target = FindMenu(menu);
    if (!target)
        return FALSE;
    TMenuItem item{flags, 0, nullptr, caption ? caption : ""};
    if (flags & MF_POPUP) {
        item.subMenu = reinterpret_cast<HMENU>(id);
        // The sub-menu must already be live, and a menu cannot be its own sub-menu.
        if (!FindMenu(item.subMenu) || item.subMenu == menu)
            return FALSE;
    } else {
        // Only items without MF_POPUP carry a command; the id is narrowed to UINT.
        item.command = static_cast<UINT>(id);
    }
    try {
        target->items.push_back(std::move(item));
    } catch (...) {
        return FALSE;
    }
    return TRUE;
}

HMENU GetSubMenu(HMENU menu, int pos) {
    TMenu* target = FindMenu(menu);
    if (!target || pos < 0 || static_cast<size_t>(pos) >= target->items.size())
        return nullptr;
    return target->items[static_cast<size_t>(pos)].subMenu;
}

int GetMenuItemCount(HMENU menu) {
    TMenu* target = FindMenu(menu);
    // -1 marks an unknown menu, which keeps it apart from an empty one (0).
    return target ? static_cast<int>(target->items.size()) : -1;
}

BOOL DestroyMenu(HMENU menu) {
    auto it = Menus().menus.find(menu);
    if (it == Menus().menus.end())
        return FALSE;
    // The entry is moved out and erased before the recursion, because the recursive calls erase
    // other entries from the same map.
    std::unique_ptr<TMenu> owned = std::move(it->second);
    Menus().menus.erase(it);
    // A sub-menu that is already gone makes its call answer FALSE, which is ignored here.
    for (const TMenuItem& item : owned->items)
        if (item.subMenu)
            DestroyMenu(item.subMenu);
    return TRUE;
}

size_t MenuLiveCount() {
    return Menus().menus.size();
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND window, void* params) {
    const TMenu* target = FindMenu(menu);
    if (!target)
        return FALSE;
    std::vector<MenuChoice> choices;
    try {
        Flatten(*target, choices);
    } catch (...) {
        return FALSE;
    }
    // The host answers the chosen command, or 0 when nothing was chosen.
    int command = HostUi().TrackPopupMenu(choices, x, y);
    if (flags & TPM_RETURNCMD)
        return command;
    return command != 0 ? TRUE : FALSE;
}

} // namespace pw::rt
