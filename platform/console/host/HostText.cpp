/*
 * Converts text between the UTF-8 of scripts and transcript lines and the UTF-16 of the console's
 * interfaces, quotes text for a transcript line, and turns console constants into short names.
 * Each lookup falls back to Hex32 or a decimal number for a value it does not list, so an
 * unexpected constant still prints. VerbWord and VerbOfWord are inverses over kStandardVerbs only.
 */
#include "platform/console/host/HostText.h"

#include <cstdio>

namespace pw::host {

using namespace pw::mmc;
using namespace pw::com;

// Each decoded code point becomes one UTF-16 unit, or a surrogate pair above U+FFFF. The loop has
// no increment of its own, so it relies on DecodeUtf8 moving at past what it reads.
std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    for (size_t at = 0; at < text.size();) {
        char32_t code = DecodeUtf8(text, at);
        if (code == kNoCharacter)
            code = 0xFFFD;
        // For U+1F600, code becomes 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
        // unit is 0xDC00 + 0x200 = 0xDE00.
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

std::string Utf16ToUtf8(const char16_t* text, size_t maxUnits) {
    std::string out;
    if (text == nullptr)
        return out;
    // Stops at the first zero unit or after maxUnits units, whichever comes first. A pair is
    // joined only when its low half also lies within maxUnits.
    for (size_t i = 0; i < maxUnits && text[i] != 0; ++i) {
        uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < maxUnits && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // For the pair 0xD83D 0xDE00 this gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
            // extra ++i keeps the low half from being read again.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            // A lone high half, or a low half with no high half before it, is written as U+FFFD.
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// Works byte by byte, so bytes from 0x80 up, including whole UTF-8 sequences, pass through
// unchanged.
std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char code[8];
            // Other control bytes and 0x7F become four characters: for example, 0x01 gives \x01.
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
    // A linear search over the table; a notification not in it prints in hex.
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
    // Reached only for a value that matches none of the cases.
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

std::string VerbWord(MMC_CONSOLE_VERB verb) {
    std::string word = VerbName(verb);
    for (char& ch : word)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return word;
}

std::optional<MMC_CONSOLE_VERB> VerbOfWord(std::string_view word) {
    // Only the words of kStandardVerbs are tried, so "open", "cut" and "none" give nothing even
    // though VerbName names them.
    for (MMC_CONSOLE_VERB verb : kStandardVerbs)
        if (word == VerbWord(verb))
            return verb;
    return std::nullopt;
}

std::optional<std::string> StandardInsertionPoint(LONG id) {
    struct TPoint {
        LONG id;
        const char* name;
    };
    static constexpr TPoint kPoints[] = {
        {CCM_INSERTIONPOINTID_PRIMARY_TOP, "top"},
        {CCM_INSERTIONPOINTID_PRIMARY_NEW, "new"},
        {CCM_INSERTIONPOINTID_PRIMARY_TASK, "task"},
        {CCM_INSERTIONPOINTID_PRIMARY_VIEW, "view"},
    };
    for (const TPoint& point : kPoints)
        if (point.id == id)
            return point.name;
    return std::nullopt;
}

std::string InsertionPointName(LONG id) {
    // value_or takes its argument already evaluated, so the hex text is built even for a standard
    // point.
    return StandardInsertionPoint(id).value_or(Hex32(static_cast<uint32_t>(id)));
}

const char* MessageKindName(pw::rt::MessageRequest::Kind kind) {
    // Any kind other than Task is named "classic".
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
