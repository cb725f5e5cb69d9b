/*
 * Converts GUIDs to and from their 38-character braced text and creates new ones. Creation takes
 * the random text that NewGuidStringFrom makes from a getrandom-like source and parses it back
 * with StringToGuid, so creating and parsing share one format. Any failure leaves the caller's
 * GUID as it was.
 */
#include "platform/console/runtime/Guid.h"

#include "platform/guid/NewGuid.h"
#include "platform/text/HexDigits.h"

#include <sys/random.h>

namespace pw::rt {

using namespace pw::com;

namespace {

constexpr size_t kGuidTextLength = 38;

// The value of count hexadecimal digits at text[pos], or -1.
int64_t HexField(std::string_view text, size_t pos, size_t count) {
    // At most 8 digits are read, so the value fits in 64 bits well below the -1 that marks a bad
    // digit.
    int64_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        int digit = HexDigitValue(static_cast<unsigned char>(text[pos + i]));
        if (digit < 0)
            return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

HRESULT CoCreateGuidFrom(TGuidRandomSource source, GUID* out) {
    if (!out || !source)
        return E_INVALIDARG;
    try {
        // An exception, such as one from a failing random source, becomes E_FAIL. *out is written
        // only by a successful parse.
        return StringToGuid(NewGuidStringFrom(source), out);
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT CoCreateGuid(GUID* out) {
    return CoCreateGuidFrom(::getrandom, out);
}

std::string GuidToString(const GUID& guid) {
    char text[kGuidTextLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

HRESULT StringToGuid(std::string_view text, GUID* out) {
    if (!out)
        return E_POINTER;
    // The layout is "{", 8 digits, "-", 4, "-", 4, "-", 4, "-", 12, "}". The dashes therefore sit
    // at 9, 14, 19 and 24.
    if (text.size() != kGuidTextLength || text.front() != '{' || text.back() != '}' ||
        text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-')
        return E_INVALIDARG;
    // Byte fields after the two fixed words: two in the fourth group, six in the fifth.
    static constexpr size_t kBytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    // The GUID is built in a local copy, so a bad field returns without touching *out.
    GUID guid{};
    int64_t data1 = HexField(text, 1, 8);
    int64_t data2 = HexField(text, 10, 4);
    int64_t data3 = HexField(text, 15, 4);
    if (data1 < 0 || data2 < 0 || data3 < 0)
        return E_INVALIDARG;
    guid.Data1 = static_cast<uint32_t>(data1);
    guid.Data2 = static_cast<uint16_t>(data2);
    guid.Data3 = static_cast<uint16_t>(data3);
    for (size_t i = 0; i < 8; ++i) {
        int64_t byte = HexField(text, kBytePositions[i], 2);
        if (byte < 0)
            return E_INVALIDARG;
        guid.Data4[i] = static_cast<uint8_t>(byte);
    }
    *out = guid;
    return S_OK;
}

} // namespace pw::rt
