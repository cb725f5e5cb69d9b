// The registry: keys and string values under HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT is
// HKLM\SOFTWARE\Classes), names compared without case keeping their first spelling, ""
// naming a key's default value. Kept in one XML file that every write rewrites under a
// file lock, so several processes can share it; every read picks up another process's
// change. Results are the platform's codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED (read-only, a failed write, a key with subkeys),
// ERROR_INVALID_PARAMETER, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS, ERROR_BADDB (damaged file).
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>
#include <string_view>
#include <vector>

namespace pw::rt {

using namespace pw::com;

// The file, before first use: else $PW_REGISTRY, else /var/lib/portwarden-registry.xml.
// A missing file is an empty registry.
PW_RT_API void SetRegistryFile(const std::string& path);
PW_RT_API std::string RegistryFile();
// While on, every write answers ERROR_ACCESS_DENIED.
PW_RT_API void SetRegistryReadOnly(bool readOnly);

// Creates subKey with every missing key above it, or opens it; *disposition (may be null)
// tells which. subKey is "\"-separated; an empty component is ERROR_INVALID_PARAMETER.
PW_RT_API LONG RegCreateKeyExA(HKEY root, const char* subKey, DWORD reserved, const char* keyClass,
                               DWORD options, REGSAM sam, const void* security, HKEY* out,
                               DWORD* disposition);
// An empty or null subKey opens root itself again.
PW_RT_API LONG RegOpenKeyExA(HKEY root, const char* subKey, DWORD options, REGSAM sam, HKEY* out);
// Stores size bytes of data (a REG_SZ carries its NUL: an empty value is one NUL byte).
// A null or empty name is the default value.
PW_RT_API LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type,
                              const BYTE* data, DWORD size);
// data null: only *size (and *type). A buffer too small: ERROR_MORE_DATA with *size the need.
PW_RT_API LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type,
                                BYTE* data, DWORD* size);
// Deletes a key without subkeys (its values go with it).
PW_RT_API LONG RegDeleteKeyA(HKEY root, const char* subKey);
// The name of subkey number index (in the order created); *nameSize: in the buffer's size,
// out the name's length without the NUL. keyClass, classSize and lastWrite may be null.
PW_RT_API LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                             char* keyClass, DWORD* classSize, void* lastWrite);
PW_RT_API LONG RegCloseKey(HKEY key);
PW_RT_API size_t RegistryOpenKeyCount();

// The key at path below root and everything under it, one line per key and value, for
// the console's "reg dump"; a missing key gives no lines.
PW_RT_API std::vector<std::string> RegistryDump(HKEY root, std::string_view path);

} // namespace pw::rt
