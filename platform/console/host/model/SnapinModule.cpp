/*
 * Wraps one snap-in shared library opened with dlopen. Load resolves its four Dll entry points and
 * records its real path, which IsModule and RegisteredSnapin compare with paths from callers and
 * the registry. Calls into the module go through a TSnapinCall on the shared call queue, and
 * Register also writes its result to the transcript. Register and Factory raise unless Load has
 * run; Unload either closes the library or leaves it mapped and marks it kept loaded.
 */
#include "platform/console/host/model/SnapinModule.h"

#include "platform/console/host/HostError.h"
#include "platform/console/runtime/Runtime.h"

#include <cstdlib>
#include <dlfcn.h>

namespace pw::host {

using namespace pw::com;

namespace rt = pw::rt;

namespace {

constexpr const char* kSnapinsKey = "SOFTWARE\\Microsoft\\MMC\\Snapins";

// Reads a string value in two queries, first without a buffer to learn its size, then into a
// buffer of that size, cut at the first NUL because the stored size counts the terminator; an
// empty name reads the key's default value.
std::optional<std::string> RegistryString(HKEY root, const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (rt::RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::string value;
    DWORD type = 0, size = 0;
    LONG result = rt::RegQueryValueExA(key, name, nullptr, &type, nullptr, &size);
    // A zero-size value skips the second query and yields an empty string.
    if (result == ERROR_SUCCESS && size > 0) {
        std::string buffer(size, '\0');
        result = rt::RegQueryValueExA(key, name, nullptr, &type,
                                      reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (result == ERROR_SUCCESS)
            value = buffer.substr(0, buffer.find('\0'));
    }
    rt::RegCloseKey(key);
    // A failed query gives nothing; the key has been closed either way.
    if (result != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

// Falls back to the path as given when realpath fails, e.g. for a file that does not exist, so
// comparisons then use that text.
std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

} // namespace

void TSnapinModule::Load(const std::string& path) {
    if (FModule)
        throw EHostError("a module is loaded already");
    // RTLD_NOW binds every symbol at load time, so an import that cannot be resolved fails here
    // rather than at a later call.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        throw EHostError(std::string("cannot load ") + path + ": " + (why ? why : "?"));
    }
    auto get = [&](const char* name) { return ::dlsym(module, name); };
    FGetClassObject = reinterpret_cast<TDllGetClassObject>(get("DllGetClassObject"));
    FCanUnloadNow = reinterpret_cast<TDllCanUnloadNow>(get("DllCanUnloadNow"));
    FRegister = reinterpret_cast<TDllRegister>(get("DllRegisterServer"));
    FUnregister = reinterpret_cast<TDllRegister>(get("DllUnregisterServer"));
    // All four are required; a module missing any is closed again before raising, and FModule
    // stays null.
    if (!FGetClassObject || !FCanUnloadNow || !FRegister || !FUnregister) {
        ::dlclose(module);
        throw EHostError(path + " lacks the four Dll entry points");
    }
    FModule = module;
    // The resolved path lets IsModule and RegisteredSnapin match a library named through a
    // relative path or a symbolic link.
    FModulePath = RealPath(path);
}

bool TSnapinModule::IsModule(const std::string& library) const {
    return RealPath(library) == FModulePath;
}

HRESULT TSnapinModule::Register(bool registering) {
    if (!FModule)
        throw EHostError("no module loaded");
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        // The TSnapinCall lives only around the call into the module, so the transcript line and
        // the raise run outside it.
        hr = registering ? FRegister() : FUnregister();
    }
    FTranscript.Line(std::string(registering ? "DllRegisterServer" : "DllUnregisterServer") +
                     " -> " + HResultName(hr));
    if (FAILED(hr))
        throw EHostError(registering ? "registration failed" : "unregistration failed");
    return hr;
}

IClassFactory* TSnapinModule::Factory(const CLSID& clsid, ComPtr<IClassFactory>* out) {
    if (!FModule)
        throw EHostError("no module loaded");
    HRESULT hr;
    {
        TSnapinCall call(FCalls);
        hr = FGetClassObject(clsid, IID_IClassFactory, out->PutVoid());
    }
    // A non-S_OK result and an S_OK with no factory both raise.
    if (hr != S_OK || !*out)
        throw EHostError("DllGetClassObject " + rt::GuidToString(clsid) + " -> " + HResultName(hr));
    return out->Get();
}

std::optional<CLSID> TSnapinModule::RegisteredSnapin() const {
    HKEY snapins = nullptr;
    if (rt::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSnapinsKey, 0, KEY_READ, &snapins) != ERROR_SUCCESS)
        return std::nullopt;
    std::optional<CLSID> found;
    // Walks the subkeys by index until enumeration fails or a match is found, so the first
    // matching snap-in wins; names that are no GUID are skipped.
    for (DWORD index = 0; !found; ++index) {
        char name[256];
        // size is reset each pass because RegEnumKeyExA overwrites it with the length of the name
        // it returned.
        DWORD size = sizeof name;
        if (rt::RegEnumKeyExA(snapins, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        CLSID clsid;
        if (rt::StringToGuid(name, &clsid) != S_OK)
            continue;
        std::optional<std::string> server = RegistryString(
            HKEY_CLASSES_ROOT, "CLSID\\" + std::string(name) + "\\InprocServer32", "");
        // The default value of the class's InprocServer32 key names its library; the snap-in
        // matches when that resolves to the loaded module's real path.
        if (server && RealPath(*server) == FModulePath)
            found = clsid;
    }
    rt::RegCloseKey(snapins);
    return found;
}

std::optional<CLSID> TSnapinModule::AboutClass(const CLSID& snapin) const {
    std::optional<std::string> aboutClass = RegistryString(
        HKEY_LOCAL_MACHINE, std::string(kSnapinsKey) + "\\" + rt::GuidToString(snapin), "About");
    CLSID aboutId;
    if (aboutClass && rt::StringToGuid(*aboutClass, &aboutId) == S_OK)
        return aboutId;
    return std::nullopt;
}

bool TSnapinModule::CanUnloadNow() {
    TSnapinCall call(FCalls);
    return FCanUnloadNow() == S_OK;
}

void TSnapinModule::Unload(bool keepLoaded) {
    if (FModule && !keepLoaded)
        ::dlclose(FModule);
    // Once set, FKeptLoaded stays true through later loads and unloads, so WasKeptLoaded reports
    // any module ever left loaded.
    FKeptLoaded = FKeptLoaded || (FModule && keepLoaded);
    // Only the handle and path are cleared, so IsLoaded turns false and Load may run again.
    FModule = nullptr;
    FModulePath.clear();
}

} // namespace pw::host
