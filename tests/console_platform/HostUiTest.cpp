/*
 * Tests for the console runtime's host-UI hook and the menu, beep and live-count calls that reach
 * it. The RtMenus fixture installs a TPickingHost through SetHostUi before each test and removes
 * it afterwards, so TrackPopupMenuEx and MessageBeep land in the fake host. That host records the
 * flattened menu items and beep types it receives and answers with a preset command. Tests without
 * the fixture use the default host, which records each call as a line of text that
 * TakeDefaultHostUiCalls hands back and clears. Live counts are always compared with a snapshot
 * taken first, so whatever earlier tests left alive does not matter.
 */
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Menus.h"
#include "platform/console/runtime/Runtime.h"

#include <gtest/gtest.h>

namespace pw::rt {

using namespace pw::com;
namespace {

// A host that picks a fixed command and keeps the menu it was shown.
class TPickingHost final : public IHostUi {
public:
    void Beep(uint32_t type) override { Beeps.push_back(type); }
    // Gives back the request's own default result, so a message never blocks a test.
    int ShowMessage(const MessageRequest& request) override { return request.defaultResult; }
    // Keeps a copy of the items exactly as flattened and returns Pick, so a test sets Pick before
    // tracking; x and y are ignored.
    int TrackPopupMenu(const std::vector<MenuChoice>& items, int x, int y) override {
        Shown = items;
        return Pick;
    }
    std::optional<std::string> ReadLine(std::string_view) override { return std::nullopt; }
    void WriteLine(std::string_view) override {}
    bool IsTerminal() override { return false; }
    void Fail(std::string_view) override {}
    void ReportError(std::string_view) override {}

    int Pick = 0;
    std::vector<MenuChoice> Shown;
    std::vector<uint32_t> Beeps;
};

class RtMenus : public ::testing::Test {
protected:
    void SetUp() override { SetHostUi(&FHost); }
    // Puts nullptr back so nothing reaches this fixture's host after the fixture is destroyed.
    void TearDown() override { SetHostUi(nullptr); }
    TPickingHost FHost;
};

TEST_F(RtMenus, TrackHandsTheItemsToTheHost) {
    // A snapshot, so the check below is relative to menus other tests may still hold.
    size_t live = MenuLiveCount();
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_EQ(AppendMenuA(menu, MF_STRING, 11, "Open"), TRUE);
    ASSERT_EQ(AppendMenuA(menu, MF_GRAYED | MF_CHECKED, 12, "Locked"), TRUE);
    ASSERT_EQ(AppendMenuA(menu, MF_SEPARATOR, 0, nullptr), TRUE);
    ASSERT_EQ(AppendMenuA(sub, MF_STRING, 21, "Inner"), TRUE);
    // Under MF_POPUP the sub-menu's handle travels in the id argument.
    ASSERT_EQ(AppendMenuA(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), "More"), TRUE);
    // Index 3 is the fourth item, "More", the only one with a sub-menu; the plain item at index 0
    // gives nullptr.
    EXPECT_EQ(GetSubMenu(menu, 3), sub);
    EXPECT_EQ(GetSubMenu(menu, 0), nullptr);
    // Open, Locked, the separator and More; the sub-menu's own item is not counted on the top
    // menu.
    EXPECT_EQ(GetMenuItemCount(menu), 4);
    // Two menus are live: the top one and the sub-menu.
    EXPECT_EQ(MenuLiveCount(), live + 2);

