/*
 * Widens each byte to the code unit of the same value and narrows code units back to bytes,
 * putting '?' for what Latin-1 cannot hold. The surrogate tests let a pair count as one character.
 */
#include "platform/text/Utf16.h"

namespace pw {

namespace {

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char c : text)
        out.push_back(static_cast<unsigned char>(c));
    return out;
}

std::string FromUtf16(const char16_t* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (const char16_t* p = text; *p != 0; ++p) {
        if (*p <= 0xFF) {
            out.push_back(static_cast<char>(*p));
            continue;
        }
        // Reading p[1] stays in bounds because *p is not zero, so p[1] is at most the terminator;
        // a lone surrogate gives its own '?'.
        if (IsHighSurrogate(*p) && IsLowSurrogate(p[1]))
            ++p;
        out.push_back('?');
    }
    return out;
}

} // namespace pw
