// The class library's single-byte strings (ISO-8859-1) as the UTF-8 of a form's JSON.
#pragma once

#include <string>
#include <string_view>

namespace pw::vcl {

std::string Latin1ToUtf8(std::string_view text);

} // namespace pw::vcl
