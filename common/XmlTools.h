// The XML document layer: long-lived items over the elements and attributes of a
// document, created on first access and cached (asking twice gives the same item),
// lookups by name, by attribute value and by path, change notification, load and save.
// No locks: even a lookup may add items, so one operation at a time per document.
#pragma once

#include "platform/xml/SimpleXml.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pw {

class TXmlAttribute;
class TXmlDocument;
class TXmlElement;

// Base of the items: a value read and written through two virtual operations, and a
// change notification that rises through the owners up to the document.
class TXmlDataItem {
public:
    using TNotifyEvent = std::function<void(TXmlDataItem* sender)>;

    explicit TXmlDataItem(TXmlDataItem* owner) : FOwner(owner) {}
    virtual ~TXmlDataItem() = default;
    TXmlDataItem(const TXmlDataItem&) = delete;
    TXmlDataItem& operator=(const TXmlDataItem&) = delete;

    TXmlDataItem* Owner() const { return FOwner; }

    virtual std::string GetValue() const { return {}; }
    virtual void SetValue(std::string_view value) { Changed(); }

    // Fires OnChange with this item, then tells the owner.
    void Changed();

    TNotifyEvent OnChange;

private:
    TXmlDataItem* FOwner;
};

// One attribute of one element, by the name the caller spelled. "ID" and "id" are two
// items over the same XML attribute.
class TXmlAttribute : public TXmlDataItem {
public:
    TXmlAttribute(TXmlElement* element, std::string name);

    TXmlElement* Element() const { return FElement; }
    const std::string& Name() const { return FName; }

    // The attribute's value; "" when the element has no such attribute.
    std::string GetValue() const override;
    void SetValue(std::string_view value) override;

private:
    TXmlElement* FElement;
    std::string FName;
};

// One child item of an element: an element, or a comment, CDATA section or text run of
// mixed content (no name, its text as value; IsElement() is false). Names are compared
// without case. Lookups by name take the LAST match; walks in document order take the
// FIRST and consider elements only. Every operation on an item whose element was
// deleted, or whose document was reloaded, raises "FJclElement not assigned".
class TXmlElement : public TXmlDataItem {
public:
    TXmlElement* Parent() const { return FParent; }
    TXmlDocument* Document() const { return FDocument; }
    // The tree node this item wraps; null once the item is stale.
    TSimpleXmlNode* JclElement() const { return FJclElement; }

    // False for comments, CDATA sections, text runs and stale items.
    bool IsElement() const { return FJclElement && FJclElement->IsElement(); }

    int ChildCount() const;
    // Raises std::out_of_range outside 0 .. ChildCount() - 1.
    TXmlElement* Child(int index);
    TXmlElement* FindChild(std::string_view name);
    // FindChild, else AddChild; never null.
    TXmlElement* ChildNamed(std::string_view name);
    bool HasChild(std::string_view name) const;
    // The named child's text, "" when there is none; never adds it.
    std::string GetChildValue(std::string_view name) const;
    // Appends a new empty element, also when one of that name exists.
    TXmlElement* AddChild(std::string_view name);
    // Inserts a new empty element before the child item at index (0 .. ChildCount(); at
    // the end for ChildCount()); raises std::out_of_range outside that.
    TXmlElement* InsertChild(int index, std::string_view name);
    // The place of child among this element's child items, or -1 when it is none of them.
    int IndexOf(const TXmlElement* child) const;
    int CountChildren(std::string_view name) const;
    // Removes the element from its parent; nothing for the root. The item goes stale.
    void Delete();
    // Removes every child item; their items go stale.
    void Clear();
    // Appends the text of each child element (only those named name unless it is "").
    void GetChildValues(std::vector<std::string>& list, std::string_view name) const;
    // Appends one element named name per string, with the string as its text.
    void AddChildValues(const std::vector<std::string>& list, std::string_view name);

    const std::string& GetName() const;
    bool NameIs(std::string_view name) const;

    // The attribute's value; "" when missing. Adds nothing.
    std::string GetAttribute(std::string_view name) const;
    bool HasAttribute(std::string_view name) const;
    // GetAttribute(name) equals value without case.
    bool AttributeIs(std::string_view name, std::string_view value) const;
    // Adds the attribute with an empty value when missing; returns its item.
    TXmlAttribute* Attribute(std::string_view name);
    // Writes the attribute (adding it when missing).
    void SetAttribute(std::string_view name, std::string_view value);
    // The first child element (named elementName unless it is "") whose attribute
    // attrName equals value without case (a missing attribute reads as ""); or null.
    TXmlElement* FindChildWithAttribute(std::string_view attrName, std::string_view value,
                                        std::string_view elementName);

    // The element's text: its text runs and CDATA sections, comments left out (the value
    // of a comment, CDATA section or text run item). SetValue notifies first, so a handler
    // still reads the old text; it keeps the comments and child elements in their places,
    // and an unchanged text keeps every item as written.
    std::string GetValue() const override;
    void SetValue(std::string_view text) override;

