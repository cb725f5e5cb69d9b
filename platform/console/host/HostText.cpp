#include "platform/console/host/HostText.h"

#include <cstdio>

namespace pw::host {

char32_t DecodeUtf8(std::string_view text, size_t& at) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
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
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kNoCharacter;
    }
    char32_t code = lead & (0x3Fu >> need);
    for (size_t k = 0; k < need; ++k) {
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

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        char32_t code = DecodeUtf8(text, at);
        if (code == kNoCharacter)
            code = 0xFFFD;
        if (code >= 0x10000) {
            code -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t code) {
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

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    if (text == nullptr)
        return out;
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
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
        if (code <= 0xFF) {
            out.push_back(static_cast<char>(code));
            continue;
        }
        if (refusal) {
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
        return std::nullopt;
    }
    return out;
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", byte);
            out += code;
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

std::string Hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

std::string NotifyName(MMC_NOTIFY_TYPE event) {
    struct Named {
        MMC_NOTIFY_TYPE event;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {MMCN_ACTIVATE, "ACTIVATE"},
        {MMCN_BTN_CLICK, "BTN_CLICK"},
        {MMCN_CUTORMOVE, "CUTORMOVE"},
        {MMCN_DBLCLICK, "DBLCLICK"},
        {MMCN_DELETE, "DELETE"},
        {MMCN_DESELECT_ALL, "DESELECT_ALL"},
        {MMCN_EXPAND, "EXPAND"},
        {MMCN_MENU_BTNCLICK, "MENU_BTNCLICK"},
        {MMCN_PASTE, "PASTE"},
        {MMCN_PROPERTY_CHANGE, "PROPERTY_CHANGE"},
        {MMCN_QUERY_PASTE, "QUERY_PASTE"},
        {MMCN_REFRESH, "REFRESH"},
        {MMCN_REMOVE_CHILDREN, "REMOVE_CHILDREN"},
        {MMCN_RENAME, "RENAME"},
        {MMCN_SELECT, "SELECT"},
        {MMCN_SHOW, "SHOW"},
        {MMCN_VIEW_CHANGE, "VIEW_CHANGE"},
        {MMCN_SNAPINHELP, "SNAPINHELP"},
        {MMCN_CONTEXTHELP, "CONTEXTHELP"},
        {MMCN_INITOCX, "INITOCX"},
        {MMCN_PRELOAD, "PRELOAD"},
        {MMCN_EXPANDSYNC, "EXPANDSYNC"},
    };
    for (const Named& n : kNames)
        if (n.event == event)
            return n.name;
    return Hex32(event);
}

std::string VerbName(MMC_CONSOLE_VERB verb) {
    switch (verb) {
    case MMC_VERB_NONE:
        return "NONE";
    case MMC_VERB_OPEN:
        return "OPEN";
    case MMC_VERB_COPY:
        return "COPY";
    case MMC_VERB_PASTE:
        return "PASTE";
    case MMC_VERB_DELETE:
        return "DELETE";
    case MMC_VERB_PROPERTIES:
        return "PROPERTIES";
    case MMC_VERB_RENAME:
        return "RENAME";
    case MMC_VERB_REFRESH:
        return "REFRESH";
    case MMC_VERB_PRINT:
        return "PRINT";
    case MMC_VERB_CUT:
        return "CUT";
    }
    return Hex32(verb);
}

std::string ColumnFormatName(int format) {
    switch (format) {
    case LVCFMT_LEFT:
        return "left";
    case LVCFMT_RIGHT:
        return "right";
    case LVCFMT_CENTER:
        return "center";
    default:
        return std::to_string(format);
    }
}

std::string InsertionPointName(LONG id) {
    if (id == CCM_INSERTIONPOINTID_PRIMARY_TOP)
        return "top";
    if (id == CCM_INSERTIONPOINTID_PRIMARY_NEW)
        return "new";
    if (id == CCM_INSERTIONPOINTID_PRIMARY_TASK)
        return "task";
    return Hex32(static_cast<uint32_t>(id));
}

const char* MessageKindName(pw::rt::MessageRequest::Kind kind) {
    return kind == pw::rt::MessageRequest::Kind::Task ? "task" : "classic";
}

const char* MessageTypeName(pw::rt::MessageRequest::Type type) {
    using TType = pw::rt::MessageRequest::Type;
    switch (type) {
    case TType::Warning:
        return "warning";
    case TType::Error:
        return "error";
    case TType::Information:
        return "information";
    case TType::Confirmation:
        return "confirmation";
    case TType::Custom:
        return "custom";
    }
    return "?";
}

} // namespace pw::host
