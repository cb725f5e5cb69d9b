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

// The file, before first use: else $PW_REGISTRY, else /var/lib/portwarden-registry.xml.
// A missing file is an empty registry.
PW_RT_API void SetRegistryFile(const std::string& path);
PW_RT_API std::string RegistryFile();
// While on, every write answers ERROR_ACCESS_DENIED.
PW_RT_API void SetRegistryReadOnly(bool readOnly);

// Creates subKey with every missing key above it, or opens it; *disposition (may be null)
// tells which. subKey is "\"-separated; an empty component is ERROR_INVALID_PARAMETER.
PW_RT_API com::LONG RegCreateKeyExA(com::HKEY root, const char* subKey, com::DWORD reserved,
                                    const char* keyClass, com::DWORD options, com::REGSAM sam,
                                    const void* security, com::HKEY* out, com::DWORD* disposition);
// An empty or null subKey opens root itself again.
PW_RT_API com::LONG RegOpenKeyExA(com::HKEY root, const char* subKey, com::DWORD options,
                                  com::REGSAM sam, com::HKEY* out);
// Stores size bytes of data (a REG_SZ carries its NUL: an empty value is one NUL byte).
// A null or empty name is the default value.
PW_RT_API com::LONG RegSetValueExA(com::HKEY key, const char* name, com::DWORD reserved,
                                   com::DWORD type, const com::BYTE* data, com::DWORD size);
// data null: only *size (and *type). A buffer too small: ERROR_MORE_DATA with *size the need.
PW_RT_API com::LONG RegQueryValueExA(com::HKEY key, const char* name, com::DWORD* reserved,
                                     com::DWORD* type, com::BYTE* data, com::DWORD* size);
// Deletes a key without subkeys (its values go with it).
PW_RT_API com::LONG RegDeleteKeyA(com::HKEY root, const char* subKey);
// The name of subkey number index (in the order created); *nameSize: in the buffer's size,
// out the name's length without the NUL. keyClass, classSize and lastWrite may be null.
PW_RT_API com::LONG RegEnumKeyExA(com::HKEY key, com::DWORD index, char* name, com::DWORD* nameSize,
                                  com::DWORD* reserved, char* keyClass, com::DWORD* classSize,
                                  void* lastWrite);
PW_RT_API com::LONG RegCloseKey(com::HKEY key);
PW_RT_API size_t RegistryOpenKeyCount();

// The key at path below root and everything under it, one line per key and value, for
// the console's "reg dump"; a missing key gives no lines.
PW_RT_API std::vector<std::string> RegistryDump(com::HKEY root, std::string_view path);

} // namespace pw::rt
