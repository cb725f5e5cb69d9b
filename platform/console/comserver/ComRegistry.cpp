/*
 * Wraps the runtime's registry calls. One function writes a single string value and returns the
 * registry's code; two helpers turn failures into EOleError, naming the key.
 */
#include "platform/console/comserver/ComRegistry.h"

#include "platform/console/comserver/OleErrors.h"
#include "platform/console/runtime/Registry.h"

namespace pw::com {

namespace {

// Only for messages: any root other than HKEY_CLASSES_ROOT is shown as HKLM.
std::string KeyName(HKEY root, const std::string& path) {
    return (root == HKEY_CLASSES_ROOT ? "HKCR\\" : "HKLM\\") + path;
}

} // namespace

LONG WriteRegistryString(HKEY root, const std::string& path, const std::string& name,
                         const std::string& value) {
    HKEY key = nullptr;
    LONG result = rt::RegCreateKeyExA(root, path.c_str(), 0, "", REG_OPTION_NON_VOLATILE,
                                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return result;
    // The size counts the terminating NUL that c_str supplies after the characters.
    result = rt::RegSetValueExA(key, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
    // The key is closed whether or not the set worked; the set's result is returned.
    rt::RegCloseKey(key);
    return result;
}

void CreateRegKey(HKEY root, const std::string& path, const std::string& name,
                  const std::string& value) {
    if (WriteRegistryString(root, path, name, value) != ERROR_SUCCESS)
        throw EOleError("Unable to write registry key " + KeyName(root, path));
}

void DeleteRegKey(HKEY root, const std::string& path) {
    LONG result = rt::RegDeleteKeyA(root, path.c_str());
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND)
        throw EOleError("Unable to delete registry key " + KeyName(root, path));
}

} // namespace pw::com
