/*
 * Serializes a version resource into little-endian bytes. BuildVersionResource turns the
 * "FileVersion" and "ProductVersion" strings into the fixed information and wraps each string in a
 * text block. It nests those blocks in a string table under StringFileInfo, adds VarFileInfo with
 * one translation, and wraps it all in the root block, whose value is the fixed information. Each
 * block is finished before its parent takes it as a child, since a parent's length counts its
 * children's bytes.
 */
#include "platform/resources/VersionResource.h"

#include "platform/base/Exception.h"

#include <charconv>

namespace pw::res {

namespace {

// Values of a block's wType: the value is raw bytes or UTF-16 text.
constexpr uint16_t kBinary = 0;
constexpr uint16_t kText = 1;

// Low byte first: 0x1234 is written as 0x34, 0x12.
void PutWord(std::string& out, uint16_t w) {
    out.push_back(static_cast<char>(w & 0xFF));
    out.push_back(static_cast<char>(w >> 8));
}

void PutDword(std::string& out, uint32_t d) {
    PutWord(out, static_cast<uint16_t>(d & 0xFFFF));
    PutWord(out, static_cast<uint16_t>(d >> 16));
}

// Pads relative to the start of the block being built; children start at 4-byte offsets within a
// block that itself starts on one.
void PadTo4(std::string& out) {
    while (out.size() % 4 != 0)
        out.push_back('\0');
}

// The first pair with that key wins; later duplicates only reach the string table.
const std::string* FindString(const TVersionFields& fields, std::string_view key) {
    for (const auto& [name, value] : fields.Strings) {
        if (name == key)
            return &value;
    }
    return nullptr;
}

} // namespace

// Parts parse as uint16_t, so a part above 65535 fails in from_chars, as does an empty text or
// "1..2". Missing parts stay 0: "2.5" gives {0x00020005, 0}.
std::pair<uint32_t, uint32_t> ParseVersionNumber(std::string_view text) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t count = 0;
    const char* p = text.data();
    const char* end = text.data() + text.size();
    while (true) {
        uint16_t part = 0;
        auto [next, ec] = std::from_chars(p, end, part);
        if (ec != std::errc() || count == 4)
            throw Exception("Bad version number \"" + std::string(text) + "\"");
        parts[count++] = part;
        p = next;
        if (p == end)
            break;
        // Refuses a trailing dot ("1.") and any separator other than a dot.
        if (*p != '.' || p + 1 == end)
            throw Exception("Bad version number \"" + std::string(text) + "\"");
        ++p;
    }
    return {parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]};
}

// Each byte becomes one zero-extended unit, exact for Latin-1: 'A' gives 0x41, 0x00.
std::string Utf16(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text)
        PutWord(out, static_cast<unsigned char>(c));
    return out;
}

std::string FixedFileInfoBytes(const TFixedFileInfo& info) {
    std::string out;
    for (uint32_t d :
         {info.Signature, info.StrucVersion, info.FileVersionMS, info.FileVersionLS,
          info.ProductVersionMS, info.ProductVersionLS, info.FileFlagsMask, info.FileFlags,
          info.FileOS, info.FileType, info.FileSubtype, info.FileDateMS, info.FileDateLS})
        PutDword(out, d);
    return out;
}

std::string VersionBlock(std::string_view key, uint16_t valueLength, uint16_t type,
                         std::string_view value, const std::vector<std::string>& children) {
    // Six placeholder bytes for wLength, wValueLength and wType, replaced once the size is known.
    std::string out(6, '\0');
    out += Utf16(key);
    PutWord(out, 0);
    PadTo4(out);
    out += value;
    for (const std::string& child : children) {
        PadTo4(out);
        out += child;
    }
    // wLength is 16 bits, so a larger block cannot be described.
    if (out.size() > 0xFFFF)
        throw Exception("Version block \"" + std::string(key) + "\" is too large");
    std::string header;
    PutWord(header, static_cast<uint16_t>(out.size()));
    PutWord(header, valueLength);
    PutWord(header, type);
    out.replace(0, 6, header);
    return out;
}

std::string VersionStringBlock(std::string_view key, std::string_view text) {
    std::string value = Utf16(text);
    // The terminator is counted in the value length: "1.0" gives 4.
    PutWord(value, 0);
    if (text.size() + 1 > 0xFFFF)
        throw Exception("Version string \"" + std::string(key) + "\" is too long");
    return VersionBlock(key, static_cast<uint16_t>(text.size() + 1), kText, value);
}

std::string BuildVersionResource(const TVersionFields& fields) {
    TFixedFileInfo info;
    info.FileType = static_cast<uint32_t>(fields.FileType);
    if (const std::string* fileVersion = FindString(fields, "FileVersion")) {
        auto [ms, ls] = ParseVersionNumber(*fileVersion);
        info.FileVersionMS = info.ProductVersionMS = ms;
        info.FileVersionLS = info.ProductVersionLS = ls;
    }
    if (const std::string* productVersion = FindString(fields, "ProductVersion")) {
        auto [ms, ls] = ParseVersionNumber(*productVersion);
        info.ProductVersionMS = ms;
        info.ProductVersionLS = ls;
    }

    std::vector<std::string> strings;
    for (const auto& [name, value] : fields.Strings)
        strings.push_back(VersionStringBlock(name, value));
    std::string table = VersionBlock("040904B0", 0, kText, "", strings);
    std::string stringFileInfo = VersionBlock("StringFileInfo", 0, kText, "", {table});

    std::string translation;
    // Written little-endian, this yields the language word 0x0409 followed by the code page word
    // 0x04B0.
    PutDword(translation, 0x04B00409); // language 0x0409, code page 1200 (UTF-16)
    std::string var = VersionBlock("Translation", 4, kBinary, translation);
    std::string varFileInfo = VersionBlock("VarFileInfo", 0, kText, "", {var});

    return VersionBlock("VS_VERSION_INFO", kFixedFileInfoSize, kBinary, FixedFileInfoBytes(info),
                        {stringFileInfo, varFileInfo});
}

} // namespace pw::res
