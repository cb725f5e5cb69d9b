/*
 * Reads XML text into a tree of TSimpleXmlNode and writes the tree back. Parse lets pugixml split
 * the text, then copies its nodes into the document's prolog, one root element and epilog,
 * decoding character and entity references itself. Write emits a declaration, indents elements by
 * two spaces per level, ends lines with CR LF and encodes every byte above 127 as a hexadecimal
 * reference. Each node owns its items and attributes and records its parent when it is added, and
 * SetText replaces an element's text while keeping its other items.
 */
#include "platform/xml/SimpleXml.h"

#include "platform/text/HexDigits.h"

#include <pugixml.hpp>

#include <stdexcept>

namespace pw {

namespace {

// pugixml only splits the text: no entity decoding, no end-of-line or attribute
// white-space conversion, and no character-set conversion (bytes 128-255 pass as
// they are). White space between elements is dropped; an element that holds only
// white space keeps it.
constexpr unsigned kParseOptions = pugi::parse_declaration | pugi::parse_comments |
                                   pugi::parse_cdata | pugi::parse_doctype | pugi::parse_pi |
                                   pugi::parse_ws_pcdata_single;

// Far deeper than any document of the system; bounds the recursion of reading,
// writing and freeing a tree from outside.
constexpr int kMaxDepth = 1000;

// The writer ends every line with CR LF, the declaration's included.
constexpr std::string_view kNewLine = "\r\n";

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Decodes the reference that starts at raw[at] ('&'). Returns the number of bytes it
// spans and stores its byte, or returns 0 when it is no reference we know.
std::size_t DecodeReference(std::string_view raw, std::size_t at, char& byte) {
    std::size_t i = at + 1;
    if (i < raw.size() && raw[i] == '#') {
        ++i;
        // Numeric references: &#65; and &#x41; both give 'A'. At least one digit is required,
        // followed by ';'.
        const bool hex = i < raw.size() && (raw[i] == 'x' || raw[i] == 'X');
        if (hex)
            ++i;
        const std::size_t digitsStart = i;
        unsigned long code = 0;
        for (; i < raw.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(raw[i]);
            const int digit = hex ? HexDigitValue(c) : (IsDigit(c) ? c - '0' : -1);
            if (digit < 0)
                break;
            code = code * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
            if (code > 0x10FFFF)
                code = 0x110000; // stays out of range, never overflows
        }
        if (i == digitsStart || i >= raw.size() || raw[i] != ';')
            return 0;
        // Only codes 1-255 fit a byte of the system's texts; &#0;, &#300; and any code out of
        // range become '?'.
        byte = (code >= 1 && code <= 255) ? static_cast<char>(code) : '?';
        // The span counts from '&' through ';': &#x41; spans 6 bytes.
        return i + 1 - at;
    }
    static constexpr struct {
        std::string_view name;
        char byte;
    } kEntities[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    // Names are matched case-sensitively against the five predefined XML entities; any other name,
    // such as nbsp, returns 0.
    const std::string_view rest = raw.substr(i);
    for (const auto& entity : kEntities) {
        if (rest.starts_with(entity.name)) {
            byte = entity.byte;
            // The +1 counts the '&': &amp; spans 5 bytes.
            return entity.name.size() + 1;
        }
    }
    return 0;
}

void AppendIndent(std::string& out, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

const std::string* FindExactAttribute(const TSimpleXmlNode& node, std::string_view name) {
    for (const auto& attribute : node.Attributes()) {
        if (attribute.Name == name)
            return &attribute.Value;
    }
    return nullptr;
}

void WriteDeclaration(std::string& out, const TSimpleXmlNode* declaration) {
    const std::string* version =
        declaration ? FindExactAttribute(*declaration, "version") : nullptr;
    const std::string* encoding =
        declaration ? FindExactAttribute(*declaration, "encoding") : nullptr;
    const std::string* standalone =
        declaration ? FindExactAttribute(*declaration, "standalone") : nullptr;
    out += "<?xml version=\"";
    // A declaration without a version still gets "1.0".
    AppendEncodedXml(out, version ? std::string_view(*version) : "1.0");
    out += '"';
    // Without a declaration the encoding is written as iso-8859-1; a kept declaration that had no
    // encoding gets none.
    if (!declaration || encoding) {
        out += " encoding=\"";
        AppendEncodedXml(out, encoding ? std::string_view(*encoding) : "iso-8859-1");
        out += '"';
    }
    // standalone is written only when its value is "yes"; any other value is dropped.
    if (standalone && *standalone == "yes")
        out += " standalone=\"yes\"";
    out += "?>";
    out += kNewLine;
}

// Whether node holds a text run or a CDATA section among its items: mixed content, whose
// text a reader takes from both.
bool HoldsText(const TSimpleXmlNode& node) {
    for (std::size_t i = 0; i < node.ItemCount(); ++i) {
        const TSimpleXmlKind kind = node.Item(i)->Kind();
        if (kind == TSimpleXmlKind::Text || kind == TSimpleXmlKind::CData)
            return true;
    }
    return false;
}

// Writes node at depth, on a line of its own with its indentation, unless inLine: inside
// mixed content every byte written is content, so that nothing is written there but the
// items themselves (a reader would take added indentation for text, and a document would
// grow at each load and save).
void WriteNode(std::string& out, const TSimpleXmlNode& node, int depth, bool inLine) {
    if (node.Kind() == TSimpleXmlKind::Declaration) {
        WriteDeclaration(out, &node);
        return; // ends its own line
    }
    if (!inLine)
        AppendIndent(out, depth);
    switch (node.Kind()) {
    case TSimpleXmlKind::Element:
        out += '<';
        out += node.Name();
        for (const auto& attribute : node.Attributes()) {
            out += ' ';
            out += attribute.Name;
            out += "=\"";
            AppendEncodedXml(out, attribute.Value);
            out += '"';
        }
        // An element with items writes them between its tags, one with only a value writes it on
        // the same line, and one with neither closes itself.
        if (node.ItemCount() > 0) {
            // Once an element holds text, everything below it is written in line too, to any
            // depth.
            const bool itemsInLine = inLine || HoldsText(node);
            out += '>';
            if (!itemsInLine)
                out += kNewLine;
            for (std::size_t i = 0; i < node.ItemCount(); ++i)
                WriteNode(out, *node.Item(i), depth + 1, itemsInLine);
            if (!itemsInLine)
                AppendIndent(out, depth);
            out += "</";
            out += node.Name();
            out += '>';
        } else if (!node.Value().empty()) {
            out += '>';
            AppendEncodedXml(out, node.Value());
            out += "</";
            out += node.Name();
            out += '>';
        } else {
            out += "/>";
        }
        break;
    case TSimpleXmlKind::Text:
        AppendEncodedXml(out, node.Value());
        break;
    case TSimpleXmlKind::Comment:
        out += "<!--";
        // Comment, CDATA, instruction and doctype values are written as stored, without encoding.
        out += node.Value();
        out += "-->";
        break;
    case TSimpleXmlKind::CData:
        out += "<![CDATA[";
        out += node.Value();
        out += "]]>";
        break;
    case TSimpleXmlKind::Instruction:
        out += "<?";
        out += node.Value();
        out += "?>";
        break;
    case TSimpleXmlKind::Doctype:
        out += "<!DOCTYPE ";
        out += node.Value();
        out += '>';
        break;
    case TSimpleXmlKind::Declaration:
        break; // written above
    }
    if (!inLine)
        out += kNewLine;
}

std::string InstructionText(const pugi::xml_node& from) {
    // pugixml keeps an instruction's target and data apart; they are joined with one space, which
    // Write then puts between <? and ?>.
    std::string text = from.name();
    const std::string_view data = from.value();
    if (!data.empty()) {
        text += ' ';
        text += data;
    }
    return text;
}

// A node that is not an element, or nothing for a kind the tree does not keep.
std::unique_ptr<TSimpleXmlNode> ConvertLeaf(const pugi::xml_node& from) {
    switch (from.type()) {
    case pugi::node_pcdata:
        // Text runs are decoded here because kParseOptions leaves references in place; CDATA,
        // comments, instructions and doctypes keep their bytes.
        return std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Text, std::string(),
                                                DecodeXmlEntities(from.value()));
    case pugi::node_cdata:
        return std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::CData, std::string(), from.value());
    case pugi::node_comment:
        return std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Comment, std::string(),
                                                from.value());
    case pugi::node_pi:
        return std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Instruction, std::string(),
                                                InstructionText(from));
    case pugi::node_doctype:
        return std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Doctype, std::string(),
                                                from.value());
    case pugi::node_declaration: {
        auto declaration = std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Declaration);
        for (const auto& attribute : from.attributes())
            declaration->AppendAttribute(attribute.name(), DecodeXmlEntities(attribute.value()));
        return declaration;
    }
    // Elements never reach this switch; any other kind is dropped.
    default:
        return nullptr;
    }
}

