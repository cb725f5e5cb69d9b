/*
 * Builds a tree of scope nodes from an XML node-definition resource. Each node finds its
 * definition element by its type id. It builds children from the definition's static "node"
 * elements and from "query" elements that turn the rows of a configuration document into nodes.
 * The same definition supplies the result-list rows, columns, icons and actions. Fields are
 * name/value sets matched without case, and a child copies its parent's fields when it is
 * constructed. Macros in definition text resolve against the node's fields, then its row fields,
 * then its ancestors, by prefix. TSnapinManager holds the root node, translations, definitions,
 * icons, configuration and a lazily built action catalogue whose entries node action lists point
 * to.
 */
#include "snapin/SnapinNodes.h"

#include "common/StrMacros.h"
#include "platform/console/ui/SysUtils.h"
#include "platform/text/TextCase.h"
#include "snapin/DlgSupport.h"
#include "snapin/SnapinData.h"

#include <algorithm>

namespace pw::snapin {

// Only element children are kept. A null parent gives an empty list, so callers can pass ChildOf
// results without checking them.
std::vector<TXmlElement*> ElementsOf(TXmlElement* parent) {
    std::vector<TXmlElement*> elements;
    if (!parent)
        return elements;
    for (int i = 0; i < parent->ChildCount(); ++i)
        if (TXmlElement* child = parent->Child(i); child->IsElement())
            elements.push_back(child);
    return elements;
}

namespace {

// The child named name, without adding it; null when there is none or parent is null.
TXmlElement* ChildOf(TXmlElement* parent, std::string_view name) {
    return parent && parent->HasChild(name) ? parent->FindChild(name) : nullptr;
}

[[noreturn]] void ThrowIndex(int index) {
    throw vcl::EListError("List index out of bounds (" + std::to_string(index) + ")");
}

template <typename T>
T& At(const std::vector<T>& items, int index) {
    if (index < 0 || index >= static_cast<int>(items.size()))
        ThrowIndex(index);
    return const_cast<T&>(items[static_cast<size_t>(index)]);
}

} // namespace

EAssertionFailed::EAssertionFailed(const std::string& message, std::source_location where)
    : Exception(message + " (" + where.file_name() + ", line " + std::to_string(where.line()) +
                ")") {}

// --- TSnapinNodeDefinition ---

TXmlDocument* TSnapinNodeDefinition::GetDocument() {
    // The resource is parsed once, on the first call, and later calls return the same document.
    if (!FDocument) {
        auto document = std::make_unique<TXmlDocument>();
        document->LoadFromResource("SNAPINNODESXML");
        FDocument = std::move(document);
    }
    return FDocument.get();
}

// --- Fields ---

void TSnapinField::Assign(TPersistent* source) {
    // Only another field copies name and value; any other source goes to the base Assign.
    if (auto* field = dynamic_cast<TSnapinField*>(source)) {
        FieldName = field->FieldName;
        Value = field->Value;
        return;
    }
    TComponent::Assign(source);
}

TSnapinField* TSnapinFieldSet::Items(int index) const {
    return At(FItems, index).get();
}

// The first field that matches without case wins. CopyFrom appends without merging, so a name can
// occur twice, and Find, GetValue and SetValue then act on the earlier one.
TSnapinField* TSnapinFieldSet::Find(std::string_view name) const {
    for (const auto& field : FItems)
        if (SameText(field->FieldName, name))
            return field.get();
    return nullptr;
}

std::string TSnapinFieldSet::GetValue(std::string_view name) const {
    const TSnapinField* field = Find(name);
    return field ? field->Value : std::string();
}

bool TSnapinFieldSet::HasValue(std::string_view name) const {
    const TSnapinField* field = Find(name);
    // A field that holds an empty string counts as absent, so ResolveMacro falls through to the
    // row fields or the parent.
    return field && !field->Value.empty();
}

void TSnapinFieldSet::SetValue(std::string_view name, const std::string& value) {
    // An existing field keeps its own spelling of the name, and only its value changes.
    if (TSnapinField* field = Find(name)) {
        field->Value = value;
        return;
    }
    FItems.push_back(std::make_unique<TSnapinField>(std::string(name), value));
}

void TSnapinFieldSet::CopyFrom(const TSnapinFieldSet& source) {
    // Copies first: source may be this set.
    std::vector<std::unique_ptr<TSnapinField>> copies;
    // The target set is not cleared first. Copying a set onto itself doubles every field, and the
    // earlier copies still win lookups.
    for (const auto& field : source.FItems) {
        auto copy = std::make_unique<TSnapinField>();
        copy->Assign(field.get());
        copies.push_back(std::move(copy));
    }
    for (auto& copy : copies)
        FItems.push_back(std::move(copy));
}

TSnapinFieldSet* TSnapinFieldTable::Items(int index) const {
    return At(FItems, index);
}

// --- Action entries ---

void TSnapinActionEntry::AddCommandId(int id) {
    // Each id is held at most once.
    if (!HasCommandId(id))
        CommandIds.push_back(id);
}

void TSnapinActionEntry::RemoveCommandId(int id) {
    // Removes every occurrence of id.
    std::erase(CommandIds, id);
}

bool TSnapinActionEntry::HasCommandId(int id) const {
    return std::find(CommandIds.begin(), CommandIds.end(), id) != CommandIds.end();
}

bool TSnapinActionEntry::IsId(std::string_view id) const {
    return SameText(Id, id);
}

void TSnapinActionEntry::SetEnabled(bool value) {
    if (value == FEnabled)
        return;
    FEnabled = value;
    // Notifies only on a real change, and only when the entry's list has a handler.
    if (List && List->OnChange)
        List->OnChange(this);
}

TSnapinActionEntryList::~TSnapinActionEntryList() {
    // Entries are deleted only by a list that owns them.
    if (FOwnsEntries)
        for (TSnapinActionEntry* entry : FItems)
            delete entry;
}

TSnapinActionEntry* TSnapinActionEntryList::Items(int index) const {
    return At(FItems, index);
}

TSnapinActionEntry* TSnapinActionEntryList::FindById(std::string_view id) const {
    for (TSnapinActionEntry* entry : FItems)
        if (entry->IsId(id))
            return entry;
    return nullptr;
}

TSnapinActionEntry* TSnapinActionEntryList::FindByCommand(int commandId) const {
    for (TSnapinActionEntry* entry : FItems)
        if (entry->HasCommandId(commandId))
            return entry;
    return nullptr;
}

// --- TSnapinScopeNode ---

TSnapinScopeNode::TSnapinScopeNode(TComponent* owner) : TComponent(nullptr) {
    if (auto* parent = dynamic_cast<TSnapinScopeNode*>(owner)) {
        FParent = parent;
        FFields.CopyFrom(parent->FFields);
        FManager = parent->GetManager();
    } else {
        FManager = dynamic_cast<TSnapinManager*>(owner);
    }
}

TSnapinScopeNode::~TSnapinScopeNode() {
    // Children go first, and then the scope item's back-pointer is cleared so the item no longer
    // refers to this node.
    FChildren.clear();
    SetScopeItem(nullptr);
}

// Keeps the link two-way: the old item loses its Data, and the new one points back here.
void TSnapinScopeNode::SetScopeItem(TScopeItem* item) {
    if (FScopeItem)
        FScopeItem->Data = nullptr;
    FScopeItem = item;
    if (FScopeItem)
        FScopeItem->Data = this;
}

TSnapinScopeNode* TSnapinScopeNode::Children(int index) const {
    return At(FChildren, index).get();
}

// Walks up the parents until one holds a manager, and returns null when none does.
TSnapinManager* TSnapinScopeNode::GetManager() const {
    if (FManager)
        return FManager;
    return FParent ? FParent->GetManager() : nullptr;
}

void TSnapinScopeNode::SetNodeType(const std::string& type) {
    FNodeType = type;
    // Storing the type as a field also lets macros and result rows read it.
    FFields.SetValue("type", type);
    FDefinition = nullptr;
    // Without a manager the definition stays null, so GetCaption falls back to the type text and
    // the image index is 0.
    if (TSnapinManager* manager = GetManager())
        FDefinition =
            manager->Definition()->GetDocument()->Root()->FindChildWithAttribute("id", type, "");
}

std::unique_ptr<TSnapinScopeNode> TSnapinScopeNode::NewChild() {
    TSnapinManager* manager = GetManager();
    // A node with a manager gets its child from the manager's CreateNode.
    return manager ? manager->CreateNode(this) : std::make_unique<TSnapinScopeNode>(this);
}

TSnapinScopeNode* TSnapinScopeNode::AddChild(std::unique_ptr<TSnapinScopeNode> node) {
    // A null argument makes a new child. The returned pointer stays valid while FChildren owns the
    // node.
    if (!node)
        node = NewChild();
    FChildren.push_back(std::move(node));
    return FChildren.back().get();
}

std::unique_ptr<TSnapinScopeNode> TSnapinScopeNode::TakeDeletedChild(TSnapinScopeNode* child) {
    const auto it = std::find_if(FChildren.begin(), FChildren.end(),
                                 [child](const auto& held) { return held.get() == child; });
    if (it == FChildren.end())
        return nullptr;
    std::unique_ptr<TSnapinScopeNode> taken = std::move(*it);
    FChildren.erase(it);
    // Siblings made by the same query share a place field whose values number their rows. Removing
    // a node renumbers the later siblings: with places 0 to 3, removing 1 turns 2 into 1 and 3
    // into 2. The removed node's place is cleared. An unreadable place (-1) renumbers nothing.
    const std::string field = taken->FPlaceField;
    if (field.empty())
        return taken;
    const int place = vcl::StrToIntDef(taken->FFields.GetValue(field), -1);
    taken->FFields.SetValue(field, "");
    // The elements after the deleted one moved up by one place.
    for (const auto& later : FChildren) {
        if (!SameText(later->FPlaceField, field))
            continue;
        const int at = vcl::StrToIntDef(later->FFields.GetValue(field), -1);
        if (place >= 0 && at > place)
            later->FFields.SetValue(field, std::to_string(at - 1));
    }
    return taken;
}

void TSnapinScopeNode::BuildScopeChildren() {
    // Rebuilding drops all existing children first, and then adds them back in definition order.
    FChildren.clear();
    for (TXmlElement* element : ElementsOf(GetScope())) {
        if (element->NameIs("node")) {
            auto child = NewChild();
            // Static node types are used as written, while their field ids and values are expanded
            // in this parent node's context.
            child->SetNodeType(element->GetAttribute("id"));
            for (TXmlElement* field : ElementsOf(element))
                if (field->NameIs("field"))
                    child->FFields.SetValue(Expand(field->GetAttribute("id")),
                                            Expand(field->GetAttribute("value")));
            AddChild(std::move(child));
        } else if (element->NameIs("query")) {
            ExpandScopeQuery(element);
        }
    }
}

TXmlElement* TSnapinScopeNode::ConfigElement(const std::string& path) {
    TSnapinManager* manager = GetManager();
    return manager ? manager->GetConfig()->Root()->GetElement(path) : nullptr;
}

void TSnapinScopeNode::ExpandScopeQuery(TXmlElement* query) {
    if (!query->HasAttribute("cfg"))
        return;
    // The cfg path is used as written here, without macro expansion. A missing path adds no
    // children.
    TXmlElement* rows = ConfigElement(query->GetAttribute("cfg"));
    if (!rows)
        return;
    TXmlElement* columns = ChildOf(query, "columns");
    TXmlElement* childType = ChildOf(query, "node");
    const std::vector<TXmlElement*> elements = ElementsOf(rows);
    for (size_t place = 0; place < elements.size(); ++place) {
        TXmlElement* row = elements[place];
        auto child = NewChild();
        // Columns are filled in order. An expand attribute is expanded in the child's context, so
        // it can use earlier columns and this column's raw value. It cannot use the place field,
        // which is set only after all columns.
        for (TXmlElement* column : ElementsOf(columns)) {
            if (!column->NameIs("column"))
                continue;
            const std::string id = column->GetAttribute("id");
            child->FFields.SetValue(id, Expand(row->ReadPath(column->GetAttribute("value"), "")));
            if (column->HasAttribute("expand"))
                child->FFields.SetValue(id, child->Expand(column->GetAttribute("expand")));
        }
        SetPlaceField(query, child->FFields, place);
        // TakeDeletedChild uses this remembered field name to renumber siblings.
        child->FPlaceField = query->GetAttribute("place");
        // The child type is expanded against the child's own fields, so it can depend on the row.
        // With no "node" element the type is empty and no definition is found.
        child->SetNodeType(childType ? child->Expand(childType->GetAttribute("id")) : "");
        AddChild(std::move(child));
    }
}

std::string TSnapinScopeNode::Expand(const std::string& text) {
    std::string result = text;
    // ExpandMacros hands each macro it finds to ResolveMacro.
    ExpandMacros(result, [this](const std::string& name, std::string& value,
                                const std::string& source) { ResolveMacro(name, value, source); });
    return result;
}

void TSnapinScopeNode::ResolveMacro(const std::string& macro, std::string& value,
                                    const std::string& source) {
    std::string name = macro;
    std::string mapping;
    // Text after the first '?' is a comma list mapping values, for example
    // "state?1=On,0=Off,*=Unknown".
    const auto question = name.find('?');
    const bool hasMapping = question != std::string::npos;
    if (hasMapping) {
        mapping = name.substr(question + 1);
        name.resize(question);
    }

    const auto dot = name.find('.');
    // A plain name is looked up in the node's own fields, then in its row fields, and only
    // non-empty values are taken. When neither holds a value, the caller's value is left
    // unchanged.
    if (dot == std::string::npos) {
        if (FFields.HasValue(name))
            value = FFields.GetValue(name);
        else if (FRowFields.HasValue(name))
            value = FRowFields.GetValue(name);
    } else if (FParent) {
        const std::string prefix = name.substr(0, dot);
        const std::string rest = name.substr(dot + 1);
        // After the first dot, "parent." or the parent's type strips the prefix and resolves in
        // the parent. Any other prefix passes the whole name up, so "server.name" climbs until an
        // ancestor of type server answers. At the root, a dotted name stays unresolved.
        if (SameText(prefix, "parent") || SameText(FParent->FNodeType, prefix))
            FParent->ResolveMacro(rest, value, source);
        else
            FParent->ResolveMacro(name, value, source);
    }

    if (!hasMapping)
        return;
    vcl::TStringList items;
    items.SetCommaText(mapping);
    const int found = items.IndexOfName(value);
    // With state 1 the value becomes "On". With state 7, or a match that maps to nothing, it
    // becomes the "*" entry, "Unknown", or empty when there is no "*" entry. The mapping applies
    // even when nothing resolved.
    value = found >= 0 ? items.ValueFromIndex(found) : std::string();
    if (value.empty())
        value = items.Values("*");
}

std::string TSnapinScopeNode::GetElementCaption(TXmlElement* element) {
    if (!element)
        return {};
    const std::string text = element->GetChildValue("caption");
    TSnapinManager* manager = GetManager();
    // The caption child serves as the default when no translation exists, and the result is then
    // expanded against this node's fields.
    return Expand(manager ? manager->Translate(TSnapinManager::GetTextKey(element), text) : text);
}

std::string TSnapinScopeNode::GetCaption() {
    return FDefinition ? GetElementCaption(FDefinition) : FNodeType;
}

int TSnapinScopeNode::IconIndex(const std::string& name) {
    TSnapinManager* manager = GetManager();
    return manager ? manager->Icons().IndexOf(name) : 0;
}

int TSnapinScopeNode::GetImageIndex() {
    if (!FDefinition)
        return 0;
    return IconIndex(Expand(FDefinition->ReadPath("icon/@id", "")));
}

TXmlElement* TSnapinScopeNode::GetResults() {
    return ChildOf(FDefinition, "results");
}

TXmlElement* TSnapinScopeNode::GetScope() {
    return ChildOf(FDefinition, "scope");
}

TXmlElement* TSnapinScopeNode::GetResultQuery() {
    return ChildOf(GetResults(), "query");
}

std::string TSnapinScopeNode::GetResultNodeType() {
    TXmlElement* node = ChildOf(GetResults(), "node");
    return node ? node->GetAttribute("id") : std::string();
}

TXmlElement* TSnapinScopeNode::GetResultNodeDefinition() {
    if (!GetResults())
        return nullptr;
    // GetResults is non-null only when FDefinition is. The result node's definition is a sibling
    // "node" element whose id is the results' node type.
    return FDefinition->Parent()->FindChildWithAttribute("id", GetResultNodeType(), "node");
}

int TSnapinScopeNode::GetResultRowCount() {
    TXmlElement* query = GetResultQuery();
    if (!query || !query->HasAttribute("cfg"))
        return 0;
    // The count is the number of element children at the expanded cfg path, and a missing path
    // gives 0.
    return static_cast<int>(ElementsOf(ConfigElement(Expand(query->GetAttribute("cfg")))).size());
}

void TSnapinScopeNode::GetResultRowFields(int row, TSnapinFieldSet& set) {
    if (!FDefinition)
        return;
    // "type" is set even when there is no query or the row is out of range, and nothing else is
    // set in those cases.
    set.SetValue("type", GetResultNodeType());
    TXmlElement* query = GetResultQuery();
    if (!query || !query->HasAttribute("cfg"))
        return;
    const auto rows = ElementsOf(ConfigElement(Expand(query->GetAttribute("cfg"))));
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    for (TXmlElement* column : ElementsOf(ChildOf(query, "columns"))) {
        const std::string value = column->GetAttribute("value");
        const std::string path = ExpandColumnValue(value);
        // A value of macros that name no field is empty, not the row element's own text.
        set.SetValue(column->GetAttribute("id"),
                     path.empty() && !value.empty()
                         ? std::string()
                         : rows[static_cast<size_t>(row)]->ReadPath(path, path));
    }
    // The place field gets the row index, the same numbering that ExpandScopeQuery uses.
    SetPlaceField(query, set, static_cast<size_t>(row));
}

void TSnapinScopeNode::SetPlaceField(TXmlElement* query, TSnapinFieldSet& set, size_t place) {
    if (query->HasAttribute("place"))
        set.SetValue(query->GetAttribute("place"), std::to_string(place));
}

std::string TSnapinScopeNode::ExpandColumnValue(const std::string& text) {
    // No field value holds a zero byte (the configuration is read up to its first one).
    static const std::string kUnresolved(1, '\0');
    std::string result = text;
    ExpandMacros(result,
                 [this](const std::string& name, std::string& value, const std::string& source) {
                     // A mapping also maps what nothing resolves ("*"): it keeps its preset value.
                     if (name.find('?') != std::string::npos) {
                         ResolveMacro(name, value, source);
                         return;
                     }
                     value = kUnresolved;
                     ResolveMacro(name, value, source);
                     if (value == kUnresolved)
                         value.clear();
                 });
    return result;
}

void TSnapinScopeNode::FillRowFields(int row) {
    // Clearing first keeps a previous row's columns from leaking into this one. The set is rebuilt
    // from the parent's fields plus this row's columns.
    FRowFields.Clear();
    if (FParent)
        FRowFields.CopyFrom(FParent->FFields);
    GetResultRowFields(row, FRowFields);
}

bool TSnapinScopeNode::PrepareRowFields(int row) {
    // Bounds are checked only here. GetResultRowTexts does no bounds check itself, and a bad row
    // there yields just the type and the parent's fields.
    if (row < 0 || row >= GetResultRowCount())
        return false;
    FillRowFields(row);
    return true;
}

std::vector<std::string> TSnapinScopeNode::GetResultRowTexts(int row, int& imageIndex) {
    FillRowFields(row);
    TXmlElement* results = GetResults();
    imageIndex = IconIndex(Expand(results ? results->ReadPath("icon/@id", "") : ""));
    std::vector<std::string> texts;
    for (TXmlElement* column : ElementsOf(ChildOf(results, "columns")))
        texts.push_back(Expand(FRowFields.GetValue(column->GetAttribute("id"))));
    return texts;
}

void TSnapinScopeNode::FillResultItem(int row, TResultItem& item) {
    int image = 0;
    const std::vector<std::string> texts = GetResultRowTexts(row, image);
    item.SetImageIndex(image);
    // The first text is the item caption, and the rest are appended as sub-items in column order.
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i == 0)
            item.SetText(texts[i]);
        else
            item.SubItems()->Add(texts[i]);
    }
}

