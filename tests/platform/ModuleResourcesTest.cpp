/*
 * Tests resource lookup over a table of ResourceEntry records, and the builder and parser for
 * version resources. Find takes a module handle, a type, and either a number or a name. The first
 * test gives it a table built in place; the second gives it the table generated into this program.
 * The version tests build blobs with BuildVersionResource, VersionBlock and VersionStringBlock,
 * then read their little-endian words back at fixed offsets with WordAt and DwordAt.
 */
#include "platform/resources/ModuleResources.h"
#include "platform/resources/VersionResource.h"

#include "platform/base/Exception.h"

#include <gtest/gtest.h>

namespace pw::res {
namespace {

// Reads the bytes at `at` and `at + 1` as a little-endian 16-bit value. The casts to unsigned char
// keep bytes of 0x80 and above from sign extending.
uint16_t WordAt(const std::string& b, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) |
                                 static_cast<unsigned char>(b[at + 1]) << 8);
}
// Low word first, so the bytes 01 00 02 00 read as 0x00020001.
uint32_t DwordAt(const std::string& b, size_t at) {
    return WordAt(b, at) | static_cast<uint32_t>(WordAt(b, at + 2)) << 16;
}

TEST(ModuleResources, FindByTypeAndIdOrName) {
    static const unsigned char version[] = {1, 2, 3};
    // sizeof of a string literal counts its terminating NUL, so the entry below subtracts 1 to
    // store only the 8 visible bytes.
    static const unsigned char xml[] = "<nodes/>";
    static const unsigned char other[] = "x";
    // The named entry carries number 0 and the numbered ones a null name; the cases show that a
    // search for number 0 does not reach the named entry.
    static const ResourceEntry entries[] = {
        {RT_VERSION, 1, nullptr, version, sizeof version},
        {RT_RCDATA, 0, "SnapinNodesXml", xml, sizeof xml - 1},
        {RT_RCDATA, 2, nullptr, other, 1},
    };
    static const ModuleResources table = {entries, std::size(entries)};
    // A table with a null pointer and no entries, used for the lookup on an empty table.
    static const ModuleResources empty = {nullptr, 0};

    struct Case {
        const char* label;
        ModuleHandle module;
        uint16_t type;
        uint16_t id;
        const char* name; // by name when set
        std::optional<std::string_view> want;
    } cases[] = {
        {"version by id", &table, RT_VERSION, 1, nullptr, std::string_view("\1\2\3", 3)},
        {"other id", &table, RT_VERSION, 2, nullptr, std::nullopt},
        {"other type", &table, RT_RCDATA, 1, nullptr, std::nullopt},
        {"rcdata by id", &table, RT_RCDATA, 2, nullptr, "x"},
        {"named entry has no id 0", &table, RT_RCDATA, 0, nullptr, std::nullopt},
        {"name without case", &table, RT_RCDATA, 0, "SNAPINNODESXML", "<nodes/>"},
        {"name of other type", &table, RT_VERSION, 0, "SnapinNodesXml", std::nullopt},
        {"name is whole", &table, RT_RCDATA, 0, "SnapinNodes", std::nullopt},
        {"empty table", &empty, RT_VERSION, 1, nullptr, std::nullopt},
        {"null module", nullptr, RT_RCDATA, 0, "SnapinNodesXml", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A set name selects the lookup by name, which the cases show ignores case and must match
        // the whole name. Otherwise the lookup goes by number.
        auto got = c.name ? Find(c.module, c.type, std::string_view(c.name))
                          : Find(c.module, c.type, c.id);
        // Optionals compare equal when both are empty, or when both hold views with the same
        // bytes.
        EXPECT_EQ(got, c.want);
    }
}

TEST(ModuleResources, ThisModuleIsTheTestProgramsGeneratedTable) {
    // Every test program gets a version resource from the build.
    ModuleHandle self = ThisModule();
    ASSERT_NE(self, nullptr);
    auto version = Find(self, RT_VERSION, 1);
    ASSERT_TRUE(version.has_value());
    // The first word of a version resource is its total length, so it must equal the size Find
    // returned.
    EXPECT_EQ(WordAt(std::string(*version), 0), version->size());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(version->data()) % 4, 0u) << "embedded data is aligned";
}

