/*
 * Tests the scope-node layer of the snap-in: how node definitions are found by type, how `$(...)`
 * macros resolve, how scope children and result rows are built from the definition and
 * configuration documents, and how the action catalogue, text keys and task messages behave. Most
 * tests build a manager through `ShippedManager` or `ManagerWithDefinitions`, which load the icon
 * list, set the configuration XML and type the root as "root" before anything is queried. Nodes
 * are then read through the root: `SetNodeType`, `BuildScopeChildren`, `AddChild`, and the
 * result-row queries. The `SnapinMacros` fixture shares a three-level tree (root, gateway, host)
 * across its cases.
 */
#include "snapin/SnapinNodes.h"

#include "platform/console/runtime/System.h"
#include "platform/console/ui/ModalDriver.h"
#include "platform/resources/ModuleResources.h"
#include "snapin/EasyActivationContext.h"
#include "snapin/SnapinData.h"
#include "support/RecordingHostUi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw::snapin {
namespace {

// The product's icons in its order: an icon's position is its image index.
void LoadProductIcons(TIconResourceLibrary& icons) {
    // The updates are bracketed so the nine names go in as one batch. Their order fixes the image
    // indexes used below: SERVER is 0, MEDIA_PLAY 2, SERVER_NETWORK 5, NODE 6 and ENVIRONMENT 7.
    icons.BeginUpdate();
    for (const char* name : {"SERVER", "FOLDER", "MEDIA_PLAY", "MEDIA_STOP", "MEDIA_STEP_FORWARD",
                             "SERVER_NETWORK", "NODE", "ENVIRONMENT", "ENVIRONMENT_NETWORK"})
        icons.Add(name);
    icons.EndUpdate();
}

std::string Resource(const char* name) {
    // Reads raw RCDATA bytes from the test module itself. A missing resource throws instead of
    // yielding empty text, so a golden comparison can never pass against nothing.
    const auto bytes = res::Find(res::ThisModule(), res::RT_RCDATA, name);
    if (!bytes)
        throw Exception(std::string("test resource missing: ") + name);
    return std::string(*bytes);
}

// The shipped manager with the product's icons, the root typed "root" and a configuration.
std::unique_ptr<TSnapinManager> ShippedManager(const std::string& config = "<config/>") {
    // The shipped definitions are not touched here, so the embedded definition document still
    // loads lazily on first use.
    auto manager = NewSnapinManager();
    LoadProductIcons(manager->Icons());
    manager->GetConfig()->SetValue(config);
    manager->RootNode()->SetNodeType("root");
    return manager;
}

// A manager over other node definitions.
std::unique_ptr<TSnapinManager> ManagerWithDefinitions(const std::string& definitions,
                                                       const std::string& config = "<config/>") {
    auto manager = NewSnapinManager();
    LoadProductIcons(manager->Icons());
    manager->GetConfig()->SetValue(config);
    // The definition document's content is replaced before the root is typed, so the root resolves
    // against these definitions rather than the shipped ones.
    manager->Definition()->GetDocument()->SetValue(definitions);
    manager->RootNode()->SetNodeType("root");
    return manager;
}

std::string Ids(TSnapinActionEntryList* list) {
    // Joins the entry ids with commas in list order. An empty list gives an empty string, which is
    // what the cases write for "no actions".
    std::string ids;
    for (int i = 0; i < list->Count(); ++i)
        ids += (i ? "," : "") + list->Items(i)->Id;
    return ids;
}

std::string Dump(const TSnapinFieldSet& set) {
    // Each field becomes " name=value" with a leading space, in set order, so duplicate names and
    // field order both show in the expected text.
    std::string out;
    for (int i = 0; i < set.Count(); ++i)
        out += " " + set.Items(i)->FieldName + "=" + set.Items(i)->Value;
    return out;
}

// --- SnapinNodeDefinition ---

TEST(SnapinNodeDefinition, LoadsTheEmbeddedDocumentOnceOnFirstUse) {
    TSnapinNodeDefinition definition;
    // `Document()` only reports what has been loaded; `GetDocument()` is the call that loads it.
    EXPECT_EQ(definition.Document(), nullptr);
    TXmlDocument* document = definition.GetDocument();
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->Root()->GetName(), "console");
    EXPECT_EQ(definition.GetDocument(), document) << "later calls give the same document";
    EXPECT_EQ(definition.Document(), document);
}

