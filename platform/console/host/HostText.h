// Text helpers of the console host: the UTF-8 that scripts and the terminal speak to and from
// the UTF-16 of the console's interfaces and the single-byte ISO-8859-1 of the module's
// dialogs and message boxes, quoting for output lines, and the names of console constants.
#pragma once

#include "platform/console/mmc/Mmc.h"
#include "platform/console/runtime/HostUi.h"

#include <optional>
#include <string>
#include <string_view>

namespace pw::host {

using namespace pw::mmc;

// The code point of the UTF-8 sequence at text[at], at moved past it. What is no character
// (a stray continuation byte, C0, C1, F5-FF, an overlong form, a surrogate, above U+10FFFF,
// a sequence cut short) gives kNoCharacter, at moved past its longest valid-looking start
// (one byte at least), so that a decoder goes on with the next byte that may begin one.
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;
char32_t DecodeUtf8(std::string_view text, size_t& at);

// Appends the UTF-8 of code (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t code);

// UTF-8 to UTF-16; what is no character becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// UTF-16 up to its terminating zero (at most maxUnits) as UTF-8; null gives "".
std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits = SIZE_MAX);

// ISO-8859-1 (each byte the code point of its value) as UTF-8.
std::string Latin1ToUtf8(std::string_view text);
// UTF-8 as ISO-8859-1; nothing, and why in *refusal, for a character above U+00FF or bytes
// that are not UTF-8.
std::optional<std::string> Utf8ToLatin1(std::string_view text, std::string* refusal = nullptr);

// text in double quotes, with '"' and '\' escaped and control characters as \xNN.
std::string Quote(std::string_view text);

std::string Hex32(uint32_t value); // "0x%08X"
std::string NotifyName(MMC_NOTIFY_TYPE event);
std::string VerbName(MMC_CONSOLE_VERB verb); // "DELETE", ...
std::string ColumnFormatName(int format);    // "left", "right", "center"
std::string InsertionPointName(LONG id);
// A message box's kind ("task", "classic") and type ("warning", "confirmation", ...).
const char* MessageKindName(pw::rt::MessageRequest::Kind kind);
const char* MessageTypeName(pw::rt::MessageRequest::Type type); // "top", "new", "task" or hex

} // namespace pw::host
