/*
 * Tests TSnapinConsoleComponent through a subclass that loads the gateway icons, the test's
 * configuration and, optionally, custom node definitions, and that counts its UpdateState runs
 * instead of running the base one. The fixture registers a TRecordingAction for every action id
 * the definitions use. Each execution is recorded with its first field set and its node, and
 * answers the result the test chose, after an optional side effect. Tests bind and expand scope
 * items, click menu items and toolbar buttons, and call the Do* handlers directly. They then check
 * menus, columns, rows, command numbers, console notifications and which node each item is bound
 * to.
 */
#include "snapin/SnapinConsoleComponent.h"

#include "platform/console/runtime/GlobalMemory.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/console/runtime/Timers.h"
#include "platform/console/vcl/Menus.h"
#include "portdesk/GatewayIconLoader.h"
#include "snapin/FakeConsole.h"
#include "snapin/SnapinTestSupport.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pw::portdesk {

using namespace pw::snapin;
using namespace pw::com;
using namespace pw::mmc;
namespace {

using R = TActionResult;

// What the fixture's components are made over (set before a component data is made).
std::string gConfig = "<config/>";
// gConfig and gDefinitions are read in CreateManager while NewInstance initializes a component
// data, so a test sets them before that call. SetUp and TearDown reset them.
std::string gDefinitions; // "": the shipped node definitions

// A console component over the product's icons and the test's configuration; it counts
// its UpdateState runs. Its CreateManager is reached only through the two-phase
// construction.
class TTestComponent : public TSnapinConsoleComponent {
public:
    int UpdateStates = 0;

    // The base manager comes first, then the icons. The definitions are replaced only when
    // gDefinitions is set, and the configuration is always replaced.
    std::unique_ptr<TSnapinManager> CreateManager() override {
        auto manager = TSnapinConsoleComponent::CreateManager();
        LoadGatewayIcons(manager->Icons());
        if (!gDefinitions.empty())
            manager->Definition()->GetDocument()->SetValue(gDefinitions);
        manager->GetConfig()->SetValue(gConfig);
        return manager;
    }
    // Only a counter replaces the base UpdateState, so tests can see how many times dispatch and
    // timer ticks run it.
    void UpdateState() override { ++UpdateStates; }
};

class TTestComponentData : public TSnapinConsoleComponentData {
public:
    std::unique_ptr<TSnapinConsoleComponent> CreateConsoleComponent() override {
        return MakeComponent<TTestComponent>();
    }
};

// One " name=value" per field, in order, and "" for an empty set, so field sets can be compared as
// text.
std::string Dump(const TSnapinFieldSet& set) {
    std::string out;
    for (int i = 0; i < set.Count(); ++i)
        out += " " + set.Items(i)->FieldName + "=" + set.Items(i)->Value;
    return out;
}

// One execution as an action saw it.
struct TCall {
    std::string Id;
    std::string Fields;
    // Set is the table's first set, or null. It is kept as a pointer so tests can compare it by
    // identity with a node's own sets.
    TSnapinFieldSet* Set;
    TSnapinScopeNode* Node;
};

// Records each execution and answers the result the test set for its id (1 otherwise),
// after the test's side effect, if any.
class TRecordingAction : public TSnapinAction {
public:
    using TEffect = std::function<void(ISnapinHost*, TSnapinFieldSet&)>;
    TRecordingAction(std::string id, std::vector<TCall>& calls,
                     std::map<std::string, TActionResult>& results,
                     std::map<std::string, TEffect>& effects)
        : TSnapinAction(std::move(id), "*"), FCalls(calls), FResults(results), FEffects(effects) {}

    // Only the table's first set is recorded and given to the effect, and the effect runs only
    // when such a set exists. An id with no chosen result answers R::Done.
    TActionResult Execute(ISnapinHost* host, TSnapinScopeNode* node,
                          TSnapinFieldTable* table) override {
        TSnapinFieldSet* set = table->First();
        FCalls.push_back({Id, set ? Dump(*set) : "", set, node});
        if (auto effect = FEffects.find(Id); effect != FEffects.end() && set)
            effect->second(host, *set);
        auto result = FResults.find(Id);
        return result == FResults.end() ? R::Done : result->second;
    }

private:
    std::vector<TCall>& FCalls;
    std::map<std::string, TActionResult>& FResults;
    std::map<std::string, TEffect>& FEffects;
};

// Gateway g1 (smtp) has the two forward hosts h1 and h2; g2 (pop3) has none. Tests rely on g1
// being the root's first child, with two rows.
const char* kGateways =
    "<config><gateways>"
    "<gateway type=\"smtp\" id=\"g1\"><name>Mail in</name><address>0.0.0.0:25</address>"
    "<forwardList><server id=\"h1\"><address>10.0.0.1:25</address></server>"
    "<server id=\"h2\"><address>10.0.0.2:25</address></server></forwardList></gateway>"
    "<gateway type=\"pop3\" id=\"g2\"><name>Pop</name><address>0.0.0.0:110</address>"
    "</gateway>"
    "</gateways></config>";

// A null menu gives an empty list, so an item without a menu compares equal to {}.
std::vector<std::string> MenuCaptions(TPopupMenu* menu) {
    std::vector<std::string> captions;
    if (menu == nullptr)
        return captions;
    for (int i = 0; i < menu->Items()->Count(); ++i)
        captions.push_back(menu->Items()->Items(i)->Caption());
    return captions;
}

TMenuItem* MenuItem(TPopupMenu* menu, const std::string& caption) {
    for (int i = 0; menu != nullptr && i < menu->Items()->Count(); ++i)
        if (menu->Items()->Items(i)->Caption() == caption)
            return menu->Items()->Items(i);
    return nullptr;
}

std::vector<std::string> Strings(const TStringList* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->Count(); ++i)
        out.push_back(list->Strings(i));
    return out;
}

// Every scope item at any depth below item.
void CollectItems(TScopeItem* item, std::set<TScopeItem*>& items) {
    // The item itself is included, so the root is counted too.
    items.insert(item);
    for (int i = 0; i < item->ScopeItems()->Count(); ++i)
        CollectItems(item->ScopeItems()->Items(i), items);
}
// Pre-order: each node comes before its children.
void CollectNodes(TSnapinScopeNode* node, std::vector<TSnapinScopeNode*>& nodes) {
    nodes.push_back(node);
    for (int i = 0; i < node->ChildCount(); ++i)
        CollectNodes(node->Children(i), nodes);
}