TEST(SnapinNodeDefinition, ANodeTypeFindsTheFirstTopLevelElementOfAnyName) {
    auto manager = ShippedManager();
    struct Case {
        const char* type;
        const char* wantCaption;
        int wantImage;
        const char* wantActions;
    } const cases[] = {
        {"root", "Veltrane Cluster Gateway", 7,
         "StartService,StopService,RestartService,AddSmtpGateway,AddPop3Gateway,AddImap4Gateway,"
         "DictionaryAttackProperties"},
        {"SMTP", "GatewayName", 5, "properties,delete,AddForwardHost"},
        {"forwardhost", "", 0, "properties,delete"},
        {"StartService", "Start Service", 0, ""}, // an action element serves as definition
        {"GatewayType", "GatewayType", 0, ""},    // no definition: the type is the caption
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // A fresh node per case, whose constructor takes the root as parent, so no case sees the
        // type or actions set by an earlier one.
        TSnapinScopeNode node(manager->RootNode());
        // Root image 7 is the ENVIRONMENT icon and SMTP's 5 is SERVER_NETWORK, by their positions
        // in `LoadProductIcons`.
        node.SetNodeType(c.type);
        EXPECT_EQ(node.NodeType(), c.type);
        EXPECT_EQ(node.Fields().GetValue("type"), c.type);
        EXPECT_EQ(node.GetCaption(), c.wantCaption);
        EXPECT_EQ(node.GetImageIndex(), c.wantImage);
        EXPECT_EQ(Ids(node.GetNodeActions()), c.wantActions);
        // Columns and rows are only checked for types without a definition, where both must be
        // zero.
        if (!node.Definition()) {
            EXPECT_EQ(node.GetResultColumnCount(), 0);
            EXPECT_EQ(node.GetResultRowCount(), 0);
        }
    }
}

// --- SnapinMacros ---

class SnapinMacros : public ::testing::Test {
protected:
    void SetUp() override {
        FManager = ShippedManager();
        // The gateway's own "Empty" field holds an empty value, so lookups of that name fall
        // through to the row field of the same name.
        FGateway = FManager->RootNode()->AddChild();
        FGateway->SetNodeType("SMTP");
        FGateway->Fields().SetValue("GatewayName", "Mail in");
        FGateway->Fields().SetValue("GatewayType", "pop3");
        FGateway->Fields().SetValue("Empty", "");
        FGateway->RowFields().SetValue("type", "ForwardHost");
        FGateway->RowFields().SetValue("HostAddress", "10.0.0.1:25");
        FGateway->RowFields().SetValue("Empty", "from the row");
        // The host is added only after the gateway's fields are set, because a child copies its
        // parent's fields at creation. That is how the host reads GatewayType as pop3 while its
        // own GatewayName replaces the copied one.
        FHost = FGateway->AddChild();
        FHost->SetNodeType("ForwardHost");
        FHost->Fields().SetValue("GatewayName", "own name");
    }

    std::unique_ptr<TSnapinManager> FManager;
    TSnapinScopeNode* FGateway = nullptr;
    TSnapinScopeNode* FHost = nullptr;
};

TEST_F(SnapinMacros, ResolveAgainstFieldsAncestorsAndMappings) {
    struct Case {
        const char* label;
        // Indexes into the `nodes` array built below, whose order must match this comment.
        int node; // 0 root, 1 gateway, 2 host below the gateway
        const char* text;
        const char* want;
    } const cases[] = {
        {"own field", 1, "$(GatewayName)", "Mail in"},
        {"names without case", 1, "$(gatewayname)", "Mail in"},
        {"missing field stays its name", 0, "[$(GatewayName)]", "[GatewayName]"},
        {"an empty field counts as absent: the row's", 1, "$(Empty)", "from the row"},
        {"own fields win over row fields", 1, "$(type)", "SMTP"},
        {"a row field", 1, "$(HostAddress)", "10.0.0.1:25"},
        {"parent of the root keeps the text", 0, "$(parent.type)", "parent.type"},
        {"parent", 1, "$(parent.type)", "root"},
        {"PARENT without case", 1, "$(PARENT.type)", "root"},
        {"parent twice", 2, "$(parent.parent.type)", "root"},
        {"a prefix naming the parent's type", 2, "$(smtp.GatewayName)", "Mail in"},
        {"a prefix climbs to a matching parent", 2, "$(root.type)", "root"},
        {"the own type is never compared", 1, "$(smtp.GatewayName)", "smtp.GatewayName"},
        {"child fields are copies of the parent's", 2, "$(GatewayType)", "pop3"},
        {"mapping", 1, "$(GatewayType?smtp=SMTP,pop3=POP3,imap4=IMAP4)", "POP3"},
        {"mapping keys without case", 1, "$(GatewayType?POP3=yes)", "yes"},
        {"unlisted without star", 1, "$(GatewayName?smtp=SMTP)", ""},
        {"unlisted with star", 1, "$(GatewayName?smtp=SMTP,*=other)", "other"},
        {"unresolved with star", 0, "$(GatewayName?smtp=SMTP,*=other)", "other"},
        {"unresolved without star", 0, "$(GatewayName?smtp=SMTP)", ""},
        {"blanks separate items too", 1, "$(GatewayType?smtp=SMTP pop3=POP3)", "POP3"},
        {"quoted items", 1, "$(GatewayType?\"pop3=P O P\")", "P O P"},
        {"mapping after a parent step", 1, "$(parent.type?root=Top)", "Top"},
        {"several macros", 1, "$(type): $(GatewayName)", "SMTP: Mail in"},
    };
    // Example trace: on the host, "$(smtp.GatewayName)" compares "smtp" with the parent's type
    // "SMTP" without case and resolves in the gateway, giving "Mail in". On the gateway, the same
    // text skips its own type, fails against "root" and stays as the bare macro text.
    TSnapinScopeNode* const nodes[] = {FManager->RootNode(), FGateway, FHost};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(nodes[c.node]->Expand(c.text), c.want);
    }
}

