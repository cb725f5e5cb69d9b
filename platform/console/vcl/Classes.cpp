/*
 * Core runtime classes for the dialog layer. TObject names its dynamic class, and TPersistent
 * routes Assign to the source's AssignTo, throwing when neither side handles the pair. TComponent
 * forms an ownership tree: owners delete their children, and components paired by FreeNotification
 * hear of each other's destruction. TCollection owns items made by its factory and calls Update
 * after each change unless an update is in progress. TStringList is an optionally sorted list with
 * duplicate rules, name=value access, line and comma-separated text forms, and one OnChange per
 * outermost update; TBits is a growable bit set.
 */
#include "platform/console/vcl/Classes.h"

#include "platform/text/TextCase.h"

#include <algorithm>
#include <cxxabi.h>
#include <typeinfo>

namespace pw::vcl {

// __cxa_demangle allocates its result with malloc, hence the free below. If demangling fails, the
// raw typeid name is used instead. Everything up to the last :: is dropped, so pw::vcl::TAction
// gives TAction.
std::string TObject::ClassName() const {
    const char* mangled = typeid(*this).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : mangled;
    std::free(demangled);
    size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

// --- TPersistent ---

void TPersistent::Assign(TPersistent* source) {
    // AssignError always throws, so a null source never reaches AssignTo.
    if (source == nullptr)
        AssignError(nullptr);
    // Either side can handle the copy: a target accepts a source by overriding Assign, or a source
    // writes itself into a target by overriding AssignTo. When neither does, the base AssignTo
    // ends in AssignError.
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) {
    dest->AssignError(this);
}

void TPersistent::AssignError(TPersistent* source) {
    std::string from = source == nullptr ? "nil" : source->ClassName();
    // The source's class comes first, so a source of class A given to a target of class B reads
    // Cannot assign a A to a B.
    throw Exception("Cannot assign a " + from + " to a " + ClassName());
}

// --- TComponent ---

namespace {

// Only ASCII letters, digits and underscore are allowed. _a1 passes, while 1a and a-b fail, and
// any non-ASCII byte fails.
bool IsValidIdent(std::string_view name) {
    auto isAlpha = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    };
    if (name.empty() || !isAlpha(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char c) { return isAlpha(c) || (c >= '0' && c <= '9'); });
}

// Removes only the first occurrence; a missing entry is ignored.
void EraseFirst(std::vector<TComponent*>& list, const TComponent* component) {
    auto it = std::find(list.begin(), list.end(), component);
    if (it != list.end())
        list.erase(it);
}

} // namespace

// Joining the owner notifies the owner's whole subtree with opInsert.
TComponent::TComponent(TComponent* owner) {
    if (owner != nullptr)
        owner->InsertComponent(this);
}

TComponent::~TComponent() {
    FDestroying = true;
    // Everyone registered hears of the removal; each forgets this component.
    while (!FFreeNotifies.empty()) {
        // The entry is popped, and this is erased from the other's list, before the other is
        // notified, so neither list still holds this pointer. The other's Notification then finds
        // no link left to remove and forwards opRemove to its own children.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        EraseFirst(other->FFreeNotifies, this);
        other->Notification(this, TOperation::opRemove);
    }
    DestroyComponents();
    // The owner and its subtree hear opRemove while this is still in the owner's list; it is
    // erased afterwards.
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // An empty name never matches, so unnamed components cannot be found by name.
    if (name.empty())
        return nullptr;
    for (TComponent* c : FComponents)
        if (SameText(c->FName, name))
            return c;
    return nullptr;
}

void TComponent::SetName(const std::string& name) {
    if (name == FName)
        return;
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError("'" + name + "' is not a valid component name");
    // Uniqueness is checked only among the owner's children, through FindComponent's SameText
    // match. An unowned component may take any valid name, and the empty name may repeat.
    if (FOwner != nullptr && !name.empty()) {
        TComponent* other = FOwner->FindComponent(name);
        // Allowing other == this lets a component take a name that FindComponent already matches
        // to the component itself.
        if (other != nullptr && other != this)
            throw EComponentError("A component named " + name + " already exists");
    }
    FName = name;
}

void TComponent::FreeNotification(TComponent* component) {
    // Registration goes both ways and adds no duplicates: after A->FreeNotification(B), each is in
    // the other's list, so whichever is destroyed first tells the other. Null and self are
    // ignored.
    if (component == nullptr || component == this)
        return;
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (component == nullptr)
        return;
    // Both directions are dropped, since FreeNotification always adds both.
    EraseFirst(FFreeNotifies, component);
    EraseFirst(component->FFreeNotifies, this);
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // The mutual link is dropped first, so this keeps no pointer to the component being removed.
    if (operation == TOperation::opRemove && component != nullptr)
        RemoveFreeNotification(component);
    // Last first; a component may leave the list while it is told.
    for (size_t i = FComponents.size(); i > 0; --i) {
        // The index is clamped because a child's handler may shrink the list. With three children,
        // if the third removes two of them, i is 2 after the third is told; it is clamped to the
        // remaining size 1, and FComponents[0] is told next.
        if (i > FComponents.size())
            i = FComponents.size();
        if (i == 0)
            break;
        FComponents[i - 1]->Notification(component, operation);
    }
}

void TComponent::InsertComponent(TComponent* component) {
    // The owner is set before notifying, so opInsert handlers already see the new parent.
    component->FOwner = this;
    FComponents.push_back(component);
    Notification(component, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    // Handlers are told while the component is still listed and still owned, and the component
    // itself is among the children told.
    Notification(component, TOperation::opRemove);
    component->FOwner = nullptr;
    EraseFirst(FComponents, component);
}

void TComponent::DestroyComponents() {
    // Last first, each told nothing of its siblings' end.
    while (!FComponents.empty()) {
        TComponent* last = FComponents.back();
        FComponents.pop_back();
        // Clearing FOwner first stops the child's destructor from calling RemoveComponent back
        // into this list. Popping before delete keeps the dying pointer out of the list.
        last->FOwner = nullptr;
        delete last;
    }
}

// --- TCollectionItem, TCollection ---

TCollectionItem::TCollectionItem(TCollection* collection) {}

TCollectionItem::~TCollectionItem() {
    // This destructor is what takes the item out of FItems. The collection's destructor, Clear and
    // Delete all depend on it to make progress.
    if (FCollection != nullptr)
        FCollection->RemoveItem(this);
}

int TCollectionItem::Index() const {
    // An item that belongs to no collection reports -1.
    return FCollection == nullptr ? -1 : FCollection->IndexOf(this);
}

void TCollectionItem::SetIndex(int index) {
    // Detached items ignore the call; MoveItem throws for an index out of range.
    if (FCollection != nullptr)
        FCollection->MoveItem(this, index);
}

TPersistent* TCollectionItem::GetOwner() const {
    return FCollection;
}

void TCollectionItem::Changed(bool allItems) {
    // Nothing is reported while the item is detached or while the collection is updating;
    // EndUpdate later reports one change for the whole collection.
    if (FCollection == nullptr || FCollection->UpdateCount() != 0)
        return;
    if (allItems)
        FCollection->Update(nullptr);
    else
        FCollection->ChangedItem(this);
}

TCollection::TCollection(TItemFactory itemClass) : FItemClass(itemClass) {}

TCollection::~TCollection() {
    // Keeping the count above zero stops RemoveItem's Changed from calling Update during
    // destruction. Each delete removes the back item through the item's destructor, so the loop
    // advances.
    FUpdateCount = 1; // nobody hears of the items' removal
    while (!FItems.empty())
        delete FItems.back();
}

TCollectionItem* TCollection::Add() {
    // The factory builds the item. After release, FItems holds the only pointer to it, and
    // InsertItem attaches it by setting its collection.
    std::unique_ptr<TCollectionItem> item = FItemClass(*this);
    TCollectionItem* raw = item.release();
    InsertItem(raw);
    return raw;
}

TCollectionItem* TCollection::Insert(int index) {
    // The item is appended first and then moved, so index must be valid in the grown list. With 3
    // items, Insert(0) appends at 3 and moves to 0, while Insert(3) leaves it where it was
    // appended.
    TCollectionItem* item = Add();
    item->SetIndex(index);
    return item;
}

void TCollection::Delete(int index) {
    // Items checks the range, and deleting the item removes it through its destructor.
    delete Items(index);
}

void TCollection::Clear() {
    // An empty collection returns early and reports no change.
    if (FItems.empty())
        return;
    TUpdateGuard guard(*this);
    while (!FItems.empty())
        delete FItems.back();
}

TCollectionItem* TCollection::Items(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<size_t>(index)];
}

int TCollection::IndexOf(const TCollectionItem* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TCollection::BeginUpdate() {
    ++FUpdateCount;
}

void TCollection::EndUpdate() {
    // The count never goes below zero. Changed still runs on every call, but Update fires only
    // once the count is back at zero, so Begin, Begin, End, End reports once, on the last End.
    if (FUpdateCount > 0)
        --FUpdateCount;
    Changed();
}

void TCollection::Assign(TPersistent* source) {
    auto* other = dynamic_cast<TCollection*>(source);
    if (other == nullptr) {
        // A source that is not a collection goes to the base protocol, which throws unless the
        // source's AssignTo handles this target.
        TPersistent::Assign(source);
        return;
    }
    TUpdateGuard guard(*this);
    Clear();
    // Items are rebuilt with this collection's own factory and copied one by one through each new
    // item's Assign.
    for (TCollectionItem* item : other->FItems)
        Add()->Assign(item);
}

void TCollection::Changed() {
    // Update(nullptr) stands for a change to the whole collection; Update(item) stands for a
    // change to one item.
    if (FUpdateCount == 0)
        Update(nullptr);
}

void TCollection::InsertItem(TCollectionItem* item) {
    FItems.push_back(item);
    item->FCollection = this;
    Changed();
}

void TCollection::RemoveItem(TCollectionItem* item) {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    // Items not in the list are ignored, so removing an item a second time does nothing.
    if (it == FItems.end())
        return;
    FItems.erase(it);
    item->FCollection = nullptr;
    Changed();
}

void TCollection::MoveItem(TCollectionItem* item, int index) {
    int current = IndexOf(item);
    // index is the final position: for [A,B,C], moving A to 2 erases it, leaving [B,C], then
    // inserts at 2, giving [B,C,A]. A detached item, or the item's current index, returns before
    // the range check.
    if (current < 0 || current == index)
        return;
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems.erase(FItems.begin() + current);
    FItems.insert(FItems.begin() + index, item);
    Changed();
}

void TCollection::ChangedItem(TCollectionItem* item) {
    if (FUpdateCount == 0)
        Update(item);
}

// --- TStringList ---

namespace {

// Bytes are compared as unsigned values after UpperCaseByte. When one string is a prefix of the
// other, the shorter sorts first, so ab comes before ABC.
int CompareNoCase(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = UpperCaseByte(static_cast<unsigned char>(a[i]));
        unsigned char y = UpperCaseByte(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace

int TStringList::Compare(std::string_view a, std::string_view b) const {
    if (!FCaseSensitive)
        return CompareNoCase(a, b);
    // This comparison is byte-wise; its result is folded to -1, 0 or 1 below.
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

void TStringList::CheckIndex(int index) const {
    if (index < 0 || index >= Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

void TStringList::Changed() {
    // During an update the change is only recorded; EndUpdate fires OnChange once, at the
    // outermost level.
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange)
        OnChange(this);
}

void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
    FItems.insert(FItems.begin() + index, TItem{s, object});
    Changed();
}

int TStringList::Add(const std::string& s) {
    return AddObject(s, nullptr);
}

int TStringList::AddObject(const std::string& s, TObject* object) {
    int index = Count();
    // A sorted list inserts at Find's position to keep its order; an unsorted list always appends.
    if (FSorted) {
        if (Find(s, index)) {
            // dupIgnore returns the index of an existing equal item without changing the list.
            // dupAccept inserts before the first equal item, because that is the position Find
            // gives in that mode.
            switch (Duplicates) {
            case TDuplicates::dupIgnore:
                return index;
            case TDuplicates::dupError:
                throw EStringListError("String list does not allow duplicates");
            case TDuplicates::dupAccept:
                break;
            }
        }
    }
    InsertItem(index, s, object);
    return index;
}

void TStringList::Insert(int index, const std::string& s) {
    // Positional inserts, and overwrites through SetStrings, are refused on a sorted list because
    // they could break the order Find relies on.
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // index may equal Count, which appends.
    if (index < 0 || index > Count())
        throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
    InsertItem(index, s, nullptr);
}

void TStringList::Delete(int index) {
    CheckIndex(index);
    FItems.erase(FItems.begin() + index);
    Changed();
}

void TStringList::Clear() {
    // Clearing an empty list fires no change.
    if (FItems.empty())
        return;
    FItems.clear();
    Changed();
}

const std::string& TStringList::Strings(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].text;
}

void TStringList::SetStrings(int index, const std::string& s) {
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].text = s;
    Changed();
}

TObject* TStringList::Objects(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].object;
}

void TStringList::SetObjects(int index, TObject* object) {
    // Objects may be replaced even in a sorted list, since they do not affect the order.
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].object = object;
    Changed();
}

int TStringList::IndexOf(std::string_view s) const {
    // On a sorted list, Find returns the first equal item only under dupAccept; otherwise it
    // returns whichever equal item the search reaches first.
    if (FSorted) {
        int index = 0;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[static_cast<size_t>(i)].text, s) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject* object) const {
    // Objects are matched by pointer identity.
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].object == object)
            return i;
    return -1;
}

