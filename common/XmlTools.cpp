/*
 * Wraps a parsed TSimpleXmlDocument tree in TXmlElement and TXmlAttribute items that callers hold
 * by pointer, and reads and writes the tree through a small path language. Each element creates
 * child wrappers lazily through WrapChild and caches them by node in FChildOf, so repeated lookups
 * of the same node return the same item. When a node goes away (Delete, Clear, SetValue, reload),
 * its wrappers are detached and moved into the document's graveyard. Pointers to them then stay
 * valid until the document is destroyed, but any use that reaches Node() raises. Value writes
 * through SetValue call Changed() first, which runs OnChange on the item and on each owner up to
 * the document.
 */
#include "common/XmlTools.h"

#include <algorithm>

#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"
#include "platform/resources/ModuleResources.h"
#include "platform/text/TextCase.h"

#include <istream>
#include <iterator>
#include <ostream>
#include <stdexcept>

namespace pw {

namespace {

// Name lookup: of several child elements with the name, the last one in document order.
TSimpleXmlNode* FindChildNode(const TSimpleXmlNode& node, std::string_view name) {
    // i-- > 0 visits ItemCount()-1 down to 0 and does nothing for zero items; with 3 items it
    // tries 2, 1, 0. Non-element items such as text are skipped.
    for (std::size_t i = node.ItemCount(); i-- > 0;) {
        TSimpleXmlNode* item = node.Item(i);
        if (item->IsElement() && SameText(item->Name(), name))
            return item;
    }
    return nullptr;
}

// Name lookup of an attribute: the last one of that name.
const TSimpleXmlAttribute* FindAttributeNode(const TSimpleXmlNode& node, std::string_view name) {
    const auto& attributes = node.Attributes();
    for (std::size_t i = attributes.size(); i-- > 0;) {
        if (SameText(attributes[i].Name, name))
            return &attributes[i];
    }
    return nullptr;
}

// An absent attribute and an empty one both give an empty view, so the two cannot be told apart
// here; HasAttribute can.
std::string_view AttributeValue(const TSimpleXmlNode& node, std::string_view name) {
    const TSimpleXmlAttribute* attribute = FindAttributeNode(node, name);
    return attribute ? std::string_view(attribute->Value) : std::string_view();
}

// The text of the last child element with that name, or empty when there is none; a missing child
// and an empty one look the same.
std::string ChildValue(const TSimpleXmlNode& node, std::string_view name) {
    const TSimpleXmlNode* child = FindChildNode(node, name);
    return child ? child->Text() : std::string();
}

// Walks select entries: element children only, by name without case ("" for any).
bool IsEntryNamed(const TSimpleXmlNode& item, std::string_view name) {
    return item.IsElement() && (name.empty() || SameText(item.Name(), name));
}

} // namespace

// ---- TXmlDataItem ----

void TXmlDataItem::Changed() {
    // Notifies this item first, then its owner, which recurses upward. An attribute's owner is its
    // element, a child's owner is its parent element, and the root element's owner is the
    // document, whose own owner is null.
    if (OnChange)
        OnChange(this);
    if (FOwner)
        FOwner->Changed();
}

// ---- TXmlAttribute ----

TXmlAttribute::TXmlAttribute(TXmlElement* element, std::string name)
    : TXmlDataItem(element), FElement(element), FName(std::move(name)) {}

// Reads through the element on every call, so the item always shows the node's current value and
// raises once the element is stale.
std::string TXmlAttribute::GetValue() const {
    return FElement->GetAttribute(FName);
}

void TXmlAttribute::SetValue(std::string_view value) {
    FElement->Node(); // a stale element raises before anyone is notified
    // Handlers run before the write, so a GetValue inside them still sees the old value.
    Changed();
    // Updates the last attribute of that name, or appends one.
    FElement->SetAttribute(FName, value);
}

// ---- TXmlElement ----

TXmlElement::TXmlElement(TXmlDataItem* owner, TXmlElement* parent, TXmlDocument* document,
                         TSimpleXmlNode* node)
    : TXmlDataItem(owner), FParent(parent), FDocument(document), FJclElement(node) {}

// Every read and write passes through here; Detach nulls FJclElement, which turns later uses into
// this exception.
TSimpleXmlNode& TXmlElement::Node() const {
    if (!FJclElement)
        throw Exception("FJclElement not assigned: the element was deleted or its document "
                        "reloaded");
    return *FJclElement;
}

// Detaches the whole wrapped subtree recursively but keeps FChildren and FChildOf, so a detached
// parent still owns its detached children.
void TXmlElement::Detach() {
    FJclElement = nullptr;
    for (const auto& child : FChildren)
        child->Detach();
}

// Each child wrapper is detached, then handed to the document's graveyard so outstanding pointers
// stay valid. The cache is emptied so that nothing maps to nodes about to be removed or replaced.
void TXmlElement::RetireChildren() {
    for (auto& child : FChildren) {
        child->Detach();
        FDocument->Retire(std::move(child));
    }
    FChildren.clear();
    FChildOf.clear();
}

TXmlElement* TXmlElement::WrapChild(TSimpleXmlNode* node) {
    // Only a direct item of this node may be wrapped; a stale this raises in Node() before the
    // comparison.
    if (!node || node->Parent() != &Node())
        throw std::invalid_argument("WrapChild: not a child item of this element");
    // A cached wrapper is reused only while it still points at the same node; otherwise a fresh
    // wrapper replaces it in the map.
    if (auto it = FChildOf.find(node); it != FChildOf.end() && it->second->FJclElement == node)
        return it->second;
    // This element is both parent and owner, so changes below it propagate through it.
    FChildren.push_back(std::unique_ptr<TXmlElement>(new TXmlElement(this, this, FDocument, node)));
    FChildOf[node] = FChildren.back().get();
    return FChildren.back().get();
}

// Keeps one attribute item per exact name (== compare) and creates it on first request. It does
// not touch the node, so the item may name an absent attribute, whose reads then give empty.
TXmlAttribute* TXmlElement::FindAttributeItem(std::string_view name) {
    for (const auto& attribute : FAttributes) {
        if (attribute->Name() == name)
            return attribute.get();
    }
    FAttributes.push_back(std::make_unique<TXmlAttribute>(this, std::string(name)));
    return FAttributes.back().get();
}

// Counts every item, including text runs and CDATA, not only elements; Child indexes the same
// range.
int TXmlElement::ChildCount() const {
    return static_cast<int>(Node().ItemCount());
}

TXmlElement* TXmlElement::Child(int index) {
    TSimpleXmlNode& node = Node();
    if (index < 0 || static_cast<std::size_t>(index) >= node.ItemCount())
        throw std::out_of_range("Child index " + std::to_string(index) + " out of range");
    // The wrapped item may therefore be a text run; it is cached like any other.
    return WrapChild(node.Item(static_cast<std::size_t>(index)));
}

TXmlElement* TXmlElement::FindChild(std::string_view name) {
    TSimpleXmlNode* child = FindChildNode(Node(), name);
    return child ? WrapChild(child) : nullptr;
}

// Find-or-create: the last child with that name, or else a new one appended at the end.
TXmlElement* TXmlElement::ChildNamed(std::string_view name) {
    if (TXmlElement* child = FindChild(name))
        return child;
    return AddChild(name);
}

bool TXmlElement::HasChild(std::string_view name) const {
    return FindChildNode(Node(), name) != nullptr;
}

std::string TXmlElement::GetChildValue(std::string_view name) const {
    return ChildValue(Node(), name);
}

// The new node goes after every existing item and is wrapped and cached at once.
TXmlElement* TXmlElement::AddChild(std::string_view name) {
    return WrapChild(Node().AppendElement(name));
}

TXmlElement* TXmlElement::InsertChild(int index, std::string_view name) {
    TSimpleXmlNode& node = Node();
    // index may equal ItemCount() to append; with three items, 0 to 3 are accepted. It counts all
    // items, not only elements.
    if (index < 0 || static_cast<std::size_t>(index) > node.ItemCount())
        throw std::out_of_range("Child index " + std::to_string(index) + " out of range");
    return WrapChild(node.InsertElement(static_cast<std::size_t>(index), name));
}

int TXmlElement::IndexOf(const TXmlElement* child) const {
    const TSimpleXmlNode& node = Node();
    // Gives -1 for null, for a detached child, or for an element that is not an item of this node;
    // a stale this raises first.
    if (child == nullptr || child->FJclElement == nullptr)
        return -1;
    const auto index = node.IndexOf(child->FJclElement);
    return index ? static_cast<int>(*index) : -1;
}

// Unlike GetChildValues, an empty name is not a wildcard here: it counts only elements whose name
// is empty.
int TXmlElement::CountChildren(std::string_view name) const {
    const TSimpleXmlNode& node = Node();
    int count = 0;
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        const TSimpleXmlNode& item = *node.Item(i);
        if (item.IsElement() && SameText(item.Name(), name))
            ++count;
    }
    return count;
}