TEST_F(SnapinMacros, ResolveMacroLeavesThePresetWhenNothingMatches) {
    std::string value = "preset";
    // Nothing resolves "Nothing", so `value` keeps its preset rather than being cleared.
    FGateway->ResolveMacro("Nothing", value, "the source");
    EXPECT_EQ(value, "preset");
    // A known field overwrites the preset even with an empty third argument.
    FGateway->ResolveMacro("GatewayName", value, "");
    EXPECT_EQ(value, "Mail in");
}

// --- SnapinScopeNodes ---

TEST(SnapinScopeNodes, FieldSetsKeepTheFirstFieldOfANameAndEmptyCountsAsAbsent) {
    TSnapinFieldSet set;
    // The field is created even though its value is empty; it only counts as absent to `HasValue`,
    // which is why the count below is 1 after the second `SetValue`.
    set.SetValue("Name", "");
    EXPECT_FALSE(set.HasValue("name"));
    set.SetValue("NAME", "x");
    EXPECT_EQ(set.Count(), 1) << "SetValue replaces the first field of the name";
    EXPECT_TRUE(set.HasValue("name"));
    EXPECT_EQ(set.Items(0)->FieldName, "Name");

    TSnapinFieldSet other;
    other.SetValue("name", "second");
    other.SetValue("b", "1");
    // Names are not compared on append, so "name" now appears twice. `GetValue` still answers from
    // the first one.
    set.CopyFrom(other);
    EXPECT_EQ(Dump(set), " Name=x name=second b=1") << "CopyFrom appends without looking";
    EXPECT_EQ(set.GetValue("NAME"), "x");
    // Self-copy appends the three existing fields exactly once rather than chasing the growing
    // list, giving 6; index 6 is then one past the end and throws.
    set.CopyFrom(set);
    EXPECT_EQ(set.Count(), 6) << "a set copies itself once";
    EXPECT_THROW(set.Items(6), vcl::EListError);

    TSnapinFieldTable table;
    // An empty table has no first set and answers null rather than failing.
    EXPECT_EQ(table.First(), nullptr);
    table.Add(&set);
    EXPECT_EQ(table.First(), &set);
}

// The tree of the sample configuration as text: type, caption, image and actions of every
// node, its fields, its columns, and each result row's image, texts and fields.
void DumpNode(TSnapinScopeNode& node, const std::string& indent, std::string& out) {
    // Each node prints a header line and a fields line, then columns and row lines only when
    // present, then its children one indent deeper.
    out += indent + node.NodeType() + " \"" + node.GetCaption() + "\" image " +
           std::to_string(node.GetImageIndex()) + " actions " + Ids(node.GetNodeActions()) + "\n";
    out += indent + "  fields" + Dump(node.Fields()) + "\n";
    if (node.GetResultColumnCount() > 0) {
        out += indent + "  columns";
        for (int i = 0; i < node.GetResultColumnCount(); ++i)
            out += " \"" + node.GetElementCaption(node.GetResultColumn(i)) + "\"";
        out += "\n";
    }
    const int rows = node.GetResultRowCount();
    if (rows > 0)
        out += indent + "  row actions " + Ids(node.GetResultActions()) + "\n";
    for (int row = 0; row < rows; ++row) {
        // A fresh item for each row, so text and sub-items from one row never carry into the next.
        TResultItem item(nullptr);
        node.FillResultItem(row, item);
        std::string texts = " \"" + item.Text() + "\"";
        for (int i = 0; i < item.SubItems()->Count(); ++i)
            texts += " \"" + item.SubItems()->Strings(i) + "\"";
        out += indent + "  row " + std::to_string(row) + " image " +
               std::to_string(item.ImageIndex()) + texts + "\n";
        // Row fields are read right after `FillResultItem`, so the line shows what filling that
        // row left in the node's row set.
        out += indent + "    fields" + Dump(node.RowFields()) + "\n";
    }
    // Children are built on demand; without this call the walk would stop at the root.
    node.BuildScopeChildren();
    for (int i = 0; i < node.ChildCount(); ++i)
        DumpNode(*node.Children(i), indent + "  ", out);
}

TEST(SnapinScopeNodes, TheTreeOverASampleConfigurationMatchesItsGolden) {
    const std::string config = Resource("SAMPLECONFIG");
    auto manager = ShippedManager(config);
    // The configuration text is captured before the walk and compared after it, proving the whole
    // traversal only reads the document.
    const std::string before = manager->GetConfig()->GetValue();
    std::string dump;
    DumpNode(*manager->RootNode(), "", dump);
    EXPECT_EQ(dump, Resource("SCOPETREE"));
    EXPECT_EQ(manager->GetConfig()->GetValue(), before) << "queries change nothing";
}

