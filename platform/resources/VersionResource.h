// Writes a module's version resource: the standard version-information block (fixed file
// information, one string table "040904B0" and its translation) that pwrc embeds and
// TVersionInfo reads. Texts are the system's single-byte strings, stored as UTF-16.
// Also the block writer it is made of, so that tests can build unusual blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pw::res {

constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The fixed file-information block, in the order of its 32-bit words.
struct TFixedFileInfo {
    uint32_t Signature = kFixedFileInfoSignature;
    uint32_t StrucVersion = 0x00010000;
    uint32_t FileVersionMS = 0;
    uint32_t FileVersionLS = 0;
    uint32_t ProductVersionMS = 0;
    uint32_t ProductVersionLS = 0;
    uint32_t FileFlagsMask = 0x3F;
    uint32_t FileFlags = 0;
    uint32_t FileOS = 0x00040004; // 32-bit Windows on NT
    uint32_t FileType = 0;
    uint32_t FileSubtype = 0;
    uint32_t FileDateMS = 0;
    uint32_t FileDateLS = 0;
};
constexpr size_t kFixedFileInfoSize = 13 * 4;

enum class TFileType : uint32_t { App = 1, Dll = 2 };

struct TVersionFields {
    // The string values in the order they are written, e.g. {"FileVersion", "1.0.1.17"}.
    std::vector<std::pair<std::string, std::string>> Strings;
    TFileType FileType = TFileType::App;
};

// The whole version resource. The fixed file and product versions are taken from the values
// "FileVersion" and "ProductVersion" (up to four dotted numbers of 0..65535; the product
// version defaults to the file version). Raises pw::Exception on a malformed number.
std::string BuildVersionResource(const TVersionFields& fields);

// "1.0.1.17" -> {0x00010000, 0x00010011}. Raises pw::Exception when it is no version.
std::pair<uint32_t, uint32_t> ParseVersionNumber(std::string_view text);

// A single-byte (Latin-1) text as UTF-16LE bytes, without a terminator.
std::string Utf16(std::string_view text);

// The little-endian bytes of a fixed file-information block.
std::string FixedFileInfoBytes(const TFixedFileInfo& info);

// One block: wLength, wValueLength, wType, the key as zero-terminated UTF-16, padding to 4,
// the value, then each child, each started on a multiple of 4. wLength counts up to the end
// of the last child (or of the value), without padding after it.
std::string VersionBlock(std::string_view key, uint16_t valueLength, uint16_t type,
                         std::string_view value, const std::vector<std::string>& children = {});

// One string of a string table: a text block whose value is the zero-terminated UTF-16 text
// and whose value length counts its UTF-16 units with the terminator.
std::string VersionStringBlock(std::string_view key, std::string_view text);

} // namespace pw::res
