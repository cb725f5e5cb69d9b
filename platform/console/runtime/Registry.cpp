#include "platform/console/runtime/Registry.h"

namespace pw::rt {

void SetRegistryFile(const std::string& path) {}
std::string RegistryFile() {
    return {};
}
void SetRegistryReadOnly(bool readOnly) {}
LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, const char* keyClass,
                     DWORD options, REGSAM sam, const void* security, HKEY* out,
                     DWORD* disposition) {
    return ERROR_ACCESS_DENIED;
}
LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out) {
    return ERROR_FILE_NOT_FOUND;
}
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size) {
    return ERROR_ACCESS_DENIED;
}
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* size) {
    return ERROR_FILE_NOT_FOUND;
}
LONG RegDeleteKeyA(HKEY root, const char* subKey) {
    return ERROR_FILE_NOT_FOUND;
}
LONG RegDeleteValueA(HKEY key, const char* name) {
    return ERROR_FILE_NOT_FOUND;
}
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                   char* keyClass, DWORD* classSize, void* lastWrite) {
    return ERROR_NO_MORE_ITEMS;
}
LONG RegCloseKey(HKEY key) {
    return ERROR_SUCCESS;
}
size_t RegistryOpenKeyCount() {
    return 0;
}
std::vector<std::string> RegistryDump(HKEY root, std::string_view path) {
    return {};
}

} // namespace pw::rt
