/*
 * Walks a key's segments down the node tree: the comparator folds case for the child maps,
 * ChildNamed builds paths on demand, and Lookup descends one segment per call, answering with the
 * text where the key ends or stops matching.
 */
#include "snapin/StringTree.h"

#include "platform/text/TextCase.h"

#include <algorithm>

namespace pw::snapin {

bool TStringTreeNode::TSegmentLess::operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return UpperCaseByte(static_cast<unsigned char>(x)) <
               UpperCaseByte(static_cast<unsigned char>(y));
    });
}

TStringTreeNode* TStringTreeNode::ChildNamed(const std::string& segment) {
    if (!FChildren)
        FChildren = std::make_unique<TChildren>();
    // operator[] inserts an empty slot for a new segment; the next step fills it.
    auto& child = (*FChildren)[segment];
    if (!child)
        child = std::make_unique<TStringTreeNode>(FTree);
    return child.get();
}

void TStringTreeNode::SplitKey(std::string& key, std::string& head) const {
    const auto at = key.find(FTree->Separator);
    if (at == std::string::npos) {
        head = key;
        key.clear();
        return;
    }
    head = key.substr(0, at);
    // Drops the separator too: "en-us-x" gives head "en" and leaves key "us-x".
    key.erase(0, at + 1);
}

void TStringTreeNode::Lookup(std::string key, std::string& text) const {
    if (key.empty() || !FChildren) {
        text = Text;
        return;
    }
    std::string head;
    SplitKey(key, head);
    const auto found = FChildren->find(head);
    if (found == FChildren->end()) {
        text = Text;
        return;
    }
    found->second->Lookup(key, text);
}

} // namespace pw::snapin