void TXmlElement::Delete() {
    TSimpleXmlNode& node = Node();
    // A root element has no parent and is left as it is; the Node() call above still raises when
    // this is stale.
    if (!FParent)
        return;
    TSimpleXmlNode& parentNode = FParent->Node();
    // self keeps this object alive once it leaves the sibling list, until it is handed to the
    // graveyard. Erasing the owning unique_ptr without taking it first would destroy this
    // mid-method.
    std::unique_ptr<TXmlElement> self;
    auto& siblings = FParent->FChildren;
    // The cache entry is dropped first, so a later WrapChild cannot return this wrapper.
    FParent->FChildOf.erase(&node);
    for (auto it = siblings.begin(); it != siblings.end(); ++it) {
        if (it->get() == this) {
            self = std::move(*it);
            siblings.erase(it);
            break;
        }
    }
    // Detach runs before DeleteItem, so no wrapper in this subtree is left pointing at the removed
    // node.
    Detach();
    if (const auto index = parentNode.IndexOf(&node))
        parentNode.DeleteItem(*index);
    if (self)
        FDocument->Retire(std::move(self));
}

// Removes every item, elements and text alike, from the last one backwards. Wrappers are retired
// first, so none points at a removed node.
void TXmlElement::Clear() {
    TSimpleXmlNode& node = Node();
    RetireChildren();
    while (node.ItemCount() > 0)
        node.DeleteItem(node.ItemCount() - 1);
}