std::string TStringList::Text() const {
    std::string text;
    // Every line, the last included, ends with CRLF; an empty list gives an empty string.
    for (const TItem& item : FItems) {
        text += item.text;
        text += "\r\n";
    }
    return text;
}

void TStringList::SetText(std::string_view text) {
    // The clear and all the adds fire at most one OnChange, at EndUpdate.
    BeginUpdate();
    Clear();
    size_t pos = 0;
    while (pos < text.size()) {
        // A line ends at CR, LF or CRLF. a CRLF b LF gives [a,b] with no trailing empty line,
        // while a LF LF b gives [a, empty, b].
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) {
            Add(std::string(text.substr(pos)));
            break;
        }
        Add(std::string(text.substr(pos, end - pos)));
        pos = end + 1;
        if (text[end] == '\r' && pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    EndUpdate();
}

std::string TStringList::CommaText() const {
    // A single empty item is written as two quote marks, so it differs from an empty list, which
    // gives an empty string.
    if (Count() == 1 && FItems[0].text.empty())
        return "\"\"";
    std::string result;
    for (size_t i = 0; i < FItems.size(); ++i) {
        const std::string& s = FItems[i].text;
        // Items holding blanks, control bytes, quotes or commas are quoted, with inner quotes
        // doubled: say "hi" becomes "say ""hi""".
        bool quote = std::any_of(s.begin(), s.end(), [](char c) {
            return static_cast<unsigned char>(c) <= ' ' || c == '"' || c == ',';
        });
        if (i > 0)
            result += ',';
        if (!quote) {
            result += s;
            continue;
        }
        result += '"';
        for (char c : s) {
            if (c == '"')
                result += '"';
            result += c;
        }
        result += '"';
    }
    return result;
}

void TStringList::SetCommaText(std::string_view text) {
    auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    BeginUpdate();
    Clear();
    size_t p = 0;
    while (p < text.size() && isBlank(text[p]))
        ++p;
    // Outside quotes, both blanks and commas separate items, and an empty field between commas
    // adds an empty item. For example, a, "b c",,d gives [a, b c, empty, d].
    while (p < text.size()) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < text.size()) {
                if (text[p] == '"') {
                    // Inside a quoted item, a doubled quote stands for one quote. A single quote
                    // ends the item, and any text after it up to the next separator becomes a
                    // further item.
                    if (p + 1 < text.size() && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            while (p < text.size() && !isBlank(text[p]) && text[p] != ',')
                item += text[p++];
        }
        Add(item);
        while (p < text.size() && isBlank(text[p]))
            ++p;
        if (p < text.size() && text[p] == ',') {
            ++p;
            // A comma at the very end adds a final empty item, so a, gives [a, empty].
            if (p == text.size())
                Add("");
            while (p < text.size() && isBlank(text[p]))
                ++p;
        }
    }
    EndUpdate();
}

std::string TStringList::Names(int index) const {
    const std::string& s = Strings(index);
    // The split is at the first '=': a=b=c gives name a and value b=c. A line without '=' has an
    // empty name and an empty value.
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(0, eq);
}

std::string TStringList::ValueFromIndex(int index) const {
    const std::string& s = Strings(index);
    size_t eq = s.find('=');
    return eq == std::string::npos ? std::string() : s.substr(eq + 1);
}

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[static_cast<size_t>(i)].text;
        size_t eq = s.find('=');
        // Lines without '=' never match, and names are compared under the list's case setting.
        if (eq != std::string::npos && Compare(std::string_view(s).substr(0, eq), name) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const {
    int index = IndexOfName(name);
    return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view name, const std::string& value) {
    int index = IndexOfName(name);
    // An empty value deletes the line. A new name is added through Add, so a sorted list places it
    // in order; an existing line is rewritten in place.
    if (value.empty()) {
        if (index >= 0)
            Delete(index);
        return;
    }
    std::string line = std::string(name) + "=" + value;
    if (index < 0) {
        Add(line);
        return;
    }
    FItems[static_cast<size_t>(index)].text = line;
    Changed();
}

void TStringList::SetSorted(bool sorted) {
    if (sorted == FSorted)
        return;
    // The list is sorted before the flag is set; turning Sorted off keeps the current order.
    if (sorted)
        Sort();
    FSorted = sorted;
}

void TStringList::SetCaseSensitive(bool caseSensitive) {
    if (caseSensitive == FCaseSensitive)
        return;
    FCaseSensitive = caseSensitive;
    // A sorted list is sorted again, because its order depends on the comparison.
    if (FSorted)
        Sort();
}

// Binary search over a list taken to be sorted under Compare. index receives the match, or the
// insertion point that keeps the order. In [a,b,b,b,c], searching b gives 1 under dupAccept and 2
// otherwise, since other modes stop at the first match they reach.
bool TStringList::Find(std::string_view s, int& index) const {
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        int mid = (low + high) / 2;
        int c = Compare(FItems[static_cast<size_t>(mid)].text, s);
        if (c < 0) {
            low = mid + 1;
            continue;
        }
        high = mid - 1;
        if (c == 0) {
            found = true;
            if (Duplicates != TDuplicates::dupAccept)
                low = mid;
        }
    }
    index = low;
    return found;
}

void TStringList::Sort() {
    // The stable sort keeps equal items in their existing order. OnChange fires even when the
    // order did not change.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const TItem& a, const TItem& b) {
        return Compare(a.text, b.text) < 0;
    });
    Changed();
}

