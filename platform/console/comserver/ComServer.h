// TComServer: what a module that is a COM server has once: its class factories, the count
// of its live objects and of its locks, and the work behind its four exports. Each module
// has its own (ComServer(), hidden like all of this layer). The module's initialisation is
// one explicit function that makes its factories and other globals in order; it runs on
// the first call of an export, when every static initialiser of the module has run.
#pragma once

#include "platform/console/comserver/ComObjectFactory.h"

#include <cstddef>
#include <string>
#include <vector>

namespace pw::com {

class TComServer {
public:
    using TInitializer = void (*)(TComServer& server);

    TComServer();
    TComServer(const TComServer&) = delete;
    TComServer& operator=(const TComServer&) = delete;
    // Frees the factories.
    ~TComServer();

    // Runs init the first time only. An exception is reported to the host and its code
    // (E_UNEXPECTED unless a failing EOleSysError code) answered now and by every later
    // export but DllCanUnloadNow.
    HRESULT Initialize(TInitializer init) noexcept;

    // Factories enter and leave the list themselves.
    void AddFactory(TComObjectFactory* factory);
    void RemoveFactory(TComObjectFactory* factory);
    const std::vector<TComObjectFactory*>& Factories() const { return FFactories; }
    TComObjectFactory* FindFactory(REFCLSID classId) const;

    void CountObject(bool created);
    void CountLock(bool lock);
    size_t ObjectCount() const { return FObjectCount; }
    size_t LockCount() const { return FLockCount; }

    // The real path of the module file that holds this code, and its name without folder,
    // "lib" prefix and extension ("libportdesk.so" -> "portdesk").
    const std::string& ModuleFileName() const { return FModuleFileName; }
    std::string ServerName() const;

    // The exports. out := null; CLASS_E_CLASSNOTAVAILABLE for a class without a factory.
    HRESULT GetClassObject(REFCLSID classId, REFIID iid, void** out) noexcept;
    // S_OK when no object and no lock is alive, else S_FALSE.
    HRESULT CanUnloadNow() const noexcept;
    // Every factory's UpdateRegistry(true / false), in list order; a raised failure is
    // reported to the host and stops the run with E_FAIL.
    HRESULT RegisterServer() noexcept;
    HRESULT UnregisterServer() noexcept;

private:
    HRESULT UpdateRegistry(bool registering) noexcept;

    std::vector<TComObjectFactory*> FFactories;
    size_t FObjectCount = 0;
    size_t FLockCount = 0;
    std::string FModuleFileName;
    bool FInitialized = false;
    HRESULT FInitResult = S_OK;
};

// This module's server, made on first use and freed, with its factories, when the module
// is unloaded.
TComServer& ComServer();

} // namespace pw::com
