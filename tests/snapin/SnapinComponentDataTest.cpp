// The component data against a fake console: expansion, deletion, rename, context menus,
// property pages, display texts, the namespace kept in step with the model; and its views
// with the live-object table (freed items, row indexes, handles).
#include "snapin/SnapinComponentData.h"

#include "platform/console/runtime/Runtime.h"
#include "platform/console/vcl/ExtCtrls.h"
#include "snapin/SnapinComponent.h"
#include "tests/snapin/ComponentDataFixture.h"
#include "tests/snapin/FakeConsole.h"
#include "tests/snapin/SnapinTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
using namespace pw::mmc;
namespace {

using test::TakeUiCalls;
using test::TFakeConsole;
using test::TFakeMenuCallback;
using test::TRecordingComponentData;

// Fixture that initializes the component data with a fake console, then clears what initialization
// recorded, so each test sees only its own console calls and updates.
class SnapinComponentData : public test::SnapinFramework {
protected:
    void SetUp() override {
        test::SnapinFramework::SetUp();
        // Initialize must succeed first; ASSERT in SetUp stops the test before its body runs on an
        // uninitialized data object.
        ASSERT_EQ(data->Initialize(static_cast<IConsole*>(&console)), S_OK);
        // Cleared after Initialize so that tests comparing console.calls start from an empty
        // transcript.
        console.calls.clear();
        data->updates.clear();
    }
    // Sends a notification the way the console does: through a scope data object made for the
    // item's cookie.
    HRESULT Notify(TObject* item, MMC_NOTIFY_TYPE event, LPARAM arg, LPARAM param) {
        // The root is addressed by cookie 0. Any other item must be a TScopeItem, whose handle
        // serves as its cookie.
        MMC_COOKIE cookie = item == root ? 0 : dynamic_cast<TScopeItem*>(item)->Handle();
        ComPtr<IDataObject> d = Query(cookie, CCT_SCOPE);
        return data->Notify(d.Get(), event, arg, param);
    }
    // The console the data is initialized with. It records calls, inserted and set items, and
    // children per parent id, and it can be told to fail insertions.
    TFakeConsole console;
};

TEST_F(SnapinComponentData, ExpandInsertsChildren) {
    TScopeItem* a = root->ScopeItems()->Add();
    a->SetText("A");
    a->SetImageIndex(2);
    a->OpenImageIndex = 3;
    // a gets a child of its own, so its inserted entry reports one child; b has none.
    a->ScopeItems()->Add();
    TScopeItem* b = root->ScopeItems()->Add();
    std::vector<bool> seen;
    // The handler sees the collapse and then the expand, in that order, each time with the root as
    // sender.
    data->SnapinData()->OnScopeExpand =
        TSnapinDataScopeExpand::Lambda([&](TObject* sender, bool expanding, bool& allow) {
            EXPECT_EQ(sender, root);
            seen.push_back(expanding);
        });
    console.calls.clear();
    // Arg 0 is a collapse: nothing is inserted, yet the console's id 50 is still stored on the
    // root.
    EXPECT_EQ(Notify(root, MMCN_EXPAND, 0, 50), S_OK);
    EXPECT_TRUE(console.inserted.empty());
    EXPECT_EQ(root->ItemID, 50);
    // Arg 1 expands, and each child is inserted under relativeID 50.
    EXPECT_EQ(Notify(root, MMCN_EXPAND, 1, 50), S_OK);
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    ASSERT_EQ(console.inserted.size(), 2u);
    const SCOPEDATAITEM& first = console.inserted[0];
    EXPECT_EQ(first.mask, 0x6Eu);
    EXPECT_EQ(first.nImage, 2);
    EXPECT_EQ(first.nOpenImage, 3);
    EXPECT_EQ(first.cChildren, 1);
    EXPECT_EQ(first.relativeID, 50);
    // The name is left for the console to ask for later through GetDisplayInfo, and lParam carries
    // a cookie that maps back to a.
    EXPECT_EQ(first.displayname, MMC_CALLBACK);
    EXPECT_EQ(data->CookieToItem(first.lParam), a);
    EXPECT_EQ(console.inserted[1].mask, 0x62u);
    // Each item keeps the ID the console gave its inserted entry, so later updates and deletions
    // can address it.
    EXPECT_EQ(a->ItemID, first.ID);
    EXPECT_EQ(b->ItemID, console.inserted[1].ID);
    EXPECT_TRUE(data->updates.empty() || !data->Expanding);

    // Refused: nothing inserted, the handle still recorded.
    TScopeItem* c = a->ScopeItems()->Add();
    // This handler refuses the expansion and changes c's text meanwhile; neither the refusal nor
    // the change may reach the console.
    data->SnapinData()->OnScopeExpand =
        TSnapinDataScopeExpand::Lambda([&](TObject*, bool, bool& allow) {
            allow = false;
            c->SetText("changed while expanding"); // no namespace call meanwhile
        });
    console.calls.clear();
    // Refused expansion of a under console id 77: the id is still stored, and the console sees no
    // call at all, not even one for c's new text.
    EXPECT_EQ(Notify(a, MMCN_EXPAND, 1, 77), S_OK);
    EXPECT_EQ(a->ItemID, 77);
    EXPECT_TRUE(console.calls.empty());
}

TEST_F(SnapinComponentData, AFailedInsertionStopsButKeepsTheId) {
    root->ScopeItems()->Add();
    root->ScopeItems()->Add();
    // The fake hands out an id but answers E_FAIL, so the first insertion is recorded and the loop
    // over the children then stops.
    console.insertResult = E_FAIL; // the id is given, the result fails
    HRESULT hr = Notify(root, MMCN_EXPAND, 1, 1);
    EXPECT_EQ(hr, E_FAIL);
    // Only the first child reached the console; the second was never tried.
    EXPECT_EQ(console.inserted.size(), 1u);
    // The failed child keeps the id it was handed, and the untried one stays at 0.
    EXPECT_EQ(root->ScopeItems()->Items(0)->ItemID, console.inserted[0].ID);
    EXPECT_EQ(root->ScopeItems()->Items(1)->ItemID, 0);
    // The failure is also reported through one UI call, which is taken here so it does not carry
    // into the next test.
    std::vector<std::string> ui = TakeUiCalls();
    ASSERT_EQ(ui.size(), 1u) << "the boundary's dialog";
}

TEST_F(SnapinComponentData, DeleteNeverFreesTheRoot) {
    TScopeItem* child = root->ScopeItems()->Add();
    std::vector<bool> asked;
    auto handler =
        TSnapinDataResultDelete::Lambda([&](TObject*, bool& allow) { asked.push_back(allow); });
    root->OnScopeDelete = handler;
    child->OnScopeDelete = handler;
    // Deleting the root answers S_OK, yet the root stays the data's scope item.
    EXPECT_EQ(Notify(root, MMCN_DELETE, 0, 0), S_OK);
    EXPECT_EQ(data->SnapinData()->ScopeItem(), root);
    EXPECT_EQ(Notify(child, MMCN_DELETE, 0, 0), S_OK);
    EXPECT_EQ(root->ScopeItems()->Count(), 0);
    // The root's handler got allow false and the child's got allow true, so only the child left
    // the collection.
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
}

TEST_F(SnapinComponentData, RenameAndUnhandledEvents) {
    TScopeItem* child = root->ScopeItems()->Add();
    child->SetText("old");
    child->OnScopeRename = TSnapinDataResultRename::Lambda(
        [](TObject*, const std::string& name, bool& allow) { allow = name != "refused"; });
    std::u16string fresh = u"new";
    std::u16string refused = u"refused";
    // A param of 0 carries no name, so nothing changes and the answer is still S_OK.
    EXPECT_EQ(Notify(child, MMCN_RENAME, 0, 0), S_OK) << "no name: nothing to rename";
    EXPECT_EQ(child->Text(), "old");
    // param points at a UTF-16 name. The handler refuses this one, so the text stays old.
    EXPECT_EQ(Notify(child, MMCN_RENAME, 0, reinterpret_cast<LPARAM>(refused.c_str())), S_OK);
    EXPECT_EQ(child->Text(), "old");
    EXPECT_EQ(Notify(child, MMCN_RENAME, 0, reinterpret_cast<LPARAM>(fresh.c_str())), S_OK);
    EXPECT_EQ(child->Text(), "new");

    // Drains the earlier UI calls so the count below covers only these three events.
    TakeUiCalls();
    // None of these events is handled for a scope item; each still answers S_OK but makes one UI
    // call.
    for (MMC_NOTIFY_TYPE event : {MMCN_REFRESH, MMCN_SELECT, MMCN_ACTIVATE})
        EXPECT_EQ(Notify(child, event, 0, 0), S_OK);
    EXPECT_EQ(TakeUiCalls().size(), 3u) << "one beep each";
    TResultItem* row = child->ResultItems()->Add();
    // The same refresh on a row's data object is unhandled without any UI call.
    ComPtr<IDataObject> d = Query(row->Handle(), CCT_RESULT);
    EXPECT_EQ(data->Notify(d.Get(), MMCN_REFRESH, 0, 0), S_OK);
    EXPECT_TRUE(TakeUiCalls().empty()) << "silent for a row";
    // A property change with a scope item's handle as param records an update entry naming child,
    // with its flag true.
    EXPECT_EQ(data->Notify(d.Get(), MMCN_PROPERTY_CHANGE, 0, child->Handle()), S_OK);
    EXPECT_EQ(data->updates.back(), (TRecordingComponentData::TUpdate{child, true}));
}

TEST_F(SnapinComponentData, ContextMenuCaptions) {
    TPopupMenu menu(nullptr);
    // Adds a captioned item to the popup and returns it so the test can change it further.
    auto add = [&](const std::string& caption) {
        auto* item = new TMenuItem(nullptr);
        item->SetCaption(caption);
        menu.Items()->Add(item);
        return item;
    };
    // A leading + or ! is stripped from the name and picks the insertion point, as the checks
    // below show: + gives new, ! gives task, and neither gives top.
    add("+SMTP Gateway");
    add("!x");
    // A bare + leaves an empty name.
    add("+");
    add("Plain")->SetEnabled(false);
    // Long captions are cut: 139 characters after a + come out as 128, and 140 plain ones as 129.
    add("+" + std::string(139, 'a'));
    add(std::string(140, 'b'));
    TScopeItem* child = root->ScopeItems()->Add();
    child->SetContextMenu(&menu);
    ComPtr<IDataObject> d = Query(child->Handle(), CCT_SCOPE);
    TFakeMenuCallback cb;
    // AddMenuItems walks the context menu of the scope item named by the data object and hands
    // each entry to the callback.
    EXPECT_EQ(data->AddMenuItems(d.Get(), &cb, nullptr), S_OK);
    ASSERT_EQ(cb.items.size(), 6u);
    EXPECT_EQ(cb.items[0].name, u"SMTP Gateway");
    EXPECT_EQ(cb.items[0].insertion, CCM_INSERTIONPOINTID_PRIMARY_NEW);
    EXPECT_EQ(cb.items[1].name, u"x");
    EXPECT_EQ(cb.items[1].insertion, CCM_INSERTIONPOINTID_PRIMARY_TASK);
    EXPECT_EQ(cb.items[2].name, u"");
    EXPECT_EQ(cb.items[3].insertion, CCM_INSERTIONPOINTID_PRIMARY_TOP);
    EXPECT_EQ(cb.items[3].flags, 3);
    // The entry's command id is the one the menu item reports, which is how Command finds the item
    // again later.
    EXPECT_EQ(cb.items[3].command, menu.Items()->Items(3)->Command());
    EXPECT_EQ(cb.items[4].name.size(), 128u);
    EXPECT_EQ(cb.items[5].name.size(), 129u);

    TFakeMenuCallback failing;
    // failAt 1 makes the callback's second add fail. The two adds are seen, the call answers
    // E_FAIL, and nothing after the failure is added.
    failing.failAt = 1;
    EXPECT_EQ(data->AddMenuItems(d.Get(), &failing, nullptr), E_FAIL);
    EXPECT_EQ(failing.items.size(), 2u) << "the failing call ends the menu";
    TFakeMenuCallback empty;
    // The root has no context menu here, so nothing is added and the answer is S_OK.
    ComPtr<IDataObject> rootData = Query(0, CCT_SCOPE);
    EXPECT_EQ(data->AddMenuItems(rootData.Get(), &empty, nullptr), S_OK);
    EXPECT_TRUE(empty.items.empty());

    int clicks = 0;
    // The first menu item. Its click handler checks that Tag was set to the scope item whose menu
    // was shown.
    TMenuItem* plain = menu.Items()->Items(0);
    plain->OnClick = TNotifyEvent::Lambda([&](TObject* sender) {
        EXPECT_EQ(dynamic_cast<TMenuItem*>(sender)->Tag, child);
        ++clicks;
    });
    // Command finds the menu item by its command id and fires OnClick once.
    EXPECT_EQ(data->Command(plain->Command(), d.Get()), S_OK);
    EXPECT_EQ(clicks, 1);
    // A row's data object names no scope item, and a number the menu does not hold names no
    // command: nothing is done, and the answer says so.
    ComPtr<IDataObject> rowData = Query(child->ResultItems()->Add()->Handle(), CCT_RESULT);
    EXPECT_EQ(data->Command(plain->Command(), rowData.Get()), E_INVALIDARG);
    EXPECT_EQ(data->Command(plain->Command() + 1000, d.Get()), E_INVALIDARG);
    EXPECT_EQ(clicks, 1);
    // Detaches the stack-held menu before it goes out of scope, so the scope item is left holding
    // no pointer to it.
    child->SetContextMenu(nullptr);
}

TEST_F(SnapinComponentData, PropertyPagesAlwaysFreeTheHandle) {
    TScopeItem* child = root->ScopeItems()->Add();
    ComPtr<IDataObject> d = Query(child->Handle(), CCT_SCOPE);
    // With no properties handler there are no pages, so the answer is S_FALSE.
    EXPECT_EQ(data->QueryPagesFor(d.Get()), S_FALSE);
    bool change = false;
    int asked = 0;
    child->OnScopeProperties = TSnapinDataResultProperties::Lambda([&](TObject*, bool& changed) {
        ++asked;
        changed = change;
    });
    EXPECT_EQ(data->QueryPagesFor(d.Get()), S_OK);
    // Both outcomes of the handler, unchanged and changed, take the same path: no pages are
    // created, S_FALSE is answered, and the handle passed in is freed.
    for (bool c : {false, true}) {
        change = c;
        // The handle is allocated here so the test can check afterwards that CreatePropertyPages
        // released it.
        HGLOBAL handle = rt::GlobalAlloc(GMEM_FIXED, 16);
        EXPECT_EQ(data->CreatePropertyPages(nullptr, reinterpret_cast<LONG_PTR>(handle), d.Get()),
                  S_FALSE);
        EXPECT_FALSE(rt::GlobalIsLive(handle, 1));
    }
    // The handler ran once per call.
    EXPECT_EQ(asked, 2);
}

TEST_F(SnapinComponentData, DisplayInfoAndSnapinManager) {
    TScopeItem* child = root->ScopeItems()->Add();
    child->SetText("shown");
    SCOPEDATAITEM item{};
    // Only the string is requested, and lParam is the child's handle.
    item.mask = SDI_STR;
    item.lParam = child->Handle();
    EXPECT_EQ(data->GetDisplayInfo(&item), S_OK);
    ASSERT_NE(item.displayname, nullptr);
    // The pointer is read after GetDisplayInfo has returned, so the text must sit in a buffer that
    // the data keeps.
    EXPECT_EQ(std::u16string(item.displayname), u"shown") << "the buffer outlives the call";
    SCOPEDATAITEM rootItem{};
    rootItem.mask = SDI_STR;
    // An lParam of 0 is the root's cookie, which yields no text.
    EXPECT_EQ(data->GetDisplayInfo(&rootItem), S_OK);
    EXPECT_EQ(rootItem.displayname, nullptr);

    // A data class that refuses to give the snap-in manager a data object.
    struct TNoManager : TRecordingComponentData {
        bool AllowSnapinManagerDataObject() override { return false; }
    };
    ComPtr<TNoManager> strict(new TNoManager());
    strict->Initialize();
    // out is preset to a non-null value to show that the failing call clears it.
    IDataObject* out = reinterpret_cast<IDataObject*>(1);
    EXPECT_EQ(strict->QueryDataObject(0, CCT_SNAPIN_MANAGER, &out), E_UNEXPECTED);
    EXPECT_EQ(out, nullptr);
    // Frees what Initialize built for this second data object.
    strict->FreeSnapinData();
}

// A changed root reaches the console with the root's own reference, so that the text the
// console then asks for is the new one (cookie 0 gives no text).
TEST_F(SnapinComponentData, ARenamedRootShowsItsNewText) {
    // Expanding the root stores console id 50 on it.
    ASSERT_EQ(Notify(root, MMCN_EXPAND, 1, 50), S_OK);
    // Setting the root's text makes exactly one SetItem call to the console, under the root's id.
    root->SetText("Renamed");
    ASSERT_EQ(console.set.size(), 1u);
    EXPECT_EQ(console.set[0].ID, 50);
    EXPECT_EQ(console.set[0].displayname, MMC_CALLBACK);
    SCOPEDATAITEM asked{};
    asked.mask = SDI_STR;
    // The console asks back with exactly the lParam it was sent.
    asked.lParam = console.set[0].lParam;
    EXPECT_EQ(data->GetDisplayInfo(&asked), S_OK);
    ASSERT_NE(asked.displayname, nullptr);
    EXPECT_EQ(std::u16string(asked.displayname), u"Renamed");
}

TEST_F(SnapinComponentData, SyncScopeChildrenMatchesTheModel) {
    ComPtr<IComponent> viewRef;
    // SyncScopeChildren works through a view, so one is created first.
    ASSERT_EQ(data->CreateComponent(viewRef.Put()), S_OK);
    TSnapinComponent* view = TSnapinComponent::Of(data->View(0));
    // The root's console id becomes 100, which is the parent the sync passes to InsertItem.
    root->ItemID = 100;
    TScopeItem* kept = root->ScopeItems()->Add();
    ASSERT_EQ(Notify(root, MMCN_EXPAND, 1, 100), S_OK);
    ASSERT_EQ(console.inserted.size(), 1u);
    console.calls.clear();
    // The only child was inserted by the expansion and is listed under 100, so the sync has
    // nothing to do.
    SyncScopeChildren(view, root);
    EXPECT_TRUE(console.calls.empty()) << "all present: nothing to do";

    TScopeItem* fresh = root->ScopeItems()->Add(); // ItemID 0: inserted though others exist
    console.children[100].push_back(999);          // a stale console child
    bool deletingSeen = false;
    console.calls.clear();
    // The fake calls onDelete from inside DeleteItem; this records whether the view's Deleting
    // flag was up during the deletion.
    console.onDelete = [&] { deletingSeen = view->Deleting; };
    SyncScopeChildren(view, root);
    // The sync inserts the missing child first and then deletes the stale console child 999.
    EXPECT_EQ(console.calls,
              (std::vector<std::string>{"InsertItem 2 parent=100 mask=98", "DeleteItem 999"}));
    // kept got id 1 from the expansion, and fresh got 2 from this sync.
    EXPECT_EQ(fresh->ItemID, 2);
    EXPECT_EQ(kept->ItemID, 1);
    EXPECT_TRUE(deletingSeen);
    // Deleting is lowered again once the sync returns.
    EXPECT_FALSE(view->Deleting);

    TScopeItem* failing = root->ScopeItems()->Add();
    failing->ItemID = 55; // not in the console: inserted again, and the failure leaves 0
    // Sets the fake so that the next insertion fails.
    console.failInsertAfter = static_cast<int>(console.inserted.size());
    SyncScopeChildren(view, root);
    EXPECT_EQ(failing->ItemID, 0);

    // With refresh turned off on the root, the sync leaves even a new child out of the console.
    root->SetRefreshEnabled(false);
    root->ScopeItems()->Add();
    console.calls.clear();
    SyncScopeChildren(view, root);
    EXPECT_TRUE(console.calls.empty()) << "refresh off: untouched";
    // Destroys the view created at the start of this test.
    viewRef->Destroy(0);
}

// --- Views and the live-object table ---

using LiveViews = SnapinComponentData;

TEST_F(LiveViews, AFreedItemLeavesNoReferenceInAnyView) {
    ComPtr<IComponent> first;
    ComPtr<IComponent> second;
    ASSERT_EQ(data->CreateComponent(first.Put()), S_OK);
    ASSERT_EQ(data->CreateComponent(second.Put()), S_OK);
    TSnapinComponent* v0 = TSnapinComponent::Of(data->View(0));
    TSnapinComponent* v1 = TSnapinComponent::Of(data->View(1));
    TScopeItem* gateway = root->ScopeItems()->Add();
    TScopeItem* below = gateway->ScopeItems()->Add();
    gateway->OnOwnerData =
        TOnOwnerData::Lambda([](TObject*, TResultItem* row) { row->SetText("row"); });
    gateway->ToolbarButtons()->Add();
    // View 1 is given several references into gateway's subtree: the shown item, the menu target,
    // the toolbar buttons, the selection and the owner-data row.
    v1->SetShownScopeItem(gateway);
    v1->MenuTarget = gateway->Handle();
    v1->ShownToolbarButtons = gateway->ToolbarButtons();
    v1->CollectSelection();
    // Asking for row 0 of gateway fills v1's owner-data row, with gateway as its owner.
    ASSERT_NE(v1->OwnerDataItem(0, gateway), nullptr);
    // v0 shows below, a child of gateway, so clearing the root's children frees it as well.
    v0->SetShownScopeItem(below);
    // With CurrentView at 1, CurrentScopeItem reads v1's shown item.
    data->CurrentView = 1;

    // A timer reads the current view's item, as the console layer's timer does.
    TScopeItem* seen = gateway;
    vcl::TTimer timer(nullptr);
    timer.SetOnTimer(
        TNotifyEvent::Lambda([&](TObject*) { seen = data->SnapinData()->CurrentScopeItem(); }));

    // Clearing frees gateway and below, and every view's reference to them must be gone before the
    // timer reads them.
    root->ScopeItems()->Clear(); // a rebuild of the root's children
    // The timer fires after the clear and already finds the current item null.
    ASSERT_EQ(rt::FireTimers(1), S_OK);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(v1->ShownScopeItem(), nullptr);
    EXPECT_EQ(v0->ShownScopeItem(), nullptr) << "the subtree too";
    EXPECT_EQ(v1->MenuTarget, 0);
    EXPECT_EQ(v1->ShownToolbarButtons, nullptr);
    EXPECT_TRUE(v1->Selection()->Entries.empty());
    EXPECT_EQ(v1->OwnerDataRow()->OwnerScopeItem(), nullptr);

    // A destroyed view leaves a dead slot; later views keep their index.
    ComPtr<IDataObject> held = Query(0, CCT_SCOPE); // names view 1
    // Destroying view 0 empties its slot, while view 1 stays at index 1.
    first->Destroy(0);
    EXPECT_EQ(data->View(0), nullptr);
    EXPECT_EQ(data->View(1), v1);
    second->Destroy(0);
    // View(-1) names the current view; with both views destroyed there is none.
    EXPECT_EQ(data->View(-1), nullptr);
    // held was made while view 1 was current. With that view dead, cookie 0 still resolves to the
    // root.
    EXPECT_EQ(data->DataObjectToObject(held.Get()), root) << "a dead view is no view";
}

TEST_F(LiveViews, RowIndexesAndHandles) {
    ComPtr<IComponent> view;
    ASSERT_EQ(data->CreateComponent(view.Put()), S_OK);
    TSnapinComponent* v0 = TSnapinComponent::Of(data->View(0));
    TScopeItem* list = root->ScopeItems()->Add();
    list->OnOwnerData = TOnOwnerData::Lambda([](TObject*, TResultItem* row) {
        // Each fetched row's text carries its row index, read through LastViewId.
        row->SetText("Row " + std::to_string(row->LastViewId()));
    });
    v0->SetShownScopeItem(list);
    // Cookie 2 in a result data object is read as a row index, because list is shown in v0 and has
    // owner data.
    ComPtr<IDataObject> rowTwo = Query(2, CCT_RESULT);
    // Resolving fetches row 2 through OnOwnerData.
    auto* row = dynamic_cast<TResultItem*>(data->DataObjectToObject(rowTwo.Get()));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Text(), "Row 2");
    // A freed item's old handle is neither an object nor a row.
    TResultItem* real = list->ResultItems()->Add();
    // The handle is read before the delete; afterwards it names nothing in the live-object table.
    intptr_t old = real->Handle();
    delete real;
    ComPtr<IDataObject> stale = Query(old, CCT_RESULT);
    EXPECT_EQ(data->DataObjectToObject(stale.Get()), nullptr);
    // Once the view is gone, row index 2 in rowTwo belongs to no view.
    view->Destroy(0);
    // Held past the view: the row index finds no view.
    EXPECT_EQ(data->DataObjectToObject(rowTwo.Get()), nullptr);
}

} // namespace
} // namespace pw::snapin