TEST(SnapinScopeNodes, FixedChildrenAndQueryColumns) {
    auto manager = ManagerWithDefinitions(R"xml(<defs>
  <node id="root">
    <scope>
      <node id="Fixed">
        <field id="type" value="overwritten"/>
        <field id="$(type)Name" value="$(parent.x)$(Label)"/>
        <other id="ignored" value="x"/>
      </node>
      <other/>
      <query cfg="items">
        <columns>
          <column id="type" value="@kind"/>
          <column id="Label" value="label"/>
          <column id="Twice" value="label" expand="$(Label)$(Label)"/>
          <ignored id="Skipped" value="label"/>
        </columns>
        <node id="Item$(Label)"/>
      </query>
      <query cfg="nothing/here"/>
      <query/>
    </scope>
  </node>
</defs>)xml",
                                          R"xml(<config><items>
  <item kind="k1"><label>A</label></item>
  <!-- a comment is no row -->
  <item kind="k2"><label>$(type)</label></item>
</items></config>)xml");
    TSnapinScopeNode* root = manager->RootNode();
    root->Fields().SetValue("Label", "L");
    root->BuildScopeChildren();
    // Three children: Fixed and one per item row. The `<other/>` element adds none, and neither
    // does a query whose path names nothing or a query with no cfg at all.
    ASSERT_EQ(root->ChildCount(), 3);

    TSnapinScopeNode* fixed = root->Children(0);
    EXPECT_EQ(fixed->NodeType(), "Fixed");
    EXPECT_EQ(fixed->Parent(), root);
    // Trace: the child copies the root's type=root and Label=L, is typed Fixed, and its "type"
    // field then sets "overwritten". The field id "$(type)Name" expands in the root to "rootName",
    // and "$(parent.x)" stays "parent.x" because the root has no parent.
    EXPECT_EQ(Dump(fixed->Fields()), " type=overwritten Label=L rootName=parent.xL")
        << "a field's type beats SetNodeType's; both texts expand in the owning node";

    TSnapinScopeNode* first = root->Children(1);
    EXPECT_EQ(first->NodeType(), "ItemA");
    // Twice comes from the expand attribute evaluated over the row's Label, A, giving AA. The node
    // id "Item$(Label)" gives the type ItemA.
    EXPECT_EQ(Dump(first->Fields()), " type=ItemA Label=A Twice=AA")
        << "SetNodeType overwrites a column named type";
    TSnapinScopeNode* second = root->Children(2);
    // The second item's label text is "$(type)", which resolves in the root to "root"; the node
    // type then becomes Itemroot.
    EXPECT_EQ(second->Fields().GetValue("Label"), "root")
        << "configuration text expands in the parent's context";
    EXPECT_EQ(second->NodeType(), "Itemroot");

    first->Fields().SetValue("newname", "x");
    // The rebuild discards the earlier children, so the field added to the old first child must
    // not survive on the new one.
    root->BuildScopeChildren();
    ASSERT_EQ(root->ChildCount(), 3);
    EXPECT_FALSE(root->Children(1)->Fields().HasValue("newname"))
        << "a rebuild makes new nodes: what a child got later is gone";
}

TEST(SnapinScopeNodes, ResultRowsAndTheirFields) {
    auto manager = ManagerWithDefinitions(R"xml(<defs>
  <action id="properties"/>
  <node id="root">
    <results>
      <node id="Row"/>
      <icon id="$(kind)"/>
      <query cfg="$(Where)">
        <columns>
          <column id="Name" value="name"/>
          <anything id="Literal" value="$(Where)!"/>
          <column id="Kind" value="@kind"/>
        </columns>
      </query>
      <columns>
        <column id="Name"><caption>$(Where) names</caption></column>
        <x id="Kind"/>
      </columns>
      <actions><a id="properties"/><a id="NoSuchAction"/></actions>
    </results>
  </node>
  <node id="Other"><results><node id="x"/></results></node>
</defs>)xml",
                                          R"xml(<config><rows>
  <r kind="node"><name>one</name></r>
  <r kind="server_network"/>
</rows></config>)xml");
    TSnapinScopeNode* root = manager->RootNode();
    root->Fields().SetValue("Where", "rows");
    // The query path "$(Where)" expands to "rows", which matches two `<r>` elements in the
    // configuration.
    EXPECT_EQ(root->GetResultRowCount(), 2);
    EXPECT_EQ(root->GetResultColumnCount(), 2);
    // The column's caption element expands in the root: "$(Where) names" becomes "rows names".
    EXPECT_EQ(root->GetElementCaption(root->GetResultColumn(0)), "rows names");
    EXPECT_EQ(root->GetResultColumn(2), nullptr);
    // Unlike node actions, an unknown id among the result actions is dropped without raising.
    EXPECT_EQ(Ids(root->GetResultActions()), "properties")
        << "without a row definition the results' actions, unknown ids skipped";

    TSnapinFieldSet set;
    set.SetValue("Kind", "kept");
    // Trace for row 1: kind="server_network" overwrites the preset Kind and type=Row is added. The
    // row has no name element, so Name reads as the path "name" itself, and Literal expands
    // "$(Where)!" to "rows!".
    root->GetResultRowFields(1, set);
    EXPECT_EQ(Dump(set), " Kind=server_network type=Row Name=name Literal=rows!")
        << "fields are overwritten or added, never cleared; a path that names nothing "
           "reads as itself";
    TSnapinFieldSet beyond;
    // Index 2 is past the two rows, so only the row type is written.
    root->GetResultRowFields(2, beyond);
    EXPECT_EQ(Dump(beyond), " type=Row") << "a row beyond the count adds only the type";

    TResultItem item(nullptr);
    item.SubItems()->Add("kept");
    // The first column gives the text "one". The Kind column is appended after the pre-existing
    // "kept" sub-item.
    root->FillResultItem(0, item);
    EXPECT_EQ(item.Text(), "one");
    EXPECT_EQ(item.SubItems()->ToVector(), (std::vector<std::string>{"kept", "node"}))
        << "sub-items are appended";
    // The icon id "$(kind)" expands to "node" for row 0, which is position 6 (NODE) in the icon
    // list.
    EXPECT_EQ(item.ImageIndex(), 6) << "the row icon expands with the row's fields";

    root->Fields().SetValue("Where", "nowhere");
    // The same query now names a path with no elements, so the row count drops to 0 without any
    // rebuild.
    EXPECT_EQ(root->GetResultRowCount(), 0);

    TSnapinScopeNode other(root);
    // The lower-case type still finds the "Other" definition, whose results name a row type "x"
    // that has no definition of its own. So the row definition is null, yet rows are still typed
    // x.
    other.SetNodeType("other");
    EXPECT_EQ(other.GetResultRowCount(), 0) << "no query, no rows";
    EXPECT_EQ(other.GetResultNodeDefinition(), nullptr);
    TSnapinFieldSet typeOnly;
    other.GetResultRowFields(0, typeOnly);
    EXPECT_EQ(Dump(typeOnly), " type=x");
}

