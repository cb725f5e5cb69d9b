/*
 * Answers from this library's own resource table through res::ThisModule(), whichever executable
 * calls it; a missing PWSAMPLE entry comes back as an empty string.
 */
#include "modules/ResourceProbe.h"

#include "common/VerInfo.h"

namespace pw::probe {

res::ModuleHandle ProbeModule() {
    return res::ThisModule();
}

std::string ProbeFileVersion() {
    return TVersionInfo(res::ThisModule()).GetValue("FileVersion");
}

std::string ProbeSample() {
    return std::string(res::Find(res::ThisModule(), res::RT_RCDATA, "PWSAMPLE").value_or(""));
}

} // namespace pw::probe