// Appends to list without clearing it: each matching element's Text(), in document order.
void TXmlElement::GetChildValues(std::vector<std::string>& list, std::string_view name) const {
    const TSimpleXmlNode& node = Node();
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        const TSimpleXmlNode& item = *node.Item(i);
        if (IsEntryNamed(item, name))
            list.push_back(item.Text());
    }
}

// Each value gets its own newly appended child, so calling this twice duplicates the entries;
// SetValue on each child notifies the owners.
void TXmlElement::AddChildValues(const std::vector<std::string>& list, std::string_view name) {
    for (const std::string& value : list)
        AddChild(name)->SetValue(value);
}

const std::string& TXmlElement::GetName() const {
    return Node().Name();
}

bool TXmlElement::NameIs(std::string_view name) const {
    return SameText(Node().Name(), name);
}

std::string TXmlElement::GetAttribute(std::string_view name) const {
    return std::string(AttributeValue(Node(), name));
}

bool TXmlElement::HasAttribute(std::string_view name) const {
    return FindAttributeNode(Node(), name) != nullptr;
}

bool TXmlElement::AttributeIs(std::string_view name, std::string_view value) const {
    return SameText(AttributeValue(Node(), name), value);
}

TXmlAttribute* TXmlElement::Attribute(std::string_view name) {
    TSimpleXmlNode& node = Node();
    // An absent attribute is created with an empty value, so the returned item names a real
    // attribute.
    if (!FindAttributeNode(node, name))
        node.AppendAttribute(name, "");
    return FindAttributeItem(name);
}

void TXmlElement::SetAttribute(std::string_view name, std::string_view value) {
    TSimpleXmlNode& node = Node();
    const TSimpleXmlAttribute* attribute = FindAttributeNode(node, name);
    if (!attribute) {
        node.AppendAttribute(name, value);
        return;
    }
    // The index is recovered from the pointer's offset in the attribute storage, which must
    // therefore be contiguous. Unlike the SetValue methods, this does not call Changed().
    node.SetAttributeValue(static_cast<std::size_t>(attribute - node.Attributes().data()), value);
}