// The module's action manager with a recording action for every id the definitions use
// ("rename" only when a test registers it), a component data over gConfig and a view.
class ConsoleComponent : public ::testing::Test {
protected:
    // SetUp order: the host UI is set before the action manager is initialized and the actions
    // registered. Then the globals are reset, since the previous test may have changed them.
    void SetUp() override {
        rt::SetHostUi(&FUi);
        InitializeActionManager();
        for (const char* id :
             {"properties", "delete", "refresh", "paste", "AddSmtpGateway", "AddPop3Gateway",
              "AddImap4Gateway", "AddForwardHost", "StartService", "StopService", "RestartService",
              "DictionaryAttackProperties", "Other", "Inspect"})
            Register(id);
        gConfig = kGateways;
        gDefinitions.clear();
    }
    // Views are destroyed before the component datas are released, and only then are the action
    // manager finalized and the host UI cleared, the reverse of SetUp.
    void TearDown() override {
        for (auto& view : FViews)
            view->Destroy(0);
        FViews.clear();
        FData.clear();
        FinalizeActionManager();
        rt::SetHostUi(nullptr);
        gDefinitions.clear();
    }

    // Every action shares the fixture's Calls, Results and Effects by reference, so changing the
    // maps after registration affects later executions.
    void Register(const char* id) {
        ActionManager().Register(std::make_unique<TRecordingAction>(id, Calls, Results, Effects));
    }
    // A new snap-in instance; its console component.
    TTestComponent* NewInstance() {
        // Initialize makes the console components, and the first one is returned. The ComPtr kept
        // in FData keeps the instance alive until DropInstance or TearDown.
        ComPtr<TTestComponentData> data(new TTestComponentData());
        data->Initialize();
        FData.push_back(data);
        return static_cast<TTestComponent*>(data->ConsoleComponents().front().get());
    }
    TTestComponentData* Data(size_t index = 0) const { return FData[index].Get(); }
    // The later instances move down one index, so after dropping index 0, Data() refers to the
    // next instance.
    void DropInstance(size_t index) { FData.erase(FData.begin() + static_cast<long>(index)); }
    // A view of the first instance that shows item.
    void Show(TScopeItem* item) {
        // A single view of the first instance is made on the first Show, and later calls reuse it.
        if (FViews.empty()) {
            ComPtr<IComponent> view;
            ASSERT_EQ(Data()->CreateComponent(view.Put()), S_OK);
            FViews.push_back(view);
        }
        TSnapinComponent::Of(Data()->View(0))->SetShownScopeItem(item);
    }
    static TScopeItem* Root(TSnapinConsoleComponent* c) { return c->SnapinData()->ScopeItem(); }
    // row stands for row index of item's pane in view 0, as the views fetch it.
    static void PlaceRow(TResultItem& row, TScopeItem* item, HRESULTITEM index) {
        row.SetOwnerScopeItem(item);
        row.SetViewId(0, index);
        row.SetLastView(0);
    }
    // The console displays row index of item's pane: c fills a row for it, and so the node's
    // row fields.
    static void DisplayRow(TSnapinConsoleComponent* c, TScopeItem* item, HRESULTITEM index) {
        // A throw-away row item: filling it rewrites the node's row fields, just as a display by
        // the console would.
        TResultItem shown(nullptr);
        PlaceRow(shown, item, index);
        c->DoOwnerData(item, &shown);
    }
    static TScopeItem* Expand(TSnapinConsoleComponent* c, TScopeItem* item) {
        // allow starts true, and the item is returned so that calls can be chained.
        bool allow = true;
        c->DoScopeExpand(item, true, allow);
        return item;
    }
    // Clicks item for target; false when the click tells that it failed or did nothing.
    static bool Click(TMenuItem* item, TObject* target) {
        // A missing caption is recorded as a failure, but false is still returned so the test runs
        // on.
        EXPECT_NE(item, nullptr);
        if (item == nullptr)
            return false;
        // The click reads its target from Tag.
        item->Tag = target;
        return Succeeds([&] { item->Click(); });
    }
    // Only ESilentFailure counts as a failed click. Any other exception goes on to the test.
    static bool Succeeds(const std::function<void()>& click) {
        try {
            click();
            return true;
        } catch (const ESilentFailure&) {
            return false;
        }
    }
    std::vector<std::string> CalledIds() const {
        std::vector<std::string> ids;
        for (const TCall& call : Calls)
            ids.push_back(call.Id);
        return ids;
    }

    std::vector<TCall> Calls;
    std::map<std::string, TActionResult> Results;
    std::map<std::string, TRecordingAction::TEffect> Effects;
    pw::test::TRecordingHostUi FUi;

private:
    std::vector<ComPtr<TTestComponentData>> FData;
    std::vector<ComPtr<IComponent>> FViews;
};

// --- Binding ---

