// Hexadecimal digits as the system's texts write them: 0-9 and a-f in either case.
#pragma once

namespace pw {

// The value of one hexadecimal digit, or -1 for any other byte.
constexpr int HexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace pw
