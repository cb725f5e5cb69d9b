// Clipboard-format registration: one id per name (without case) for the life of the process.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>
#include <string_view>

namespace pw::rt {

using namespace pw::com;

// Ids from 0xC000 in order of first registration; the first spelling is kept; "" gives 0.
PW_RT_API CLIPFORMAT RegisterClipboardFormatA(std::string_view name);
// The name registered for id, "" for an unknown id.
PW_RT_API std::string GetClipboardFormatNameA(CLIPFORMAT id);

} // namespace pw::rt