TEST_F(ConsoleComponent, BindsTheRootAndAGatewayFromTheShippedDefinitions) {
    // The root is expanded into its two gateways. Each case lists an item's expected text, image,
    // menus, columns, sub-items, toolbar buttons, verb handlers and row count. The gateway's two
    // rows come from g1's forward hosts.
    TTestComponent* c = NewInstance();
    TScopeItem* root = Expand(c, Root(c));
    ASSERT_EQ(root->ScopeItems()->Count(), 2);
    TScopeItem* gateway = root->ScopeItems()->Items(0);

    struct TCase {
        const char* Label;
        TScopeItem* Item;
        std::string Text;
        int Image;
        std::vector<std::string> Menu, RowMenu, Columns, SubItems;
        std::vector<std::pair<std::string, int>> Buttons;
        bool Properties, Delete, RowProperties, RowDelete;
        int Rows;
    };
    const TCase cases[] = {
        {"root",
         root,
         "Veltrane Cluster Gateway",
         7,
         {"!Start Service", "!Stop Service", "!Restart Service", "+SMTP Gateway", "+POP3 Gateway",
          "+IMAP4 Gateway", "Dictionary Attack Settings"},
         {},
         {"Name", "Address", "Type"},
         {},
         {{"Start Service", 2}, {"Stop Service", 3}, {"Restart Service", 4}},
         false,
         false,
         false,
         false,
         0},
        {"gateway",
         gateway,
         "Mail in",
         5,
         {"+Forward Host"},
         {},
         {"Address"},
         {"0.0.0.0:25", "SMTP"},
         {},
         true,
         true,
         true,
         true,
         2},
    };
    for (const TCase& want : cases) {
        SCOPED_TRACE(want.Label);
        TScopeItem* item = want.Item;
        // NodeOf maps the item to its node, and the node's ScopeItem maps back to the same item.
        EXPECT_EQ(TSnapinConsoleComponent::NodeOf(item)->ScopeItem(), item) << "bound both ways";
        EXPECT_EQ(item->Text(), want.Text);
        EXPECT_EQ(item->ImageIndex(), want.Image);
        EXPECT_EQ(item->OpenImageIndex, want.Image);
        EXPECT_EQ(MenuCaptions(item->ContextMenu()), want.Menu);
        EXPECT_EQ(MenuCaptions(item->ResultItemsContextMenu()), want.RowMenu);
        std::vector<std::string> columns;
        for (int i = 0; i < item->Columns()->Count(); ++i)
            columns.push_back(item->Columns()->Items(i)->Caption());
        EXPECT_EQ(columns, want.Columns);
        EXPECT_EQ(Strings(item->SubItems()), want.SubItems);
        std::vector<std::pair<std::string, int>> buttons;
        for (int i = 0; i < item->ToolbarButtons()->Count(); ++i) {
            TSnapinToolbarButton* b = item->ToolbarButtons()->Items(i);
            EXPECT_EQ(b->Hint, b->Caption);
            buttons.emplace_back(b->Caption, b->ImageIndex);
        }
        EXPECT_EQ(buttons, want.Buttons);
        EXPECT_EQ(bool(item->OnScopeProperties), want.Properties);
        EXPECT_EQ(bool(item->OnScopeDelete), want.Delete);
        EXPECT_EQ(bool(item->OnResultProperties), want.RowProperties);
        EXPECT_EQ(bool(item->OnResultDelete), want.RowDelete);
        EXPECT_FALSE(item->OnScopeRename || item->OnPaste || item->OnPasteQuery);
        // Every bound item gets both refresh handlers, whatever its definition lists.
        EXPECT_TRUE(item->OnScopeRefresh && item->OnResultRefresh) << "always";
        EXPECT_EQ(item->ResultItems()->RowCount(), want.Rows);
    }
}