// Fills the element `to` (already named) from `from`. Returns false when the tree
// is nested deeper than kMaxDepth.
bool ConvertElement(const pugi::xml_node& from, TSimpleXmlNode& to, int depth) {
    // Depth is 0 at the root, so up to 1001 levels of elements are read.
    if (depth > kMaxDepth)
        return false;
    for (const auto& attribute : from.attributes())
        to.AppendAttribute(attribute.name(), DecodeXmlEntities(attribute.value()));
    const pugi::xml_node first = from.first_child();
    // An element whose only child is text keeps that text as its value rather than as an item, so
    // WriteNode writes it as <a>text</a> on one line.
    if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) {
        to.SetValue(DecodeXmlEntities(first.value()));
        return true;
    }
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            // A child element is named when it is appended, then filled; a failure below stops the
            // whole conversion.
            if (!ConvertElement(child, *to.AppendElement(child.name()), depth + 1))
                return false;
        } else if (auto leaf = ConvertLeaf(child)) {
            to.AppendItem(std::move(leaf));
        }
    }
    return true;
}

std::string ParseErrorText(std::string_view fault, std::ptrdiff_t offset) {
    return std::string(fault) + " at offset " + std::to_string(offset);
}

} // namespace

// Copies the runs between ampersands and replaces each known reference with its byte. An unknown
// one keeps its '&' and the rest is copied as text: "a &x; b" stays as it is, "&lt;&amp;" becomes
// "<&".
std::string DecodeXmlEntities(std::string_view raw) {
    std::string result;
    result.reserve(raw.size());
    std::size_t i = 0;
    while (i < raw.size()) {
        const std::size_t amp = raw.find('&', i);
        if (amp == std::string_view::npos) {
            result.append(raw.substr(i));
            break;
        }
        result.append(raw.substr(i, amp - i));
        char byte = 0;
        if (const std::size_t length = DecodeReference(raw, amp, byte)) {
            result += byte;
            i = amp + length;
        } else {
            result += '&';
            i = amp + 1;
        }
    }
    return result;
}

