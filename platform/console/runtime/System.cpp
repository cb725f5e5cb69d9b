/*
 * Reports an operating-system major version to GetVersionExA callers, taken from the value stored
 * by SetOsMajorVersion, else from the PW_OS_MAJOR environment variable, else a default. It also
 * resolves the real path of the loaded module holding a given address through dladdr and realpath.
 */
#include "platform/console/runtime/System.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <optional>

namespace pw::rt {

using namespace pw::com;

namespace {

constexpr DWORD kDefaultOsMajor = 6;

std::optional<DWORD> gOsMajor;

DWORD OsMajorFromEnvironment() {
    const char* text = std::getenv("PW_OS_MAJOR");
    if (!text || !*text)
        return kDefaultOsMajor;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    // Trailing non-digit text or a value above 0xFFFF falls back to the default; for example "10"
    // gives 10, while "10x" and "70000" both give 6.
    if (*end != '\0' || value > 0xFFFF)
        return kDefaultOsMajor;
    return static_cast<DWORD>(value);
}

} // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof *info);
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = gOsMajor ? *gOsMajor : OsMajorFromEnvironment();
    info->dwPlatformId = 2;
    return TRUE;
}

void SetOsMajorVersion(DWORD major) {
    gOsMajor = major;
}

std::string ModuleFileName(const void* anyAddressInModule) {
    Dl_info info{};
    if (!anyAddressInModule || dladdr(anyAddressInModule, &info) == 0 || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved))
        return {};
    return resolved;
}

} // namespace pw::rt
