// The service's configuration document: where config.xml lies, how the service
// picks, loads or creates it, and the lock that guards every lookup in it once
// connections are served. The document is read once per process; the service
// never saves it after loading (lookups by name may add elements in memory).
#pragma once

#include "common/DataFolder.h"
#include "common/XmlTools.h"

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// The global configuration document; exists between CreateConfig and FreeConfig.
TXmlDocument& Config();
void CreateConfig();
void FreeConfig();

// Fills Config from the file named by the last "-config" switch of args (args[0] is
// the program), else from ConfigFileName; a missing file is created as
// "<config></config>". Raises when the file cannot be read, parsed or created.
void LoadConfiguration(const std::vector<std::string>& args);

// Guards every lookup in Config while gateways run. Re-entrant; always taken last:
// code holding it takes no other lock and does no network or file I/O.
std::recursive_mutex& ConfigLock();
using TConfigLock = std::lock_guard<std::recursive_mutex>;

// A whole decimal number ("-12", "3600"), or defaultValue when text is not one.
int ConfigNumber(std::string_view text, int defaultValue);

// The text of element's child name read as ConfigNumber, under ConfigLock.
int ReadConfigNumber(TXmlElement* element, std::string_view name, int defaultValue);

} // namespace pw
