/*
 * Formats mail header dates and checks or takes apart pieces of mail protocol text: SMTP address
 * arguments, HELO names and addresses, base64, and IMAP quoted strings and literal markers. Each
 * function works on its arguments alone; the only shared data are the day and month name tables
 * that RfcDate reads.
 */
#include "service/MailSyntax.h"

#include <cstdint>
#include <cstdio>

namespace pw {

namespace {

const char* const kDayNames[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool HasControlCharacter(const std::string& s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) < 32)
            return true;
    }
    return false;
}

} // namespace

std::string RfcDate(const TLocalTime& t) {
    // Minutes to add to local time to get universal time, the sign of the zone negated.
    long bias = -t.UtcOffset / 60;
    char sign = '-';
    if (bias < 0) {
        sign = '+';
        bias = -bias;
    }
    char zone[8];
    // The four digits come from bias in minutes: tens of hours, hours, tens of minutes, minutes.
    // For +5:30, UtcOffset 19800 gives bias -330, so the sign is '+' and the digits are 0,5,3,0,
    // giving "+0530"; a zero offset keeps '-' and gives "-0000".
    std::snprintf(zone, sizeof zone, "%c%ld%ld%ld%ld", sign, bias / 600 % 10, bias / 60 % 10,
                  bias / 10 % 6, bias % 10);
    char result[64];
    // The double modulo keeps both indexes in range for any DayOfWeek or Month, negative ones too.
    // DayOfWeek 0 maps to index 6, "Sun", and 1 maps to "Mon"; Month 1 maps to "Jan".
    std::snprintf(result, sizeof result, "%s, %02d %s %d %02d:%02d:%02d %s",
                  kDayNames[((t.DayOfWeek + 6) % 7 + 7) % 7], t.Day,
                  kMonthNames[((t.Month - 1) % 12 + 12) % 12], t.Year, t.Hour, t.Minute, t.Second,
                  zone);
    return result;
}

std::string RfcDateNow() {
    return RfcDate(LocalNow());
}
std::string ExtractAddress(const std::string& text) {
    size_t open = text.find('<');
    size_t close = text.find('>');
    // A ">" before the first "<" rules this case out, so "a>b<c>:d" falls through to the colon
    // rule and yields "d".
    if (open != std::string::npos && close != std::string::npos && open < close)
        return text.substr(open + 1, close - open - 1);
    size_t colon = text.find(':');
    if (colon != std::string::npos)
        return text.substr(colon + 1);
    return "?";
}

bool IsValidHostName(const std::string& name) {
    return !HasControlCharacter(name);
}

bool IsValidAddress(const std::string& address) {
    return !HasControlCharacter(address);
}

bool DecodeBase64(std::string_view text, std::string& bytes) {
    bytes.clear();
    // Only the last two characters may be '='. Any '=' elsewhere fails the alphabet check below.
    // Empty text passes every check and leaves bytes empty.
    if (text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const char c = text[i];
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else
            return false;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            bytes += static_cast<char>((bits >> 16) & 0xFF);
            bytes += static_cast<char>((bits >> 8) & 0xFF);
            bytes += static_cast<char>(bits & 0xFF);
            bits = 0;
            count = 0;
        }
    }
    // The last group: two characters give one byte, three give two.
    if (count == 2)
        bytes += static_cast<char>((bits >> 4) & 0xFF);
    else if (count == 3) {
        // Three characters hold 18 bits, and the two bytes are their top 16 bits; two characters
        // hold 12 bits, and bits>>4 is their byte.
        bytes += static_cast<char>((bits >> 10) & 0xFF);
        bytes += static_cast<char>((bits >> 2) & 0xFF);
    }
    return true;
}

size_t ClosingQuote(std::string_view s) {
    for (size_t p = 1; p < s.size(); ++p) {
        if (s[p] == '"' && s[p - 1] != '\\')
            return p;
    }
    return std::string_view::npos;
}

size_t QuotedStringEnd(std::string_view s) {
    for (size_t p = 1; p < s.size(); ++p) {
        if (s[p] == '\\')
            ++p;
        else if (s[p] == '"')
            return p;
    }
    return std::string_view::npos;
}

bool EndsWithLiteral(std::string_view s) {
    if (s.empty() || s.back() != '}')
        return false;
    s.remove_suffix(1);
    if (!s.empty() && s.back() == '+')
        s.remove_suffix(1);
    size_t digits = 0;
    while (digits < s.size() && s[s.size() - 1 - digits] >= '0' && s[s.size() - 1 - digits] <= '9')
        ++digits;
    // "{12}" gives true; "{}" and "{+}" have no digits and "12}" has no "{", so each of them gives
    // false.
    return digits > 0 && digits < s.size() && s[s.size() - 1 - digits] == '{';
}

} // namespace pw