// Escapes the five special characters in text and attributes alike and writes each byte from 128
// as a hexadecimal reference, so the output is ASCII whatever the declared encoding: 0xE9 becomes
// &#xe9;. All other bytes, control bytes included, pass unchanged.
void AppendEncodedXml(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            if (c >= 128) {
                out += "&#x";
                out += kHex[c >> 4];
                out += kHex[c & 0x0F];
                out += ';';
            } else {
                out += ch;
            }
        }
    }
}

TSimpleXmlNode::TSimpleXmlNode(TSimpleXmlKind kind, std::string name, std::string value)
    : FKind(kind), FName(std::move(name)), FValue(std::move(value)) {}

namespace {

bool IsTextItem(const TSimpleXmlNode& item) {
    return item.Kind() == TSimpleXmlKind::Text || item.Kind() == TSimpleXmlKind::CData;
}

// Blank means only space, tab, CR and LF; an empty text counts as blank.
bool IsBlanks(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

} // namespace

// With items, the text is the concatenation of the text and CDATA items; comments and child
// elements are skipped.
std::string TSimpleXmlNode::Text() const {
    if (FItems.empty())
        return FValue;
    std::string text;
    for (const auto& item : FItems)
        if (IsTextItem(*item))
            text += item->FValue;
    return text;
}

void TSimpleXmlNode::SetText(std::string_view text) {
    if (FItems.empty()) {
        FValue = text;
        return;
    }
    // An unchanged text leaves the items as they are, so a save writes them as they were read.
    if (Text() == text)
        return;
    // Moves the items that are not text into kept and notes where the first text item stood among
    // them, 0 when there was none.
    std::vector<std::unique_ptr<TSimpleXmlNode>> kept;
    std::size_t at = 0;
    bool placed = false;
    for (auto& item : FItems) {
        if (!IsTextItem(*item)) {
            kept.push_back(std::move(item));
        } else if (!placed) {
            at = kept.size();
            placed = true;
        }
    }
    FItems = std::move(kept);
    FValue.clear();
    if (text.empty())
        return;
    // When only text items were present, the element goes back to holding its text as its value.
    if (FItems.empty()) {
        FValue = text;
        return;
    }
    // Whitespace-only text goes in a CDATA section: the parser drops white space between elements,
    // so a plain run would vanish on the next load.
    auto run = std::make_unique<TSimpleXmlNode>(IsBlanks(text) ? TSimpleXmlKind::CData
                                                               : TSimpleXmlKind::Text,
                                                std::string(), std::string(text));
    run->FParent = this;
    FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(at), std::move(run));
}

// Compares pointers, not content; gives nothing for a node that is not a direct item of this one.
std::optional<std::size_t> TSimpleXmlNode::IndexOf(const TSimpleXmlNode* item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i) {
        if (FItems[i].get() == item)
            return i;
    }
    return std::nullopt;
}

TSimpleXmlNode* TSimpleXmlNode::AppendElement(std::string_view name) {
    return AppendItem(std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Element, std::string(name)));
}

