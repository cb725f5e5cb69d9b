// Comparison and upper-casing without case for the system's single-byte texts, in
// place of the platform's locale-aware comparison.
// Folds ASCII and the Latin-1 letters 0xE0-0xFE (except 0xF7) to their upper-case
// forms; no locale is consulted, so the result is the same on every machine.
#pragma once

#include <string>
#include <string_view>

namespace pw {

// The upper-case form of one byte.
inline unsigned char UpperCaseByte(unsigned char c) {
    if (c >= 'a' && c <= 'z')
        return static_cast<unsigned char>(c - 32);
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<unsigned char>(c - 32);
    return c;
}

std::string UpperCaseAnsi(std::string_view s);

// True when a and b are equal without case.
bool SameText(std::string_view a, std::string_view b);

// True when s starts with prefix, compared without case.
bool StartsText(std::string_view prefix, std::string_view s);

} // namespace pw