TEST(SnapinScopeNodes, ColumnsTakeWidthAndAlignmentFromTheDefinition) {
    struct Case {
        const char* attributes; // of the node element
        int wantWidth;
        vcl::TAlignment wantAlignment;
    } const cases[] = {
        {"", 200, vcl::TAlignment::taLeftJustify},
        {R"( width="150" alignment="RIGHT")", 150, vcl::TAlignment::taRightJustify},
        {R"( width="abc" alignment="center")", 200, vcl::TAlignment::taCenter},
        {R"( alignment="middle")", 200, vcl::TAlignment::taLeftJustify},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        auto manager =
            ManagerWithDefinitions(std::string("<defs><node id=\"root\"") + c.attributes +
                                   "><results><columns><c id=\"A\"><caption>$(type) A</caption></c>"
                                   "<c id=\"B\" width=\"10\"/></columns></results></node></defs>");
        // Supplies a scope item whose column collection gives a real column object to fill.
        TSnapinData data(nullptr);
        TSnapinColumn* column = data.ScopeItem()->Columns()->Add();
        // Width and alignment come from the node element, not the column element. The caption
        // "$(type) A" expands in the root to "root A".
        manager->RootNode()->SetupColumn(0, *column);
        EXPECT_EQ(column->Caption(), "root A");
        EXPECT_EQ(column->Width(), c.wantWidth);
        EXPECT_EQ(column->Alignment(), c.wantAlignment);
        manager->RootNode()->SetupColumn(1, *column);
        EXPECT_EQ(column->Width(), c.wantWidth) << "a column's own width is not read";
        // Column B has no caption element, so its caption is set to empty.
        EXPECT_EQ(column->Caption(), "");
        column->SetCaption("untouched");
        manager->RootNode()->SetupColumn(2, *column);
        // Asking for index 2, past the two defined columns, leaves the column exactly as it was.
        EXPECT_EQ(column->Caption(), "untouched") << "no such column: nothing";
    }
}

TEST(SnapinScopeNodes, ABoundScopeItemLinksBackUntilItsNodeGoes) {
    auto manager = ShippedManager(R"xml(<config><gateways>
  <gateway type="smtp" id="{S1}"><name>a</name></gateway></gateways></config>)xml");
    TSnapinData data(nullptr);
    TScopeItem* rootItem = data.ScopeItem();
    TScopeItem* childItem = rootItem->ScopeItems()->Add();
    TSnapinScopeNode* root = manager->RootNode();
    // Binding is two-way: the item's Data points at the node and the node remembers the item.
    root->SetScopeItem(rootItem);
    EXPECT_EQ(rootItem->Data, root);
    EXPECT_EQ(root->ScopeItem(), rootItem);

    // The configuration holds one gateway, so the root gets exactly one child.
    root->BuildScopeChildren();
    ASSERT_EQ(root->ChildCount(), 1);
    root->Children(0)->SetScopeItem(childItem);
    EXPECT_EQ(childItem->Data, root->Children(0));
    // The rebuild frees the bound child, and freeing it clears the item's back link, so Data does
    // not point at a deleted node.
    root->BuildScopeChildren();
    EXPECT_EQ(childItem->Data, nullptr) << "freeing the old child unbinds its item";

    root->Children(0)->SetScopeItem(childItem);
    // Binding null also clears the back link of the item that was bound.
    root->Children(0)->SetScopeItem(nullptr);
    EXPECT_EQ(childItem->Data, nullptr);
    root->SetScopeItem(childItem);
    EXPECT_EQ(rootItem->Data, nullptr) << "binding another item unbinds the first";
    EXPECT_EQ(childItem->Data, root);
    // Destroying the manager destroys the root, which unbinds its item.
    manager.reset();
    EXPECT_EQ(childItem->Data, nullptr);
}

