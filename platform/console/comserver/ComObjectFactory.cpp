/*
 * Builds the objects of one class. CreateInstance marks the factory as the constructing one on
 * this thread, constructs through the class function, holds a reference while Initialize runs, and
 * then hands out the asked interface. The factory enters its server's list when constructed and
 * leaves it when destroyed. UpdateRegistry writes or removes the class's HKCR keys through
 * ComRegistry.
 */
#include "platform/console/comserver/ComObjectFactory.h"

#include "platform/console/comserver/ComRegistry.h"
#include "platform/console/comserver/ComServer.h"
#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/Guid.h"

#include <algorithm>

namespace pw::com {

namespace {

// Makes the factory the owner of the objects constructed on this thread until it ends.
class TConstructionScope {
public:
    // Keeps the slot's previous value, so a construction nested inside another on the same thread
    // restores the outer factory when it ends.
    TConstructionScope(TComObjectFactory*& slot, TComObjectFactory* factory)
        : FSlot(slot), FPrevious(slot) {
        FSlot = factory;
    }
    ~TConstructionScope() { FSlot = FPrevious; }

private:
    TComObjectFactory*& FSlot;
    TComObjectFactory* FPrevious;
};

} // namespace

TComObjectFactory::TComObjectFactory(TComServer& server, TComClass comClass, const CLSID& classId,
                                     std::string className, std::string description,
                                     TInstancing instancing, std::string threadingModel)
    : FServer(server), FComClass(std::move(comClass)), FClassId(classId),
      FClassName(std::move(className)), FDescription(std::move(description)),
      FInstancing(instancing), FThreadingModel(std::move(threadingModel)) {
    FServer.AddFactory(this);
}

TComObjectFactory::~TComObjectFactory() {
    FServer.RemoveFactory(this);
}

HRESULT TComObjectFactory::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory))
        return E_NOINTERFACE;
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
}

ULONG TComObjectFactory::AddRef() {
    return ++FRefCount;
}

ULONG TComObjectFactory::Release() {
    // The count stops at zero and never frees the factory, because the server deletes it.
    return FRefCount > 0 ? --FRefCount : 0;
}

HRESULT TComObjectFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    TComObject* object = nullptr;
    try {
        {
            // The inner block ends the scope before Initialize runs, so objects that Initialize
            // constructs directly do not take this factory as theirs.
            TConstructionScope scope(TComObject::tConstructingFactory, this);
            object = FComClass();
        }
        if (!object)
            return E_OUTOFMEMORY;
        object->AddRef(); // held while Initialize runs, so that its end frees the object
        object->Initialize();
    } catch (...) {
        // An exception from construction leaves object null; an exception from Initialize drops
        // this Release from 1 to 0, which frees the object.
        if (object)
            object->Release();
        return ReportCurrentException();
    }
    // QueryInterface adds the caller's reference first. On success the Release then leaves 1; on
    // E_NOINTERFACE it reaches 0 and frees the object.
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

HRESULT TComObjectFactory::LockServer(BOOL lock) {
    FServer.CountLock(lock != FALSE);
    return S_OK;
}

std::string TComObjectFactory::ProgID() const {
    std::string name = FClassName;
    // Example: server "portdesk" and class "Port Desk" give "portdesk.PortDesk".
    std::erase(name, ' ');
    return FServer.ServerName() + "." + name;
}

void TComObjectFactory::UpdateRegistry(bool registering) {
    const std::string classKey = "CLSID\\" + rt::GuidToString(FClassId);
    const std::string progId = ProgID();
    if (registering) {
        CreateRegKey(HKEY_CLASSES_ROOT, classKey, "", FDescription);
        CreateRegKey(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "",
                     FServer.ModuleFileName());
        CreateRegKey(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel",
                     FThreadingModel);
        CreateRegKey(HKEY_CLASSES_ROOT, classKey + "\\ProgID", "", progId);
        CreateRegKey(HKEY_CLASSES_ROOT, progId + "\\CLSID", "", rt::GuidToString(FClassId));
        return;
    }
    // Subkeys go before their parents because DeleteRegKey needs a key without subkeys; missing
    // keys pass, so unregistering twice succeeds.
    DeleteRegKey(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32");
    DeleteRegKey(HKEY_CLASSES_ROOT, classKey + "\\ProgID");
    DeleteRegKey(HKEY_CLASSES_ROOT, classKey);
    DeleteRegKey(HKEY_CLASSES_ROOT, progId + "\\CLSID");
    DeleteRegKey(HKEY_CLASSES_ROOT, progId);
}

} // namespace pw::com