// Returns the first match in document order, unlike FindChild, which takes the last; an empty
// elementName accepts any element.
TXmlElement* TXmlElement::FindChildWithAttribute(std::string_view attrName, std::string_view value,
                                                 std::string_view elementName) {
    TSimpleXmlNode& node = Node();
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        TSimpleXmlNode* item = node.Item(i);
        if (IsEntryNamed(*item, elementName) && SameText(AttributeValue(*item, attrName), value))
            return WrapChild(item);
    }
    return nullptr;
}

std::string TXmlElement::GetValue() const {
    return Node().Text();
}

void TXmlElement::SetValue(std::string_view text) {
    TSimpleXmlNode& node = Node();
    Changed();
    // Changed() has already run, so handlers fire even when the text is unchanged. Element
    // children keep their wrappers; only text and CDATA wrappers are retired.
    if (node.ItemCount() > 0 && node.Text() != text) {
        // The text runs and CDATA sections make way for the new text: their items go stale.
        for (auto it = FChildren.begin(); it != FChildren.end();) {
            const TSimpleXmlKind kind = (*it)->FJclElement->Kind();
            if (kind != TSimpleXmlKind::Text && kind != TSimpleXmlKind::CData) {
                ++it;
                continue;
            }
            FChildOf.erase((*it)->FJclElement);
            (*it)->Detach();
            FDocument->Retire(std::move(*it));
            it = FChildren.erase(it);
        }
    }
    node.SetText(text);
}

// ---- path language ----

void TXmlElement::SplitPath(std::string_view path, std::string_view& step, std::string_view& rest) {
    // Splits at the first slash: "a/b/c" gives step "a" and rest "b/c". A trailing slash leaves
    // rest empty, which resolves to the step itself.
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        step = path;
        rest = {};
        return;
    }
    step = path.substr(0, slash);
    rest = path.substr(slash + 1);
}

void TXmlElement::ExtractCondition(std::string_view& step, std::string_view& condition,
                                   std::string& storage) {
    // Uses the first "[" and the first "]". "item[2]" gives step "item" and condition "2"; "a[x]b"
    // gives step "ab", held in storage, so storage must outlive step. "[]" leaves the condition
    // empty.
    const std::size_t open = step.find('[');
    const std::size_t close = step.find(']');
    condition = {};
    if (open == std::string_view::npos || close == std::string_view::npos || open > close)
        return;
    condition = step.substr(open + 1, close - open - 1);
    const std::string_view before = step.substr(0, open);
    const std::string_view after = step.substr(close + 1);
    if (after.empty()) {
        step = before;
        return;
    }
    storage.assign(before);
    storage.append(after);
    step = storage;
}

TXmlElement* TXmlElement::FindByCondition(std::string_view name, std::string_view condition) {
    // Without "=" the condition is a place, and an empty left side matches nothing. "@id=7"
    // compares attribute id; "name=x" compares the text of the last child element called name.
    // Both comparisons use SameText and return the first match in order.
    const std::size_t equals = condition.find('=');
    if (equals == std::string_view::npos)
        return FindByPlace(name, condition);
    if (equals == 0)
        return nullptr;
    const std::string_view left = condition.substr(0, equals);
    const std::string_view value = condition.substr(equals + 1);
    const bool byAttribute = left.front() == '@';
    const std::string_view key = byAttribute ? left.substr(1) : left;

    TSimpleXmlNode& node = Node();
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        TSimpleXmlNode* item = node.Item(i);
        if (!IsEntryNamed(*item, name))
            continue;
        if (byAttribute ? SameText(AttributeValue(*item, key), value)
                        : SameText(ChildValue(*item, key), value))
            return WrapChild(item);
    }
    return nullptr;
}