TEST(VersionResource, ParseVersionNumber) {
    struct Case {
        const char* label;
        const char* text;
        bool ok;
        uint32_t ms, ls;
    } cases[] = {
        {"four parts", "1.0.1.17", true, 0x00010000, 0x00010011},
        {"test version", "9.8.7.6", true, 0x00090008, 0x00070006},
        {"one part", "3", true, 0x00030000, 0},
        {"largest part", "65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
        {"part too large", "65536", false, 0, 0},
        {"five parts", "1.2.3.4.5", false, 0, 0},
        {"empty", "", false, 0, 0},
        {"trailing dot", "1.", false, 0, 0},
        {"empty part", "1..2", false, 0, 0},
        {"not a number", "1.0 beta", false, 0, 0},
        {"sign", "-1", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (!c.ok) {
            EXPECT_THROW(ParseVersionNumber(c.text), Exception);
            continue;
        }
        auto [ms, ls] = ParseVersionNumber(c.text);
        EXPECT_EQ(ms, c.ms);
        EXPECT_EQ(ls, c.ls);
    }
}

// The parts of the standard layout that a reader relies on, checked at their offsets.
TEST(VersionResource, StandardLayout) {
    // A DLL with both versions given.
    std::string blob = BuildVersionResource(
        {{{"FileVersion", "1.0.1.17"}, {"ProductVersion", "2.3"}}, TFileType::Dll});
    // A lower bound checked before the reads at fixed offsets below.
    ASSERT_GE(blob.size(), 92u);
    EXPECT_EQ(WordAt(blob, 0), blob.size()) << "root wLength";
    EXPECT_EQ(WordAt(blob, 2), kFixedFileInfoSize) << "root wValueLength";
    // The key follows the three header words at offset 6. It is 15 UTF-16 units plus a two-byte
    // terminator, 32 bytes in all.
    EXPECT_EQ(blob.substr(6, 32), Utf16("VS_VERSION_INFO") + std::string(2, '\0'));
    const size_t fixed = 40; // 6 + 32, already a multiple of 4
    // Offsets from the start of the fixed info: signature at 0, file version at 8 and 12, product
    // version at 16 and 20, file type at 36.
    EXPECT_EQ(DwordAt(blob, fixed), kFixedFileInfoSignature);
    EXPECT_EQ(DwordAt(blob, fixed + 8), 0x00010000u) << "FileVersionMS";
    EXPECT_EQ(DwordAt(blob, fixed + 12), 0x00010011u) << "FileVersionLS";
    EXPECT_EQ(DwordAt(blob, fixed + 16), 0x00020003u) << "ProductVersionMS";
    // "2.3" gives ms 2 << 16 | 3 = 0x00020003, and its missing parts leave ls at 0.
    EXPECT_EQ(DwordAt(blob, fixed + 20), 0u) << "ProductVersionLS";
    EXPECT_EQ(DwordAt(blob, fixed + 36), 2u) << "FileType dll";
    const size_t stringFileInfo = fixed + kFixedFileInfoSize;
    // The test expects StringFileInfo right after the fixed info. Its key is 14 units plus a
    // terminator, 30 bytes, after 6 header bytes.
    EXPECT_EQ(blob.substr(stringFileInfo + 6, 30), Utf16("StringFileInfo") + std::string(2, '\0'));
    // The first child starts 6 + 30 = 36 bytes into the block. Its key "040904B0" is 8 units plus
    // a terminator, 18 bytes.
    EXPECT_EQ(blob.substr(stringFileInfo + 36 + 6, 18), Utf16("040904B0") + std::string(2, '\0'));
    // The translation is the last word of the resource.
    EXPECT_EQ(DwordAt(blob, blob.size() - 4), 0x04B00409u);
}

TEST(VersionResource, ProductVersionDefaultsToFileVersion) {
    // Only FileVersion is given, so both product version words must equal those of the file
    // version.
    std::string blob = BuildVersionResource({{{"FileVersion", "9.8.7.6"}}});
    EXPECT_EQ(DwordAt(blob, 40 + 16), 0x00090008u);
    EXPECT_EQ(DwordAt(blob, 40 + 20), 0x00070006u);
    EXPECT_EQ(DwordAt(blob, 40 + 36), 1u) << "FileType app";
    // A version that does not parse makes the builder throw.
    EXPECT_THROW(BuildVersionResource({{{"FileVersion", "one"}}}), Exception);
}

TEST(VersionResource, BlocksAreAlignedAndCountedWithoutTrailingPadding) {
    // Key "Ab": 6 + 6 bytes of key, padded to 12; value 1 byte -> wLength 13.
    std::string child = VersionBlock("Ab", 1, 0, "v");
    EXPECT_EQ(child.size(), 13u);
    EXPECT_EQ(WordAt(child, 0), 13u);
    // A parent pads each child to a multiple of 4 from its own start.
    std::string parent = VersionBlock("P", 0, 1, "", {child, child});
    EXPECT_EQ(parent.size(), 12u + 16u + 13u);
    EXPECT_EQ(parent.substr(12 + 16, 13), child);
    // The lone byte 0xE9 becomes one UTF-16 unit of value 0x00E9 plus a zero terminator unit.
    // Those are the 4 bytes after a header and key of 6 + 4 bytes, padded to 12.
    std::string text = VersionStringBlock("K", "\xe9");
    EXPECT_EQ(WordAt(text, 2), 2u) << "value length in UTF-16 units with the terminator";
    EXPECT_EQ(text.substr(12), std::string("\xe9\0\0\0", 4));
}

} // namespace
} // namespace pw::res
