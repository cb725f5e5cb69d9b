/*
 * Tests the XML document and its element and attribute items. The saved text is compared byte for
 * byte: declaration, CRLF line ends, two-space indents and entity encoding. Other tests cover the
 * two lookup kinds, how comments and CDATA sit beside entries, which calls add content, item
 * caching and staleness after Delete or a reload, change notification order, and loading from
 * streams, files and resources. XmlToolsTest::Load replaces the whole text and returns the root,
 * which stays the same object across reloads. XmlFileTest adds a per-test temporary folder for
 * file round trips.
 */
#include "common/XmlTools.h"

#include "platform/files/FileIO.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

namespace pw {
namespace {

namespace fs = std::filesystem;

// Every save starts with this exact declaration and CRLF, which is why the expected texts below
// are built on it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";

class XmlToolsTest : public ::testing::Test {
protected:
    // Later reloads return the same root object, so the pointer returned here stays valid across
    // them.
    TXmlElement* Load(std::string_view text) {
        FDoc.SetValue(text);
        return FDoc.Root();
    }
    TXmlDocument FDoc;
};

TEST_F(XmlToolsTest, NewConfigurationIsWrittenExactly) {
    Load("<config></config>");
    // An element with no content is written self-closing.
    EXPECT_EQ(FDoc.GetValue(), kDeclaration + "<config/>\r\n");
}

TEST_F(XmlToolsTest, GatewayAsTheConsoleAddsIt) {
    TXmlElement* root = Load("<config></config>");
    // ChildNamed creates gateways because the empty config has none. AddChild always appends a new
    // gateway.
    TXmlElement* gateway = root->ChildNamed("gateways")->AddChild("gateway");
    gateway->Attribute("type")->SetValue("smtp");
    gateway->Attribute("id")->SetValue("{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    gateway->ChildNamed("name")->SetValue("Main");
    gateway->ChildNamed("address")->SetValue("0.0.0.0:25");
    gateway->ChildNamed("hostName")->SetValue("localhost");
    // An empty value still creates the child and writes it as <notes/>.
    gateway->ChildNamed("notes")->SetValue("");
    EXPECT_EQ(FDoc.GetValue(), kDeclaration + "<config>\r\n"
                                              "  <gateways>\r\n"
                                              "    <gateway type=\"smtp\" "
                                              "id=\"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}\">\r\n"
                                              "      <name>Main</name>\r\n"
                                              "      <address>0.0.0.0:25</address>\r\n"
                                              "      <hostName>localhost</hostName>\r\n"
                                              "      <notes/>\r\n"
                                              "    </gateway>\r\n"
                                              "  </gateways>\r\n"
                                              "</config>\r\n");
}

TEST_F(XmlToolsTest, EntitiesAndHighBytesRoundTrip) {
    TXmlElement* root = Load("<a/>");
    // The text holds every character that needs an entity, a byte above 0x7f and an ESC byte.
    const std::string text = "caf\xe9 & <\"bar\"> 'x' \x1b";
    root->ChildNamed("t")->SetValue(text);
    root->Attribute("v")->SetValue(text);
    const std::string saved = FDoc.GetValue();
    // Markup characters and quotes become named entities and the high byte a hex character
    // reference, while the ESC byte is written as is.
    const std::string encoded = "caf&#xe9; &amp; &lt;&quot;bar&quot;&gt; &apos;x&apos; \x1b";
    EXPECT_EQ(saved,
              kDeclaration + "<a v=\"" + encoded + "\">\r\n  <t>" + encoded + "</t>\r\n</a>\r\n");

    // Parsing the saved text into a second document proves that the decoding restores the original
    // bytes.
    TXmlDocument again;
    again.SetValue(saved);
    EXPECT_EQ(again.Root()->GetChildValue("t"), text);
    EXPECT_EQ(again.Root()->GetAttribute("v"), text);
}

// Name lookups take the last match; walks in document order take the first and see
// element children only.
TEST_F(XmlToolsTest, TheTwoLookupKinds) {
    // The comment holds a lowercase rules with id "a", followed by rules with id "A" and RULES
    // with id "a". Name lookups ignore case and take the last ("second"). FindChildWithAttribute
    // compares values without case and takes the first, so "a" matches "A" ("first"). Neither kind
    // sees the comment.
    TXmlElement* root = Load("<config>"
                             "<!--<rules id=\"a\">commented</rules>-->"
                             "<rules id=\"A\">first</rules>"
                             "<RULES id=\"a\">second</RULES>"
                             "<hostName>h</hostName>"
                             "</config>");
    // Mapping null to "(null)" lets a missing element compare as text in the table.
    auto valueOf = [](TXmlElement* e) { return e ? e->GetValue() : std::string("(null)"); };
    struct Case {
        const char* label;
        // Each case is a callable so it runs inside the loop under its own trace.
        std::function<std::string()> got;
        std::string want;
    } cases[] = {
        {"FindChild takes the last", [&] { return valueOf(root->FindChild("rules")); }, "second"},
        {"ChildNamed takes the last", [&] { return valueOf(root->ChildNamed("Rules")); }, "second"},
        {"GetChildValue takes the last", [&] { return root->GetChildValue("rules"); }, "second"},
        {"GetAttribute on the last", [&] { return root->FindChild("rules")->GetAttribute("ID"); },
         "a"},
        {"name in any case", [&] { return root->GetChildValue("HOSTNAME"); }, "h"},
        {"CountChildren counts elements",
         [&] { return std::to_string(root->CountChildren("rules")); }, "2"},
        {"FindChildWithAttribute takes the first, value without case",
         [&] { return valueOf(root->FindChildWithAttribute("id", "a", "")); }, "first"},
        {"FindChildWithAttribute filters by name",
         [&] { return valueOf(root->FindChildWithAttribute("id", "", "hostname")); }, "h"},
        {"FindChildWithAttribute, no match",
         [&] { return valueOf(root->FindChildWithAttribute("id", "b", "")); }, "(null)"},
        {"GetChildValues in document order",
         [&] {
             // GetChildValues appends rather than clearing, so "kept" stays at the front.
             std::vector<std::string> list{"kept"};
             root->GetChildValues(list, "rules");
             std::string joined;
             for (const auto& s : list)
                 joined += s + ";";
             return joined;
         },
         "kept;first;second;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.got(), c.want);
    }
}

// ChildCount counts the comment, the element and the CDATA section, but only the element is an
// entry for value lists, attribute searches and path conditions.
TEST_F(XmlToolsTest, CommentsAreKeptButAreNoEntries) {
    const std::string text = kDeclaration + "<list>\r\n"
                                            "  <!--*-->\r\n"
                                            "  <p>10.0.0.*</p>\r\n"
                                            "  <![CDATA[x]]>\r\n"
                                            "</list>\r\n";
    TXmlElement* root = Load(text);
    ASSERT_EQ(root->ChildCount(), 3);
    // A comment item is not an element, has an empty name and holds the comment's text as its
    // value.
    EXPECT_FALSE(root->Child(0)->IsElement());
    EXPECT_EQ(root->Child(0)->GetName(), "");
    EXPECT_EQ(root->Child(0)->GetValue(), "*");
    EXPECT_TRUE(root->Child(1)->IsElement());

    std::vector<std::string> patterns;
    root->GetChildValues(patterns, "");
    EXPECT_EQ(patterns, std::vector<std::string>{"10.0.0.*"});
    EXPECT_EQ(root->FindChildWithAttribute("id", "", ""), root->Child(1));
    // With an empty name CountChildren counts nothing, whereas GetChildValues and
    // FindChildWithAttribute take an empty name as any name.
    EXPECT_EQ(root->CountChildren(""), 0);
    // An empty condition value matches p, whose missing id reads as empty.
    EXPECT_EQ(root->GetElement("[@id=]"), root->Child(1));
    EXPECT_EQ(FDoc.GetValue(),
              kDeclaration + "<list><!--*--><p>10.0.0.*</p><![CDATA[x]]></list>\r\n")
        << "a CDATA section is text: its element is written in line, nothing added to it";
}

// Reads on missing names must leave the text unchanged. Only ChildNamed and Attribute add an item.
TEST_F(XmlToolsTest, OnlyTheMutatingLookupsAddContent) {
    TXmlElement* root = Load("<config><gateway type=\"smtp\"><name/></gateway></config>");
    TXmlElement* gateway = root->FindChild("gateway");
    const std::string before = FDoc.GetValue();

    // A missing attribute reads as empty, so AttributeIs with "" is true, while HasAttribute still
    // reports it absent.
    EXPECT_EQ(gateway->GetAttribute("id"), "");
    EXPECT_TRUE(gateway->AttributeIs("id", ""));
    EXPECT_FALSE(gateway->HasAttribute("id"));
    EXPECT_FALSE(gateway->HasChild("banner"));
    EXPECT_TRUE(gateway->HasChild("name")) << "an empty child exists";
    EXPECT_EQ(gateway->GetChildValue("banner"), "");
    EXPECT_EQ(gateway->FindChild("banner"), nullptr);
    EXPECT_EQ(gateway->CountChildren("banner"), 0);
    EXPECT_EQ(FDoc.GetValue(), before);

    // The first call creates banner. The second call, with another case, finds it, so the count
    // stays at two: name and banner.
    TXmlElement* banner = gateway->ChildNamed("banner");
    EXPECT_EQ(gateway->ChildNamed("BANNER"), banner) << "the second call adds nothing";
    EXPECT_EQ(gateway->ChildCount(), 2);
    TXmlAttribute* id = gateway->Attribute("id");
    EXPECT_EQ(gateway->Attribute("id"), id);
    // Each spelling gets its own item, yet the saved text holds one id, and writing through "ID"
    // changes what id reads.
    EXPECT_NE(gateway->Attribute("ID"), id) << "items are kept by spelling";
    // The id created by Attribute is written with an empty value.
    EXPECT_EQ(FDoc.GetValue(), kDeclaration + "<config>\r\n"
                                              "  <gateway type=\"smtp\" id=\"\">\r\n"
                                              "    <name/>\r\n"
                                              "    <banner/>\r\n"
                                              "  </gateway>\r\n"
                                              "</config>\r\n");
    gateway->Attribute("ID")->SetValue("{x}");
    EXPECT_EQ(id->GetValue(), "{x}") << "both spellings address one attribute";
}

// Child returns the same cached item on every call and throws out_of_range outside 0..count-1.
// Reloading keeps the root item, which then reports the new name.
TEST_F(XmlToolsTest, ItemsAreCachedAndRootSurvivesReload) {
    TXmlElement* root = Load("<a><b/><c/></a>");
    EXPECT_EQ(root->Child(0), root->Child(0));
    EXPECT_EQ(root->Child(1), root->FindChild("c"));
    EXPECT_EQ(root->Child(0)->Parent(), root);
    EXPECT_EQ(root->Child(0)->Document(), &FDoc);
    EXPECT_THROW(root->Child(2), std::out_of_range);
    EXPECT_THROW(root->Child(-1), std::out_of_range);

    Load("<other/>");
    EXPECT_EQ(FDoc.Root(), root);
    EXPECT_EQ(root->GetName(), "other");
}

TEST_F(XmlToolsTest, EscValueIsAValueLikeAnyOther) {
    // An ESC byte counts as content: the child and attribute exist, and ReadPath returns the byte
    // instead of the default.
    TXmlElement* root = Load("<a x=\"\x1b\"><e>\x1b</e><empty></empty></a>");
    EXPECT_TRUE(root->HasChild("e"));
    EXPECT_EQ(root->GetChildValue("e"), "\x1b");
    EXPECT_TRUE(root->HasAttribute("x"));
    EXPECT_TRUE(root->HasChild("empty"));
    EXPECT_EQ(root->ReadPath("e", "none"), "\x1b");
}

// An element's text is what its text runs and CDATA sections hold, comments beside them
// left out, as the service reads it and the console shows it; a new text is written where
// the old one was, the comments and child elements staying in their places, and the same
// text keeps the element as written. What is written reads back as the text set.
TEST_F(XmlToolsTest, TheTextOfAnElementBesideCommentsAndCdata) {
    // A case gives the element as written, its text as read, a new text and the expected saved
    // form. With "  " the blanks are kept by writing them as CDATA. Emptying the text beside a
    // comment leaves the comment on its own indented line. Setting the same text keeps the CDATA
    // as written.
    struct Case {
        const char* label;
        const char* element;
        const char* text; // as read
        const char* set;
        std::string written;
    } const cases[] = {
        {"a comment after the text", "<name>Mail in<!-- front door --></name>", "Mail in",
         "Front door", "<name>Front door<!-- front door --></name>"},
        {"CDATA", "<notes><![CDATA[a <b> & c]]></notes>", "a <b> & c", "d", "<notes>d</notes>"},
        {"CDATA, the same text", "<notes><![CDATA[a <b> & c]]></notes>", "a <b> & c", "a <b> & c",
         "<notes><![CDATA[a <b> & c]]></notes>"},
        {"text runs around a comment", "<a>one<!--c-->two</a>", "onetwo", "x", "<a>x<!--c--></a>"},
        {"a text run and CDATA", "<a>one <![CDATA[<two>]]></a>", "one <two>", "three",
         "<a>three</a>"},
        {"a comment alone", "<a><!--c--></a>", "", "t", "<a>t<!--c--></a>"},
        {"emptied beside a comment", "<a>t<!--c--></a>", "t", "", "<a>\r\n    <!--c-->\r\n  </a>"},
        {"blanks beside a comment", "<a>t<!--c--></a>", "t", "  ", "<a><![CDATA[  ]]><!--c--></a>"},
        {"beside a child element", "<a>x<b>in</b>y</a>", "xy", "z", "<a>z<b>in</b></a>"},
        {"plain text", "<a>plain</a>", "plain", "new", "<a>new</a>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case reloads the document, so the element under test is always config's first
        // child.
        TXmlElement* name = Load(std::string("<config>") + c.element + "</config>")->Child(0);
        EXPECT_EQ(name->GetValue(), c.text);
        // Reading through the parent must give the same text as reading the element itself.
        EXPECT_EQ(FDoc.Root()->GetChildValue(name->GetName()), c.text);
        name->SetValue(c.set);
        EXPECT_EQ(FDoc.GetValue(),
                  kDeclaration + "<config>\r\n  " + c.written + "\r\n</config>\r\n");
        // Reparsing the saved text must yield exactly the text that was set.
        TXmlDocument again;
        again.SetValue(FDoc.GetValue());
        EXPECT_EQ(again.Root()->Child(0)->GetValue(), c.set);
    }

    // An item of a text run goes stale with it; the comment's stays.
    TXmlElement* mixed = Load("<config><a>one<!--c--><![CDATA[two]]></a></config>")->Child(0);
    // Text runs and comments are children too: Child(0) is the "one" run, Child(1) the comment.
    TXmlElement* run = mixed->Child(0);
    TXmlElement* comment = mixed->Child(1);
    // Setting the text removes the old runs, so the run's item goes stale while the comment's item
    // stays live, and a new run becomes Child(0).
    mixed->SetValue("three");
    EXPECT_THROW(run->GetValue(), Exception);
    EXPECT_EQ(comment->GetValue(), "c");
    EXPECT_EQ(mixed->Child(0)->GetValue(), "three");

    // The service's whitelist: each entry's text, CDATA included.
    std::vector<std::string> patterns;
    // The comment is skipped, the CDATA content is read as text and the blanks around the last
    // address are kept untrimmed.
    Load("<whitelist><!-- office --><ip note=\"hq\">10.0.0.0/8</ip>"
         "<address><![CDATA[172.16.0.0/12]]></address><address>  192.168.*  </address>"
         "</whitelist>")
        ->GetChildValues(patterns, "");
    EXPECT_EQ(patterns, (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "  192.168.*  "}));
}

TEST_F(XmlToolsTest, TextIsLostWhenAChildIsAdded) {
    TXmlElement* root = Load("<a><b>text</b></a>");
    // Appending c to b drops b's text, so the saved b holds only c.
    root->FindChild("b")->AddChild("c");
    EXPECT_EQ(FDoc.GetValue(), kDeclaration + "<a>\r\n  <b>\r\n    <c/>\r\n  </b>\r\n</a>\r\n");
}

TEST_F(XmlToolsTest, ChildValuesAndClear) {
    TXmlElement* list =
        Load("<config><whitelist><p>1</p><q>2</q></whitelist></config>")->FindChild("whitelist");
    TXmlElement* first = list->Child(0);
    // Clear removes every child and stales their items, so reading first must throw.
    list->Clear();
    EXPECT_EQ(list->ChildCount(), 0);
    EXPECT_THROW(first->GetValue(), Exception);
    // AddChildValues appends one element per value under the given name, and GetChildValues then
    // finds them by name without case.
    list->AddChildValues({"10.*", "192.168.0.0/16"}, "pattern");
    std::vector<std::string> got;
    list->GetChildValues(got, "PATTERN");
    EXPECT_EQ(got, (std::vector<std::string>{"10.*", "192.168.0.0/16"}));
    EXPECT_EQ(list->Child(1)->GetName(), "pattern");
}

TEST_F(XmlToolsTest, ChangesRiseToTheDocumentBeforeTheValueChanges) {
    TXmlElement* root = Load("<config><gateway id=\"old\"><name>old</name></gateway></config>");
    TXmlElement* gateway = root->FindChild("gateway");
    TXmlElement* name = gateway->FindChild("name");
    TXmlAttribute* id = gateway->Attribute("id");
    std::vector<std::string> seen;
    TXmlDataItem* watched = nullptr;
    // Each handler records its name and the watched item's value at call time. "old" therefore
    // proves that handlers run before the new value is stored.
    auto record = [&](const char* who) {
        return [&seen, &watched, who](TXmlDataItem*) {
            seen.push_back(who + (":" + watched->GetValue()));
        };
    };
    // Handlers sit on the item, each ancestor and the document, so the expected order runs from
    // the item up to the document.
    id->OnChange = record("attribute");
    name->OnChange = record("name");
    gateway->OnChange = record("gateway");
    root->OnChange = record("root");
    FDoc.OnChange = record("document");

    struct Case {
        const char* label;
        TXmlDataItem* item;
        std::vector<std::string> want;
    } cases[] = {
        {"attribute", id, {"attribute:old", "gateway:old", "root:old", "document:old"}},
        {"element text", name, {"name:old", "gateway:old", "root:old", "document:old"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        seen.clear();
        watched = c.item;
        c.item->SetValue("new");
        EXPECT_EQ(seen, c.want);
        EXPECT_EQ(c.item->GetValue(), "new");
    }
    seen.clear();
    // Replacing the whole text fires no handler.
    FDoc.SetValue("<config/>");
    EXPECT_TRUE(seen.empty()) << "loading does not notify";
}

// After Delete or a reload, items held by a caller must fail loudly, never read freed
// memory or another element.
TEST_F(XmlToolsTest, StaleItemsRaise) {
    TXmlElement* root = Load("<config><gateways><gateway id=\"1\"><name>a</name></gateway>"
                             "</gateways><rules/></config>");
    TXmlElement* gateway = root->FindChild("gateways")->FindChild("gateway");
    TXmlElement* name = gateway->FindChild("name");
    TXmlAttribute* id = gateway->Attribute("id");
    TXmlElement* rules = root->FindChild("rules");
    // After the delete, the reload also stales rules, so every item taken above is stale.
    gateway->Delete();
    Load("<config><rules/></config>");

    struct Case {
        const char* label;
        std::function<void()> use;
    } cases[] = {
        {"deleted GetValue", [&] { gateway->GetValue(); }},
        {"deleted SetValue", [&] { gateway->SetValue("x"); }},
        {"deleted GetAttribute", [&] { gateway->GetAttribute("id"); }},
        {"deleted SetAttribute", [&] { gateway->SetAttribute("id", "2"); }},
        {"deleted attribute item read", [&] { id->GetValue(); }},
        {"deleted attribute item write", [&] { id->SetValue("2"); }},
        {"child of deleted", [&] { name->GetValue(); }},
        {"deleted lookups", [&] { gateway->FindChild("name"); }},
        {"deleted path", [&] { gateway->ReadPath("@id", ""); }},
        {"deleted again", [&] { gateway->Delete(); }},
        {"reloaded", [&] { rules->GetValue(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each use must throw Exception, and the message prefix is checked with rfind at 0, so a
        // different error fails the case.
        try {
            c.use();
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind("FJclElement not assigned", 0), 0u)
                << "got " << e.what();
        }
    }
    // A stale item reports that it is not an element.
    EXPECT_FALSE(gateway->IsElement());
    // A lookup after the reload makes a new item, not the stale one.
    EXPECT_NE(root->FindChild("rules"), rules) << "a new item for the new element";
    // Delete on the root is ignored, and the root keeps its name.
    root->Delete();
    EXPECT_EQ(root->GetName(), "config") << "the root is never deleted";
}

TEST_F(XmlToolsTest, DeleteRemovesOnlyThatElement) {
    TXmlElement* root = Load("<l><s id=\"1\"/><s id=\"2\"/><s id=\"3\"/></l>");
    // Deleting the middle child must leave third's item valid, now at index 1.
    TXmlElement* third = root->Child(2);
    root->Child(1)->Delete();
    EXPECT_EQ(root->ChildCount(), 2);
    EXPECT_EQ(root->Child(1), third);
    EXPECT_EQ(root->AddChild("s")->GetName(), "s");
    EXPECT_EQ(FDoc.GetValue(), kDeclaration + "<l>\r\n  <s id=\"1\"/>\r\n  <s id=\"3\"/>\r\n"
                                              "  <s/>\r\n</l>\r\n");
}

TEST_F(XmlToolsTest, StreamsStopAtTheFirstZeroByte) {
    // 17 bytes: "skip", "<a>x</a>", a zero byte and "<b/>". Ignoring four bytes shows that loading
    // starts at the stream's current position. Stopping at the zero byte keeps "<b/>" from being
    // read as a second root.
    std::istringstream in(std::string("skip<a>x</a>\0<b/>", 17));
    in.ignore(4);
    FDoc.LoadFromStream(in);
    EXPECT_EQ(FDoc.Root()->GetValue(), "x");

    // The 12 bytes are "<c/>", a zero byte and "garbage". Only "<c/>" is loaded, so the saved text
    // holds nothing else.
    FDoc.LoadFromBytes(std::string_view("<c/>\0garbage", 12));
    std::ostringstream out;
    FDoc.SaveToStream(out);
    EXPECT_EQ(out.str(), kDeclaration + "<c/>\r\n");
}

class XmlFileTest : public XmlToolsTest {
protected:
    std::string PathOf(std::string_view name) const { return FFolder + "/" + std::string(name); }

    test::TTempFolder FTemp;
    // FFolder is read from FTemp, so it must stay declared after FTemp to be set after FTemp is
    // built.
    const std::string FFolder = FTemp.Path();
};

TEST_F(XmlFileTest, SaveWithoutNameWritesTheLoadedFile) {
    const std::string path = PathOf("config.xml");
    WriteFileAtomic(path, "<config><name>a</name></config>");
    FDoc.LoadFromFile(path);
    EXPECT_EQ(FDoc.FileName(), path);
    FDoc.Root()->ChildNamed("name")->SetValue("b");
    // With no name, SaveToFile writes to the file last loaded.
    FDoc.SaveToFile();
    EXPECT_EQ(ReadWholeFile(path), kDeclaration + "<config>\r\n  <name>b</name>\r\n</config>\r\n");
}

TEST_F(XmlFileTest, FailedLoadsKeepTheFileName) {
    const std::string good = PathOf("good.xml");
    const std::string bad = PathOf("bad.xml");
    WriteFileAtomic(good, "<config/>");
    WriteFileAtomic(bad, "<config><x></config>");
    FDoc.LoadFromFile(good);
    // Each failure throws with a message starting with the given prefix and keeps the name of the
    // last good load.
    struct Case {
        const char* label;
        std::string path, wantPrefix;
    } cases[] = {
        {"missing file", PathOf("missing.xml"), "Cannot open file"},
        {"empty name", "", "Cannot open file \"\""},
        {"parse error", bad, "Start-end tags mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            FDoc.LoadFromFile(c.path);
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.wantPrefix, 0), 0u) << "got " << e.what();
        }
        EXPECT_EQ(FDoc.FileName(), good);
    }
}

TEST_F(XmlFileTest, FailedSaveRemembersTheNameAndRaises) {
    TXmlDocument fresh;
    // A document never loaded or saved has no name, so a save without a name throws.
    EXPECT_THROW(fresh.SaveToFile(), Exception) << "no name at all";

    const std::string path = PathOf("config.xml");
    const std::string old = "<config><keep/></config>";
    WriteFileAtomic(path, old);
    FDoc.LoadFromFile(path);
    const std::string unreachable = PathOf("missing/config.xml");
    // A failed save still records its path, so the following nameless save targets it and fails
    // too, and the loaded file is never rewritten.
    EXPECT_THROW(FDoc.SaveToFile(unreachable), Exception);
    EXPECT_EQ(FDoc.FileName(), unreachable);
    EXPECT_THROW(FDoc.SaveToFile(), Exception);
    EXPECT_EQ(ReadWholeFile(path), old);
}

TEST(XmlResourceTest, LoadsTheModulesOwnDataResource) {
    TXmlDocument doc;
    // The document is read from data built into the test module. It names no file, and a missing
    // resource throws with its name in the message.
    doc.LoadFromResource("testdocumentxml");
    EXPECT_EQ(doc.Root()->GetName(), "definitions");
    EXPECT_EQ(doc.Root()->FindChild("node")->GetAttribute("caption"), "Root");
    EXPECT_EQ(doc.FileName(), "") << "a resource names no file";

    try {
        doc.LoadFromResource("NOSUCHXML");
        FAIL() << "a missing resource must raise";
    } catch (const Exception& e) {
        EXPECT_STREQ(e.what(), "Resource NOSUCHXML not found");
    }
}

} // namespace
} // namespace pw