// An item enters owner-data mode only once some item of the component has had rows. A hostless
// gateway bound before the one with hosts stays out, and one bound after goes in. Either way
// OwnerDataUsed is set by the end of Expand.
TEST_F(ConsoleComponent, OwnerDataOnceAnyItemHadRows) {
    // g1 has two forward hosts, g2 none; the order of the gateways decides.
    const std::string withHosts =
        "<gateway type=\"smtp\" id=\"g1\"><name>A</name><forwardList>"
        "<server id=\"h1\"><address>x</address></server></forwardList></gateway>";
    const std::string withoutHosts = "<gateway type=\"pop3\" id=\"g2\"><name>B</name></gateway>";
    struct TCase {
        const char* Label;
        std::string Gateways;
        bool OwnerDataOfTheEmptyOne;
    };
    const TCase cases[] = {
        {"no item had rows yet", withoutHosts + withHosts, false},
        {"after an item with rows", withHosts + withoutHosts, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        gConfig = "<config><gateways>" + c.Gateways + "</gateways></config>";
        TTestComponent* component = NewInstance();
        TScopeItem* root = Root(component);
        EXPECT_FALSE(root->OnOwnerData) << "the root has no rows";
        EXPECT_FALSE(component->OwnerDataUsed());
        Expand(component, root);
        TScopeItem* empty = nullptr;
        for (int i = 0; i < root->ScopeItems()->Count(); ++i)
            if (root->ScopeItems()->Items(i)->Text() == "B")
                empty = root->ScopeItems()->Items(i);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(bool(empty->OnOwnerData), c.OwnerDataOfTheEmptyOne);
        EXPECT_EQ(empty->ResultItems()->RowCount(), 0);
        EXPECT_TRUE(component->OwnerDataUsed());
        // From now on every binding of a node with a row query keeps owner-data mode, even
        // with no rows; the root's rows are its gateways, listed as they are.
        component->BindScopeItem(empty, TSnapinConsoleComponent::NodeOf(empty));
        EXPECT_TRUE(empty->OnOwnerData);
        component->BindScopeItem(root, TSnapinConsoleComponent::NodeOf(root));
        EXPECT_FALSE(root->OnOwnerData);
        Show(root);
        EXPECT_FALSE(root->OnOwnerData) << "shown again";
    }
}

// Rebinding the root three times must keep the same menu object, its seven items, the three
// buttons and the global count of menu commands in use, so no command number leaks.
TEST_F(ConsoleComponent, BindingAgainLeavesOneOfEachAndRebuildingNoStrayMenus) {
    TTestComponent* c = NewInstance();
    TScopeItem* root = Root(c);
    TSnapinScopeNode* node = TSnapinConsoleComponent::NodeOf(root);
    TPopupMenu* menu = root->ContextMenu();
    const int commandsInUse = vcl::MenuCommandsInUse();
    for (int round = 0; round < 3; ++round)
        c->BindScopeItem(root, node);
    EXPECT_EQ(root->ContextMenu(), menu) << "the item's menus are kept";
    EXPECT_EQ(root->ContextMenu()->Items()->Count(), 7);
    EXPECT_EQ(root->ToolbarButtons()->Count(), 3);
    EXPECT_EQ(vcl::MenuCommandsInUse(), commandsInUse);
    // Each entry holds exactly the ids of its living items.
    Show(root);
    TSnapinActionEntryList* catalogue = c->Manager()->GetActionCatalogue();
    for (const char* id : {"StartService", "AddSmtpGateway"}) {
        SCOPED_TRACE(id);
        TSnapinActionEntry* entry = catalogue->FindById(id);
        // The entry's ids must be exactly its live menu item's command and, when it has a toolbar
        // button, that button's id, which appears negated in CommandIds.
        std::vector<int> want = {MenuItem(menu, entry->MenuCaption)->Command()};
        if (TSnapinToolbarButton* button = c->FindToolbarButton(id))
            want.push_back(-button->CommandId());
        std::vector<int> got = entry->CommandIds;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    EXPECT_EQ(catalogue->FindById("StartService")->CommandIds.size(), 2u) << "menu and button";

    // The children's menus go with the children: rebuilding makes no more of them.
    c->DoScopeRefresh(root);
    const int afterOneRebuild = vcl::MenuCommandsInUse();
    for (int round = 0; round < 3; ++round)
        c->DoScopeRefresh(root);
    EXPECT_EQ(vcl::MenuCommandsInUse(), afterOneRebuild);
    EXPECT_EQ(catalogue->FindById("AddForwardHost")->CommandIds.size(), 2u) << "two gateways";
}

// Verb ids in mixed case (refresh, rename, paste, properties, delete) become verb handlers and
// never menu items. Only "Other" and the row's "Inspect" remain as menu captions. Row has no
// properties action, so OnResultProperties stays unset.
TEST_F(ConsoleComponent, VerbIdsNeverBecomeMenuItems) {
    gDefinitions = R"(<console>
  <action id="Refresh"><caption>Refresh</caption></action>
  <action id="rename"><caption>Rename</caption></action>
  <action id="PASTE"><caption>Paste</caption></action>
  <action id="Properties"><caption>Properties</caption></action>
  <action id="DELETE"><caption>Delete</caption></action>
  <action id="Other" section="tasks"><caption>Other</caption></action>
  <action id="Inspect"><caption>Inspect</caption></action>
  <node id="Root">
    <caption>Custom</caption>
    <actions><action id="Refresh"/><action id="rename"/><action id="PASTE"/>
      <action id="Properties"/><action id="DELETE"/><action id="Other"/></actions>
    <results><node id="Row"/></results>
  </node>
  <node id="Row"><actions><action id="Refresh"/><action id="rename"/><action id="Inspect"/></actions></node>
</console>)";
    TTestComponent* c = NewInstance();
    TScopeItem* root = Root(c);
    EXPECT_EQ(MenuCaptions(root->ContextMenu()), std::vector<std::string>{"!Other"});
    EXPECT_EQ(MenuCaptions(root->ResultItemsContextMenu()), std::vector<std::string>{"Inspect"});
    EXPECT_TRUE(root->OnScopeRename && root->OnPaste && root->OnPasteQuery &&
                root->OnScopeProperties && root->OnScopeDelete);
    EXPECT_TRUE(root->OnResultRename);
    EXPECT_FALSE(root->OnResultProperties);
}

// --- Dispatch ---

TEST_F(ConsoleComponent, MenuClickResults) {
    struct TCase {
        TActionResult Result;
        bool Rebuilt;
    };
    // Only R::Changed rebuilds the tree into three children and selects the item in the console. A
    // click counts as a success for every result that IsFailure rejects.
    for (const TCase& want : {TCase{R::Changed, true}, TCase{R::Done, false},
                              TCase{R::Failed, false}, TCase{R::NoAction, false}}) {
        SCOPED_TRACE(::testing::PrintToString(want.Result));
        Calls.clear();
        TTestComponent* c = NewInstance();
        snapin::test::TFakeConsole console;
        ASSERT_EQ(Data()->Initialize(static_cast<IConsole*>(&console)), S_OK);
        TScopeItem* root = Expand(c, Root(c));
        // The ItemID gives the item a number, which appears in the console's recorded calls.
        root->ItemID = 50;
        TScopeItem* firstChild = root->ScopeItems()->Items(0);
        Results["AddSmtpGateway"] = want.Result;
        // What the action adds shows only when the tree is rebuilt.
        Effects["AddSmtpGateway"] = [](ISnapinHost* host, TSnapinFieldSet& fields) {
            TXmlElement* added =
                host->GetManager().GetConfig()->Root()->ChildNamed("gateways")->AddChild("gateway");
            added->SetAttribute("type", "imap4");
            added->SetAttribute("id", "g3");
            added->ChildNamed("name")->SetValue("New");
            fields.SetValue("GatewayId", "g3");
        };
        const int updates = c->UpdateStates;
        EXPECT_EQ(Click(MenuItem(root->ContextMenu(), "+SMTP Gateway"), root),
                  !IsFailure(want.Result))
            << "a failed action is no success for the console";
        ASSERT_EQ(CalledIds(), std::vector<std::string>{"AddSmtpGateway"});
        EXPECT_EQ(Calls[0].Set, &TSnapinConsoleComponent::NodeOf(root)->Fields())
            << "the node's own field set";
        EXPECT_EQ(Calls[0].Node, TSnapinConsoleComponent::NodeOf(root));
        EXPECT_EQ(TSnapinConsoleComponent::NodeOf(root)->Fields().GetValue("GatewayId"), "g3")
            << "what the action set stays in the node";
        EXPECT_EQ(root->ScopeItems()->Count(), want.Rebuilt ? 3 : 2);
        if (!want.Rebuilt) {
            EXPECT_EQ(root->ScopeItems()->Items(0), firstChild) << "the tree is untouched";
        }
        EXPECT_EQ(std::count(console.calls.begin(), console.calls.end(), "SelectScopeItem 50"),
                  want.Rebuilt ? 1 : 0)
            << "a change selects the item";
        // UpdateState runs once per click, whatever the result.
        EXPECT_EQ(c->UpdateStates, updates + 1);
        // The instance is destroyed and dropped, so that Data() refers to the next round's
        // instance.
        Data()->Destroy();
        DropInstance(0);
    }
}

TEST_F(ConsoleComponent, ClicksWithoutATargetExecuteNothing) {
    TTestComponent* c = NewInstance();
    TScopeItem* root = Root(c);
    // Add makes a child that no node is bound to.
    TScopeItem* stray = root->ScopeItems()->Add(); // no node
    TSnapinToolbarButton* start = root->ToolbarButtons()->Items(0);
    struct TCase {
        const char* Label;
        std::function<bool()> Click;
    };
    const TCase cases[] = {
        {"menu item without a tag",
         [&] { return Click(MenuItem(root->ContextMenu(), "+SMTP Gateway"), nullptr); }},
        {"menu item whose item has no node",
         [&] { return Click(MenuItem(root->ContextMenu(), "+SMTP Gateway"), stray); }},
        {"toolbar while nothing is shown", [&] { return Succeeds([&] { start->Click(); }); }},
        {"toolbar while an item without node is shown",
         [&] {
             Show(stray);
             return Succeeds([&] { start->Click(); });
         }},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Label);
        const int updates = c->UpdateStates;
        // Each click without a usable target fails, executes nothing and still runs UpdateState
        // once.
        EXPECT_FALSE(test.Click()) << "nothing done is no success";
        EXPECT_TRUE(Calls.empty());
        EXPECT_EQ(c->UpdateStates, updates + 1) << "UpdateState still runs";
    }
    // With the root shown, the same button click now reaches StartService.
    Show(root);
    start->Click();
    EXPECT_EQ(CalledIds(), std::vector<std::string>{"StartService"});
}

