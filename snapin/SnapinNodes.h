// The console's data-driven node layer: the node definitions embedded as SNAPINNODESXML, the
// scope nodes that interpret them over the configuration document (fields, macros, children,
// result rows, columns, captions, action lists), and the snap-in manager that owns the root
// node, the definitions, the dialog definitions, the translation table and the action
// catalogue. Everything runs on the console's thread; nothing here locks.
#pragma once

#include "common/XmlTools.h"
#include "platform/base/Exception.h"
#include "platform/console/vcl/Classes.h"
#include "platform/console/vcl/Dialogs.h"
#include "snapin/IconLibrary.h"
#include "snapin/StringTree.h"

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace pw::snapin {

using vcl::TComponent;
using vcl::TObject;
using vcl::TPersistent;

class TResultItem;
class TScopeItem;
class TSnapinColumn;
class TSnapinManager;
class TSnapinScopeNode;

// The child elements of parent in document order (comments and text runs left out); none
// for null. The definitions of nodes and of dialogs are walked with it.
std::vector<TXmlElement*> ElementsOf(TXmlElement* parent);

// A broken invariant of the definitions; the message names the source location.
class EAssertionFailed : public pw::Exception {
public:
    EAssertionFailed(const std::string& message,
                     std::source_location where = std::source_location::current());
};

// The node definitions: the document is loaded from the module's RCDATA resource
// SNAPINNODESXML on first use and never saved.
class TSnapinNodeDefinition : public TComponent {
public:
    TSnapinNodeDefinition() : TComponent(nullptr) {}

    // Null until GetDocument first ran.
    TXmlDocument* Document() const { return FDocument.get(); }
    // Loads the document once; raises the XML layer's error when the resource is missing or
    // malformed (and loads again at the next call).
    TXmlDocument* GetDocument();

private:
    std::unique_ptr<TXmlDocument> FDocument;
};

// --- Fields ---

class TSnapinField : public TComponent {
public:
    TSnapinField(std::string fieldName = {}, std::string value = {})
        : TComponent(nullptr), FieldName(std::move(fieldName)), Value(std::move(value)) {}

    // From another field: copies FieldName and Value; else the standard Assign.
    void Assign(TPersistent* source) override;

    std::string FieldName;
    std::string Value;
};

// Named values in insertion order, owned. Names are compared without case and the first
// field of a name wins; a field holding "" counts as absent.
class TSnapinFieldSet {
public:
    TSnapinFieldSet() = default;
    TSnapinFieldSet(const TSnapinFieldSet&) = delete;
    TSnapinFieldSet& operator=(const TSnapinFieldSet&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises vcl::EListError outside 0 .. Count() - 1.
    TSnapinField* Items(int index) const;
    // The value of the first field of that name; "" when there is none.
    std::string GetValue(std::string_view name) const;
    // The first field of that name exists and holds more than "".
    bool HasValue(std::string_view name) const;
    // Replaces the value of the first field of that name, or appends a field.
    void SetValue(std::string_view name, const std::string& value);
    // Appends a copy of every field of source, in order, without looking for duplicates.
    void CopyFrom(const TSnapinFieldSet& source);
    void Clear() { FItems.clear(); }

private:
    TSnapinField* Find(std::string_view name) const;

    std::vector<std::unique_ptr<TSnapinField>> FItems;
};

// The field sets handed to an action (not owned); callers put exactly one.
class TSnapinFieldTable {
public:
    void Add(TSnapinFieldSet* set) { FItems.push_back(set); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises vcl::EListError outside 0 .. Count() - 1.
    TSnapinFieldSet* Items(int index) const;
    // The first set; null for an empty table.
    TSnapinFieldSet* First() const { return FItems.empty() ? nullptr : FItems.front(); }

private:
    std::vector<TSnapinFieldSet*> FItems;
};

// --- Action catalogue ---

class TSnapinActionEntryList;

// One action as the console shows it: captions, the command ids of its menu items and
// toolbar buttons, and its enabled state.
class TSnapinActionEntry : public TObject {
public:
    TSnapinActionEntry(TSnapinActionEntryList* list, std::string id)
        : List(list), Id(std::move(id)) {}

    // Appends id unless present.
    void AddCommandId(int id);
    // Drops id (its menu item or button is gone); nothing when absent.
    void RemoveCommandId(int id);
    bool HasCommandId(int id) const;
    // id equals Id without case.
    bool IsId(std::string_view id) const;
    bool Enabled() const { return FEnabled; }
    // A change fires the list's OnChange with this entry; the current value fires nothing.
    void SetEnabled(bool value);

    TSnapinActionEntryList* List;
    std::string Id;
    std::string MenuCaption;
    std::string Caption;
    std::vector<int> CommandIds;
    std::string NodeType;
    bool HasToolbar = false;
    int ToolbarImageIndex = 0;
    bool Visible = true;

private:
    bool FEnabled = true;
};

// A list of entries, owning them or only pointing at them (the nodes' lists point at the
// catalogue's entries).
class TSnapinActionEntryList {
public:
    explicit TSnapinActionEntryList(bool ownsEntries) : FOwnsEntries(ownsEntries) {}
    virtual ~TSnapinActionEntryList();
    TSnapinActionEntryList(const TSnapinActionEntryList&) = delete;
    TSnapinActionEntryList& operator=(const TSnapinActionEntryList&) = delete;

    // Appends entry; an owning list owns it from then on.
    void Add(TSnapinActionEntry* entry) { FItems.push_back(entry); }
    int Count() const { return static_cast<int>(FItems.size()); }
    // Raises vcl::EListError outside 0 .. Count() - 1.
    TSnapinActionEntry* Items(int index) const;
    // The first entry whose Id equals id without case; null when none.
    TSnapinActionEntry* FindById(std::string_view id) const;
    // The first entry holding the command id; null when none.
    TSnapinActionEntry* FindByCommand(int commandId) const;

    // Fired with the entry whose Enabled changed.
    vcl::TNotifyEvent OnChange;

private:
    bool FOwnsEntries;
    std::vector<TSnapinActionEntry*> FItems;
};

// --- Scope nodes ---

// One node of the console's tree: its type, definition, fields, children and result rows,
// all computed from the node definitions and the configuration document. A node is owned
// by its parent's Children (the root by the manager).
class TSnapinScopeNode : public TComponent {
public:
    // owner: the parent node (whose fields the node copies) or the manager (for the root).
    explicit TSnapinScopeNode(TComponent* owner);
    ~TSnapinScopeNode() override;

    TSnapinScopeNode* Parent() const { return FParent; }
    const std::string& NodeType() const { return FNodeType; }
    TXmlElement* Definition() const { return FDefinition; }
    TSnapinFieldSet& Fields() { return FFields; }
    TSnapinFieldSet& RowFields() { return FRowFields; }
    int ChildCount() const { return static_cast<int>(FChildren.size()); }
    // Raises vcl::EListError outside 0 .. ChildCount() - 1.
    TSnapinScopeNode* Children(int index) const;
    // The node's manager, else its parent's, else null.
    TSnapinManager* GetManager() const;
    // The scope item the node is shown as; its Data links back to the node.
    TScopeItem* ScopeItem() const { return FScopeItem; }
    // Unbinds the item bound so far (its Data := null) and binds item (may be null).
    void SetScopeItem(TScopeItem* item);

    // NodeType := type, the field "type" := type, and the definition: the first top-level
    // element of the node definitions whose id equals type without case.
    void SetNodeType(const std::string& type);
    // Frees the children and makes them anew from the definition's scope element.
    void BuildScopeChildren();
    // Takes child, whose configuration element was deleted, out of the children: it names
    // no place any more, and the later children made by the same query move up one place.
    // Null for a node that is no child of this one.
    std::unique_ptr<TSnapinScopeNode> TakeDeletedChild(TSnapinScopeNode* child);
    // One child per element below the configuration element that query's cfg names. A
    // query's "place" names the field that gets each element's place among them (0 for
    // the first): the handle of an element without an id.
    virtual void ExpandScopeQuery(TXmlElement* query);
    // Appends node, or a new node of the manager's when node is null; returns it.
    virtual TSnapinScopeNode* AddChild(std::unique_ptr<TSnapinScopeNode> node = nullptr);

    // text with every macro replaced by what ResolveMacro gives.
    std::string Expand(const std::string& text);
    // The macro language: own fields, row fields, "parent." and type prefixes, "?" mappings.
    virtual void ResolveMacro(const std::string& name, std::string& value,
                              const std::string& source);
    // Called on the selected node at every timer tick; does nothing here.
    virtual void Tick() {}

    std::string GetCaption();
    // The translated and expanded text of element's caption child; "" for null.
    std::string GetElementCaption(TXmlElement* element);
    // 0 without a definition.
    int GetImageIndex();

    // Adds the row's fields to set (without clearing it): "type", then the query's columns
    // when the row exists, then its place when the query names a field for it. A column
    // whose macro names no field (a gateway without an id) holds "", not the macro's name.
    virtual void GetResultRowFields(int row, TSnapinFieldSet& set);
    // RowFields := the parent's fields, then the row's (as FillResultItem prepares them);
    // false, and nothing changed, for a row outside 0 .. GetResultRowCount() - 1.
    bool PrepareRowFields(int row);
    virtual int GetResultRowCount();
    int GetResultColumnCount();
    TXmlElement* GetResultColumn(int index);
    // The row's image, its first column as the text and the others appended to the
    // sub-items (those the item holds stay).
    void FillResultItem(int row, TResultItem& item);
    // Caption of the column element; width (200 unless a decimal "width") and alignment
    // ("center", "right", else left) from the node's definition element.
    void SetupColumn(int index, TSnapinColumn& column);

    // Built on first use and kept. A node action the catalogue lacks raises
    // EAssertionFailed "Cannot find action: ID"; what was found before it stays listed.
    TSnapinActionEntryList* GetNodeActions();
    // Built on first use and kept; ids the catalogue lacks are skipped.
    TSnapinActionEntryList* GetResultActions();

    TXmlElement* GetResults();
    TXmlElement* GetScope();
    TXmlElement* GetResultQuery();
    std::string GetResultNodeType();
    TXmlElement* GetResultNodeDefinition();

private:
    // The displayed texts of a row: RowFields := the parent's fields and the row's, then
    // each display column's field expanded. imageIndex: the row icon's.
    std::vector<std::string> GetResultRowTexts(int row, int& imageIndex);
    void FillRowFields(int row);
    // The field the query's "place" names := place; nothing without one.
    static void SetPlaceField(TXmlElement* query, TSnapinFieldSet& set, size_t place);
    // text with its macros replaced, a macro that nothing resolves by "".
    std::string ExpandColumnValue(const std::string& text);
    std::unique_ptr<TSnapinScopeNode> NewChild();
    // The configuration element that path names from the configuration's root; or null.
    TXmlElement* ConfigElement(const std::string& path);
    int IconIndex(const std::string& name);
    void AddActions(TSnapinActionEntryList& list, TXmlElement* source, bool mustExist);

    TSnapinScopeNode* FParent = nullptr;
    std::string FNodeType;
    TXmlElement* FDefinition = nullptr;
    TSnapinFieldSet FFields;
    TSnapinFieldSet FRowFields;
    std::vector<std::unique_ptr<TSnapinScopeNode>> FChildren;
    TScopeItem* FScopeItem = nullptr;
    TSnapinManager* FManager = nullptr;
    // The field of the place the scope query that made this node gave it; "" for none.
    std::string FPlaceField;
    std::unique_ptr<TSnapinActionEntryList> FNodeActions;
    std::unique_ptr<TSnapinActionEntryList> FResultActions;
};

// --- The snap-in manager ---

// The hub of the node layer, one per console component, which holds it. Constructed in two
// phases: the constructor, then Init (which calls the virtual CreateRootNode);
// NewSnapinManager does both.
class TSnapinManager : public TComponent {
public:
    TSnapinManager() : TComponent(nullptr) {}
    ~TSnapinManager() override;

    // Makes the root node, the translation table, the definitions and an empty icon library
    // (the product loads its icons before the catalogue is first asked for), and loads
    // DIALOGDEFINITIONS; raises the XML layer's error when that fails.
    void Init();

    TSnapinScopeNode* RootNode() const { return FRootNode.get(); }
    TLanguageTree* Languages() const { return FLanguages.get(); }
    TSnapinNodeDefinition* Definition() const { return FDefinition.get(); }
    std::string Language = "en-us";
    TIconResourceLibrary& Icons() const { return *FIcons; }
    TXmlDocument* Dialogs() const { return FDialogs.get(); }

    // The configuration document; an empty one is made on the first call.
    virtual TXmlDocument* GetConfig();
    // Frees the current configuration and takes document over.
    virtual void SetConfig(std::unique_ptr<TXmlDocument> document);
    virtual std::unique_ptr<TSnapinScopeNode> CreateRootNode();
    // A new node with parent as owner; not added to the parent's children.
    virtual std::unique_ptr<TSnapinScopeNode> CreateNode(TSnapinScopeNode* parent);

    // One entry per top-level action definition, built on the first call.
    TSnapinActionEntryList* GetActionCatalogue();
    // The table's text for key in Language; defaultText when it has none.
    std::string Translate(const std::string& key, const std::string& defaultText) const;
    // "" for null; else the parent's key, ".", the element's name and its id.
    static std::string GetTextKey(TXmlElement* element);
    // A task dialog captioned with the root node's caption, instruction and text translated;
    // the result of the button pressed.
    int ShowTaskMessage(const std::string& instruction, const std::string& text,
                        vcl::TMsgDlgType messageType, vcl::TMsgDlgButtons buttons);

private:
    std::unique_ptr<TSnapinScopeNode> FRootNode;
    std::unique_ptr<TLanguageTree> FLanguages;
    std::unique_ptr<TSnapinNodeDefinition> FDefinition;
    std::unique_ptr<TIconResourceLibrary> FIcons;
    std::unique_ptr<TXmlDocument> FDialogs;
    std::unique_ptr<TSnapinActionEntryList> FActions;
    std::unique_ptr<TXmlDocument> FConfig;
};

// A manager of class T, constructed and initialised.
template <typename T = TSnapinManager>
std::unique_ptr<T> NewSnapinManager() {
    auto manager = std::make_unique<T>();
    manager->Init();
    return manager;
}

} // namespace pw::snapin