void TSnapinScopeNode::SetupColumn(int index, TSnapinColumn& column) {
    TXmlElement* element = GetResultColumn(index);
    if (!element)
        return;
    column.SetCaption(GetElementCaption(element));
    // The width is 200 when the attribute is missing or unreadable. Any alignment other than
    // center or right, in any case, is left.
    column.SetWidth(vcl::StrToIntDef(FDefinition->GetAttribute("width"), 200));
    const std::string alignment = FDefinition->GetAttribute("alignment");
    if (SameText(alignment, "center"))
        column.SetAlignment(vcl::TAlignment::taCenter);
    else if (SameText(alignment, "right"))
        column.SetAlignment(vcl::TAlignment::taRightJustify);
    else
        column.SetAlignment(vcl::TAlignment::taLeftJustify);
}

int TSnapinScopeNode::GetResultColumnCount() {
    return static_cast<int>(ElementsOf(ChildOf(GetResults(), "columns")).size());
}

TXmlElement* TSnapinScopeNode::GetResultColumn(int index) {
    const auto columns = ElementsOf(ChildOf(GetResults(), "columns"));
    if (index < 0 || index >= static_cast<int>(columns.size()))
        return nullptr;
    return columns[static_cast<size_t>(index)];
}

void TSnapinScopeNode::AddActions(TSnapinActionEntryList& list, TXmlElement* source,
                                  bool mustExist) {
    TSnapinManager* manager = GetManager();
    TXmlElement* actions = ChildOf(source, "actions");
    if (!manager || !actions)
        return;
    TSnapinActionEntryList* catalogue = manager->GetActionCatalogue();
    for (TXmlElement* action : ElementsOf(actions)) {
        const std::string id = action->GetAttribute("id");
        // Each action id is looked up in the catalogue without case. A missing id throws only when
        // mustExist is set: node actions must exist, while result actions are skipped.
        if (TSnapinActionEntry* entry = catalogue->FindById(id))
            list.Add(entry);
        else if (mustExist)
            throw EAssertionFailed("Cannot find action: " + id);
    }
}

