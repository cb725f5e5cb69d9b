// The console's single-byte strings (ISO-8859-1) to and from the UTF-8 of the page's JSON.
#pragma once

#include <string>
#include <string_view>

namespace pw::vcl {

std::string Latin1ToUtf8(std::string_view text);
// A character outside ISO-8859-1, or a byte that is no UTF-8, becomes '?'.
std::string Utf8ToLatin1(std::string_view text);

} // namespace pw::vcl
