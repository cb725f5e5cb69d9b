/*
 * Decodes and encodes UTF-8 one code point at a time and builds the Latin-1 conversions on these
 * two. Latin1ToUtf8 encodes every byte as its code point. Utf8ToLatin1 decodes with DecodeUtf8 and
 * refuses the whole text at the first code point it cannot keep, writing the reason only when the
 * caller asks for it.
 */
#include "platform/text/Utf8.h"

#include <cstdio>

namespace pw {

char32_t DecodeUtf8(std::string_view text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    // Requires at < text.size(); the lead byte is consumed even when it begins no character.
    unsigned char lead = byte(at++);
    if (lead < 0x80)
        return lead;
    // The length of the sequence and the range of its second byte, which rules out the
    // overlong forms, the surrogates and what lies above U+10FFFF.
    size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        // Example: after E0 the second byte must be A0-BF, since E0 80-9F would be overlong; after
        // ED it must be 80-9F, which excludes the surrogates; F0 starts at 90 and F4 ends at 8F
        // for the same reasons in four bytes.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kNoCharacter;
    }
    // The lead keeps 5 payload bits for two bytes, 4 for three and 3 for four.
    char32_t code = lead & (0x3Fu >> need);
    for (size_t k = 0; k < need; ++k) {
        // A short or bad sequence leaves at on the first byte that does not fit, so the caller
        // resumes there.
        if (at >= text.size())
            return kNoCharacter;
        unsigned char next = byte(at);
        if (k == 0 ? next < low || next > high : (next & 0xC0) != 0x80)
            return kNoCharacter;
        code = (code << 6) | (next & 0x3F);
        ++at;
    }
    return code;
}

void AppendUtf8(std::string& out, char32_t code) {
    // Values above U+10FFFF and surrogates become U+FFFD rather than an invalid sequence.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        code = 0xFFFD;
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

std::string Latin1ToUtf8(std::string_view text) {
    std::string out;
    for (char c : text)
        AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

std::optional<std::string> Utf8ToLatin1(std::string_view text, std::string* refusal) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t start = at;
        char32_t code = DecodeUtf8(text, at);
        // A C0 control but tab, LF and CR is no character an XML file may hold: a field
        // that took one would make config.xml unreadable to every other reader.
        const bool control = code < 0x20 && code != '\t' && code != '\n' && code != '\r';
        // Keeps tab, LF, CR and every code point from 0x20 to 0xFF, including U+0080-U+009F.
        if (code <= 0xFF && !control) {
            out.push_back(static_cast<char>(code));
            continue;
        }
        if (refusal && control) {
            char detail[16];
            std::snprintf(detail, sizeof detail, "U+%04X", static_cast<unsigned>(code));
            *refusal = "the dialogs hold no control characters but tab, line feed and carriage "
                       "return, not " +
                       std::string(detail);
        } else if (refusal) {
            char detail[64];
            if (code == kNoCharacter)
                std::snprintf(detail, sizeof detail, "the text is not UTF-8 (byte 0x%02X at %zu)",
                              static_cast<unsigned char>(text[start]), start + 1);
            else
                std::snprintf(detail, sizeof detail, " (U+%04X)", static_cast<unsigned>(code));
            *refusal = code == kNoCharacter
                           ? std::string(detail)
                           : "the dialogs hold ISO-8859-1 characters only, not \"" +
                                 std::string(text.substr(start, at - start)) + "\"" + detail;
        }
        // One refused character refuses the whole text, so no partial result is returned.
        return std::nullopt;
    }
    return out;
}

} // namespace pw
