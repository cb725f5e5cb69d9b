// A shared library with a resource table of its own (FileVersion "5.4.3.2", RCDATA
// "PWSAMPLE"); its functions answer from the library's table, whoever calls them.
#pragma once

#include "platform/resources/ModuleResources.h"

#include <string>

#define PW_PROBE_EXPORT [[gnu::visibility("default")]]

namespace pw::probe {

PW_PROBE_EXPORT res::ModuleHandle ProbeModule();
PW_PROBE_EXPORT std::string ProbeFileVersion();
PW_PROBE_EXPORT std::string ProbeSample();

} // namespace pw::probe
