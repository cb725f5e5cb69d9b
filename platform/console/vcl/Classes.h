// The class library's object model as the console's snap-in code uses it: objects with a
// class check, persistent objects that assign, components with an owner, names and removal
// notices, collections that report changes to their owner, string lists, pointer lists and
// bit sets. One copy per module (static library); everything runs on the console's thread.
#pragma once

#include "platform/base/Exception.h"
#include "platform/console/com/ComTypes.h"
#include "platform/console/vcl/Delegate.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pw::vcl {

class TObject {
public:
    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;
    // The class name without its namespace ("TScopeItem").
    std::string ClassName() const;
};

// A hard cast that failed: "Invalid class typecast".
class EInvalidCast : public Exception {
public:
    EInvalidCast() : Exception("Invalid class typecast") {}
};
class EComponentError : public Exception {
public:
    using Exception::Exception;
};
// An index outside a list: "List index out of bounds (N)".
class EListError : public Exception {
public:
    using Exception::Exception;
};
class EStringListError : public Exception {
public:
    using Exception::Exception;
};

// The class library's "as": null stays null, another class raises EInvalidCast.
template <typename T, typename S>
T* CheckedCast(S* object) {
    if (object == nullptr)
        return nullptr;
    T* result = dynamic_cast<T*>(object);
    if (result == nullptr)
        throw EInvalidCast();
    return result;
}

using TNotifyEvent = TDelegate<void(TObject* sender)>;

class TPersistent : public TObject {
public:
    // Copies source into this object: source->AssignTo(this); raises when neither knows how.
    virtual void Assign(TPersistent* source);
    virtual TPersistent* GetOwner() const { return nullptr; }
    // Copies this object into dest; the default raises "Cannot assign a X to a Y".
    virtual void AssignTo(TPersistent* dest);

protected:
    [[noreturn]] void AssignError(TPersistent* source);
};

enum class TOperation { opInsert, opRemove };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };

class TComponent : public TPersistent {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    // The owned components in creation order.
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;
    TComponent* FindComponent(std::string_view name) const;

    const std::string& Name() const { return FName; }
    // "" or an identifier, unique without case among the owner's components; else
    // EComponentError.
    void SetName(const std::string& name);
    TObject* Tag = nullptr;

    // Asks for a Notification(component, opRemove) when component is destroyed (and tells
    // component the same of this one).
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // The component is being read from a stream (csLoading); set only by tests.
    bool IsLoading() const { return FLoading; }
    void SetLoading(bool loading) { FLoading = loading; }
    bool IsDestroying() const { return FDestroying; }

    TPersistent* GetOwner() const override { return FOwner; }

protected:
    // Told when a component is inserted into or removed from this one's owner family, or
    // destroyed while registered with FreeNotification. The default passes the notice to
    // every owned component.
    virtual void Notification(TComponent* component, TOperation operation);

private:
    void InsertComponent(TComponent* component);
    void RemoveComponent(TComponent* component);
    void DestroyComponents();

    TComponent* FOwner = nullptr;
    std::vector<TComponent*> FComponents;
    std::vector<TComponent*> FFreeNotifies;
    std::string FName;
    bool FLoading = false;
    bool FDestroying = false;
};

class TCollection;

// An item of a collection. Items are made by their collection's Add (which inserts the
// finished item) and freed with delete, which removes them from the collection.
class TCollectionItem : public TPersistent {
public:
    // collection: the collection that will receive the item (its Add inserts it).
    explicit TCollectionItem(TCollection* collection);
    ~TCollectionItem() override;

    TCollection* Collection() const { return FCollection; }
    int Index() const;
    // Moves the item within its collection (a change of the whole collection).
    void SetIndex(int index);
    TPersistent* GetOwner() const override;

protected:
    // Reports a change of the item (or, allItems, of the whole collection) to the collection
    // unless it is in update mode.
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
};

class TCollection : public TPersistent {
public:
    // Makes a new item for the collection (not yet inserted).
    using TItemFactory = std::unique_ptr<TCollectionItem> (*)(TCollection& collection);
    template <typename T>
    static std::unique_ptr<TCollectionItem> MakeItem(TCollection& collection) {
        return std::make_unique<T>(&collection);
    }

    explicit TCollection(TItemFactory itemClass);
    // Frees every item without reporting.
    ~TCollection() override;

    TCollectionItem* Add();
    TCollectionItem* Insert(int index);
    void Delete(int index);
    // Frees every item inside one update bracket.
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int index) const;
    int IndexOf(const TCollectionItem* item) const;

    void BeginUpdate();
    // The last EndUpdate reports the collection once.
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Clear, then an added copy of each source item, in one update bracket.
    void Assign(TPersistent* source) override;

protected:
    // The change hook: item is the changed item, null for the whole collection.
    virtual void Update(TCollectionItem* item) {}
    // Update(nullptr) unless in update mode.
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem* item);
    void RemoveItem(TCollectionItem* item);
    void MoveItem(TCollectionItem* item, int index);
    void ChangedItem(TCollectionItem* item);

    TItemFactory FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FUpdateCount = 0;
};