// Menu numbers and toolbar ids go back to their pools and come out again for other actions:
// each item runs its own action whatever number it got.
TEST_F(ConsoleComponent, AReusedCommandNumberRunsTheItemsOwnAction) {
    // A small first instance and a second one with gateways: once the first is gone, the
    // second's rebuilt gateways get numbers its root's items had.
    constexpr int kGatewayCount = 4;
    // The first instance has no gateways and holds only its root's numbers. Once it is dropped,
    // the second instance's rebuilt gateways take numbers from the freed ones.
    gConfig = "<config/>";
    TTestComponent* first = NewInstance();
    Expand(first, Root(first));
    std::string gateways;
    for (int i = 0; i < kGatewayCount; ++i)
        gateways += "<gateway type=\"smtp\" id=\"g" + std::to_string(i) + "\"><name>G" +
                    std::to_string(i) + "</name></gateway>";
    gConfig = "<config><gateways>" + gateways + "</gateways></config>";
    TTestComponent* second = NewInstance();
    TScopeItem* root = Expand(second, Root(second));
    std::map<int, std::string> formerOwner;
    for (int i = 0; i < root->ContextMenu()->Items()->Count(); ++i) {
        TMenuItem* item = root->ContextMenu()->Items()->Items(i);
        // This records which action each of the root's command numbers belonged to before the
        // rebuild.
        formerOwner[item->Command()] = TSnapinConsoleComponent::ActionOf(item)->Id;
    }

    DropInstance(0); // the first instance is removed: its numbers are free
    Results["AddSmtpGateway"] = R::Changed;
    // R::Changed rebinds and rebuilds, so the new gateway menus take numbers from the pool.
    Click(MenuItem(root->ContextMenu(), "+SMTP Gateway"), root); // rebinds and rebuilds
    Calls.clear();

    TSnapinActionEntryList* catalogue = second->Manager()->GetActionCatalogue();
    std::vector<std::string> reused; // the former owners of the gateways' numbers
    for (int i = 0; i < root->ScopeItems()->Count(); ++i) {
        TScopeItem* gateway = root->ScopeItems()->Items(i);
        TMenuItem* forward = MenuItem(gateway->ContextMenu(), "+Forward Host");
        ASSERT_NE(forward, nullptr);
        auto former = formerOwner.find(forward->Command());
        if (former != formerOwner.end())
            reused.push_back(former->second);

        // The catalogue must map a reused number to the action now using it, not to the one that
        // gave it back.
        EXPECT_EQ(catalogue->FindByCommand(forward->Command())->Id, "AddForwardHost")
            << "no entry keeps a number its item gave back";
        Click(forward, gateway);
    }
    // The scenario check: without this reuse the loop above would not show anything about reused
    // numbers.
    EXPECT_NE(std::find(reused.begin(), reused.end(), "AddSmtpGateway"), reused.end())
        << "the scenario hands the number of \"+SMTP Gateway\" to a \"+Forward Host\"";
    EXPECT_EQ(CalledIds(), std::vector<std::string>(kGatewayCount, "AddForwardHost"));
}

// Disabling the catalogue entry disables its button and its menu item. The button is also found by
// the lower-case id. A later rebind builds the items as disabled, and AddSmtpGateway has no
// button.
TEST_F(ConsoleComponent, ActionChangesReachTheButtonAndTheMenus) {
    TTestComponent* c = NewInstance();
    TScopeItem* root = Expand(c, Root(c));
    Show(root->ScopeItems()->Items(0)); // a gateway: the root's toolbar and menus serve it
    TSnapinActionEntry* stop = c->Manager()->GetActionCatalogue()->FindById("StopService");
    stop->SetEnabled(false);
    TSnapinToolbarButton* button = c->FindToolbarButton("stopservice");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->Caption, "Stop Service");
    EXPECT_FALSE(button->Enabled);
    EXPECT_FALSE(MenuItem(root->ContextMenu(), "!Stop Service")->Enabled());
    EXPECT_TRUE(MenuItem(root->ContextMenu(), "!Start Service")->Enabled());
    // A later binding makes its items as the entry stands.
    c->BindScopeItem(root, TSnapinConsoleComponent::NodeOf(root));
    EXPECT_FALSE(MenuItem(root->ContextMenu(), "!Stop Service")->Enabled());
    EXPECT_FALSE(c->FindToolbarButton("StopService")->Enabled);
    EXPECT_EQ(c->FindToolbarButton("AddSmtpGateway"), nullptr);
}

// --- Verbs ---

