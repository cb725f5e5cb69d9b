// Clipboard-format registration: one id per name (without case) for the life of the process.
#pragma once

#include "platform/console/com/ComTypes.h"
#include "platform/console/runtime/RtApi.h"

#include <string>
#include <string_view>

namespace pw::rt {

// Ids from 0xC000 in order of first registration; the first spelling is kept; "" gives 0.
PW_RT_API com::CLIPFORMAT RegisterClipboardFormatA(std::string_view name);
// The name registered for id, "" for an unknown id.
PW_RT_API std::string GetClipboardFormatNameA(com::CLIPFORMAT id);

} // namespace pw::rt
