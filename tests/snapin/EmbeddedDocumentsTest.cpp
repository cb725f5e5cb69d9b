// The node and dialog definitions that the snap-in embeds, read back through the XML layer
// and compared with the shipped tables: the order of actions, nodes, tabs, fields and
// columns, and every text.
#include "common/XmlTools.h"
#include "platform/resources/ModuleResources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

// Every CR, LF and TAB as a space, runs of spaces as one, no blanks at the ends.
std::string Normalised(std::string text) {
    // For example, "\n   Two\tindented \r\n  lines  " becomes "Two indented lines". Line ends and
    // tabs turn into spaces before the run test, so a CR LF pair or a space after a tab collapses
    // into one space.
    std::string out;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
        // A space is dropped when nothing has been kept yet, which removes leading blanks, or when
        // the last kept character is already a space.
        if (c == ' ' && (out.empty() || out.back() == ' '))
            continue;
        out += c;
    }
    // Runs are collapsed, so at most one trailing space can remain and one pop_back removes it. An
    // all-blank text ends up empty.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

// The attribute attr of every child element of parent, in document order, joined by ",".
std::string ChildIds(TXmlElement* parent, const char* attr = "id") {
    // A null parent gives the empty string, so a node without an actions element compares equal to
    // an empty expectation.
    std::string ids;
    if (!parent)
        return ids;
    for (int i = 0; i < parent->ChildCount(); ++i) {
        TXmlElement* child = parent->Child(i);
        // Text and other non-element children are skipped, so only elements add an entry and a
        // separator.
        if (!child->IsElement())
            continue;
        if (!ids.empty())
            ids += ",";
        ids += child->GetAttribute(attr);
    }
    return ids;
}

// The element children of parent, in document order.
std::vector<TXmlElement*> Elements(TXmlElement* parent) {
    // The null test in the loop condition makes a missing parent yield an empty list.
    std::vector<TXmlElement*> out;
    for (int i = 0; parent && i < parent->ChildCount(); ++i)
        if (parent->Child(i)->IsElement())
            out.push_back(parent->Child(i));
    return out;
}

// Both embedded documents must start with exactly this 38-byte declaration, so a byte-order mark
// or a leading blank fails. They must also hold no byte of 0x80 or above; the first such byte ends
// the test.
TEST(EmbeddedDocuments, DeclareXml10InUtf8AndHoldOnlyAscii) {
    for (const char* name : {"SNAPINNODESXML", "DIALOGDEFINITIONS"}) {
        SCOPED_TRACE(name);
        const auto bytes = res::Find(res::ThisModule(), res::RT_RCDATA, name);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(bytes->substr(0, 38), R"(<?xml version="1.0" encoding="UTF-8"?>)");
        for (unsigned char c : *bytes)
            ASSERT_LT(c, 0x80) << "a byte outside ASCII";
    }
}

// Only the root's action elements are taken, in document order, and they must match the table
// entry for entry. Each is checked for its id, section, single-line caption, whether it has a
// toolbar element and that toolbar's icon id, with ReadPath giving "" where there is none.
TEST(EmbeddedDocuments, NodeDefinitionsListTheActionsInTheirOrder) {
    TXmlDocument doc;
    doc.LoadFromResource("SNAPINNODESXML");
    ASSERT_EQ(doc.Root()->GetName(), "console");

    struct Action {
        const char* id;
        const char* section;
        const char* caption;
        bool toolbar;
        const char* icon;
    } const kActions[] = {
        {"properties", "", "Properties", false, ""},
        {"delete", "", "Delete", false, ""},
        {"AddDomain", "new", "Domain", false, ""},
        {"AddServer", "new", "Server", false, ""},
        {"AddSmtpGateway", "new", "SMTP Gateway", false, ""},
        {"AddImap4Gateway", "new", "IMAP4 Gateway", false, ""},
        {"AddPop3Gateway", "new", "POP3 Gateway", false, ""},
        {"AddForwardHost", "new", "Forward Host", false, ""},
        {"StartService", "tasks", "Start Service", true, "media_play"},
        {"StopService", "tasks", "Stop Service", true, "media_stop"},
        {"RestartService", "tasks", "Restart Service", true, "media_step_forward"},
        {"DictionaryAttackProperties", "", "Dictionary Attack Settings", false, ""},
    };
    std::vector<TXmlElement*> actions;
    for (TXmlElement* el : Elements(doc.Root()))
        if (el->NameIs("action"))
            actions.push_back(el);
    // The count is asserted before the loop, so the table is never indexed past its end.
    ASSERT_EQ(actions.size(), std::size(kActions));
    for (size_t i = 0; i < actions.size(); ++i) {
        const Action& want = kActions[i];
        SCOPED_TRACE(want.id);
        TXmlElement* el = actions[i];
        EXPECT_EQ(el->GetAttribute("id"), want.id);
        EXPECT_EQ(el->GetAttribute("section"), want.section);
        EXPECT_EQ(el->GetChildValue("caption"), want.caption) << "one line, no blanks";
        EXPECT_EQ(el->HasChild("toolbar"), want.toolbar);
        EXPECT_EQ(el->ReadPath("toolbar/icon/@id", ""), want.icon);
    }
}