void TStringList::BeginUpdate() {
    // Only the outermost BeginUpdate resets the pending-change flag.
    if (FUpdateCount++ == 0)
        FChangedInUpdate = false;
}

void TStringList::EndUpdate() {
    // An unmatched EndUpdate is ignored.
    if (FUpdateCount == 0)
        return;
    if (--FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        Changed();
    }
}

void TStringList::Assign(TPersistent* source) {
    auto* other = dynamic_cast<TStringList*>(source);
    if (other == nullptr) {
        TPersistent::Assign(source);
        return;
    }
    // Self-assignment returns before the list is cleared.
    if (other == this)
        return;
    BeginUpdate();
    // Only items and their object pointers are copied. Sorted, Duplicates and the case setting
    // stay as they are, so a sorted target places items through AddObject and applies its own
    // Duplicates rule.
    FItems.clear();
    for (const TItem& item : other->FItems)
        AddObject(item.text, item.object);
    // This forces one OnChange at EndUpdate even for an empty source, since the direct clear
    // recorded no change.
    FChangedInUpdate = true;
    EndUpdate();
}

std::vector<std::string> TStringList::ToVector() const {
    std::vector<std::string> result;
    for (const TItem& item : FItems)
        result.push_back(item.text);
    return result;
}

// --- TBits ---

