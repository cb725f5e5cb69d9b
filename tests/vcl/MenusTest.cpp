/*
 * Tests the menu layer: command numbers that all menus draw from one shared pool, lookup of items
 * by command, change notifications that reach the owning menu's OnChange, clicks, the runtime menu
 * handle built from the item tree, and teardown by ownership. Items are made with no owner and
 * handed to a parent with Add, and the tests rely on that parent to free them. Deleting an item
 * removes it from its parent and releases its command number.
 */
#include "platform/console/vcl/Menus.h"

#include "platform/console/runtime/Menus.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace pw::vcl {

using namespace pw::com;
namespace {

// Creates an unowned item and attaches it under parent; the tests never free the returned pointer
// unless they mean to remove the item.
TMenuItem* AddItem(TMenuItem* parent, const std::string& caption) {
    auto* item = new TMenuItem(nullptr);
    item->SetCaption(caption);
    parent->Add(item);
    return item;
}

// Popup and main menus share one pool whose numbers start at 1, and root item lists take none.
// With before numbers already in use, a, c and d remain after b is deleted, which gives before +
// 3.
TEST(VclMenu, CommandsComeFromOnePoolFromOne) {
    int before = MenuCommandsInUse();
    TPopupMenu popup(nullptr);
    TMainMenu main(nullptr);
    EXPECT_EQ(MenuCommandsInUse(), before); // roots take no number
    TMenuItem* a = AddItem(popup.Items(), "a");
    TMenuItem* b = AddItem(popup.Items(), "b");
    TMenuItem* c = AddItem(main.Items(), "c");
    EXPECT_GE(a->Command(), 1);
    EXPECT_NE(a->Command(), b->Command());
    EXPECT_NE(b->Command(), c->Command());
    int freed = b->Command();
    delete b;
    EXPECT_EQ(popup.Items()->Count(), 1);
    TMenuItem* d = AddItem(main.Items(), "d");
    EXPECT_EQ(d->Command(), freed); // the lowest free number again
    EXPECT_EQ(MenuCommandsInUse(), before + 3);
}

// FindItem descends into submenus, and 0 or a negative value is never a command number, so both
// find nothing.
TEST(VclMenu, FindItemByCommandSearchesTheTree) {
    TPopupMenu popup(nullptr);
    TMenuItem* top = AddItem(popup.Items(), "Top");
    TMenuItem* sub = AddItem(top, "Sub");
    EXPECT_EQ(popup.FindItem(sub->Command(), TFindItemKind::fkCommand), sub);
    EXPECT_EQ(popup.FindItem(top->Command(), TFindItemKind::fkCommand), top);
    EXPECT_EQ(popup.FindItem(0, TFindItemKind::fkCommand), nullptr);
    EXPECT_EQ(popup.FindItem(-5, TFindItemKind::fkCommand), nullptr);
}

// The handler gets the menu as sender, the changed item as source, and a flag that is false for a
// state change such as Enabled and true for a caption change. Writing a value the item already has
// raises nothing, and deleting an item notifies once.
TEST(VclMenu, ChangesReachTheMenusHandler) {
    TMainMenu menu(nullptr);
    std::vector<std::tuple<TObject*, TMenuItem*, bool>> seen;
    menu.OnChange = TMenuChangeEvent::Lambda([&](TObject* sender, TMenuItem* source, bool rebuild) {
        seen.emplace_back(sender, source, rebuild);
    });
    TMenuItem* file = AddItem(menu.Items(), "File");
    TMenuItem* open = AddItem(file, "Open");
    // Adding items notifies too, so those notifications are dropped before counting.
    seen.clear();
    open->SetEnabled(false);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<0>(seen[0]), &menu);
    EXPECT_EQ(std::get<1>(seen[0]), open);
    EXPECT_FALSE(std::get<2>(seen[0]));
    open->SetEnabled(false); // no change
    EXPECT_EQ(seen.size(), 1u);
    file->SetCaption("&File");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(std::get<2>(seen[1]));
    delete open;
    EXPECT_EQ(seen.size(), 3u);
}

// Click calls OnClick only when a handler is set and the item is enabled, so only the click
// between assigning the handler and disabling the item counts.
TEST(VclMenu, ClickNeedsEnabledAndAHandler) {
    TPopupMenu popup(nullptr);
    TMenuItem* item = AddItem(popup.Items(), "Go");
    int clicks = 0;
    item->Click(); // no handler: nothing
    item->OnClick = TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(sender, item);
        ++clicks;
    });
    item->Click();
    item->SetEnabled(false);
    item->Click();
    EXPECT_EQ(clicks, 1);
}

// Handle builds a runtime menu from the visible items. A separator counts as an item, a hidden
// item is skipped, and an item with children gets a submenu at its position (More is index 2,
// after One and the separator). Showing the hidden item makes the next Handle call hold 4 items.
// Leaving the scope must destroy every runtime menu that was made, which restores the live count.
TEST(VclMenu, HandleBuildsTheRuntimeMenu) {
    size_t live = rt::MenuLiveCount();
    {
        TPopupMenu popup(nullptr);
        AddItem(popup.Items(), "One");
        AddItem(popup.Items(), "-");
        TMenuItem* more = AddItem(popup.Items(), "More");
        AddItem(more, "Deep");
        TMenuItem* hidden = AddItem(popup.Items(), "Hidden");
        hidden->SetVisible(false);
        HMENU h = popup.Handle();
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(popup.Handle(), h); // kept until a change
        EXPECT_EQ(rt::GetMenuItemCount(h), 3);
        HMENU sub = rt::GetSubMenu(h, 2);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(rt::GetMenuItemCount(sub), 1);
        hidden->SetVisible(true);
        EXPECT_EQ(rt::GetMenuItemCount(popup.Handle()), 4);
    }
    EXPECT_EQ(rt::MenuLiveCount(), live);
}

// The form owns all three components while parent and child also sit in the menu tree, so
// destroying the form must free each of them exactly once.
TEST(VclMenu, ItemsOwnedByAFormAndAParentDieOnce) {
    auto* form = new TComponent(nullptr);
    auto* popup = new TPopupMenu(form);
    auto* parent = new TMenuItem(form);
    popup->Items()->Add(parent);
    auto* child = new TMenuItem(form);
    parent->Add(child);
    EXPECT_EQ(form->ComponentCount(), 3);
    delete form; // frees child, parent, popup without a double free
}

} // namespace
} // namespace pw::vcl