// Takes ownership of item and sets its parent; any node that is not an element throws Exception.
TSimpleXmlNode* TSimpleXmlNode::AppendItem(std::unique_ptr<TSimpleXmlNode> item) {
    if (!IsElement())
        throw Exception("Only an element can hold child items");
    item->FParent = this;
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TSimpleXmlNode* TSimpleXmlNode::InsertElement(std::size_t index, std::string_view name) {
    if (!IsElement())
        throw Exception("Only an element can hold child items");
    // index may equal the item count, which appends.
    if (index > FItems.size())
        throw std::out_of_range("XML item index out of range");
    auto item = std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Element, std::string(name));
    item->FParent = this;
    return FItems.insert(FItems.begin() + static_cast<std::ptrdiff_t>(index), std::move(item))
        ->get();
}

void TSimpleXmlNode::DeleteItem(std::size_t index) {
    if (index >= FItems.size())
        throw std::out_of_range("XML item index out of range");
    // Erasing the owning pointer destroys the item and everything below it; later items move down
    // by one.
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
}

void TSimpleXmlNode::AppendAttribute(std::string_view name, std::string_view value) {
    if (!IsElement() && FKind != TSimpleXmlKind::Declaration)
        throw Exception("Only an element can hold attributes");
    // A repeated name is appended as a second attribute; nothing checks for duplicates.
    FAttributes.push_back({std::string(name), std::string(value)});
}

void TSimpleXmlNode::SetAttributeValue(std::size_t index, std::string_view value) {
    // at throws std::out_of_range for an index past the last attribute.
    FAttributes.at(index).Value = value;
}

// Keeps the node's kind and parent; drops its value, items and attributes.
void TSimpleXmlNode::Reset(std::string_view name) {
    FName = name;
    FValue.clear();
    FItems.clear();
    FAttributes.clear();
}

// The root starts as an element with an empty name, which Write treats as no root.
TSimpleXmlDocument::TSimpleXmlDocument()
    : FRoot(std::make_unique<TSimpleXmlNode>(TSimpleXmlKind::Element)) {}

// Resetting the root in place keeps the same root object and drops its content.
void TSimpleXmlDocument::Clear() {
    FProlog.clear();
    FEpilog.clear();
    FRoot->Reset("");
}

void TSimpleXmlDocument::Parse(std::string_view text) {
    // Clearing first means a document never mixes the contents of two loads.
    Clear();
    pugi::xml_document parsed;
    // An empty view may carry no data pointer, so an empty literal is passed instead.
    const pugi::xml_parse_result result = parsed.load_buffer(
        text.empty() ? "" : text.data(), text.size(), kParseOptions, pugi::encoding_utf8);

    bool haveRoot = false;
    std::ptrdiff_t secondRootOffset = -1;
    bool tooDeep = false;
    // Converts whatever pugixml built, even after a syntax error, so on failure the document keeps
    // the part read before the exception.
    for (pugi::xml_node child = parsed.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            if (haveRoot) {
                secondRootOffset = child.offset_debug();
                break;
            }
            haveRoot = true;
            FRoot->Reset(child.name());
            if (!ConvertElement(child, *FRoot, 0)) {
                tooDeep = true;
                break;
            }
        } else if (auto leaf = ConvertLeaf(child)) {
            (haveRoot ? FEpilog : FProlog).push_back(std::move(leaf));
        }
    }
    // A syntax error is reported before the depth and second-root checks.
    if (!result)
        throw EXmlParseError(ParseErrorText(result.description(), result.offset));
    if (tooDeep)
        throw EXmlParseError("Elements nested too deeply");
    if (secondRootOffset >= 0)
        throw EXmlParseError(ParseErrorText("more than one root element", secondRootOffset));
}

// Writes one node at depth 0 ending in CR LF, with no declaration unless the node is one.
std::string WriteXmlItem(const TSimpleXmlNode& node) {
    std::string out;
    WriteNode(out, node, 0, false);
    return out;
}

std::string TSimpleXmlDocument::Write() const {
    std::string out;
    bool haveDeclaration = false;
    // Only a declaration kept in the prolog suppresses the default one.
    for (const auto& item : FProlog)
        haveDeclaration = haveDeclaration || item->Kind() == TSimpleXmlKind::Declaration;
    // An added declaration goes first: XML allows it nowhere else.
    if (!haveDeclaration)
        WriteDeclaration(out, nullptr);
    for (const auto& item : FProlog)
        WriteNode(out, *item, 0, false);
    // An unnamed root writes only its items at the top level, without tags.
    if (FRoot->Name().empty()) {
        for (std::size_t i = 0; i < FRoot->ItemCount(); ++i)
            WriteNode(out, *FRoot->Item(i), 0, false);
    } else {
        WriteNode(out, *FRoot, 0, false);
    }
    for (const auto& item : FEpilog)
        WriteNode(out, *item, 0, false);
    return out;
}

} // namespace pw