TSnapinActionEntryList* TSnapinScopeNode::GetNodeActions() {
    // The list is built once. A later SetNodeType does not rebuild it.
    if (!FNodeActions) {
        FNodeActions = std::make_unique<TSnapinActionEntryList>(false);
        AddActions(*FNodeActions, FDefinition, true);
    }
    return FNodeActions.get();
}

TSnapinActionEntryList* TSnapinScopeNode::GetResultActions() {
    if (!FResultActions) {
        FResultActions = std::make_unique<TSnapinActionEntryList>(false);
        TXmlElement* source = GetResultNodeDefinition();
        // Result actions come from the result node's definition when it exists, and otherwise from
        // the results element.
        AddActions(*FResultActions, source ? source : GetResults(), false);
    }
    return FResultActions.get();
}

// --- TSnapinManager ---

TSnapinManager::~TSnapinManager() {
    // The catalogue, configuration and root node are released in this order before the other
    // members.
    FActions.reset();
    FConfig.reset();
    FRootNode.reset();
}

// Init must run before Translate, GetActionCatalogue or the dialog code, because those use the
// objects made here. The default language is "en-us".
void TSnapinManager::Init() {
    FRootNode = CreateRootNode();
    FLanguages = std::make_unique<TLanguageTree>();
    Language = "en-us";
    FDefinition = std::make_unique<TSnapinNodeDefinition>();
    FIcons = std::make_unique<TIconResourceLibrary>(nullptr);
    FDialogs = std::make_unique<TXmlDocument>();
    FDialogs->LoadFromResource("DIALOGDEFINITIONS");
}