TEST_F(ConsoleComponent, ScopeVerbs) {
    struct TCase {
        const char* Label;
        const char* Action;
        TActionResult Result;
        bool Outcome; // changed / allowed
    };
    const TCase cases[] = {
        {"properties changed", "properties", R::Changed, true},
        {"properties unchanged", "properties", R::Done, false},
        {"delete done", "delete", R::Changed, true},
        {"delete refused", "delete", R::Done, false},
        {"rename without a rename action", "rename", R::NoAction, false},
        {"rename with nothing done", "rename", R::NothingDone, true},
        {"rename failed", "rename", R::Failed, false},
    };
    // rename is registered only here, since the other tests expect no rename handler.
    Register("rename");
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Label);
        Calls.clear();
        Results.clear();
        Results[test.Action] = test.Result;
        if (test.Result == R::NoAction)
            Results["rename"] = R::NoAction;
        TTestComponent* c = NewInstance();
        TScopeItem* gateway = Expand(c, Root(c))->ScopeItems()->Items(0);
        TSnapinScopeNode* node = TSnapinConsoleComponent::NodeOf(gateway);
        node->Fields().SetValue("GatewayName", "Renamed");
        // A deletion frees the node: its fields' address is taken before.
        const TSnapinFieldSet* fields = &node->Fields();
        const std::string action = test.Action;
        // outcome starts as the opposite of the expected value, so a handler that leaves it
        // untouched fails the check.
        bool outcome = !test.Outcome;
        if (action == "properties")
            c->DoScopeProperties(gateway, outcome);
        else if (action == "delete")
            c->DoScopeDelete(gateway, outcome);
        else
            c->DoScopeRename(gateway, "new name", outcome);
        EXPECT_EQ(outcome, test.Outcome);
        ASSERT_EQ(Calls.size(), 1u);
        EXPECT_EQ(Calls[0].Set, fields);
        if (action == "rename") {
            EXPECT_EQ(node->Fields().GetValue("newname"), "new name");
        } else if (action == "properties") {
            // Only a changed result rebinds the gateway, which then takes the GatewayName set in
            // its fields beforehand.
            EXPECT_EQ(gateway->Text(), test.Outcome ? "Renamed" : "Mail in");
        } else {
            // A deletion with R::Changed unbinds the item. A refused one leaves it bound.
            EXPECT_EQ(TSnapinConsoleComponent::NodeOf(gateway) == nullptr, test.Outcome)
                << "a deleted item is unbound before the framework frees it";
        }
        DropInstance(0);
    }

    // Items without a node leave the caller's value.
    TTestComponent* c = NewInstance();
    // For an item without a node, each verb leaves the caller's value as it was, true or false,
    // and runs no action.
    TScopeItem* stray = Root(c)->ScopeItems()->Add();
    Calls.clear();
    bool value = true;
    c->DoScopeProperties(stray, value);
    c->DoScopeDelete(stray, value);
    c->DoScopeRename(stray, "x", value);
    EXPECT_TRUE(value);
    value = false;
    c->DoScopeDelete(stray, value);
    EXPECT_FALSE(value);
    EXPECT_TRUE(Calls.empty());
}

// Row indexes 0 and 1 select h1 and h2. Any index outside 0..1, including -1, leaves allow false
// and runs nothing. The cases alternate, so a stale row would show.
TEST_F(ConsoleComponent, RowVerbsUseTheRowsOwnFields) {
    TTestComponent* c = NewInstance();
    TScopeItem* gateway = Expand(c, Root(c))->ScopeItems()->Items(0);
    TSnapinScopeNode* node = TSnapinConsoleComponent::NodeOf(gateway);
    Results["delete"] = R::Changed;
    struct TCase {
        const char* Label;
        HRESULTITEM Row;
        bool Runs;
        std::string HostId;
    };
    const TCase cases[] = {
        {"second row", 1, true, "h2"},   {"row past the end", 2, false, ""},
        {"first row", 0, true, "h1"},    {"far past the end", 99, false, ""},
        {"negative row", -1, false, ""},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Label);
        Calls.clear();
        // The "Stale" field shows whether the row fields are built afresh for each deletion.
        node->RowFields().SetValue("Stale", "yes");
        TResultItem row(nullptr);
        PlaceRow(row, gateway, test.Row);
        bool allow = false;
        c->DoResultDelete(&row, allow);
        EXPECT_EQ(allow, test.Runs);
        ASSERT_EQ(Calls.size(), test.Runs ? 1u : 0u);
        if (!test.Runs)
            continue;
        EXPECT_EQ(Calls[0].Fields, Dump(node->RowFields())) << "the row's fields";
        EXPECT_EQ(node->RowFields().GetValue("HostId"), test.HostId);
        EXPECT_EQ(node->RowFields().GetValue("type"), "ForwardHost");
        EXPECT_EQ(node->RowFields().GetValue("GatewayId"), "g1");
        EXPECT_FALSE(node->RowFields().HasValue("Stale")) << "prepared afresh";
    }
    // Only result items: a scope item is no row.
    Calls.clear();
    bool changed = false;
    // A scope item passed where a row is expected runs nothing.
    c->DoResultProperties(gateway, changed);
    EXPECT_TRUE(Calls.empty());
}

// The console may display other rows while a deletion is confirmed; each display fills
// the node's row fields for the row shown. The deletion keeps the fields of its own row.
TEST_F(ConsoleComponent, ADisplayDuringTheDeletionLeavesTheRowsFields) {
    // During each deletion the effect displays the other row, yet the action's set keeps its own
    // row's HostId: index 0 gives h1 while row 1 is shown, and index 1 gives h2 while row 0 is
    // shown.
    TTestComponent* c = NewInstance();
    TScopeItem* gateway = Expand(c, Root(c))->ScopeItems()->Items(0);
    Results["delete"] = R::Changed;
    std::vector<std::string> deleted;
    HRESULTITEM shownRow = 0;
    Effects["delete"] = [&](ISnapinHost*, TSnapinFieldSet& set) {
        DisplayRow(c, gateway, shownRow);
        deleted.push_back(set.GetValue("HostId"));
    };
    for (HRESULTITEM index : {0, 1}) {
        // With two rows, 1 - index is always the other row.
        shownRow = 1 - index;
        TResultItem row(nullptr);
        PlaceRow(row, gateway, index);
        bool allow = false;
        c->DoResultDelete(&row, allow);
        EXPECT_TRUE(allow);
    }
    EXPECT_EQ(deleted, (std::vector<std::string>{"h1", "h2"}));
}