TEST(SnapinScopeNodes, AMissingNodeActionFailsOnceAndKeepsWhatWasFound) {
    auto manager = ManagerWithDefinitions(R"xml(<defs>
  <action id="first"/>
  <action id="second"/>
  <node id="root"><actions><a id="first"/><a id="missing"/><a id="second"/></actions></node>
</defs>)xml");
    TSnapinScopeNode* root = manager->RootNode();
    try {
        // The catalogue holds "first" and "second" but not "missing", so building the node's list
        // raises on the middle entry.
        root->GetNodeActions();
        FAIL() << "a node action outside the catalogue must raise";
    } catch (const EAssertionFailed& e) {
        // The message starts with the missing id and also carries the source location of the
        // check.
        EXPECT_EQ(std::string(e.what()).rfind("Cannot find action: missing (", 0), 0) << e.what();
        EXPECT_NE(std::string(e.what()).find("SnapinNodes.cpp, line "), std::string::npos);
    }
    // The second call returns the cached partial list, holding only what was found before
    // "missing", and does not raise again.
    TSnapinActionEntryList* kept = root->GetNodeActions();
    EXPECT_EQ(Ids(kept), "first") << "the entries found before the failure stay, no new error";
    EXPECT_EQ(root->GetNodeActions(), kept);
    // Entries are shared, not copied, so a change to a catalogue entry shows through every node's
    // list.
    EXPECT_EQ(kept->Items(0), manager->GetActionCatalogue()->Items(0))
        << "the node's list points at the catalogue's entries";
}

TEST(SnapinScopeNodes, ChildrenCopyTheParentsFieldsAndManager) {
    auto manager = ShippedManager();
    TSnapinScopeNode* root = manager->RootNode();
    EXPECT_EQ(root->Parent(), nullptr);
    EXPECT_EQ(root->GetManager(), manager.get());
    root->Fields().SetValue("a", "1");
    TSnapinScopeNode* child = root->AddChild();
    EXPECT_EQ(child->Parent(), root);
    EXPECT_EQ(child->GetManager(), manager.get());
    // The child's fields are a copy of the root's at `AddChild` time, including the root's type.
    EXPECT_EQ(Dump(child->Fields()), " type=root a=1");
    root->Fields().SetValue("a", "2");
    EXPECT_EQ(child->Fields().GetValue("a"), "1") << "a snapshot, not a link";

    TSnapinScopeNode loose(nullptr);
    EXPECT_EQ(loose.GetManager(), nullptr);
    // Without a manager there is no definition to consult, so the caption falls back to the type
    // text.
    loose.SetNodeType("root");
    EXPECT_EQ(loose.Definition(), nullptr) << "without a manager there are no definitions";
    EXPECT_EQ(loose.GetCaption(), "root");
}

// --- SnapinManager ---

TEST(SnapinManager, TheCatalogueOfTheShippedDefinitions) {
    auto manager = ShippedManager();
    TSnapinActionEntryList* catalogue = manager->GetActionCatalogue();
    // A second call returns the same list object, so the catalogue is only built once.
    EXPECT_EQ(manager->GetActionCatalogue(), catalogue) << "built once";
    struct Entry {
        const char* id;
        const char* menuCaption;
        const char* caption;
        bool toolbar;
        int image;
    } const kEntries[] = {
        {"properties", "Properties", "Properties", false, 0},
        {"delete", "Delete", "Delete", false, 0},
        {"AddDomain", "+Domain", "Domain", false, 0},
        {"AddServer", "+Server", "Server", false, 0},
        {"AddSmtpGateway", "+SMTP Gateway", "SMTP Gateway", false, 0},
        {"AddImap4Gateway", "+IMAP4 Gateway", "IMAP4 Gateway", false, 0},
        {"AddPop3Gateway", "+POP3 Gateway", "POP3 Gateway", false, 0},
        {"AddForwardHost", "+Forward Host", "Forward Host", false, 0},
        {"StartService", "!Start Service", "Start Service", true, 2},
        {"StopService", "!Stop Service", "Stop Service", true, 3},
        {"RestartService", "!Restart Service", "Restart Service", true, 4},
        {"DictionaryAttackProperties", "Dictionary Attack Settings", "Dictionary Attack Settings",
         false, 0},
    };
    ASSERT_EQ(catalogue->Count(), static_cast<int>(std::size(kEntries)));
    for (int i = 0; i < catalogue->Count(); ++i) {
        const Entry& want = kEntries[i];
        SCOPED_TRACE(want.id);
        TSnapinActionEntry* entry = catalogue->Items(i);
        EXPECT_EQ(entry->List, catalogue);
        EXPECT_EQ(entry->Id, want.id);
        EXPECT_EQ(entry->MenuCaption, want.menuCaption);
        EXPECT_EQ(entry->Caption, want.caption);
        EXPECT_EQ(entry->HasToolbar, want.toolbar);
        EXPECT_EQ(entry->ToolbarImageIndex, want.image);
        EXPECT_EQ(entry->NodeType, "");
        EXPECT_TRUE(entry->Enabled());
        EXPECT_TRUE(entry->Visible);
    }
    // Id lookup ignores case; index 8 is StartService in the order above.
    EXPECT_EQ(catalogue->FindById("sTaRtSeRvIcE"), catalogue->Items(8));
    EXPECT_EQ(catalogue->FindById("nothing"), nullptr);
}

