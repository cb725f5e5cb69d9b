// TComObject: the base of every object a module hands out through its interfaces. It keeps
// the reference count (the last Release frees the object), runs the Initialize hook after
// construction when a factory makes it, and counts itself in its module's COM server while
// it lives, so that the module is not unloaded under it. IUnknown is its own; classes add
// their interfaces with TComImplements, which answers QueryInterface for them.
#pragma once

#include "platform/console/com/ComInterfaces.h"

#include <atomic>

namespace pw::com {

class TComObjectFactory;
class TComServer;

class TComObject : public IUnknown {
public:
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    // out := null, then IUnknown or an interface of GetInterface, with a reference added;
    // E_NOINTERFACE for any other identifier.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    // The last Release frees the object.
    ULONG Release() override;

    // Run by the factory after construction and before the object is handed out; an
    // exception fails the creation.
    virtual void Initialize() {}

    // The factory that made the object; null for an object made directly.
    TComObjectFactory* Factory() const { return FFactory; }
    ULONG RefCount() const { return FRefCount.load(); }

protected:
    // Starts with no reference: the first QueryInterface or ComPtr adds it. Made by a
    // factory, the object knows it (and counts in its server) already here.
    TComObject();
    virtual ~TComObject();

    // The pointer this object hands out for iid, or null; the interface lists of
    // TComImplements answer here, and a class serving more (a base interface of one it
    // implements) adds a case and calls the inherited answer.
    virtual void* GetInterface(REFIID iid) { return nullptr; }

private:
    friend class TComObjectFactory;
    // The factory whose CreateInstance is constructing an object on this thread.
    static thread_local TComObjectFactory* tConstructingFactory;

    std::atomic<ULONG> FRefCount{0};
    TComObjectFactory* FFactory;
    TComServer* FServer;
};

// Base adds the interfaces Interfaces... to Base (TComObject or a class derived from it):
// their IUnknown methods are TComObject's, and QueryInterface answers their identifiers
// (the identifier of each listed interface itself, not of the interfaces it derives from).
template <class Base, class... Interfaces>
class TComImplements : public Base, public Interfaces... {
public:
    using Base::Base;

    HRESULT QueryInterface(REFIID iid, void** out) override {
        return TComObject::QueryInterface(iid, out);
    }
    ULONG AddRef() override { return TComObject::AddRef(); }
    ULONG Release() override { return TComObject::Release(); }

protected:
    void* GetInterface(REFIID iid) override {
        void* found = nullptr;
        ((found = found ? found : Match<Interfaces>(iid)), ...);
        return found ? found : Base::GetInterface(iid);
    }

private:
    template <class I>
    void* Match(REFIID iid) {
        return iid == I::kIid ? static_cast<I*>(this) : nullptr;
    }
};

} // namespace pw::com
