// The snap-in's module: the shared library loaded with its four Dll entry points, its
// registration, its class factories, and which snap-in the registry names for it. The
// module is closed when the console closes it, unless it is kept loaded; then its code may
// still run (objects the snap-in never released stay, rather than being deleted).
#pragma once

#include "platform/console/host/model/CallQueue.h"
#include "platform/console/mmc/Mmc.h"

#include <optional>
#include <string>

namespace pw::host {

class TSnapinModule {
public:
    TSnapinModule(TCallQueue& calls, TConsoleTranscript& transcript)
        : FCalls(calls), FTranscript(transcript) {}
    TSnapinModule(const TSnapinModule&) = delete;
    TSnapinModule& operator=(const TSnapinModule&) = delete;

    // Loads path (a module is not loaded yet); raises EHostError when it cannot.
    void Load(const std::string& path);
    bool IsLoaded() const { return FModule != nullptr; }
    // The real path of the loaded module ("" when none is).
    const std::string& Path() const { return FModulePath; }
    // Whether library names the loaded module.
    bool IsModule(const std::string& library) const;
    // A module was closed but left loaded: its code may still run.
    bool WasKeptLoaded() const { return FKeptLoaded; }

    // DllRegisterServer or DllUnregisterServer, with its line; raises when it fails.
    com::HRESULT Register(bool registering);
    // The module's factory of clsid into out; raises when the module has none.
    com::IClassFactory* Factory(const com::CLSID& clsid, com::ComPtr<com::IClassFactory>* out);
    // The snap-in the registry names for this module, if any.
    std::optional<com::CLSID> RegisteredSnapin() const;
    // The class of the snap-in's about information, as registered.
    std::optional<com::CLSID> AboutClass(const com::CLSID& snapin) const;
    // DllCanUnloadNow: true when the module holds no objects.
    bool CanUnloadNow();
    // Closes the module, or leaves it loaded (keepLoaded).
    void Unload(bool keepLoaded);

private:
    TCallQueue& FCalls;
    TConsoleTranscript& FTranscript;
    void* FModule = nullptr;
    std::string FModulePath;
    bool FKeptLoaded = false;
    using TDllGetClassObject = com::HRESULT (*)(com::REFCLSID, com::REFIID, void**);
    using TDllCanUnloadNow = com::HRESULT (*)();
    using TDllRegister = com::HRESULT (*)();
    TDllGetClassObject FGetClassObject = nullptr;
    TDllCanUnloadNow FCanUnloadNow = nullptr;
    TDllRegister FRegister = nullptr, FUnregister = nullptr;
};

} // namespace pw::host