// The root's node elements must match the five entries in order. Scope columns come from
// scope/query, which only the root entry expects. Result data comes from results, which every
// entry but ForwardHost expects.
TEST(EmbeddedDocuments, NodeDefinitionsDescribeTheFiveNodeTypes) {
    TXmlDocument doc;
    doc.LoadFromResource("SNAPINNODESXML");

    struct Node {
        const char* id;
        const char* caption;
        const char* icon;
        const char* actions;
        const char* scopeColumns; // id=value[>expand] per column
        const char* childType;
        const char* rowType;
        const char* rowIcon;
        const char* rowQuery;
        const char* rowColumns;     // id=value per column
        const char* displayColumns; // id:caption per column
    };
    // The three gateway nodes share the same row query and row columns.
    const char* const kGatewayRowQuery = "gateways/[$(GatewayPlace)]/forwardList";
    const char* const kGatewayRowColumns =
        "HostAddress=address,HostId=@id,GatewayId=$(GatewayId),GatewayPlace=$(GatewayPlace)";
    const Node kNodes[] = {
        {"Root", "Veltrane Cluster Gateway", "environment",
         "StartService,StopService,RestartService,AddSmtpGateway,AddPop3Gateway,AddImap4Gateway,"
         "DictionaryAttackProperties",
         "GatewayId=@id,GatewayName=name,GatewayAddress=address,"
         "GatewayType=@type>$(GatewayType?smtp=SMTP,pop3=POP3,imap4=IMAP4)",
         "$(GatewayType)", "", "", "", "",
         "GatewayName:Name,GatewayAddress:Address,GatewayType:Type"},
        {"smtp", "$(GatewayName)", "server_network", "properties,delete,AddForwardHost", "", "",
         "ForwardHost", "node", kGatewayRowQuery, kGatewayRowColumns, "HostAddress:Address"},
        {"pop3", "$(GatewayName)", "server_network", "properties,delete,AddForwardHost", "", "",
         "ForwardHost", "node", kGatewayRowQuery, kGatewayRowColumns, "HostAddress:Address"},
        {"imap4", "$(GatewayName)", "server_network", "properties,delete,AddForwardHost", "", "",
         "ForwardHost", "node", kGatewayRowQuery, kGatewayRowColumns, "HostAddress:Address"},
        {"ForwardHost", "", "", "properties,delete", "", "", "", "", "", "", ""},
    };
    std::vector<TXmlElement*> nodes;
    for (TXmlElement* el : Elements(doc.Root()))
        if (el->NameIs("node"))
            nodes.push_back(el);
    ASSERT_EQ(nodes.size(), std::size(kNodes));
    for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& want = kNodes[i];
        SCOPED_TRACE(want.id);
        TXmlElement* el = nodes[i];
        EXPECT_EQ(el->GetAttribute("id"), want.id);
        EXPECT_EQ(el->GetChildValue("caption"), want.caption) << "one line, no blanks";
        EXPECT_EQ(el->ReadPath("icon/@id", ""), want.icon);
        EXPECT_EQ(ChildIds(el->GetElement("actions")), want.actions);

        std::string scopeColumns;
        std::string childType;
        // A node without scope/query keeps both strings empty, matching the empty expectations.
        if (TXmlElement* query = el->GetElement("scope/query")) {
            EXPECT_EQ(query->GetAttribute("cfg"), "gateways");
            EXPECT_EQ(query->GetAttribute("place"), "GatewayPlace");
            for (TXmlElement* column : Elements(query->GetElement("columns"))) {
                if (!scopeColumns.empty())
                    scopeColumns += ",";
                // Each column is written as id=value, with >expand appended only when the column
                // has that attribute.
                scopeColumns += column->GetAttribute("id") + "=" + column->GetAttribute("value");
                if (column->HasAttribute("expand"))
                    scopeColumns += ">" + column->GetAttribute("expand");
            }
            childType = query->ReadPath("node/@id", "");
        }
        EXPECT_EQ(scopeColumns, want.scopeColumns);
        EXPECT_EQ(childType, want.childType);

        TXmlElement* results = el->GetElement("results");
        // A results element is expected exactly when the entry lists display columns, so Root,
        // with display columns but no row query, still needs one.
        EXPECT_EQ(results != nullptr, *want.displayColumns != '\0');
        if (!results)
            continue;
        EXPECT_EQ(results->ReadPath("node/@id", ""), want.rowType);
        EXPECT_EQ(results->ReadPath("icon/@id", ""), want.rowIcon);
        EXPECT_EQ(results->ReadPath("query/@cfg", ""), want.rowQuery);
        // The place must read HostPlace when the entry has a row query, and must be empty or
        // missing otherwise.
        EXPECT_EQ(results->ReadPath("query/@place", ""), *want.rowQuery ? "HostPlace" : "");
        std::string rowColumns;
        for (TXmlElement* column : Elements(results->GetElement("query/columns"))) {
            if (!rowColumns.empty())
                rowColumns += ",";
            rowColumns += column->GetAttribute("id") + "=" + column->GetAttribute("value");
        }
        EXPECT_EQ(rowColumns, want.rowColumns);
        std::string displayColumns;
        for (TXmlElement* column : Elements(results->GetElement("columns"))) {
            if (!displayColumns.empty())
                displayColumns += ",";
            // Each display column joins its id with the text of its caption child.
            displayColumns += column->GetAttribute("id") + ":" + column->GetChildValue("caption");
        }
        EXPECT_EQ(displayColumns, want.displayColumns);
    }
}

