// Text helpers of the console host: the UTF-8 that scripts and the terminal speak to and from
// the UTF-16 of the console's interfaces and the single-byte ISO-8859-1 of the module's
// dialogs and message boxes, quoting for output lines, and the names of console constants.
#pragma once

#include "platform/console/mmc/Mmc.h"
#include "platform/console/runtime/HostUi.h"
#include "platform/text/Utf8.h"

#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

// UTF-8 to UTF-16; what is no character becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 up to its terminating zero (at most maxUnits) as UTF-8; null gives "".
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits = SIZE_MAX);

// text in double quotes, with '"' and '\' escaped, line breaks and tabs as \n, \r and \t
// (as a command line writes them) and other control characters as \xNN.
std::string Quote(std::string_view text);

std::string Hex32(uint32_t value); // "0x%08X"
std::string NotifyName(mmc::MMC_NOTIFY_TYPE event);
std::string VerbName(mmc::MMC_CONSOLE_VERB verb); // "DELETE", ...
std::string ColumnFormatName(int format);         // "left", "right", "center"
// The name of a standard insertion point ("top", "new", "task", "view"), another as Hex32.
std::string InsertionPointName(com::LONG id);
std::optional<std::string> StandardInsertionPoint(com::LONG id); // nothing for another
// The standard verbs a selection may offer (copy to print).
inline constexpr mmc::MMC_CONSOLE_VERB kStandardVerbs[] = {
    mmc::MMC_VERB_COPY,   mmc::MMC_VERB_PASTE,   mmc::MMC_VERB_DELETE, mmc::MMC_VERB_PROPERTIES,
    mmc::MMC_VERB_RENAME, mmc::MMC_VERB_REFRESH, mmc::MMC_VERB_PRINT,
};
// A verb's name in lower case ("delete", ...): as scripts and the page name it.
std::string VerbWord(mmc::MMC_CONSOLE_VERB verb);
// The standard verb of that word; nothing for another word.
std::optional<mmc::MMC_CONSOLE_VERB> VerbOfWord(std::string_view word);
// A message box's kind ("task", "classic") and type ("warning", "confirmation", ...).
const char* MessageKindName(pw::rt::MessageRequest::Kind kind);
const char* MessageTypeName(pw::rt::MessageRequest::Type type); // "top", "new", "task" or hex

} // namespace pw::host