    FHost.Pick = 21;
    EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD | TPM_NONOTIFY, 5, 6, nullptr, nullptr), 21);
    // The four top items plus Inner, which is placed right after More.
    ASSERT_EQ(FHost.Shown.size(), 5u);
    EXPECT_EQ(FHost.Shown[1].caption, "Locked");
    // MF_GRAYED shows as enabled false and MF_CHECKED as checked true.
    EXPECT_FALSE(FHost.Shown[1].enabled);
    EXPECT_TRUE(FHost.Shown[1].checked);
    EXPECT_TRUE(FHost.Shown[2].separator);
    EXPECT_EQ(FHost.Shown[4].command, 21) << "sub-menu items follow their caption";
    FHost.Pick = 0;
    // A host answer of 0 comes back unchanged.
    EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr), 0);

    EXPECT_EQ(DestroyMenu(menu), TRUE);
    EXPECT_EQ(MenuLiveCount(), live) << "the sub-menu goes with it";
    // The destroyed handle no longer takes items.
    EXPECT_EQ(AppendMenuA(menu, MF_STRING, 1, "x"), FALSE);
    // The sub-menu was destroyed with its parent, so a second destroy fails.
    EXPECT_EQ(DestroyMenu(sub), FALSE);
}

TEST_F(RtMenus, BeepGoesToTheInstalledHost) {
    // The type reaches the host unchanged, even with every bit set.
    MessageBeep(0xFFFFFFFF);
    EXPECT_EQ(FHost.Beeps, (std::vector<uint32_t>{0xFFFFFFFF}));
}

TEST(RtHostUi, DefaultRecordsAndEscapes) {
    // Drains anything earlier tests recorded on the default host, so the list below starts empty.
    TakeDefaultHostUiCalls();
    MessageRequest request;
    request.caption = "Portdesk";
    request.title = "Delete?";
    request.text = "It goes for good.";
    request.type = MessageRequest::Type::Confirmation;
    request.escapeResult = 7;
    // The default host answers with escapeResult, 7, as if the message had been dismissed.
    EXPECT_EQ(HostUi().ShowMessage(request), 7);
    MessageBeep(48);
    EXPECT_EQ(HostUi().ReadLine("form> "), std::nullopt);
    HostUi().ReportError("factory failed");
    std::vector<std::string> want = {
        "message Confirmation \"Portdesk\" \"Delete?\" \"It goes for good.\" -> 7",
        "beep 48",
        "readline \"form> \"",
        "error \"factory failed\"",
    };
    EXPECT_EQ(TakeDefaultHostUiCalls(), want);
    // Taking the record also clears it.
    EXPECT_TRUE(TakeDefaultHostUiCalls().empty());
}

TEST(RtLiveCounts, EachCounterMoves) {
    LiveCounts before = RuntimeLiveCounts();
    void* task = CoTaskMemAlloc(4);
    HGLOBAL block = GlobalAlloc(GMEM_FIXED, 4);
    HBITMAP bitmap = CreateBitmap(1, 1);
    HMENU menu = CreatePopupMenu();
    UINT timer = SetTimer(10, [] {});
    int onStack = 0;
    // Neither address came from the runtime, so each free counts as one bad free, two in total,
    // and leaves the live counts unchanged.
    GlobalFree(reinterpret_cast<HGLOBAL>(&onStack));
    CoTaskMemFree(&onStack);
    LiveCounts during = RuntimeLiveCounts();
    EXPECT_EQ(during.taskMem, before.taskMem + 1);
    EXPECT_EQ(during.hglobal, before.hglobal + 1);
    EXPECT_EQ(during.gdi, before.gdi + 1);
    EXPECT_EQ(during.menus, before.menus + 1);
    EXPECT_EQ(during.timers, before.timers + 1);
    EXPECT_EQ(during.badFree, before.badFree + 2);
    CoTaskMemFree(task);
    GlobalFree(block);
    DeleteObject(bitmap);
    DestroyMenu(menu);
    KillTimer(timer);
    LiveCounts after = RuntimeLiveCounts();
    // After everything is freed, the five live totals add back up to their starting sum; badFree
    // is not part of the sum.
    EXPECT_EQ(after.taskMem + after.hglobal + after.gdi + after.menus + after.timers,
              before.taskMem + before.hglobal + before.gdi + before.menus + before.timers);
}

} // namespace
} // namespace pw::rt