// The root's element children must be the five dialogs in order, each a dialog element with no
// type attribute and no help child. In each tab, the first element is its caption and the second
// is its header with the environment icon. Every element after those is a control, summed up as
// type and id, caption, then any of six attributes.
TEST(EmbeddedDocuments, DialogDefinitionsHoldTheFiveDialogs) {
    TXmlDocument doc;
    doc.LoadFromResource("DIALOGDEFINITIONS");
    ASSERT_EQ(doc.Root()->GetName(), "dialogs");

    struct Tab {
        const char* id;
        const char* caption;
        std::string header;              // normalised
        std::vector<std::string> fields; // name: label; attribute=value ...
    };
    struct Dialog {
        const char* id;
        const char* caption;
        std::vector<Tab> tabs;
    };
    // The SMTP, POP3 and IMAP4 dialogs share these four fields.
    const std::vector<std::string> kGatewayFields = {
        "editName: Name",
        "editAddress: Listening Address (ip:port); validators=listen-address",
        "editHostName: Host Name (given in HELO to forward hosts); validators=host-name",
        "memoNotes: Notes; height=0",
    };
    // The POP3 and IMAP4 headers end with this same phrase.
    const char* const kCredentials = "a peer that will accept the given user credentials";
    const Dialog kDialogs[] = {
        {"SmtpGateway",
         "SMTP Gateway Properties",
         {{"Gateway", "Gateway",
           "The SMTP gateway connects to other SMTP services and will find a peer that will "
           "accept mail for the given recipient address",
           kGatewayFields}}},
        {"Pop3Gateway",
         "POP3 Gateway Properties",
         {{"Gateway", "Gateway",
           std::string("The POP3 gateway connects to other POP3 services and will find ")
               .append(kCredentials),
           kGatewayFields}}},
        {"Imap4Gateway",
         "IMAP4 Gateway Properties",
         {{"Gateway", "Gateway",
           std::string("The IMAP4 gateway connects to other IMAP4 services and will find ")
               .append(kCredentials),
           kGatewayFields}}},
        {"ForwardHost",
         "Forward To Host",
         {{"Host",
           "Host",
           "Enter a destination address and port to which traffic will be forwarded for this "
           "gateway.",
           {"editAddress: Forward Address (host:port); validators=host-port"}}}},
        {"DictionaryAttack",
         "Dictionary Attack Settings",
         {{"Cache",
           "Cache",
           "These settings will determine when and for how long a client IP address is blocked "
           "when it fails to access a service",
           {"editCacheFor: Time to cache entries (seconds); width=150; subtype=number; "
            "valuemin=60; valuemax=999999",
            "editFailCount: Required number of failures in cache for banning; width=150; "
            "subtype=number; valuemin=1; valuemax=9999"}},
          {"Whitelist",
           "Whitelist",
           "Addresses in the list below will never be banned",
           {"memoWhitelist: Add IP addresses or wildcard ranges (one per line); height=0"}}}},
    };
    // Every element child of the root is counted, so any extra element, not only an extra dialog,
    // changes the count.
    const std::vector<TXmlElement*> dialogs = Elements(doc.Root());
    ASSERT_EQ(dialogs.size(), std::size(kDialogs));
    for (size_t d = 0; d < dialogs.size(); ++d) {
        const Dialog& want = kDialogs[d];
        SCOPED_TRACE(want.id);
        TXmlElement* dialog = dialogs[d];
        EXPECT_TRUE(dialog->NameIs("dialog"));
        EXPECT_EQ(dialog->GetAttribute("id"), want.id);
        EXPECT_FALSE(dialog->HasAttribute("type")) << "every shipped dialog is a property sheet";
        EXPECT_FALSE(dialog->HasChild("help"));
        // Captions are compared after normalisation, so line breaks and indentation in the
        // document do not matter here, unlike the action and node captions above.
        EXPECT_EQ(Normalised(dialog->GetChildValue("caption")), want.caption);

        std::vector<TXmlElement*> tabs;
        for (TXmlElement* el : Elements(dialog))
            if (el->NameIs("tab"))
                tabs.push_back(el);
        ASSERT_EQ(tabs.size(), want.tabs.size());
        for (size_t t = 0; t < tabs.size(); ++t) {
            const Tab& wantTab = want.tabs[t];
            SCOPED_TRACE(wantTab.id);
            TXmlElement* tab = tabs[t];
            EXPECT_EQ(tab->GetAttribute("id"), wantTab.id);
            EXPECT_EQ(Normalised(tab->GetChildValue("caption")), wantTab.caption);
            const std::vector<TXmlElement*> items = Elements(tab);
            // Caption and header must both be present before items[0] and items[1] are read.
            ASSERT_GE(items.size(), 2u);
            EXPECT_TRUE(items[0]->NameIs("caption"));
            ASSERT_TRUE(items[1]->NameIs("header")) << "every tab starts with its header";
            EXPECT_EQ(items[1]->GetAttribute("icon"), "environment");
            EXPECT_EQ(Normalised(items[1]->GetChildValue("caption")), wantTab.header);

            std::vector<std::string> fields;
            for (size_t i = 2; i < items.size(); ++i) {
                TXmlElement* control = items[i];
                EXPECT_TRUE(control->NameIs("control"));
                // The type and id are joined with nothing between them, so type edit with id Name
                // reads editName, the same form as the control names the builder gives.
                std::string field = control->GetAttribute("type") + control->GetAttribute("id") +
                                    ": " + Normalised(control->GetChildValue("caption"));
                // Attributes are appended in this fixed order whatever their order in the
                // document, and only when present.
                for (const char* attr :
                     {"validators", "height", "width", "subtype", "valuemin", "valuemax"})
                    if (control->HasAttribute(attr))
                        field += std::string("; ") + attr + "=" + control->GetAttribute(attr);
                fields.push_back(field);
            }
            EXPECT_EQ(fields, wantTab.fields);
        }
    }
}

} // namespace
} // namespace pw