TEST(SnapinManager, CatalogueFromOtherDefinitions) {
    auto manager = ManagerWithDefinitions(R"xml(<defs>
  <ACTION id="a" section="NEW"><caption>A</caption></ACTION>
  <action id="a" section="Tasks"/>
  <node id="n"/>
  <action id="b" section="other"><toolbar/></action>
</defs>)xml");
    TSnapinActionEntryList* catalogue = manager->GetActionCatalogue();
    // Element names are matched without case, so ACTION counts. The node element is skipped, and
    // the repeated id "a" yields two separate entries.
    ASSERT_EQ(catalogue->Count(), 3) << "only action elements; duplicates give two entries";
    EXPECT_EQ(catalogue->Items(0)->MenuCaption, "+A");
    // Section Tasks prefixes "!" even to an empty caption, while an unrecognised section such as
    // "other" adds no prefix.
    EXPECT_EQ(catalogue->Items(1)->MenuCaption, "!") << "a missing caption is empty";
    EXPECT_EQ(catalogue->FindById("A"), catalogue->Items(0)) << "the first of two";
    EXPECT_EQ(catalogue->Items(2)->MenuCaption, "");
    EXPECT_TRUE(catalogue->Items(2)->HasToolbar) << "an empty toolbar element counts";
    EXPECT_EQ(catalogue->Items(2)->ToolbarImageIndex, 0);
    EXPECT_FALSE(catalogue->Items(0)->HasToolbar);
    // Checking for a toolbar element must not create one in the definition document.
    EXPECT_FALSE(manager->Definition()->GetDocument()->Root()->Child(0)->HasChild("toolbar"))
        << "asking adds nothing";
}

TEST(SnapinManager, EntriesCommandIdsAndEnabledChanges) {
    TSnapinActionEntryList list(true);
    auto* entry = new TSnapinActionEntry(&list, "Start");
    list.Add(entry);
    list.Add(new TSnapinActionEntry(&list, "Stop"));
    // Duplicate command ids are ignored and first-insertion order is kept; negative ids are stored
    // like any other.
    entry->AddCommandId(5);
    entry->AddCommandId(-5);
    entry->AddCommandId(5);
    EXPECT_EQ(entry->CommandIds, (std::vector<int>{5, -5}));
    EXPECT_EQ(list.FindByCommand(-5), entry);
    EXPECT_EQ(list.FindByCommand(6), nullptr);
    EXPECT_TRUE(entry->IsId("START"));

    std::vector<TObject*> changes;
    // The list's OnChange receives the entry itself as sender.
    list.OnChange = vcl::TNotifyEvent::Lambda([&](TObject* sender) { changes.push_back(sender); });
    entry->SetEnabled(true);
    EXPECT_TRUE(changes.empty()) << "the current value fires nothing";
    // Only a real change fires, so the repeated false adds nothing and exactly one notification is
    // recorded.
    entry->SetEnabled(false);
    entry->SetEnabled(false);
    EXPECT_EQ(changes, (std::vector<TObject*>{entry}));
    EXPECT_FALSE(entry->Enabled());

    TSnapinActionEntry loose(nullptr, "x");
    // With no list there is no OnChange to call, yet the flag still changes.
    loose.SetEnabled(false);
    EXPECT_FALSE(loose.Enabled()) << "an entry without a list changes silently";
}

TEST(SnapinManager, TextKeysAndTranslation) {
    auto manager = ShippedManager();
    TXmlElement* root = manager->Definition()->GetDocument()->Root();
    // A null element has the empty key.
    EXPECT_EQ(TSnapinManager::GetTextKey(nullptr), "");
    EXPECT_EQ(TSnapinManager::GetTextKey(root), "console");
    // Each step adds the element's name followed by its id attribute, joined by dots from the
    // document root: action with id properties gives "actionproperties".
    EXPECT_EQ(TSnapinManager::GetTextKey(root->Child(0)), "console.actionproperties");
    TXmlElement* column =
        root->FindChildWithAttribute("id", "smtp", "node")->GetElement("results/columns/column");
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(TSnapinManager::GetTextKey(column),
              "console.nodesmtp.results.columns.columnHostAddress");

    EXPECT_EQ(manager->Language, "en-us");
    // With no language entry, `Translate` returns the supplied default.
    EXPECT_EQ(manager->Translate("console.actionproperties", "Properties"), "Properties");
    EXPECT_EQ(manager->Translate("no.such.key", ""), "");
    // The entry is stored under the language's first segment, "en", rather than the full "en-us".
    manager->Languages()->Root()->ChildNamed("console.actionproperties")->ChildNamed("en")->Text =
        "Settings";
    EXPECT_EQ(manager->Translate("console.actionproperties", "Properties"), "Settings")
        << "an entry for the language's first segment answers";
    // The catalogue is first built here, after the edit, so its caption already carries the
    // translation.
    EXPECT_EQ(manager->GetActionCatalogue()->Items(0)->Caption, "Settings");
}