    // The cached item of node, which must be one of this element's child items.
    TXmlElement* WrapChild(TSimpleXmlNode* node);
    // The cached attribute item for name (exact spelling); adds nothing to the XML.
    TXmlAttribute* FindAttributeItem(std::string_view name);

    // Path language: steps separated by "/"; a step may carry one condition in brackets,
    // "[@attr=value]" or "[child=value]", selecting the first child element that matches
    // without case, or "[N]", the child element at place N (0 for the first) among those
    // of the step's name (among all when the name is ""); a last step "@name" addresses an
    // attribute; "" is this element.
    // Returns the element or attribute item reached, or null. With create false the
    // document is never changed.
    TXmlDataItem* Resolve(std::string_view path, bool create);
    // The value of what the path reaches; defaultValue when it reaches nothing.
    std::string ReadPath(std::string_view path, std::string_view defaultValue);
    // The element the path reaches; null when it reaches nothing or an attribute.
    TXmlElement* GetElement(std::string_view path);
    TXmlElement* FindElement(std::string_view path) { return GetElement(path); }

    // step := the text before the first "/", rest := the text after it ("" without "/").
    static void SplitPath(std::string_view path, std::string_view& step, std::string_view& rest);
    // Cuts "[condition]" out of step; a name on both sides of the brackets is joined in
    // storage (step then views it). Without brackets, or with "]" before "[", condition
    // is "" and step stays.
    static void ExtractCondition(std::string_view& step, std::string_view& condition,
                                 std::string& storage);
    // The first child element named name (any name when "") that satisfies condition
    // ("@attr=value" or "child=value"), or for a condition of decimal digits the child
    // element at that place (FindByPlace); null when none, when condition has nothing
    // before its "=", or when it has no "=" and is no place. Never adds anything.
    TXmlElement* FindByCondition(std::string_view name, std::string_view condition);
    // The child element at place (decimal, 0 for the first) among those named name (all
    // when ""); null when there is none or place is no such number.
    TXmlElement* FindByPlace(std::string_view name, std::string_view place);

private:
    friend class TXmlAttribute;
    friend class TXmlDocument;

    TXmlElement(TXmlDataItem* owner, TXmlElement* parent, TXmlDocument* document,
                TSimpleXmlNode* node);

    // The wrapped node; raises "FJclElement not assigned" when the item is stale.
    TSimpleXmlNode& Node() const;
    // Makes this item and every cached item below it stale.
    void Detach();
    // Moves every cached child item, made stale, to the document's keeping.
    void RetireChildren();

    TXmlElement* FParent;
    TXmlDocument* FDocument;
    TSimpleXmlNode* FJclElement;
    std::vector<std::unique_ptr<TXmlElement>> FChildren;
    // The cached child item of each node, so that walking 500 children is not 500 searches.
    std::unordered_map<const TSimpleXmlNode*, TXmlElement*> FChildOf;
    std::vector<std::unique_ptr<TXmlAttribute>> FAttributes;
};

// A whole document with one root element. The root item stays the same object across
// loads; every other item obtained before a load goes stale.
class TXmlDocument : public TXmlDataItem {
public:
    TXmlDocument();
    ~TXmlDocument() override;

    TXmlElement* Root() const { return FRoot.get(); }
    // The file last loaded by LoadFromFile or named to SaveToFile; "" until then.
    const std::string& FileName() const { return FFileName; }
    const TSimpleXmlDocument& Parser() const { return *FParser; }

    // The whole document in its written form.
    std::string GetValue() const override;
    // Parses text, replacing the whole content (no change notification). Raises
    // EXmlParseError; the document then holds what was read before the fault.
    void SetValue(std::string_view text) override;

    // Loads the bytes up to the first zero byte, one character per byte.
    void LoadFromBytes(std::string_view bytes);
    // Loads everything from the stream's position to its end, as LoadFromBytes.
    void LoadFromStream(std::istream& stream);
    // Raises the file layer's or the parser's error and then leaves FileName unchanged.
    void LoadFromFile(const std::string& fileName);
    // Loads the named data resource of the module that contains this code; raises
    // "Resource <name> not found" when it has none. FileName is unchanged.
    void LoadFromResource(std::string_view name);

    // Writes exactly the bytes of GetValue(); raises Exception when the stream fails.
    void SaveToStream(std::ostream& stream) const;
    // Saves to fileName, which is remembered first, or to FileName when fileName is "".
    // The file is replaced atomically; on failure the old file is left as it was.
    void SaveToFile(const std::string& fileName = {});

private:
    friend class TXmlElement;

    // Keeps a stale item alive until the document goes, so that misuse raises.
    void Retire(std::unique_ptr<TXmlElement> item);

    std::unique_ptr<TSimpleXmlDocument> FParser;
    std::unique_ptr<TXmlElement> FRoot;
    std::vector<std::unique_ptr<TXmlElement>> FGraveyard;
    std::string FFileName;
};

} // namespace pw
