// The run-time library's number and text helpers that the dialog builder uses.
#pragma once

#include <string>
#include <string_view>

namespace pw::vcl {

// An optional sign and decimal digits only (no blanks, no hex, within int); else def.
int StrToIntDef(std::string_view text, int def);
std::string IntToStr(int value);
// To the nearest integer, halves to the even one.
int RoundHalfEven(double value);
// Without the characters up to ' ' (blanks and control characters) at both ends.
std::string Trim(std::string_view text);

} // namespace pw::vcl