// The console may display other rows while a row's property sheet is open; each display
// fills the node's row fields for the row shown. Apply edits the forward host of the sheet's
// own row, and that row is filled again.
TEST_F(ConsoleComponent, ADisplayWhileThePropertiesAreOpenLeavesTheRowsFields) {
    TTestComponent* c = NewInstance();
    TScopeItem* gateway = Expand(c, Root(c))->ScopeItems()->Items(0);
    Results["properties"] = R::Changed;
    // Follows the configuration path of g1's forward host with the given id down to its address
    // element.
    auto address = [&](const std::string& hostId) {
        return c->Manager()
            ->GetConfig()
            ->Root()
            ->ChildNamed("gateways")
            ->FindChildWithAttribute("id", "g1", "gateway")
            ->ChildNamed("forwardList")
            ->FindChildWithAttribute("id", hostId, "server")
            ->ChildNamed("address");
    };
    // The sheet belongs to row 0 (h1), while row 1 (h2) is displayed during the edit. The edit
    // must reach h1, and row 0 must be filled again with the new address.
    Effects["properties"] = [&](ISnapinHost*, TSnapinFieldSet& set) {
        // The sheet is open: the console displays the second row.
        DisplayRow(c, gateway, 1);
        // Apply.
        address(set.GetValue("HostId"))->SetValue("10.0.0.9:25");
    };
    TResultItem row(nullptr);
    PlaceRow(row, gateway, 0);
    bool changed = false;
    c->DoResultProperties(&row, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(address("h1")->GetValue(), "10.0.0.9:25") << "the sheet's host";
    EXPECT_EQ(address("h2")->GetValue(), "10.0.0.2:25") << "the host displayed meanwhile";
    // The row's text and sub-items are searched together, so the test does not depend on which
    // column holds the address.
    std::vector<std::string> texts = Strings(row.SubItems());
    texts.insert(texts.begin(), row.Text());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "10.0.0.9:25"), texts.end())
        << "the row filled again as its own";
}

// Rows of a custom pane with two columns, a row menu and row verbs.
const char* kRowDefinitions = R"(<console>
  <action id="properties"><caption>Properties</caption></action>
  <action id="Inspect"><caption>Inspect</caption></action>
  <node id="Root">
    <caption>Rows</caption>
    <results>
      <node id="Row"/>
      <query cfg="items"><columns><column id="RowName" value="@name"/><column id="RowSize" value="@size"/></columns></query>
      <columns><column id="RowName"><caption>Name</caption></column><column id="RowSize"><caption>Size</caption></column></columns>
    </results>
  </node>
  <node id="Row"><actions><action id="properties"/><action id="Inspect"/></actions></node>
</console>)";

// The next instance binds kRowDefinitions over the rows a (size 1) and b (size 2).
void UseRowDefinitions() {
    gDefinitions = kRowDefinitions;
    gConfig = "<config><items><item name=\"a\" size=\"1\"/><item name=\"b\" size=\"2\"/></items>"
              "</config>";
}

