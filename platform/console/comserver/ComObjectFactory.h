// TComObjectFactory: the class factory of one COM class of a module. It makes the class's
// objects for CreateInstance (construction, then Initialize, then the asked interface),
// counts LockServer in its server, and writes or removes the class's registry keys. A
// factory enters itself in its server's list when made; the server owns it from then on.
#pragma once

#include "platform/console/comserver/ComObject.h"

#include <atomic>
#include <functional>
#include <string>

namespace pw::com {

class TComServer;

enum class TInstancing { Single, Multi };

// Makes one new object of a class (ComClass<T>() for a class with a default constructor).
using TComClass = std::function<TComObject*()>;

template <class T>
TComClass ComClass() {
    return []() -> TComObject* { return new T(); };
}

class TComObjectFactory : public IClassFactory {
public:
    TComObjectFactory(TComServer& server, TComClass comClass, const CLSID& classId,
                      std::string className, std::string description,
                      TInstancing instancing = TInstancing::Multi,
                      std::string threadingModel = "Both");
    TComObjectFactory(const TComObjectFactory&) = delete;
    TComObjectFactory& operator=(const TComObjectFactory&) = delete;
    // Leaves the server's list.
    virtual ~TComObjectFactory();

    // IUnknown and IClassFactory; references are counted but never free the factory.
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    // out := null; an outer object: CLASS_E_NOAGGREGATION. An exception of the construction
    // or of Initialize gives its failing EOleSysError code, else E_UNEXPECTED, and its
    // message goes to the host's error report (no dialog).
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    HRESULT LockServer(BOOL lock) override;

    // Writes the class's keys (registering) or removes them, with {C} the class id:
    // HKCR\CLSID\{C} = description, its InprocServer32 = the module's path with
    // "ThreadingModel", its ProgID = ProgID(); HKCR\<ProgID>\CLSID = {C}. A key that cannot
    // be written or removed raises EOleError; a key already missing is no failure.
    virtual void UpdateRegistry(bool registering);

    TComServer& Server() const { return FServer; }
    const CLSID& ClassID() const { return FClassId; }
    const std::string& ClassName() const { return FClassName; }
    const std::string& Description() const { return FDescription; }
    TInstancing Instancing() const { return FInstancing; }
    const std::string& ThreadingModel() const { return FThreadingModel; }
    // The server's name, ".", and the class name without its spaces.
    std::string ProgID() const;

private:
    TComServer& FServer;
    TComClass FComClass;
    CLSID FClassId;
    std::string FClassName;
    std::string FDescription;
    TInstancing FInstancing;
    std::string FThreadingModel;
    std::atomic<ULONG> FRefCount{0};
};

} // namespace pw::com