void TBits::SetSize(int size) {
    // A negative size becomes 0. Growing fills the new bits with false, and shrinking drops the
    // top bits.
    FBits.resize(static_cast<size_t>(std::max(size, 0)), false);
}

bool TBits::Bits(int index) const {
    // An index outside the set reads as false.
    return index >= 0 && index < Size() && FBits[static_cast<size_t>(index)];
}

void TBits::SetBits(int index, bool value) {
    if (index < 0)
        throw EListError("Bits index out of range");
    // Writing past the end grows the set, so SetBits(9, ...) on an empty set gives size 10.
    if (index >= Size())
        SetSize(index + 1);
    FBits[static_cast<size_t>(index)] = value;
}

int TBits::OpenBit() const {
    // Returns the first clear bit, or Size() when every bit is set; for three set bits that is 3,
    // an index SetBits can then write.
    for (int i = 0; i < Size(); ++i)
        if (!FBits[static_cast<size_t>(i)])
            return i;
    return Size();
}

// A single '&' is dropped and a double one becomes one '&': &File gives File, Save && Exit gives
// Save & Exit, and a trailing lone '&' is dropped.
std::string StripHotkey(std::string_view caption) {
    std::string result;
    for (size_t i = 0; i < caption.size(); ++i) {
        if (caption[i] == '&') {
            if (i + 1 < caption.size() && caption[i + 1] == '&') {
                result += '&';
                ++i;
            }
            continue;
        }
        result += caption[i];
    }
    return result;
}

} // namespace pw::vcl
