/*
 * Tests a string tree whose nodes are matched by segment without regard to case. Lookup on a
 * TLanguageTree splits a key and a language into segments and answers with the text of the deepest
 * node it reaches, overwriting the out string in every case tested. On a TStringTree, SplitKey
 * cuts a key at the tree's Separator, and ChildNamed finds or creates a child and keeps the
 * children sorted without case.
 */
#include "snapin/StringTree.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::snapin {
namespace {

TEST(StringTree, AnEmptyTreeAnswersWithTheRootText) {
    TLanguageTree tree;
    // Children() stays null until ChildNamed adds the first child, so code that walks a node must
    // check for null before iterating.
    EXPECT_EQ(tree.Root()->Children(), nullptr) << "no child list until a child exists";
    std::string text = "preset";
    tree.Lookup("console.actionproperties", "en-us", text);
    // The walk ends at the root, and the root's empty text replaces "preset"; Lookup writes the
    // reached node's text even when it is empty.
    EXPECT_EQ(text, "") << "the root's text, also over a preset";
    tree.Root()->Text = "R";
    tree.Lookup("", "", text);
    EXPECT_EQ(text, "R");
}

TEST(StringTree, LookupAnswersWithTheDeepestNodeReached) {
    TLanguageTree tree;
    tree.Root()->Text = "root";
    TStringTreeNode* key = tree.Root()->ChildNamed("console.actionproperties");
    key->Text = "key";
    key->ChildNamed("en")->Text = "english";
    key->ChildNamed("en")->ChildNamed("us")->Text = "american";
    // Example: "console.actionproperties" with language "de" reaches the "de" node, which has no
    // text, so the answer is "" rather than the key's "key".
    key->ChildNamed("de")->ChildNamed("at")->Text = "austrian"; // "de" itself has no text
    TStringTreeNode* a = tree.Root()->ChildNamed("a");
    a->Text = "a";
    // The child with an empty name shows that an empty language does not descend into a ""
    // segment: the walk for "a" with "" ends at "a".
    a->ChildNamed("")->Text = "empty segment";

    struct Case {
        const char* label;
        const char* key;
        const char* language;
        const char* want;
    } const cases[] = {
        {"full match", "console.actionproperties", "en-us", "american"},
        {"segments without case", "CONSOLE.ActionProperties", "EN-US", "american"},
        {"language only to its first segment", "console.actionproperties", "en-gb", "english"},
        {"a bare language code", "console.actionproperties", "en", "english"},
        {"unknown language stops at the key", "console.actionproperties", "fr", "key"},
        {"a reached node without text", "console.actionproperties", "de", ""},
        {"unknown key", "console.actiondelete", "en-us", "root"},
        {"a separator inside the key splits it", "console-actionproperties", "en-us", "root"},
        {"an empty language ends the walk at the key", "a", "", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from "preset", so a lookup that left the string untouched would fail
        // the comparison.
        std::string text = "preset";
        tree.Lookup(c.key, c.language, text);
        EXPECT_EQ(text, c.want);
    }
}

TEST(StringTree, SplitKeyCutsAtTheFirstSeparator) {
    TStringTree tree;
    struct Case {
        const char* key;
        char separator;
        const char* wantHead;
        const char* wantRest;
    } const cases[] = {
        {"en-us-x", '-', "en", "us-x"}, {"en", '-', "en", ""},
        {"-us", '-', "", "us"},         {"", '-', "", ""},
        {"a.b-c", '.', "a", "b-c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // Separator is set for each case. "a.b-c" with '.' cuts only at the dot: the head is "a"
        // and the rest is "b-c".
        tree.Separator = c.separator;
        std::string key = c.key;
        std::string head = "old";
        tree.Root()->SplitKey(key, head);
        EXPECT_EQ(head, c.wantHead);
        EXPECT_EQ(key, c.wantRest);
    }
}

TEST(StringTree, ChildrenAreSortedWithoutCase) {
    TStringTree tree;
    tree.Root()->ChildNamed("beta");
    tree.Root()->ChildNamed("Alpha");
    TStringTreeNode* gamma = tree.Root()->ChildNamed("gamma");
    // Asking for "GAMMA" returns the node made for "gamma", so a segment gets one child whatever
    // its case.
    EXPECT_EQ(tree.Root()->ChildNamed("GAMMA"), gamma) << "one child per segment without case";
    std::string order;
    for (const auto& [segment, child] : *tree.Root()->Children()) {
        order += segment + " ";
        // Each child made by ChildNamed points back to the tree that holds it.
        EXPECT_EQ(child->Tree(), &tree);
    }
    EXPECT_EQ(order, "Alpha beta gamma ");
}

} // namespace
} // namespace pw::snapin
