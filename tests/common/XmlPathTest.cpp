/*
 * Tests how path strings walk a parsed configuration: Resolve with and without creating, the
 * ReadPath, GetElement and FindElement reads, and the SplitPath and ExtractCondition helpers that
 * cut a path into a step, a bracketed condition and the rest. SetUp reloads kConfig before every
 * test, so nodes added by the creating test never reach another test. The read-only tests compare
 * the document's text before and after to show that a lookup adds nothing. Table cases compare
 * through Describe, which turns an element, an attribute or null into one string.
 */
#include "common/XmlTools.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// Each path rule below has an entry here that could trip it: a commented-out gateway, ids
// differing only in case, element names differing only in case, a name that joins "x" and "y", and
// an id holding a slash.
const char* const kConfig = "<config>"
                            "<gateways>"
                            "<!--<gateway id=\"{abc}\"><name>Commented</name></gateway>-->"
                            "<Gateway type=\"smtp\" id=\"{abc}\"><name>Main</name>"
                            "<forwardList><server id=\"s1\"><name>one</name></server>"
                            "<server id=\"s2\"><name>two</name></server></forwardList>"
                            "</Gateway>"
                            "<gateway type=\"pop3\" id=\"{ABC}\"><name>Twin</name></gateway>"
                            "<gateway id=\"1\"><name>Plain</name></gateway>"
                            "<xy id=\"1\"><name>Joined</name></xy>"
                            "<x id=\"a/b\"><name>Slash</name></x>"
                            "</gateways>"
                            "<definition><icon/><name></name></definition>"
                            "</config>";

// What a path reached, in a form a table can hold.
std::string Describe(TXmlDataItem* item) {
    // A path that reaches nothing compares as "(null)".
    if (!item)
        return "(null)";
    // An element shows as its name plus its name child's text, e.g. "Gateway:Main". Anything else
    // is an attribute, shown as "@" plus its value, so a missing attribute that reads empty gives
    // "@".
    if (auto* element = dynamic_cast<TXmlElement*>(item))
        return element->GetName() + ":" + element->GetChildValue("name");
    return "@" + item->GetValue();
}

class XmlPathTest : public ::testing::Test {
protected:
    // A fresh load per test keeps the nodes that ResolveCreatingAddsOnce creates out of the other
    // tests.
    void SetUp() override { FDoc.SetValue(kConfig); }
    TXmlElement* Root() { return FDoc.Root(); }
    TXmlDocument FDoc;
};

TEST_F(XmlPathTest, ResolveWithoutCreating) {
    struct Case {
        const char* label;
        std::string path, want;
    } cases[] = {
        {"empty path is the element", "", "config:"},
        {"trailing slash", "gateways/", "gateways:"},
        {"attribute condition without case, any element case", "gateways/gateway[@id={ABC}]",
         "Gateway:Main"},
        {"first of two equal ids", "gateways/gateway[@id={abc}]", "Gateway:Main"},
        {"a comment is no entry", "gateways/[name=]", "(null)"},
        {"plain step takes the last of the name", "gateways/gateway", "gateway:Plain"},
        {"empty brackets are no condition", "gateways/gateway[]", "gateway:Plain"},
        {"nested conditions", "gateways/gateway[@id={abc}]/forwardList/server[@id=S2]",
         "server:two"},
        {"attribute step", "gateways/gateway[@id=1]/@ID", "@1"},
        {"attribute value", "gateways/gateway[name=twin]/@type", "@pop3"},
        {"missing attribute reads empty", "gateways/@missing", "@"},
        {"missing element", "a/b", "(null)"},
        {"name around the condition", "gateways/x[@id=1]y", "xy:Joined"},
        {"empty name considers every child", "gateways/[@id=1]", "gateway:Plain"},
        {"empty left side", "gateways/[=v]", "(null)"},
        {"child condition without case", "gateways/gateway[name=MAIN]", "Gateway:Main"},
        {"value with a slash cannot match", "gateways/x[@id=a/b]", "(null)"},
        {"condition without equals", "gateways/gateway[name]", "(null)"},
        {"a place among every child, comments left out", "gateways/[2]", "gateway:Plain"},
        {"a place among those of the name", "gateways/gateway[1]", "gateway:Twin"},
        {"the first place", "gateways/[0]/forwardList/[1]", "server:two"},
        {"a place past the last child", "gateways/[5]", "(null)"},
        {"a place that is no number", "gateways/[1x]", "(null)"},
        {"a negative place", "gateways/[-1]", "(null)"},
        {"value keeps further = and @", "gateways/gateway[@id=1=@]", "(null)"},
        {"attribute only as the last step", "@id/name", "(null)"},
        {"empty step", "gateways//gateway", "(null)"},
    };
    // The text taken here is compared after the loop, proving that Resolve with false never adds a
    // step it fails to find.
    const std::string before = FDoc.GetValue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Describe(Root()->Resolve(c.path, false)), c.want) << "path " << c.path;
    }
    EXPECT_EQ(FDoc.GetValue(), before) << "resolving without creating changes nothing";
}

