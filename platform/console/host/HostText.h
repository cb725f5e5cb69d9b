// Text helpers of the console host: UTF-16 from and to the UTF-8 that scripts and the
// terminal speak, quoting for output lines, and the names of console constants.
#pragma once

#include "platform/console/mmc/Mmc.h"

#include <string>
#include <string_view>

namespace pw::host {

using namespace pw::mmc;

// UTF-8 to UTF-16; invalid bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 up to its terminating zero (at most maxUnits) as UTF-8; null gives "".
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits = SIZE_MAX);

// text in double quotes, with '"' and '\' escaped and control characters as \xNN.
std::string Quote(std::string_view text);

std::string Hex32(uint32_t value); // "0x%08X"
std::string NotifyName(MMC_NOTIFY_TYPE event);
std::string VerbName(MMC_CONSOLE_VERB verb); // "DELETE", ...
std::string ColumnFormatName(int format);    // "left", "right", "center"
std::string InsertionPointName(LONG id);     // "top", "new", "task" or hex

} // namespace pw::host