TXmlElement* TXmlElement::FindByPlace(std::string_view name, std::string_view place) {
    // A place is at most nine digits: no document holds that many children.
    if (place.empty() || place.size() > 9 ||
        !std::all_of(place.begin(), place.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return nullptr;
    // left counts down only over elements with the step's name, because && skips the decrement for
    // other items: "0" is the first such element, "2" the third.
    std::size_t left = std::stoul(std::string(place));
    TSimpleXmlNode& node = Node();
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        TSimpleXmlNode* item = node.Item(i);
        if (IsEntryNamed(*item, name) && left-- == 0)
            return WrapChild(item);
    }
    return nullptr;
}

TXmlDataItem* TXmlElement::Resolve(std::string_view path, bool create) {
    // An empty path, reached at the end of the recursion or after a trailing slash, yields the
    // element itself.
    if (path.empty())
        return this;
    // "@" is taken as an attribute only in the last step; in "@a/b", "@a" is looked up as an
    // element name.
    if (path.front() == '@' && path.find('/') == std::string_view::npos) {
        const std::string_view name = path.substr(1);
        if (create)
            return Attribute(name);
        Node(); // a stale item resolves nothing
        // Never null, so ReadPath of "@name" on a live element gives the empty value, not
        // defaultValue, when the attribute is absent.
        return FindAttributeItem(name);
    }
    std::string_view step;
    std::string_view rest;
    SplitPath(path, step, rest);
    std::string_view condition;
    std::string storage;
    ExtractCondition(step, condition, storage);

    TXmlElement* next = nullptr;
    // A conditional step never creates: even with create set, a missing match ends in null.
    if (!condition.empty())
        next = FindByCondition(step, condition);
    else if (create)
        next = ChildNamed(step);
    else
        next = FindChild(step);
    // Each step recurses into the found child with the rest of the path, so "a/b[@id=1]/@v" walks
    // two elements and then reads an attribute.
    return next ? next->Resolve(rest, create) : nullptr;
}

std::string TXmlElement::ReadPath(std::string_view path, std::string_view defaultValue) {
    const TXmlDataItem* item = Resolve(path, false);
    // defaultValue is used only when an element step finds nothing.
    return item ? item->GetValue() : std::string(defaultValue);
}

TXmlElement* TXmlElement::GetElement(std::string_view path) {
    // Null when the path names an attribute or nothing; the cast rejects TXmlAttribute results.
    return dynamic_cast<TXmlElement*>(Resolve(path, false));
}

// ---- TXmlDocument ----

TXmlDocument::TXmlDocument()
    : TXmlDataItem(nullptr), FParser(std::make_unique<TSimpleXmlDocument>()),
      FRoot(new TXmlElement(this, nullptr, this, &FParser->Root())) {}

TXmlDocument::~TXmlDocument() = default;

void TXmlDocument::Retire(std::unique_ptr<TXmlElement> item) {
    // The graveyard only grows; retired wrappers are freed with the document, which keeps stale
    // pointers from dangling.
    FGraveyard.push_back(std::move(item));
}

std::string TXmlDocument::GetValue() const {
    return FParser->Write();
}

void TXmlDocument::SetValue(std::string_view text) {
    // Child wrappers are retired before Parse replaces the tree; the root wrapper itself is kept.
    // No Changed() call is made.
    FRoot->RetireChildren();
    FParser->Parse(text);
}

void TXmlDocument::LoadFromBytes(std::string_view bytes) {
    // Stops at the first NUL byte: "<a/>\0junk" loads "<a/>". Without a NUL, find gives npos and
    // substr takes all the bytes.
    SetValue(bytes.substr(0, bytes.find('\0')));
}

void TXmlDocument::LoadFromStream(std::istream& stream) {
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    LoadFromBytes(bytes);
}

void TXmlDocument::LoadFromResource(std::string_view name) {
    const auto bytes = res::Find(res::ThisModule(), res::RT_RCDATA, name);
    if (!bytes)
        throw Exception("Resource " + std::string(name) + " not found");
    LoadFromBytes(*bytes);
}

void TXmlDocument::LoadFromFile(const std::string& fileName) {
    LoadFromBytes(ReadWholeFile(fileName));
    // Set only after a successful load, so a failed read or parse keeps the old name.
    FFileName = fileName;
}

void TXmlDocument::SaveToStream(std::ostream& stream) const {
    const std::string text = GetValue();
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Checks the stream state after the write, so a stream that had already failed beforehand also
    // raises.
    if (!stream)
        throw Exception("Cannot write the XML document to its stream");
}

void TXmlDocument::SaveToFile(const std::string& fileName) {
    // An empty fileName saves back to the name last loaded or saved.
    if (!fileName.empty())
        FFileName = fileName;
    WriteFileAtomic(FFileName, GetValue());
}

} // namespace pw
