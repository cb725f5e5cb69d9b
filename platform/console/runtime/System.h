// The operating-system version the console's dialogs see, and the path of a loaded module.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>

namespace pw::rt {

// dwMajorVersion from SetOsMajorVersion, else $PW_OS_MAJOR, else 6; FALSE unless
// dwOSVersionInfoSize is sizeof(OSVERSIONINFOA).
PW_RT_API com::BOOL GetVersionExA(com::OSVERSIONINFOA* info);
PW_RT_API void SetOsMajorVersion(com::DWORD major);

// The real path of the file of the module that holds address; "" when unknown.
PW_RT_API std::string ModuleFileName(const void* anyAddressInModule);

} // namespace pw::rt
