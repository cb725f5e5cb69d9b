#include "service/GatewayVersion.h"

#include "common/VerInfo.h"
#include "platform/resources/ModuleResources.h"

namespace pw {

namespace {

std::string& VersionText() {
    static std::string version = PW_GATEWAY_VERSION;
    return version;
}

} // namespace

const std::string& GatewayVersion() {
    return VersionText();
}

void LoadVersionString() {
    try {
        const std::string value = TVersionInfo(res::ThisModule()).GetValue("FileVersion");
        if (!value.empty())
            VersionText() = value;
    } catch (...) {
        // No resource or no value: the built-in version stays.
    }
}

} // namespace pw