class TOwnedCollection : public TCollection {
public:
    TOwnedCollection(TPersistent* owner, TItemFactory itemClass)
        : TCollection(itemClass), FOwner(owner) {}
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

// Keeps an update bracket of a collection or a string list open for its lifetime: the list
// reports once, when the guard goes. An error of that report leaves the guard's scope like
// any other; while an error already leaves it, the bracket is still closed and the report's
// own error is dropped, so that the first error is the one seen.
template <typename TList>
class TUpdateGuard {
public:
    explicit TUpdateGuard(TList& list) : FList(list), FUncaught(std::uncaught_exceptions()) {
        FList.BeginUpdate();
    }
    ~TUpdateGuard() noexcept(false) {
        if (std::uncaught_exceptions() == FUncaught) {
            FList.EndUpdate();
            return;
        }
        try {
            FList.EndUpdate();
        } catch (...) {
        }
    }
    TUpdateGuard(const TUpdateGuard&) = delete;
    TUpdateGuard& operator=(const TUpdateGuard&) = delete;

private:
    TList& FList;
    int FUncaught;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// Strings with an object each. Comparisons are without case unless CaseSensitive. OnChange
// fires once per change (once at the last EndUpdate inside an update bracket).
class TStringList : public TPersistent {
public:
    TStringList() = default;

    int Add(const std::string& s);
    int AddObject(const std::string& s, TObject* object);
    void Insert(int index, const std::string& s);
    void Delete(int index);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& operator[](int index) const { return Strings(index); }
    const std::string& Strings(int index) const;
    void SetStrings(int index, const std::string& s);
    TObject* Objects(int index) const;
    void SetObjects(int index, TObject* object);
    int IndexOf(std::string_view s) const;
    int IndexOfObject(const TObject* object) const;

    // Each line followed by CR LF; set: splits at CR LF, LF or CR (a final break adds no line).
    std::string Text() const;
    void SetText(std::string_view text);
    // Items separated by ",", quoted with '"' when they hold a blank, a comma or a quote.
    std::string CommaText() const;
    void SetCommaText(std::string_view text);

    // name=value lines.
    std::string Names(int index) const;
    std::string ValueFromIndex(int index) const;
    int IndexOfName(std::string_view name) const;
    std::string Values(std::string_view name) const;
    // An empty value deletes the line.
    void SetValues(std::string_view name, const std::string& value);

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    TDuplicates Duplicates = TDuplicates::dupIgnore;
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool caseSensitive);
    // Binary search of a sorted list; index: where s is or would be inserted.
    bool Find(std::string_view s, int& index) const;
    void Sort();

    void BeginUpdate();
    void EndUpdate();

    void Assign(TPersistent* source) override;
    std::vector<std::string> ToVector() const;

    TNotifyEvent OnChange;

private:
    struct TItem {
        std::string text;
        TObject* object;
    };
    int Compare(std::string_view a, std::string_view b) const;
    void InsertItem(int index, const std::string& s, TObject* object);
    void CheckIndex(int index) const;
    void Changed();

    std::vector<TItem> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

// A list of references (not owned).
template <typename T>
class TList {
public:
    int Add(T* item) {
        FItems.push_back(item);
        return Count() - 1;
    }
    void Insert(int index, T* item) {
        if (index < 0 || index > Count())
            ThrowIndex(index);
        FItems.insert(FItems.begin() + index, item);
    }
    void Delete(int index) {
        CheckIndex(index);
        FItems.erase(FItems.begin() + index);
    }
    // Removes the first occurrence; its former index or -1.
    int Remove(const T* item) {
        int index = IndexOf(item);
        if (index >= 0)
            Delete(index);
        return index;
    }
    int IndexOf(const T* item) const {
        for (size_t i = 0; i < FItems.size(); ++i)
            if (FItems[i] == item)
                return static_cast<int>(i);
        return -1;
    }
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    T* operator[](int index) const {
        CheckIndex(index);
        return FItems[static_cast<size_t>(index)];
    }
    void Put(int index, T* item) {
        CheckIndex(index);
        FItems[static_cast<size_t>(index)] = item;
    }
    typename std::vector<T*>::const_iterator begin() const { return FItems.begin(); }
    typename std::vector<T*>::const_iterator end() const { return FItems.end(); }

private:
    void CheckIndex(int index) const {
        if (index < 0 || index >= Count())
            ThrowIndex(index);
    }
    [[noreturn]] static void ThrowIndex(int index) {
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    }
    std::vector<T*> FItems;
};

// A growing set of bits.
class TBits {
public:
    int Size() const { return static_cast<int>(FBits.size()); }
    void SetSize(int size);
    // A bit beyond the size reads as clear.
    bool Bits(int index) const;
    // Setting a bit beyond the size grows the set.
    void SetBits(int index, bool value);
    // The lowest clear bit; the size when every bit is set.
    int OpenBit() const;

private:
    std::vector<bool> FBits;
};

// Removes the '&' accelerator prefixes of a caption ("&&" stays one '&').
std::string StripHotkey(std::string_view caption);

} // namespace pw::vcl
