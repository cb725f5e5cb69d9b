// The registry entries a COM server writes for its classes: one string value of one key,
// the key created with every missing key above it, and the removal of a key.
#pragma once

#include "platform/console/com/ComTypes.h"

#include <string>

namespace pw::com {

// Creates or opens root\path and sets the value name (empty: the key's default value) to
// value, its NUL included. The registry's result: ERROR_SUCCESS or the first failure.
LONG WriteRegistryString(HKEY root, const std::string& path, const std::string& name,
                         const std::string& value);

// WriteRegistryString that raises EOleError "Unable to write registry key <root>\<path>"
// when it fails.
void CreateRegKey(HKEY root, const std::string& path, const std::string& name,
                  const std::string& value);

// Deletes root\path, which must have no subkeys. A missing key is no error; any other
// failure raises EOleError "Unable to delete registry key <root>\<path>".
void DeleteRegKey(HKEY root, const std::string& path);

} // namespace pw::com
