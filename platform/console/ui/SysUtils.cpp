/*
 * Small conversion helpers: parse a decimal int with a fallback, format an int, round halves to
 * even, and trim blanks and control bytes from both ends of a string.
 */
#include "platform/console/ui/SysUtils.h"

#include <cmath>

namespace pw::vcl {

int StrToIntDef(std::string_view text, int def) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        negative = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits[0] < '0' || digits[0] > '9')
        return def;
    long long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return def;
        value = value * 10 + (c - '0');
        // The cap is 2147483648 rather than 2147483647 so that "-2147483648" gets through the
        // loop; "2147483648" also gets through here but is turned away once the sign is applied.
        if (value > 2147483648LL)
            return def;
    }
    value = negative ? -value : value;
    if (value > 2147483647LL)
        return def;
    return static_cast<int>(value);
}

std::string IntToStr(int value) {
    return std::to_string(value);
}

// Under that mode 2.5 gives 2 and 3.5 gives 4.
int RoundHalfEven(double value) {
    return static_cast<int>(std::nearbyint(value)); // the default rounding mode: to even
}

std::string Trim(std::string_view text) {
    size_t start = 0, end = text.size();
    // Bytes are compared unsigned, so bytes 0x80 and above are kept. A tab, a blank, then ab, a
    // blank and a newline gives ab, and an input of only blanks gives an empty string.
    while (start < end && static_cast<unsigned char>(text[start]) <= ' ')
        ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= ' ')
        --end;
    return std::string(text.substr(start, end - start));
}

} // namespace pw::vcl
