/*
 * Converts ISO-8859-1 bytes to UTF-8: bytes below 0x80 pass through, and each higher byte becomes
 * two bytes.
 */
#include "platform/console/ui/Latin1.h"

namespace pw::vcl {

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
            continue;
        }
        // For example, 0xE9 gives 0xC3 and then 0xA9.
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
    return out;
}

} // namespace pw::vcl
