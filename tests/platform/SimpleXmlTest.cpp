/*
 * Exercises the simple XML model through parse and write: Parse builds a tree of element, text and
 * comment items under Root, and Write serialises it with a declaration, CR LF line ends and
 * two-space indentation. DecodeXmlEntities turns references into single bytes. The cases fix which
 * white space is kept, when indentation is added, how entities and numeric references are written,
 * that mixed content survives repeated load and save, and that a failed parse leaves nothing of
 * the earlier tree.
 */
#include "platform/xml/SimpleXml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

// The declaration Write puts first when the input had none or nothing was parsed; every written
// line, this one included, ends in CR LF.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n";

// Round trip through a fresh document, so each case sees only its own input.
std::string Reformat(std::string_view text) {
    TSimpleXmlDocument doc;
    doc.Parse(text);
    return doc.Write();
}

// An element holding only elements is indented two spaces per level, with the white space between
// them dropped. An element holding text, comments or CDATA is written on one line as parsed. High
// bytes come out as lowercase hex references, and a reference above 255 becomes a question mark,
// so &#8364; is written as ?.
TEST(SimpleXml, WrittenForm) {
    struct Case {
        const char* label;
        std::string input, want;
    } cases[] = {
        {"empty root", "<config></config>", kDeclaration + "<config/>\r\n"},
        {"declaration as read", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a/>\r\n"},
        {"standalone yes kept", "<?xml version='1.1' encoding='x' standalone='yes'?><a/>",
         "<?xml version=\"1.1\" encoding=\"x\" standalone=\"yes\"?>\r\n<a/>\r\n"},
        {"declaration without encoding", "<?xml version=\"1.0\" standalone=\"no\"?><a/>",
         "<?xml version=\"1.0\"?>\r\n<a/>\r\n"},
        {"added declaration goes before a comment", "<!--c--><?pi x y?><a/>",
         kDeclaration + "<!--c-->\r\n<?pi x y?>\r\n<a/>\r\n"},
        {"doctype kept", "<!DOCTYPE a SYSTEM \"a.dtd\"><a/>",
         kDeclaration + "<!DOCTYPE a SYSTEM \"a.dtd\">\r\n<a/>\r\n"},
        {"items after the root", "<a/>\r\n<!--after-->", kDeclaration + "<a/>\r\n<!--after-->\r\n"},
        {"indentation, white space between elements dropped", "<a>\r\n <b>x</b>\n\t<c><d/></c></a>",
         kDeclaration + "<a>\r\n  <b>x</b>\r\n  <c>\r\n    <d/>\r\n  </c>\r\n</a>\r\n"},
        {"white-space-only element keeps it", "<a> \t </a>", kDeclaration + "<a> \t </a>\r\n"},
        {"CR LF inside text", "<a>x\r\ny\nz</a>", kDeclaration + "<a>x\r\ny\nz</a>\r\n"},
        {"five entities in text", "<a>&lt;&gt;&amp;&quot;&apos;\"'</a>",
         kDeclaration + "<a>&lt;&gt;&amp;&quot;&apos;&quot;&apos;</a>\r\n"},
        {"five entities in attributes, order kept", "<a z='\"' b=\"'&amp;&lt;&gt;\"/>",
         kDeclaration + "<a z=\"&quot;\" b=\"&apos;&amp;&lt;&gt;\"/>\r\n"},
        {"attribute white space as written", "<a x=\"1\t2\r\n3\"/>",
         kDeclaration + "<a x=\"1\t2\r\n3\"/>\r\n"},
        {"high bytes raw or referenced", "<a b=\"\xff\">\xe9&#233;&#xE9;&#128;</a>",
         kDeclaration + "<a b=\"&#xff;\">&#xe9;&#xe9;&#xe9;&#x80;</a>\r\n"},
        {"control bytes raw", "<a>\x01\x1b\x7f</a>", kDeclaration + "<a>\x01\x1b\x7f</a>\r\n"},
        {"unknown references kept", "<a>AT&T &nbsp; &#; &#8364;</a>",
         kDeclaration + "<a>AT&amp;T &amp;nbsp; &amp;#; ?</a>\r\n"},
        {"mixed content in place, nothing added", "<a>t<b/>u<!--c--><![CDATA[<d>]]></a>",
         kDeclaration + "<a>t<b/>u<!--c--><![CDATA[<d>]]></a>\r\n"},
        {"mixed content inside indented elements",
         "<config><a>text<!--note--></a><b><c/></b></config>",
         kDeclaration + "<config>\r\n  <a>text<!--note--></a>\r\n  <b>\r\n    <c/>\r\n  "
                        "</b>\r\n</config>\r\n"},
        {"elements inside mixed content, nothing added", "<a>x<b>\r\n <c/><d>v</d></b>y</a>",
         kDeclaration + "<a>x<b><c/><d>v</d></b>y</a>\r\n"},
        {"CDATA is text: written in line, nothing added",
         "<a><b><![CDATA[x]]></b><c><!--n--><![CDATA[ y ]]></c></a>",
         kDeclaration +
             "<a>\r\n  <b><![CDATA[x]]></b>\r\n  <c><!--n--><![CDATA[ y ]]></c>\r\n</a>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Reformat(c.input), c.want);
    }
}

// The text runs of node and everything below it, in document order.
void CollectTextRuns(const TSimpleXmlNode& node, std::vector<std::string>& runs) {
    // Only Text items are collected, and an element whose content is only text keeps it as its
    // Value with no Text item, which is why each document below mixes text with another item.
    if (node.Kind() == TSimpleXmlKind::Text)
        runs.push_back(node.Value());
    for (std::size_t i = 0; i < node.ItemCount(); ++i)
        CollectTextRuns(*node.Item(i), runs);
}

// A document with mixed content reads back what was written: the same text runs, and the
// same text at every further load and save.
TEST(SimpleXml, MixedContentKeepsItsTextRunsOverLoadAndSave) {
    // The fourth document's line breaks and indentation are text, and they must come back
    // unchanged rather than being dropped or growing at each save.
    const char* documents[] = {
        "<c>x<b/></c>",
        "<config><gateways>text<!-- a comment beside it --></gateways></config>",
        "<a>x<b><c/><d>v</d></b>y &amp; z</a>",
        "<a>\r\n  indented by an earlier writer\r\n  <b/>\r\n</a>",
        "<a><b/>tail</a>",
    };
    for (const char* document : documents) {
        SCOPED_TRACE(document);
        TSimpleXmlDocument doc;
        doc.Parse(document);
        std::vector<std::string> wantRuns;
        CollectTextRuns(doc.Root(), wantRuns);
        ASSERT_FALSE(wantRuns.empty());
        // The first write is the reference, and each of the three cycles reparses the latest
        // output, requiring both the text runs and the written form to stay fixed, so nothing
        // accumulates across saves.
        const std::string written = doc.Write();
        for (int cycle = 1; cycle <= 3; ++cycle) {
            SCOPED_TRACE(cycle);
            doc.Parse(doc.Write());
            std::vector<std::string> runs;
            CollectTextRuns(doc.Root(), runs);
            EXPECT_EQ(runs, wantRuns);
            EXPECT_EQ(doc.Write(), written);
        }
    }
}

// A reference is decoded only once, so &amp;lt; gives &lt;. A numeric reference outside 1 to 255,
// including zero and one too long for any integer, becomes a question mark. Unknown names,
// references lacking a semicolon or digits, and a trailing ampersand stay as written.
TEST(SimpleXml, DecodesReferencesToSingleBytes) {
    struct Case {
        const char* label;
        std::string raw, want;
    } cases[] = {
        {"decimal", "&#233;", "\xe9"},
        {"hex", "&#xe9;&#x41;",
         "\xe9"
         "A"},
        {"named", "&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"decoded once", "&amp;lt;", "&lt;"},
        {"above 255", "&#8364;", "?"},
        {"zero", "&#0;", "?"},
        {"huge never overflows", "&#99999999999999999999999;", "?"},
        {"unknown name", "&nbsp;", "&nbsp;"},
        {"no semicolon", "&#x41 &lt", "&#x41 &lt"},
        {"no digits", "&#;&#x;", "&#;&#x;"},
        {"bare ampersand at end", "a&", "a&"},
        {"nothing to decode", "plain \xe9", "plain \xe9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(DecodeXmlEntities(c.raw), c.want);
    }
}

TEST(SimpleXml, ParseErrors) {
    // Five thousand nested open tags must be rejected with the parser's own depth error.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<e>";
    for (int i = 0; i < 5000; ++i)
        deep += "</e>";
    struct Case {
        const char* label;
        std::string input, wantPrefix;
    } cases[] = {
        {"empty", "", "No document element found"},
        {"white space", " \r\n", "No document element found"},
        {"comment only", "<!--x-->", "No document element found"},
        {"second root", "<a/><b/>", "more than one root element"},
        {"mismatched end tag", "<a><b>x</b></c>", "Start-end tags mismatch"},
        {"unclosed", "<a><b>", "Start-end tags mismatch"},
        {"nested too deeply", deep, "Elements nested too deeply"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TSimpleXmlDocument doc;
        // Loading content first lets each case check that a failed Parse discards the old tree
        // instead of leaving it in place.
        doc.Parse("<old><kept/></old>");
        try {
            doc.Parse(c.input);
            ADD_FAILURE() << "no error";
        } catch (const EXmlParseError& e) {
            // Only the start of the message is compared, so anything after the expected prefix may
            // differ.
            EXPECT_EQ(std::string(e.what()).substr(0, c.wantPrefix.size()), c.wantPrefix)
                << "got " << e.what();
        }
        EXPECT_NE(doc.Root().Name(), "old") << "previous content must be gone";
    }
}

TEST(SimpleXml, TreeModel) {
    TSimpleXmlDocument doc;
    // The repeated x attribute is accepted with both copies kept, c's single space stays its
    // value, and d mixes text with a comment, so its content becomes two items.
    doc.Parse("<a x='1' x='2'><b>text</b><c> </c><d>t<!--n--></d></a>");
    const TSimpleXmlNode& root = doc.Root();
    ASSERT_EQ(root.ItemCount(), 3u);
    EXPECT_EQ(root.Attributes().size(), 2u) << "repeated attributes are both kept";

    const TSimpleXmlNode* b = root.Item(0);
    EXPECT_EQ(b->ItemCount(), 0u) << "text-only content is the value";
    EXPECT_EQ(b->Value(), "text");
    EXPECT_EQ(root.Item(1)->Value(), " ");

    const TSimpleXmlNode* d = root.Item(2);
    ASSERT_EQ(d->ItemCount(), 2u);
    EXPECT_EQ(d->Item(0)->Kind(), TSimpleXmlKind::Text);
    EXPECT_EQ(d->Item(1)->Kind(), TSimpleXmlKind::Comment);
    EXPECT_EQ(d->Item(1)->Value(), "n");
    // A comment has an empty name, and IndexOf gives nullopt for b because it is an item of the
    // root and not of d.
    EXPECT_EQ(d->Item(1)->Name(), "");
    EXPECT_EQ(d->IndexOf(d->Item(1)), 1u);
    EXPECT_EQ(d->IndexOf(b), std::nullopt);
    // Elements cannot be appended beneath a comment.
    EXPECT_THROW(d->Item(1)->AppendElement("x"), Exception);
}

TEST(SimpleXml, UnloadedDocumentWritesOnlyItsItems) {
    TSimpleXmlDocument doc;
    // With nothing parsed, Write gives only the default declaration; an element appended to Root
    // is then written at the top level.
    EXPECT_EQ(doc.Write(), kDeclaration);
    doc.Root().AppendElement("a")->SetValue("1");
    EXPECT_EQ(doc.Write(), kDeclaration + "<a>1</a>\r\n");
}

TEST(SimpleXml, TextWithChildLosesItsText) {
    TSimpleXmlDocument doc;
    doc.Parse("<a>text</a>");
    // Once a text-only element gains a child, Write omits the text, though the tree still reports
    // it as the element's Value.
    doc.Root().AppendElement("b");
    EXPECT_EQ(doc.Write(), kDeclaration + "<a>\r\n  <b/>\r\n</a>\r\n");
    EXPECT_EQ(doc.Root().Value(), "text");
}

} // namespace
} // namespace pw