// The custom pane fills rows from the "items" query, with its two columns. Row 1 fills as "b" with
// size "2". After R::Changed sets b's size to 3, the same row is filled again with "3".
TEST_F(ConsoleComponent, RowsAreFilledOnDemandAndAfterAChange) {
    UseRowDefinitions();
    TTestComponent* c = NewInstance();
    TScopeItem* root = Root(c);
    ASSERT_EQ(root->ResultItems()->RowCount(), 2);
    TResultItem row(nullptr);
    PlaceRow(row, root, 1);
    root->OnOwnerData(root, &row);
    EXPECT_EQ(row.Text(), "b");
    EXPECT_EQ(Strings(row.SubItems()), std::vector<std::string>{"2"});

    Results["properties"] = R::Changed;
    Effects["properties"] = [](ISnapinHost* host, TSnapinFieldSet&) {
        host->GetManager()
            .GetConfig()
            ->Root()
            ->GetElement("items")
            ->FindChildWithAttribute("name", "b", "item")
            ->SetAttribute("size", "3");
    };
    bool changed = false;
    c->DoResultProperties(&row, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(row.Text(), "b");
    EXPECT_EQ(Strings(row.SubItems()), std::vector<std::string>{"3"}) << "filled again, once";

    // A row menu item run with a row in its tag, or a selection of one row: the row's
    // fields; a selection of two rows has no one target.
    Show(root);
    // The selection's first entry is the scope item and the others are rows. The same row listed
    // twice counts as two rows, which leaves no single target.
    TSelectionList one;
    one.Entries = {root->Handle(), row.Handle()};
    TSelectionList two;
    two.Entries = {root->Handle(), row.Handle(), row.Handle()};
    struct TCase {
        const char* Label;
        TObject* Tag;
        bool Runs;
    };
    for (const TCase& test : {TCase{"a row", &row, true}, TCase{"one selected row", &one, true},
                              TCase{"two selected rows", &two, false}}) {
        SCOPED_TRACE(test.Label);
        Calls.clear();
        EXPECT_EQ(Click(MenuItem(root->ResultItemsContextMenu(), "Inspect"), test.Tag), test.Runs);
        ASSERT_EQ(Calls.size(), test.Runs ? 1u : 0u);
        if (!test.Runs)
            continue;
        EXPECT_EQ(Calls[0].Id, "Inspect");
        EXPECT_EQ(Calls[0].Fields, Dump(TSnapinConsoleComponent::NodeOf(root)->RowFields()))
            << "the row's fields";
        EXPECT_NE(Calls[0].Fields.find("RowName=b"), std::string::npos) << Calls[0].Fields;
    }
}

// A row's menu command may show a dialog, during which the console displays other rows
// and so refills the node's row fields: the action keeps the fields of the row clicked.
TEST_F(ConsoleComponent, ADisplayDuringARowCommandLeavesTheRowsFields) {
    // Inspect runs for row 1 while row 0 is displayed. The action's set must still hold row 1's
    // RowName, "b".
    UseRowDefinitions();
    TTestComponent* c = NewInstance();
    TScopeItem* root = Root(c);
    std::string seen;
    Effects["Inspect"] = [&](ISnapinHost*, TSnapinFieldSet& set) {
        DisplayRow(c, root, 0);
        seen = set.GetValue("RowName");
    };
    TResultItem row(nullptr);
    PlaceRow(row, root, 1);
    EXPECT_TRUE(Click(MenuItem(root->ResultItemsContextMenu(), "Inspect"), &row));
    EXPECT_EQ(seen, "b");
}

// The console hears of a rebuilt tree once, with the children bound, and of a rebound
// item's columns once.
TEST_F(ConsoleComponent, TheConsoleHearsOfARebuildOnce) {
    // Only SetItem and UpdateAllViews calls are kept. A refresh must produce one pair for the
    // root, with the children already bound when they are read afterwards.
    TTestComponent* c = NewInstance();
    snapin::test::TFakeConsole console;
    ASSERT_EQ(Data()->Initialize(static_cast<IConsole*>(&console)), S_OK);
    TScopeItem* root = Expand(c, Root(c));
    root->ItemID = 50;
    TScopeItem* gateway = root->ScopeItems()->Items(0);
    gateway->ItemID = 51;
    auto updates = [&](const std::function<void()>& change) {
        console.calls.clear();
        change();
        std::vector<std::string> seen;
        for (const std::string& call : console.calls)
            if (call.rfind("UpdateAllViews", 0) == 0 || call.rfind("SetItem", 0) == 0)
                seen.push_back(call);
        return seen;
    };
    // The children are complete before the console hears of them, once.
    std::vector<std::string> seen;
    const std::vector<std::string> refresh = updates([&] {
        c->DoScopeRefresh(root);
        for (int i = 0; i < root->ScopeItems()->Count(); ++i)
            seen.push_back(root->ScopeItems()->Items(i)->Text());
    });
    EXPECT_EQ(refresh, (std::vector<std::string>{"SetItem 50 mask=46", "UpdateAllViews 0 50"}));
    EXPECT_EQ(seen, (std::vector<std::string>{"Mail in", "Pop"}));
    // Columns and sub-items are each reported once, not per column and property: one report
    // for the item's text and icon, one for its columns (the only one that has the views
    // rebuild their headers) and one for its sub-items.
    gateway = root->ScopeItems()->Items(0);
    gateway->ItemID = 51;
    std::vector<bool> headers;
    // RebuildHeaders is sampled at each UpdateAllViews. Only the second of the three reports, the
    // one for the columns, may ask the views to rebuild their headers.
    console.onUpdate = [&] { headers.push_back(Data()->RebuildHeaders); };
    const std::vector<std::string> bind =
        updates([&] { c->BindScopeItem(gateway, TSnapinConsoleComponent::NodeOf(gateway)); });
    console.onUpdate = nullptr;
    const std::vector<std::string> once = {"SetItem 51 mask=46", "UpdateAllViews 2 51"};
    std::vector<std::string> want;
    for (int report = 0; report < 3; ++report)
        want.insert(want.end(), once.begin(), once.end());
    EXPECT_EQ(bind, want);
    EXPECT_EQ(headers, (std::vector<bool>{false, true, false}));
    Data()->Destroy();
}

// --- Lifetimes ---

TEST_F(ConsoleComponent, NoNodePointsAtAFreedItem) {
    // check requires every bound node to point at an item still in the tree, and that item's Data
    // to point back at the node. It runs after a rebuild, after a delete and after both.
    TTestComponent* c = NewInstance();
    TScopeItem* root = Expand(c, Root(c));
    Expand(c, root->ScopeItems()->Items(0));
    auto check = [&](const char* label) {
        SCOPED_TRACE(label);
        std::set<TScopeItem*> items;
        CollectItems(root, items);
        std::vector<TSnapinScopeNode*> nodes;
        CollectNodes(c->Manager()->RootNode(), nodes);
        for (TSnapinScopeNode* node : nodes) {
            if (node->ScopeItem() == nullptr)
                continue;
            ASSERT_TRUE(items.count(node->ScopeItem())) << "a node points at a freed item";
            EXPECT_EQ(node->ScopeItem()->Data, node);
        }
    };
    c->DoScopeRefresh(root);
    check("after a rebuild");
    EXPECT_EQ(root->ScopeItems()->Count(), 2);

    Results["delete"] = R::Changed;
    TScopeItem* gateway = root->ScopeItems()->Items(1);
    bool allow = false;
    c->DoScopeDelete(gateway, allow);
    ASSERT_TRUE(allow);
    // The test frees the deleted item itself after the allowed delete.
    delete gateway; // as the framework does after an allowed delete
    check("after a delete");
    c->DoScopeRefresh(root);
    check("after a delete and a rebuild");
}

// The timer starts at the first DoScopeShow even without selection, with a 1000 interval. Each
// tick runs UpdateState once. Destroy clears ConsoleReady and stops the timer, so a later tick
// runs nothing.
TEST_F(ConsoleComponent, TheTimerRunsFromTheFirstShowUntilDestroy) {
    TTestComponent* c = NewInstance();
    EXPECT_FALSE(c->Timer()->Enabled());
    EXPECT_EQ(c->Timer()->Interval(), 1000u);
    c->DoScopeShow(Root(c), false);
    EXPECT_TRUE(c->Timer()->Enabled()) << "also when not selecting";
    const int updates = c->UpdateStates;
    ASSERT_EQ(rt::FireTimers(1), S_OK);
    EXPECT_EQ(c->UpdateStates, updates + 1);

    Data()->ConsoleReady = true;
    ASSERT_EQ(Data()->Destroy(), S_OK);
    EXPECT_FALSE(Data()->ConsoleReady);
    EXPECT_FALSE(c->Timer()->Enabled());
    ASSERT_EQ(rt::FireTimers(1), S_OK);
    EXPECT_EQ(c->UpdateStates, updates + 1) << "no tick after Destroy";
}

// The about object makes its own component at the first GetProvider. That component is never
// attached to a component data, has the root "Console" with no node and a stopped timer, and is
// reused by later calls. Each returned string is freed with CoTaskMemFree.
TEST_F(ConsoleComponent, TheAboutObjectBuildsAComponentOfItsOwn) {
    ComPtr<TSnapinConsoleAbout> about(new TSnapinConsoleAbout());
    EXPECT_EQ(about->ConsoleComponent(), nullptr);
    LPOLESTR text = nullptr;
    ASSERT_EQ(about->GetProvider(&text), S_OK);
    rt::CoTaskMemFree(text);
    TSnapinConsoleComponent* c = about->ConsoleComponent();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->ComponentData(), nullptr) << "never attached";
    EXPECT_EQ(Root(c)->Text(), "Console");
    EXPECT_EQ(TSnapinConsoleComponent::NodeOf(Root(c)), nullptr);
    EXPECT_FALSE(c->Timer()->Enabled());
    ASSERT_EQ(about->GetSnapinVersion(&text), S_OK);
    rt::CoTaskMemFree(text);
    EXPECT_EQ(about->ConsoleComponent(), c) << "made once";
}

} // namespace
} // namespace pw::portdesk
