// The system's single-byte texts (ISO-8859-1) as UTF-16 and back, for the interfaces that
// take UTF-16 strings. A byte is the code unit of the same value; on the way back a
// character above U+00FF, which Latin-1 cannot hold, becomes '?'.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// Each byte of text as the UTF-16 code unit of the same value.
std::u16string ToUtf16(std::string_view text);

// The UTF-16 text up to its terminating zero as Latin-1: a code unit above 0xFF becomes '?',
// and a surrogate pair, being one character, one '?'. A null pointer gives "".
std::string FromUtf16(const char16_t* text);

} // namespace pw