TEST_F(XmlPathTest, ReadPathAndGetElement) {
    // Both start elements are fetched before the text is captured, so these lookups are not part
    // of the change check.
    TXmlElement* definition = Root()->FindChild("definition");
    TXmlElement* gateways = Root()->FindChild("gateways");
    const std::string before = FDoc.GetValue();
    struct Case {
        const char* label;
        TXmlElement* on;
        std::string path, defaultValue, want;
    } cases[] = {
        {"no icon child gives the default", gateways, "icon/@id", "none", "none"},
        {"icon without id gives empty", definition, "icon/@id", "none", ""},
        {"empty name child gives empty", definition, "name", "none", ""},
        {"column attribute", Root(), "gateways/gateway[@id=1]/@id", "", "1"},
        {"macro text names no child", gateways, "{abc}", "{abc}", "{abc}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.on->ReadPath(c.path, c.defaultValue), c.want);
    }
    // An attribute step never yields an element, and a missing path returns null rather than
    // creating it.
    EXPECT_EQ(Root()->GetElement("@id"), nullptr);
    EXPECT_EQ(Root()->GetElement("rules/dictionaryAttack"), nullptr);
    // Child 0 of gateways is the comment, so Child(1) is the "{abc}" Gateway, and both routes must
    // return the same cached item.
    EXPECT_EQ(Root()->FindElement("gateways/gateway[@id={abc}]/forwardList"),
              gateways->Child(1)->FindChild("forwardList"));
    EXPECT_EQ(FDoc.GetValue(), before) << "read-only lookups leave the text unchanged";
}

TEST_F(XmlPathTest, ResolveCreatingAddsOnce) {
    // Creating adds rules, dictionaryAttack and the attribute. The second call must find them: it
    // returns the same item and leaves a single rules child.
    const auto* attribute = Root()->Resolve("rules/dictionaryAttack/@enabled", true);
    ASSERT_NE(attribute, nullptr);
    EXPECT_EQ(Root()->Resolve("rules/dictionaryAttack/@enabled", true), attribute);
    EXPECT_EQ(Root()->CountChildren("rules"), 1);
    EXPECT_TRUE(Root()->FindChild("rules")->FindChild("dictionaryAttack")->HasAttribute("enabled"));
}

// SplitPath cuts at the first slash. ExtractCondition takes only the first bracket pair, and only
// when "[" comes before a "]", and joins the name around it: "x[a]y[b]" gives step "xy[b]" and
// condition "a".
TEST(XmlPathSteps, SplitAndExtract) {
    struct Case {
        const char* label;
        std::string path, wantStep, wantCondition, wantRest;
    } cases[] = {
        {"plain", "gateways", "gateways", "", ""},
        {"split at the first slash", "a/b/c", "a", "", "b/c"},
        {"trailing slash", "a/", "a", "", ""},
        {"condition", "gateway[@id={X}]/forwardList", "gateway", "@id={X}", "forwardList"},
        {"name joined around brackets", "x[@id=1]y", "xy", "@id=1", ""},
        {"empty brackets", "x[]", "x", "", ""},
        {"closing bracket first", "a]b[c", "a]b[c", "", ""},
        {"only the first pair", "x[a]y[b]", "xy[b]", "a", ""},
        {"no closing bracket", "x[a", "x[a", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // These are declared inside the loop so every case starts with empty views. A joined name
        // lives in storage, which must outlive step.
        std::string_view step, rest, condition;
        std::string storage;
        TXmlElement::SplitPath(c.path, step, rest);
        TXmlElement::ExtractCondition(step, condition, storage);
        EXPECT_EQ(step, c.wantStep);
        EXPECT_EQ(condition, c.wantCondition);
        EXPECT_EQ(rest, c.wantRest);
    }
}

} // namespace
} // namespace pw