TEST(SnapinManager, ConfigurationAndDialogDefinitions) {
    auto manager = NewSnapinManager();
    ASSERT_NE(manager->Dialogs(), nullptr);
    // Dialog definitions load in the constructor, unlike node definitions, which wait for first
    // use.
    EXPECT_EQ(manager->Dialogs()->Root()->GetName(), "dialogs") << "loaded at construction";
    EXPECT_EQ(manager->Definition()->Document(), nullptr) << "the node definitions load later";
    EXPECT_EQ(manager->RootNode()->GetManager(), manager.get());
    EXPECT_EQ(manager->RootNode()->NodeType(), "") << "the console types the root";

    TXmlDocument* config = manager->GetConfig();
    EXPECT_EQ(manager->GetConfig(), config);
    auto replacement = std::make_unique<TXmlDocument>();
    TXmlDocument* taken = replacement.get();
    // The manager takes ownership of the replacement document; `taken` stays valid only while the
    // manager holds it.
    manager->SetConfig(std::move(replacement));
    EXPECT_EQ(manager->GetConfig(), taken);
}

TEST(SnapinManager, ASubclassSuppliesTheRootNode) {
    class TMarkedNode : public TSnapinScopeNode {
    public:
        using TSnapinScopeNode::TSnapinScopeNode;
    };
    class TMarkedManager : public TSnapinManager {
    public:
        // The root node comes from this override instead of the base creation.
        std::unique_ptr<TSnapinScopeNode> CreateRootNode() override {
            return std::make_unique<TMarkedNode>(this);
        }
        // `AddChild` goes through this override, so children share the subclass as well.
        std::unique_ptr<TSnapinScopeNode> CreateNode(TSnapinScopeNode* parent) override {
            return std::make_unique<TMarkedNode>(parent);
        }
    };
    auto manager = NewSnapinManager<TMarkedManager>();
    EXPECT_NE(dynamic_cast<TMarkedNode*>(manager->RootNode()), nullptr);
    EXPECT_NE(dynamic_cast<TMarkedNode*>(manager->RootNode()->AddChild()), nullptr);
}

TEST(SnapinManager, TaskMessagesCarryTheRootDefinitionsCaption) {
    // Clears the host UI on scope exit, even when an assertion fails, so later tests do not reach
    // a UI object that no longer exists.
    struct TUiGuard {
        explicit TUiGuard(rt::IHostUi* ui) { rt::SetHostUi(ui); }
        ~TUiGuard() { rt::SetHostUi(nullptr); }
    };
    test::TRecordingHostUi ui;
    TUiGuard guard(&ui);
    LoadActivationFunctions();
    rt::SetOsMajorVersion(6);
    auto manager = ShippedManager();
    // Every request is answered with "yes", and `pressed` is whatever `ShowTaskMessage` returns
    // for that answer.
    ui.Answer = [](const rt::MessageRequest& request) {
        return vcl::MessageAnswer(request, "yes");
    };
    const int pressed = manager->ShowTaskMessage(
        "Delete Gateway?", "Are you sure you wish to delete the selected gateway?",
        vcl::TMsgDlgType::mtConfirmation, {vcl::TMsgDlgBtn::mbYes, vcl::TMsgDlgBtn::mbCancel});
    EXPECT_EQ(pressed, 6);
    ASSERT_EQ(ui.Requests.size(), 1u);
    // The dialog caption is the root definition's caption, not the message title.
    EXPECT_EQ(ui.Requests[0].caption, "Veltrane Cluster Gateway");
    EXPECT_EQ(ui.Requests[0].title, "Delete Gateway?");
    EXPECT_EQ(ui.Requests[0].text, "Are you sure you wish to delete the selected gateway?");
    EXPECT_EQ(ui.Requests[0].type, rt::MessageRequest::Type::Confirmation);

    // This manager's root is never typed, so it finds no definition and the caption comes out
    // empty.
    auto untyped = NewSnapinManager();
    // Answers with the request's own escape result.
    ui.Answer = [](const rt::MessageRequest& request) { return request.escapeResult; };
    untyped->ShowTaskMessage("x", "y", vcl::TMsgDlgType::mtWarning, {vcl::TMsgDlgBtn::mbOK});
    ASSERT_EQ(ui.Requests.size(), 2u);
    EXPECT_EQ(ui.Requests[1].caption, "") << "a root not yet typed has an empty caption";
}

} // namespace
} // namespace pw::snapin
