/*
 * Fills 16 bytes from a getrandom-like source, stamps the version and variant bits into them, and
 * writes them as braced upper-case hex in groups of 8, 4, 4, 4 and 12 digits.
 */
#include "platform/guid/NewGuid.h"

#include "platform/base/Exception.h"

#include <cerrno>
#include <sys/random.h>
#include <system_error>

namespace pw {

namespace {

constexpr size_t kGuidBytes = 16;

// Loops because the source may return fewer bytes than asked; EINTR retries, while a zero return
// is raised as EIO so the loop cannot spin forever on a source that gives nothing.
void FillRandom(TRandomBytesSource source, unsigned char* buffer, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = source(buffer + got, length - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            throw Exception(std::string("Unable to create a GUID: ") +
                            std::system_category().message(error));
        }
        got += static_cast<size_t>(n);
    }
}

} // namespace

std::string NewGuidStringFrom(TRandomBytesSource source) {
    unsigned char bytes[kGuidBytes];
    FillRandom(source, bytes, kGuidBytes);
    // RFC 4122 section 4.4: version 4 in the high nibble of byte 6, variant 10 in the
    // two high bits of byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static const char kHex[] = "0123456789ABCDEF";
    std::string result = "{";
    for (size_t i = 0; i < kGuidBytes; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits, 4 dashes
        // and 2 braces make the 38 characters.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            result += '-';
        result += kHex[bytes[i] >> 4];
        result += kHex[bytes[i] & 0x0F];
    }
    result += '}';
    return result;
}

std::string NewGuidString() {
    return NewGuidStringFrom(::getrandom);
}

} // namespace pw
