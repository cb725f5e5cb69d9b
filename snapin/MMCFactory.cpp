/*
 * Registers a snap-in's component data class with the console. The constructor sets up the class's
 * own COM factory and a second one for its about class. UpdateRegistry wraps the base class's COM
 * registration with the snap-in's keys under HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\MMC. Every key
 * path is the MMC root joined to a sub-key, and class IDs are written as upper-cased GUID text.
 */
#include "snapin/MMCFactory.h"

#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/Guid.h"
#include "platform/console/runtime/Registry.h"
#include "platform/text/TextCase.h"

namespace pw::snapin {

using namespace pw::com;

namespace {

// Joins the MMC root and subKey with exactly one backslash: "Snapins\\X" and "\\Snapins\\X" both
// give "SOFTWARE\\Microsoft\\MMC\\Snapins\\X". An empty subKey leaves the root with a trailing
// backslash.
std::string MMCPath(const std::string& subKey) {
    std::string path = "SOFTWARE\\Microsoft\\MMC";
    if (subKey.empty() || subKey[0] != '\\')
        path += '\\';
    return path + subKey;
}

std::string BracedUpper(const CLSID& id) {
    return UpperCaseAnsi(rt::GuidToString(id));
}

} // namespace

TMMCObjectFactory::TMMCObjectFactory(com::TComServer& server, com::TComClass comClass,
                                     const CLSID& classId, com::TComClass aboutClass,
                                     const CLSID& aboutClassId, const std::string& className,
                                     const std::string& description, const std::string& provider)
    : TComObjectFactory(server, std::move(comClass), classId, className, description,
                        com::TInstancing::Multi, "Both"),
      FProvider(provider), FAboutClassID(aboutClassId) {
    // The server keeps the about factory from here on.
    new com::TComObjectFactory(server, std::move(aboutClass), aboutClassId, className + "About",
                               description + " Description", com::TInstancing::Multi, "Both");
}

void TMMCObjectFactory::CreateMMCKey(const std::string& subKey, const std::string& valueName,
                                     const std::string& value) {
    HKEY key = nullptr;
    LONG result =
        rt::RegCreateKeyExA(HKEY_LOCAL_MACHINE, MMCPath(subKey).c_str(), 0, "",
                            REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (result == ERROR_SUCCESS) {
        // The size counts the terminating NUL that a REG_SZ value stores. An empty valueName
        // writes the key's default value. The key is closed whether or not the write worked, and a
        // failure of either the create or the write raises.
        result = rt::RegSetValueExA(key, valueName.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>(value.size() + 1));
        rt::RegCloseKey(key);
    }
    if (result != ERROR_SUCCESS)
        throw com::EOleError("Unable to create snapin key");
}

void TMMCObjectFactory::DeleteMMCKey(const std::string& subKey) {
    rt::RegDeleteKeyA(HKEY_LOCAL_MACHINE, MMCPath(subKey).c_str());
}

void TMMCObjectFactory::UpdateRegistry(bool registering) {
    std::string key = "Snapins\\" + BracedUpper(ClassID());
    if (registering) {
        // The COM keys go in before the snap-in keys, and on unregistering they come out last.
        TComObjectFactory::UpdateRegistry(true);
        CreateMMCKey(key, "", ClassName());
        CreateMMCKey(key + "\\StandAlone", "", "");
        CreateMMCKey(key, "Provider", FProvider);
        CreateMMCKey(key, "NameString", ClassName());
        CreateMMCKey(key, "About", BracedUpper(FAboutClassID));
        return;
    }
    // StandAlone is removed first because RegDeleteKeyA does not delete a key that still has
    // subkeys.
    DeleteMMCKey(key + "\\StandAlone");
    DeleteMMCKey(key);
    TComObjectFactory::UpdateRegistry(false);
}

} // namespace pw::snapin