TXmlDocument* TSnapinManager::GetConfig() {
    // An empty document is made on demand, so ConfigElement always has a root to search.
    if (!FConfig)
        FConfig = std::make_unique<TXmlDocument>();
    return FConfig.get();
}

void TSnapinManager::SetConfig(std::unique_ptr<TXmlDocument> document) {
    // Nodes read the configuration through GetConfig on every query, so a new document takes
    // effect on the next lookup.
    FConfig = std::move(document);
}

std::unique_ptr<TSnapinScopeNode> TSnapinManager::CreateRootNode() {
    return std::make_unique<TSnapinScopeNode>(this);
}

std::unique_ptr<TSnapinScopeNode> TSnapinManager::CreateNode(TSnapinScopeNode* parent) {
    return std::make_unique<TSnapinScopeNode>(parent);
}

TSnapinActionEntryList* TSnapinManager::GetActionCatalogue() {
    // The catalogue is built once from the definition root's "action" elements, and the list that
    // holds it owns its entries.
    if (FActions)
        return FActions.get();
    TXmlElement* root = FDefinition->GetDocument()->Root();
    FActions = std::make_unique<TSnapinActionEntryList>(true);
    for (TXmlElement* element : ElementsOf(root)) {
        if (!element->NameIs("action"))
            continue;
        auto entry =
            std::make_unique<TSnapinActionEntry>(FActions.get(), element->GetAttribute("id"));
        entry->Caption = Translate(GetTextKey(element), element->GetChildValue("caption"));
        entry->MenuCaption = entry->Caption;
        // Menu captions mark the section: "+" for new and "!" for tasks, so "Add" becomes "+Add"
        // or "!Add", and other sections keep the caption as it is.
        if (element->AttributeIs("section", "new"))
            entry->MenuCaption = "+" + entry->Caption;
        else if (element->AttributeIs("section", "tasks"))
            entry->MenuCaption = "!" + entry->Caption;
        if (element->HasChild("toolbar")) {
            entry->HasToolbar = true;
            // The toolbar image index is looked up from the icon id under toolbar/icon.
            entry->ToolbarImageIndex = FIcons->IndexOf(element->ReadPath("toolbar/icon/@id", ""));
        }
        FActions->Add(entry.release());
    }
    return FActions.get();
}

std::string TSnapinManager::Translate(const std::string& key,
                                      const std::string& defaultText) const {
    std::string text;
    FLanguages->Lookup(key, Language, text);
    // An empty translation counts as none and yields defaultText.
    return text.empty() ? defaultText : text;
}

std::string TSnapinManager::GetTextKey(TXmlElement* element) {
    if (!element)
        return {};
    const std::string own = element->GetName() + element->GetAttribute("id");
    TXmlElement* parent = element->Parent();
    // Keys chain element name plus id up to an element with no parent: a tab with id general in a
    // dialog with id user ends in "...dialoguser.tabgeneral".
    return parent ? GetTextKey(parent) + "." + own : own;
}

int TSnapinManager::ShowTaskMessage(const std::string& instruction, const std::string& text,
                                    vcl::TMsgDlgType messageType, vcl::TMsgDlgButtons buttons) {
    TSnapinTaskDialog dialog(nullptr);
    // The root node's caption is the title. The instruction and text each serve both as the
    // translation key and as the default.
    return dialog.Execute(FRootNode->GetCaption(), Translate(instruction, instruction),
                          Translate(text, text), messageType, buttons);
}

} // namespace pw::snapin
