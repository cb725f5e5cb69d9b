// A small XML document tree of single-byte strings, with its own reader and writer.
// pugixml only tokenizes; entity decoding (to single bytes) and the written form
// (CR LF, two spaces per level, character references for bytes 128-255) are ours.
// The tree owns its nodes; it has no locks and no name lookup of its own (callers scan).
#pragma once

#include "platform/base/Exception.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// A text that is not well-formed XML; the message names the fault and its offset.
class EXmlParseError : public Exception {
public:
    using Exception::Exception;
};

enum class TSimpleXmlKind {
    Element,
    Text,        // a text run of mixed content
    Comment,     // <!--value-->
    CData,       // <![CDATA[value]]>
    Instruction, // <?value?> (target and data as one text)
    Doctype,     // <!DOCTYPE value>
    Declaration, // <?xml ...?> with the attributes version, encoding and standalone
};

struct TSimpleXmlAttribute {
    std::string Name;
    std::string Value;
};

// One node. An element has a name, attributes in the order added, its text value and
// its child items; the other kinds only have a value.
class TSimpleXmlNode {
public:
    explicit TSimpleXmlNode(TSimpleXmlKind kind, std::string name = {}, std::string value = {});
    TSimpleXmlNode(const TSimpleXmlNode&) = delete;
    TSimpleXmlNode& operator=(const TSimpleXmlNode&) = delete;

    TSimpleXmlKind Kind() const { return FKind; }
    bool IsElement() const { return FKind == TSimpleXmlKind::Element; }
    const std::string& Name() const { return FName; }
    const std::string& Value() const { return FValue; }
    void SetValue(std::string_view value) { FValue = value; }
    // An element's text as a reader takes it: its value when it holds no items, else its
    // text runs and CDATA sections joined in document order (comments, instructions and
    // child elements are no part of it). Any other node: its value.
    std::string Text() const;
    // Makes Text() give text and changes nothing else: the same text keeps every item as it
    // is; another replaces the text runs and CDATA sections with one text run where the
    // first of them was (before the other items when there was none), and comments,
    // instructions and child elements stay in their places. A text of blanks only beside
    // other items is held in a CDATA section, which a reader keeps where it drops blanks.
    void SetText(std::string_view text);
    TSimpleXmlNode* Parent() const { return FParent; }

    std::size_t ItemCount() const { return FItems.size(); }
    TSimpleXmlNode* Item(std::size_t index) const { return FItems.at(index).get(); }
    // Position of item among this node's items, or nothing when it is not one of them.
    std::optional<std::size_t> IndexOf(const TSimpleXmlNode* item) const;
    // Appends an empty element; raises Exception when this node is not an element.
    TSimpleXmlNode* AppendElement(std::string_view name);
    TSimpleXmlNode* AppendItem(std::unique_ptr<TSimpleXmlNode> item);
    // Inserts an empty element before the item at index (at the end for ItemCount());
    // raises Exception when this node is not an element, std::out_of_range past the end.
    TSimpleXmlNode* InsertElement(std::size_t index, std::string_view name);
    // Removes and frees the item at index (and everything below it).
    void DeleteItem(std::size_t index);

    const std::vector<TSimpleXmlAttribute>& Attributes() const { return FAttributes; }
    // Appends an attribute (also when one of that name exists); raises Exception when
    // this node is not an element or the declaration.
    void AppendAttribute(std::string_view name, std::string_view value);
    void SetAttributeValue(std::size_t index, std::string_view value);

private:
    friend class TSimpleXmlDocument;

    void Reset(std::string_view name);

    TSimpleXmlKind FKind;
    std::string FName;
    std::string FValue;
    TSimpleXmlNode* FParent = nullptr;
    std::vector<std::unique_ptr<TSimpleXmlNode>> FItems;
    std::vector<TSimpleXmlAttribute> FAttributes;
};

// A whole document: the prolog items, one root element and the items after it.
// The root node object stays the same across parses; only its content changes.
class TSimpleXmlDocument {
public:
    TSimpleXmlDocument();

    TSimpleXmlNode& Root() { return *FRoot; }
    const TSimpleXmlNode& Root() const { return *FRoot; }
    const std::vector<std::unique_ptr<TSimpleXmlNode>>& Prolog() const { return FProlog; }
    const std::vector<std::unique_ptr<TSimpleXmlNode>>& Epilog() const { return FEpilog; }

    // Discards the content, then reads text. Raises EXmlParseError for a text that is
    // not well-formed, has no root element or more than one; the document then holds
    // what was read before the fault.
    void Parse(std::string_view text);

    // The document in its written form.
    std::string Write() const;

    // Clears everything: no prolog, an unnamed empty root.
    void Clear();

private:
    std::vector<std::unique_ptr<TSimpleXmlNode>> FProlog;
    std::unique_ptr<TSimpleXmlNode> FRoot;
    std::vector<std::unique_ptr<TSimpleXmlNode>> FEpilog;
};

// node (an element with everything below it, or another item) in the written form, as
// the document writer writes it at depth 0.
std::string WriteXmlItem(const TSimpleXmlNode& node);

// Decodes the five predefined entities and numeric character references to single
// bytes: a reference above 255 (or to 0) gives '?', an unknown or malformed one stays
// as written.
std::string DecodeXmlEntities(std::string_view raw);

// Appends value in the written form: the five entities, "&#x%.2x;" for bytes 128-255,
// every other byte as it is.
void AppendEncodedXml(std::string& out, std::string_view value);

} // namespace pw
