/*
 * GoogleTest cases for the snap-in data model: columns, result rows, toolbar buttons, scope items,
 * main menus and the handles that map cookies back to objects. Each test runs on a fresh recording
 * component data whose `updates` vector logs every refresh request as an (object, headers) pair.
 * The usual pattern is to clear that log after setup, make one change and compare the log with the
 * exact list of refreshes expected. Several tests also check that deleting a component or item
 * clears every reference to it.
 */
#include "snapin/SnapinData.h"

#include "snapin/SnapinComponent.h"
#include "tests/snapin/SnapinTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pw::snapin {

using namespace pw::com;
namespace {

using test::TRecordingComponentData;
using TUpdate = TRecordingComponentData::TUpdate;

// Fixture shared by every test below; each group is an alias of it so reports show the area under
// test.
class SnapinModel : public ::testing::Test {
protected:
    // `root` is the top scope item owned by the snap-in data; the tests add children and rows
    // beneath it.
    void SetUp() override {
        data = test::MakeRecordingData();
        root = data->SnapinData()->ScopeItem();
    }
    // Frees the snap-in data while the component data is still referenced, then drops that
    // reference.
    void TearDown() override {
        data->FreeSnapinData();
        data.Reset();
    }
    // Recording component data; its `updates` log is what most expectations compare against.
    ComPtr<TRecordingComponentData> data;
    TScopeItem* root = nullptr;
};

// --- Columns and result items ---

using SnapinColumns = SnapinModel;

// Checks the defaults of a new column (width 100, empty caption, left-justified) and that a
// caption change refreshes the owning scope item with headers true. Inside a BeginUpdate/EndUpdate
// bracket, two changes log nothing until EndUpdate, which logs a single refresh.
TEST_F(SnapinColumns, NewColumnAndHeaderRefreshes) {
    TSnapinColumn* column = root->Columns()->Add();
    EXPECT_EQ(column->Width(), 100);
    EXPECT_EQ(column->Caption(), "");
    EXPECT_EQ(column->Alignment(), TAlignment::taLeftJustify);
    // Clearing here keeps the notices from Add out of the comparison.
    data->updates.clear();
    column->SetCaption("Name");
    EXPECT_EQ(data->updates, (std::vector<TUpdate>{{root, true}}));
    data->updates.clear();
    root->Columns()->BeginUpdate();
    column->SetCaption("Host");
    column->SetWidth(50);
    EXPECT_TRUE(data->updates.empty());
    root->Columns()->EndUpdate();
    EXPECT_EQ(data->updates, (std::vector<TUpdate>{{root, true}}));

    // `other` gets a column of its own first, so a count of 1 after Assign shows that Assign
    // replaces the list instead of appending to it.
    TScopeItem* other = root->ScopeItems()->Add();
    other->Columns()->Add();
    other->Columns()->Assign(root->Columns());
    ASSERT_EQ(other->Columns()->Count(), 1);
    EXPECT_EQ(other->Columns()->Items(0)->Caption(), "Host");
    EXPECT_EQ(other->Columns()->Items(0)->Width(), 50);
}

// Each row change reports once on the row itself with headers false, so three changes give three
// identical entries. Re-owning a row that already sits in a collection throws.
TEST_F(SnapinColumns, ResultRowsReportTheirChanges) {
    TResultItem* row = root->ResultItems()->Add();
    data->updates.clear();
    row->SetText("a");
    row->SetImageIndex(3);
    row->SubItems()->Add("x");
    EXPECT_EQ(data->updates, (std::vector<TUpdate>{{row, false}, {row, false}, {row, false}}));
    EXPECT_EQ(row->ScopeItem(), root);
    EXPECT_THROW(row->SetOwnerScopeItem(root), Exception);

    // The owner-data row cache belongs to no collection and never reports.
    TResultItem cache(nullptr);
    cache.SetOwnerScopeItem(root);
    data->updates.clear();
    // The cache row reports nothing, whether or not Fetching is set during the change.
    cache.Fetching = true;
    cache.SetText("cached");
    cache.Fetching = false;
    cache.SetImageIndex(1);
    EXPECT_TRUE(data->updates.empty());
    EXPECT_EQ(cache.ScopeItem(), root);
}

// SetViewId grows the store in steps of ten: index 12 needs slots 0..19, so the size becomes 20.
// Unset slots and indexes past the end read 0. Index -1 means the component data's CurrentView, so
// after CurrentView = 12 it reads 77, and so does LastViewId after SetLastView(12).
TEST_F(SnapinColumns, ViewIdsGrowByTen) {
    TResultItem* row = root->ResultItems()->Add();
    EXPECT_EQ(row->GetViewId(5), 0);
    row->SetViewId(12, 77);
    EXPECT_EQ(row->ViewIds().size(), 20u);
    EXPECT_EQ(row->GetViewId(12), 77);
    EXPECT_EQ(row->GetViewId(3), 0);
    EXPECT_EQ(row->GetViewId(25), 0);
    data->CurrentView = 12;
    EXPECT_EQ(row->GetViewId(-1), 77);
    row->SetLastView(12);
    EXPECT_EQ(row->LastViewId(), 77);
    // A row with neither collection nor owner has no current view: 0, no crash.
    TResultItem loose(nullptr);
    EXPECT_EQ(loose.GetViewId(-1), 0);

    // Assign copies text and sub-items but leaves the copy's own view id 5 in slot 0. The
    // sub-items change event fires once for the whole copy, not once per string.
    TResultItem copy(nullptr);
    copy.SetViewId(0, 5);
    row->SetText("t");
    row->SubItems()->Add("s");
    int changes = 0;
    copy.SubItems()->OnChange = TNotifyEvent::Lambda([&](TObject*) { ++changes; });
    copy.Assign(row);
    EXPECT_EQ(copy.Text(), "t");
    EXPECT_EQ(copy.SubItems()->ToVector(), (std::vector<std::string>{"s"}));
    EXPECT_EQ(copy.GetViewId(0), 5);
    EXPECT_EQ(changes, 1);
}

// SetRowCount throws unless OnOwnerData is assigned. Setting 0 when the count is already 0 logs
// nothing, while 3 logs one root refresh without headers. RowCount reads 0 again once the handler
// is cleared.
TEST_F(SnapinColumns, OwnerDataRowCount) {
    TResultItems* rows = root->ResultItems();
    EXPECT_THROW(rows->SetRowCount(3), Exception);
    root->OnOwnerData = TOnOwnerData::Lambda([](TObject*, TResultItem*) {});
    data->updates.clear();
    rows->SetRowCount(0);
    EXPECT_TRUE(data->updates.empty());
    rows->SetRowCount(3);
    EXPECT_EQ(data->updates, (std::vector<TUpdate>{{root, false}}));
    EXPECT_EQ(rows->RowCount(), 3);
    root->OnOwnerData = nullptr;
    EXPECT_EQ(rows->RowCount(), 0);
}

// --- Toolbar buttons ---

using SnapinToolbar = SnapinModel;

// Command ids come from one pool: `base` is its first free id, and buttons on different scope
// items take base, base+1 and base+2 in order of creation. Deleting b returns base+1, which the
// next Add takes, even on a second snap-in instance.
TEST_F(SnapinToolbar, CommandIdsComeFromOnePool) {
    TSnapinToolbarButtons* bar = root->ToolbarButtons();
    int base = ToolbarCommandIds().OpenBit();
    TSnapinToolbarButton* a = bar->Add();
    TSnapinToolbarButton* b = bar->Add();
    TSnapinToolbarButton* c = root->ScopeItems()->Add()->ToolbarButtons()->Add();
    EXPECT_EQ(a->CommandId(), base);
    EXPECT_EQ(b->CommandId(), base + 1);
    EXPECT_EQ(c->CommandId(), base + 2);
    int freed = b->CommandId();
    delete b;
    // Another snap-in instance of the module draws from the same pool.
    ComPtr<TRecordingComponentData> second = test::MakeRecordingData();
    TSnapinToolbarButton* d = second->SnapinData()->ScopeItem()->ToolbarButtons()->Add();
    EXPECT_EQ(d->CommandId(), freed);
    // The second instance is freed before its pointer leaves scope, just as the fixture does for
    // the first.
    second->FreeSnapinData();
}

// Counts calls to a button's own handler and to the action's handler separately, so each case can
// tell which one ran.
struct TClicks : TObject {
    int own = 0, action = 0;
    void Own(TObject*) { ++own; }
    void Action(TObject*) { ++action; }
};

// Each row of the table sets up one button and one click, then checks which handler ran.
TEST_F(SnapinToolbar, ClickFollowsTheActionRules) {
    struct Case {
        const char* label;
        bool enabled;
        bool linkAction;
        int onClick; // 0 none, 1 own handler, 2 the action's handler
        int wantOwn, wantAction;
    };
    const Case cases[] = {
        {"disabled does nothing", false, true, 1, 0, 0},
        {"own handler beside an action", true, true, 1, 1, 0},
        {"the action's handler runs through the link", true, true, 2, 0, 1},
        {"no handler: the action", true, true, 0, 0, 1},
        {"no action: the handler", true, false, 1, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TClicks clicks;
        // A fresh action and button per case; the button is deleted at the end of the iteration,
        // before the action leaves scope.
        vcl::TAction action(nullptr);
        action.SetOnExecute(TNotifyEvent(&clicks, &TClicks::Action));
        TSnapinToolbarButton* button = root->ToolbarButtons()->Add();
        if (k.linkAction)
            button->SetAction(&action);
        // Case 2 binds the action's own handler directly as OnClick, so the click runs it through
        // the link rather than through a separate handler.
        button->OnClick = k.onClick == 1   ? TNotifyEvent(&clicks, &TClicks::Own)
                          : k.onClick == 2 ? TNotifyEvent(&clicks, &TClicks::Action)
                                           : TNotifyEvent();
        button->Enabled = k.enabled;
        // ClickCommand returns true for any id a button holds, even when the button is disabled
        // and nothing runs.
        EXPECT_TRUE(root->ToolbarButtons()->ClickCommand(button->CommandId()));
        EXPECT_EQ(clicks.own, k.wantOwn);
        EXPECT_EQ(clicks.action, k.wantAction);
        delete button;
    }
    // The test expects false for this id because no button in the fixture holds it.
    EXPECT_FALSE(root->ToolbarButtons()->ClickCommand(60000));
}

// Linking at run time overwrites the button's caption, hint, image, enabled, visible and OnClick
// with the action's values. Linking while the action is loading keeps the values the button
// already had.
TEST_F(SnapinToolbar, LinkingAtRunTimeOrWhileLoading) {
    TClicks clicks;
    vcl::TAction action(nullptr);
    action.SetCaption("&Start");
    action.SetHint("Starts");
    action.SetImageIndex(4);
    action.SetOnExecute(TNotifyEvent(&clicks, &TClicks::Action));
    auto own = [&](TSnapinToolbarButton* b) {
        b->Caption = "Mine";
        b->Hint = "my hint";
        b->ImageIndex = 1;
        b->Enabled = false;
        b->Visible = false;
        b->OnClick = TNotifyEvent(&clicks, &TClicks::Own);
    };
    TSnapinToolbarButton* runTime = root->ToolbarButtons()->Add();
    own(runTime);
    runTime->SetAction(&action);
    EXPECT_EQ(runTime->Caption, "&Start");
    EXPECT_EQ(runTime->Hint, "Starts");
    EXPECT_EQ(runTime->ImageIndex, 4);
    EXPECT_TRUE(runTime->Enabled);
    EXPECT_TRUE(runTime->Visible);
    EXPECT_TRUE(runTime->OnClick == action.OnExecute());

    // The loading flag is set on the action, not on the snap-in data, and is reset before the
    // checks.
    action.SetLoading(true);
    TSnapinToolbarButton* loaded = root->ToolbarButtons()->Add();
    own(loaded);
    loaded->SetAction(&action);
    action.SetLoading(false);
    EXPECT_EQ(loaded->Caption, "Mine");
    EXPECT_EQ(loaded->Hint, "my hint");
    EXPECT_EQ(loaded->ImageIndex, 1);
    EXPECT_FALSE(loaded->Enabled);
    EXPECT_FALSE(loaded->Visible);
    EXPECT_TRUE(loaded->OnClick == TNotifyEvent(&clicks, &TClicks::Own));

    // Stored tests: a property that follows the action is not stored.
    EXPECT_FALSE(runTime->IsCaptionStored());
    runTime->Caption = "start"; // accelerators and case do not count
    EXPECT_FALSE(runTime->IsCaptionStored());
    runTime->Caption = "Stop";
    EXPECT_TRUE(runTime->IsCaptionStored());
    // `runTime` still takes its OnClick from the action, so it is not stored. `loaded` kept its
    // own handler, so it is stored.
    EXPECT_FALSE(runTime->IsOnClickStored());
    EXPECT_TRUE(loaded->IsOnClickStored());
    // A change of the action reaches every linked button with all of its values.
    action.SetHint("Begins");
    EXPECT_EQ(runTime->Hint, "Begins");
    EXPECT_EQ(loaded->Hint, "Begins");
    // `loaded` had kept "Mine", but the action's change pushes every value to it, the caption
    // included.
    EXPECT_EQ(loaded->Caption, "&Start");
    runTime->SetAction(nullptr);
    EXPECT_EQ(runTime->ActionLink(), nullptr);
    // An action link built on a scope item throws EInvalidCast; the client must be a toolbar
    // button.
    EXPECT_THROW(TSnapinToolbarActionLink link(root), vcl::EInvalidCast);
}

// --- Snap-in data and scope items ---

using SnapinData = SnapinModel;

// Root and child share every default except the four Parent* flags, which are true only for the
// child.
TEST_F(SnapinData, DefaultsOfRootAndChild) {
    TScopeItem* child = root->ScopeItems()->Add();
    for (TScopeItem* item : {root, child}) {
        bool isChild = item == child;
        SCOPED_TRACE(isChild ? "child" : "root");
        EXPECT_EQ(item->ImageIndex(), -1);
        EXPECT_EQ(item->OpenImageIndex, -1);
        EXPECT_TRUE(item->MultiSelect);
        EXPECT_TRUE(item->RefreshEnabled());
        EXPECT_TRUE(item->AllowMultiselectResultProperties);
        EXPECT_EQ(item->ParentToolbarButtons(), isChild);
        EXPECT_EQ(item->ParentMainMenu(), isChild);
        EXPECT_EQ(item->ParentMultiselectToolbarButtons(), isChild);
        EXPECT_EQ(item->ParentMultiselectMainMenu(), isChild);
        EXPECT_EQ(item->ItemID, 0);
        EXPECT_EQ(item->ViewType(), TViewType::vtListView);
        EXPECT_EQ(item->SnapinData(), data->SnapinData());
    }
    EXPECT_EQ(child->ParentItem(), root);
    EXPECT_EQ(root->ParentItem(), nullptr);
}

// Which refreshes reach the component data, and with which headers flag.
TEST_F(SnapinData, RefreshCounts) {
    // One refresh scenario: a label, the change to make, and the refreshes expected as (0 root / 1
    // child, headers) pairs.
    struct Case {
        const char* label;
        std::function<void(TScopeItem* root, TScopeItem* child)> run;
        std::vector<std::pair<int, bool>> want; // 0 root, 1 child; headers
    };
    // The child starts with text "c" and RefreshEnabled true. Setting the same text, the open
    // image, RefreshEnabled false or a view type logs nothing, yet RefreshEnabled true still logs.
    // Structural changes (children, columns, deleting the child) set headers true, and deleting
    // the child reports on root.
    const Case cases[] = {
        {"same text", [](TScopeItem*, TScopeItem* c) { c->SetText("c"); }, {}},
        {"other text", [](TScopeItem*, TScopeItem* c) { c->SetText("C"); }, {{1, false}}},
        {"image", [](TScopeItem*, TScopeItem* c) { c->SetImageIndex(2); }, {{1, false}}},
        {"open image", [](TScopeItem*, TScopeItem* c) { c->OpenImageIndex = 2; }, {}},
        {"refresh on",
         [](TScopeItem*, TScopeItem* c) { c->SetRefreshEnabled(true); },
         {{1, false}}},
        {"refresh off", [](TScopeItem*, TScopeItem* c) { c->SetRefreshEnabled(false); }, {}},
        {"sub-items", [](TScopeItem*, TScopeItem* c) { c->SubItems()->Add("x"); }, {{1, false}}},
        {"add a child", [](TScopeItem*, TScopeItem* c) { c->ScopeItems()->Add(); }, {{1, true}}},
        {"five children in a bracket",
         [](TScopeItem*, TScopeItem* c) {
             // Five Adds and five text changes inside the child's bracket collapse into the single
             // refresh logged at EndUpdate.
             c->ScopeItems()->BeginUpdate();
             for (int i = 0; i < 5; ++i)
                 c->ScopeItems()->Add()->SetText("x");
             c->ScopeItems()->EndUpdate();
         },
         {{1, true}}},
        {"free the child", [](TScopeItem*, TScopeItem* c) { delete c; }, {{0, true}}},
        {"a column", [](TScopeItem*, TScopeItem* c) { c->Columns()->Add(); }, {{1, true}}},
        {"a row", [](TScopeItem*, TScopeItem* c) { c->ResultItems()->Add(); }, {{1, false}}},
        {"clear rows", [](TScopeItem*, TScopeItem* c) { c->ResultItems()->Clear(); }, {{1, false}}},
        {"view type", [](TScopeItem*, TScopeItem* c) { c->SetViewTypeHTML("x"); }, {}},
        {"inside the parent's bracket",
         [](TScopeItem* r, TScopeItem* c) {
             // A child change made inside the parent's bracket is folded into one root refresh
             // with headers true.
             r->ScopeItems()->BeginUpdate();
             c->SetText("D");
             r->ScopeItems()->EndUpdate();
         },
         {{0, true}}},
    };
    // Each case gets a fresh child with text "c" and one row, so "same text" and "clear rows" have
    // something to compare against. The log is cleared after that setup, and all of root's
    // children are cleared after each case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TScopeItem* child = root->ScopeItems()->Add();
        child->SetText("c");
        child->ResultItems()->Add();
        data->updates.clear();
        k.run(root, child);
        std::vector<TUpdate> want;
        for (auto [who, headers] : k.want)
            want.push_back({who == 0 ? static_cast<TObject*>(root) : child, headers});
        EXPECT_EQ(data->updates, want);
        root->ScopeItems()->Clear();
    }
}

// While the snap-in data is loading, setters store their values but log no refresh.
TEST_F(SnapinData, LoadingStoresWithoutRefresh) {
    TScopeItem* child = root->ScopeItems()->Add();
    data->updates.clear();
    data->SnapinData()->SetLoading(true);
    child->SetText("loaded");
    child->SetImageIndex(5);
    data->SnapinData()->SetLoading(false);
    EXPECT_TRUE(data->updates.empty());
    EXPECT_EQ(child->Text(), "loaded");
    EXPECT_EQ(child->ImageIndex(), 5);
}

// SetParentToolbarButtons(true) is ignored while the child has buttons of its own.
// SetToolbarButtons copies the buttons, turns the parent flag off, and gives each copy a command
// id of its own.
TEST_F(SnapinData, ParentFlagsAndViewTypes) {
    TScopeItem* child = root->ScopeItems()->Add();
    child->SetParentToolbarButtons(false);
    child->ToolbarButtons()->Add();
    child->SetParentToolbarButtons(true);
    EXPECT_FALSE(child->ParentToolbarButtons()) << "not back to True while buttons exist";
    TScopeItem* other = root->ScopeItems()->Add();
    other->SetToolbarButtons(child->ToolbarButtons());
    EXPECT_FALSE(other->ParentToolbarButtons());
    EXPECT_EQ(other->ToolbarButtons()->Count(), 1);
    EXPECT_NE(other->ToolbarButtons()->Items(0)->CommandId(),
              child->ToolbarButtons()->Items(0)->CommandId());

    // Setting a main menu turns ParentMainMenu off, and turning it back on is refused until the
    // menu is cleared.
    TMainMenu menu(nullptr);
    child->SetMainMenu(&menu);
    EXPECT_FALSE(child->ParentMainMenu());
    child->SetParentMainMenu(true);
    EXPECT_FALSE(child->ParentMainMenu()) << "refused while a menu is set";
    child->SetMainMenu(nullptr);
    child->SetParentMainMenu(true);
    EXPECT_TRUE(child->ParentMainMenu());

    // An empty object id still selects vtGUID, while an empty HTML address falls back to the list
    // view.
    child->SetViewTypeObject("");
    EXPECT_EQ(child->ViewType(), TViewType::vtGUID);
    child->SetViewTypeHTML("");
    EXPECT_EQ(child->ViewType(), TViewType::vtListView);
    child->SetViewTypeHTML("about:blank");
    EXPECT_EQ(child->ViewType(), TViewType::vtHTML);
}

// Setting a main menu swaps the menu's OnChange for the item's hook, which forwards to the kept
// handler. Replacing the menu, clearing it or deleting the item each restores the original
// handler.
TEST_F(SnapinData, MainMenuHooksAreGivenBack) {
    TMainMenu menu(nullptr);
    int kept = 0;
    menu.OnChange = vcl::TMenuChangeEvent::Lambda([&](TObject*, TMenuItem*, bool) { ++kept; });
    vcl::TMenuChangeEvent original = menu.OnChange;
    auto* entry = new TMenuItem(nullptr);
    menu.Items()->Add(entry);
    // Adding the entry may have fired the handler, so the count is reset before the loop measures
    // it.
    kept = 0;
    for (const char* how : {"replaced", "cleared", "destroyed"}) {
        SCOPED_TRACE(how);
        TScopeItem* item = root->ScopeItems()->Add();
        item->SetMainMenu(&menu);
        EXPECT_FALSE(menu.OnChange == original);
        entry->SetEnabled(!entry->Enabled()); // the item's hook calls the kept handler
        EXPECT_EQ(kept, 1);
        kept = 0;
        if (std::string(how) == "replaced") {
            TMainMenu other(nullptr);
            item->SetMainMenu(&other);
            EXPECT_TRUE(menu.OnChange == original);
            // Clears the item's menu so it no longer refers to `other` once that local menu leaves
            // scope.
            item->SetMainMenu(nullptr);
        } else if (std::string(how) == "cleared") {
            item->SetMainMenu(nullptr);
        } else {
            delete item;
        }
        EXPECT_TRUE(menu.OnChange == original);
    }
}

// Deleting a popup, image list or main menu clears each reference to it, on root, on an item two
// levels down and on the snap-in data itself.
TEST_F(SnapinData, RemovedComponentsAreForgotten) {
    auto* popup = new TPopupMenu(nullptr);
    auto* small = new TImageList(nullptr);
    TScopeItem* a = root->ScopeItems()->Add();
    TScopeItem* deep = a->ScopeItems()->Add()->ScopeItems()->Add();
    root->SetContextMenu(popup);
    deep->SetContextMenu(popup);
    deep->SetResultItemsContextMenu(popup);
    auto* menu = new TMainMenu(nullptr);
    a->SetMainMenu(menu);
    data->SnapinData()->SetScopeSmallImages(small);
    delete popup;
    EXPECT_EQ(root->ContextMenu(), nullptr);
    EXPECT_EQ(deep->ContextMenu(), nullptr);
    EXPECT_EQ(deep->ResultItemsContextMenu(), nullptr);
    delete small;
    EXPECT_EQ(data->SnapinData()->ScopeSmallImages(), nullptr);
    delete menu;
    EXPECT_EQ(a->MainMenu(), nullptr);
}

// Assign copies text, images, view type, columns, rows, sub-items, CanCopy and OnScopeDelete.
// ItemID, RefreshEnabled, child scope items and OnOwnerDataSort stay at the destination's
// defaults.
TEST_F(SnapinData, AssignCopiesTheListedProperties) {
    TScopeItem* source = root->ScopeItems()->Add();
    source->SetText("src");
    source->SetImageIndex(3);
    source->OpenImageIndex = 4;
    source->SetViewTypeHTML("page");
    source->Columns()->Add()->SetCaption("Name");
    source->ResultItems()->Add()->SetText("row");
    source->SubItems()->Add("sub");
    source->ItemID = 99;
    source->SetRefreshEnabled(false);
    source->ScopeItems()->Add();
    source->CanCopy = true;
    source->OnScopeDelete = TSnapinDataResultDelete::Lambda([](TObject*, bool&) {});
    source->OnOwnerDataSort = TOnOwnerDataSort::Lambda([](TObject*, int, int) {});
    TScopeItem* dest = root->ScopeItems()->Add();
    data->updates.clear();
    dest->Assign(source);
    EXPECT_EQ(dest->Text(), "src");
    EXPECT_EQ(dest->ImageIndex(), 3);
    EXPECT_EQ(dest->OpenImageIndex, 4);
    EXPECT_EQ(dest->ViewTypeHTML(), "page");
    EXPECT_EQ(dest->Columns()->Count(), 1);
    EXPECT_EQ(dest->ResultItems()->Items(0)->Text(), "row");
    EXPECT_EQ(dest->SubItems()->ToVector(), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(dest->CanCopy);
    EXPECT_TRUE(dest->OnScopeDelete == source->OnScopeDelete);
    EXPECT_EQ(dest->ItemID, 0);
    EXPECT_TRUE(dest->RefreshEnabled());
    EXPECT_EQ(dest->ScopeItems()->Count(), 0);
    EXPECT_FALSE(dest->OnOwnerDataSort.IsAssigned());
    // All inside the parent's bracket: one refresh of the parent.
    EXPECT_EQ(data->updates, (std::vector<TUpdate>{{root, true}}));
}

// The company name and file version are read from the test module; GetFileDescription throws here.
// Passing a scope item as component data throws EInvalidCast.
TEST_F(SnapinData, VersionTexts) {
    EXPECT_EQ(data->SnapinData()->GetCompanyName(), "Portwarden tests");
    EXPECT_EQ(data->SnapinData()->GetFileVersion(), PW_TEST_VERSION);
    EXPECT_THROW(data->SnapinData()->GetFileDescription(), Exception);
    EXPECT_THROW(data->SnapinData()->SetComponentData(root), vcl::EInvalidCast);
}

// --- Live handles ---

using LiveObjects = SnapinModel;

// Handles start at kFirstHandle and map back to their objects through CookieToItem, with 0 meaning
// root. Deleting an item kills its handle and those of its rows, and a later item does not get the
// freed value.
TEST_F(LiveObjects, HandlesAreNeverReusedAndDieWithTheirObject) {
    TScopeItem* item = root->ScopeItems()->Add();
    TResultItem* row = item->ResultItems()->Add();
    intptr_t itemCookie = item->Handle();
    intptr_t rowCookie = row->Handle();
    EXPECT_GE(itemCookie, TLiveObjects::kFirstHandle);
    EXPECT_EQ(data->CookieToItem(itemCookie), item);
    EXPECT_EQ(data->CookieToItem(rowCookie), row);
    EXPECT_EQ(data->CookieToItem(0), root);
    delete item;
    EXPECT_EQ(data->CookieToItem(itemCookie), nullptr);
    EXPECT_EQ(data->CookieToItem(rowCookie), nullptr);
    TScopeItem* next = root->ScopeItems()->Add();
    EXPECT_NE(next->Handle(), itemCookie);
    EXPECT_EQ(data->CookieToItem(5), nullptr) << "a row index is no object";
}

} // namespace
} // namespace pw::snapin
