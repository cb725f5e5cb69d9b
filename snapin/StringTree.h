// The translation table: a tree of texts reached by keys whose segments are joined by a
// separator ("-"). A lookup walks as far down the key as the tree goes and answers with the
// text of the deepest node reached, so an entry for "en" also answers for "en-us". The tree
// owns its nodes; segments are compared without case.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pw::snapin {

class TStringTree;

class TStringTreeNode {
public:
    // Orders key segments without case, as the sorted child list does.
    struct TSegmentLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    using TChildren = std::map<std::string, std::unique_ptr<TStringTreeNode>, TSegmentLess>;

    explicit TStringTreeNode(TStringTree* tree) : FTree(tree) {}
    TStringTreeNode(const TStringTreeNode&) = delete;
    TStringTreeNode& operator=(const TStringTreeNode&) = delete;

    TStringTree* Tree() const { return FTree; }
    std::string Text;
    // The child nodes by segment; null while the node has none.
    const TChildren* Children() const { return FChildren.get(); }
    // The child for segment (made when missing, also making the child list).
    TStringTreeNode* ChildNamed(const std::string& segment);

    // head := the text before the first separator and key := the text after it; without a
    // separator head is the whole key and key becomes "".
    void SplitKey(std::string& key, std::string& head) const;
    // text := the text of the deepest node reached along key's segments from this node.
    void Lookup(std::string key, std::string& text) const;

private:
    TStringTree* FTree;
    std::unique_ptr<TChildren> FChildren;
};

class TStringTree {
public:
    TStringTree() : FRoot(std::make_unique<TStringTreeNode>(this)) {}
    virtual ~TStringTree() = default;
    TStringTree(const TStringTree&) = delete;
    TStringTree& operator=(const TStringTree&) = delete;

    TStringTreeNode* Root() const { return FRoot.get(); }
    char Separator = '-';

    void Lookup(const std::string& key, std::string& text) const { FRoot->Lookup(key, text); }

private:
    std::unique_ptr<TStringTreeNode> FRoot;
};

// Texts per language: the key, the separator and the language code form the tree key.
class TLanguageTree : public TStringTree {
public:
    void Lookup(const std::string& key, const std::string& language, std::string& text) const {
        TStringTree::Lookup(key + Separator + language, text);
    }
};

} // namespace pw::snapin
