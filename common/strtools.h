// Small text helpers of the console: comma lists, "1"/"0" flags and splitting at a
// character.
// Texts are byte strings; the separator and split characters are single bytes.
#pragma once

#include <string>

namespace pw {

// Appends separator (when s is not empty) and item to s; an empty item changes nothing.
void AppendWithSeparator(std::string& s, const std::string& item, const std::string& separator);

// The index-th field (0-based) of s between separator characters; "" when s has fewer
// fields or index is negative.
std::string ExtractField(const std::string& s, char separator, int index);

// When ch occurs in s: rest := the text after its first occurrence, s := the text before
// it. Otherwise rest := "" and s stays as it is.
void CutAtChar(char ch, std::string& s, std::string& rest);

// When ch occurs in s: head and tail are the texts before and after its first occurrence.
// Otherwise head := s and tail := "".
void SplitAtChar(char ch, const std::string& s, std::string& head, std::string& tail);

inline std::string IfThenStr(bool cond, const std::string& a, const std::string& b) {
    return cond ? a : b;
}

// "1" for true, "0" for false.
inline std::string BoolToStr01(bool b) {
    return b ? "1" : "0";
}

// True only when s is exactly "1".
inline bool StrToBool01(const std::string& s) {
    return s == "1";
}

} // namespace pw
