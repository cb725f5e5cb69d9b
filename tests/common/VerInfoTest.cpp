#include "common/VerInfo.h"

#include "modules/ResourceProbe.h"
#include "platform/base/Exception.h"
#include "platform/resources/VersionResource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

namespace pw {
namespace {

using res::Utf16;
using res::VersionBlock;
using res::VersionStringBlock;

const std::string kNul2(2, '\0');

// A module whose only resource is the given version bytes.
class TFakeModule {
public:
    explicit TFakeModule(std::string versionBytes) : FBytes(std::move(versionBytes)) {
        FEntry = {res::RT_VERSION, 1, nullptr,
                  reinterpret_cast<const unsigned char*>(FBytes.data()), FBytes.size()};
        FTable = {&FEntry, 1};
    }
    res::ModuleHandle Handle() const { return &FTable; }

private:
    std::string FBytes;
    res::ResourceEntry FEntry;
    res::ModuleResources FTable;
};

std::string StandardBlob() {
    return res::BuildVersionResource({{{"CompanyName", "Orbelund"},
                                       {"FileDescription", "Cluster gateway"},
                                       {"FileVersion", "1.0.1.17"},
                                       {"Comments", ""}}});
}

// The offset of the block with that key: the key, as zero-terminated UTF-16, follows the
// block's three words.
size_t BlockAt(const std::string& blob, const std::string& key) {
    size_t at = blob.find(Utf16(key) + kNul2);
    EXPECT_NE(at, std::string::npos) << key;
    return at == std::string::npos ? 0 : at - 6;
}

void SetWord(std::string& blob, size_t at, uint16_t value) {
    blob[at] = static_cast<char>(value & 0xFF);
    blob[at + 1] = static_cast<char>(value >> 8);
}

std::string ValueOrError(TVersionInfo& info, const std::string& key) {
    try {
        return info.GetValue(key);
    } catch (const Exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Standard wrapper blocks around one or more string tables.
std::string WithTables(const std::vector<std::string>& tables) {
    std::string var = VersionBlock("Translation", 4, 0, std::string("\x09\x04\xb0\x04", 4));
    return VersionBlock("VS_VERSION_INFO", res::kFixedFileInfoSize, 0, res::FixedFileInfoBytes({}),
                        {VersionBlock("StringFileInfo", 0, 1, "", tables),
                         VersionBlock("VarFileInfo", 0, 1, "", {var})});
}

TEST(VerInfo, GetValue) {
    TFakeModule module(StandardBlob());
    TVersionInfo info(module.Handle());
    struct Case {
        const char* label;
        std::string key, want;
    } cases[] = {
        {"exact", "FileVersion", "1.0.1.17"},
        {"without case", "companyname", "Orbelund"},
        {"empty value", "Comments", ""},
        {"unknown key", "LegalCopyright", "error: Key not found"},
        {"empty key", "", "error: Key not found"},
        {"prefix is no match", "File", "error: Key not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ValueOrError(info, c.key), c.want);
    }
}

TEST(VerInfo, LanguageCodePageTranslationAndFixedInfo) {
    TFakeModule module(StandardBlob());
    TVersionInfo info(module.Handle());
    EXPECT_EQ(info.FixedInfo(), nullptr) << "parsed on first use";
    EXPECT_EQ(info.GetValue("FileVersion"), "1.0.1.17");
    ASSERT_EQ(info.Values().size(), 4u);
    EXPECT_EQ(info.Values()[0].first, "CompanyName") << "resource order";
    EXPECT_EQ(info.Values()[0].second.Language, 1033);
    EXPECT_EQ(info.Values()[0].second.CodePage, 1200);
    EXPECT_EQ(info.Translations(), std::vector<uint32_t>{0x04B00409});
    ASSERT_NE(info.FixedInfo(), nullptr);
    EXPECT_EQ(info.FixedInfo()->Signature, res::kFixedFileInfoSignature);
    EXPECT_EQ(info.FixedInfo()->FileVersionMS, 0x00010000u);
    EXPECT_EQ(info.FixedInfo()->FileVersionLS, 0x00010011u);
}

TEST(VerInfo, ShapesOfStringTables) {
    auto table = [](const char* key, std::vector<std::string> strings) {
        return VersionBlock(key, 0, 1, "", strings);
    };
    // A value of length 0 has no text to read, whatever follows the header.
    std::string noValue = VersionBlock("Empty", 0, 1, Utf16("junk") + kNul2);
    std::string wide = VersionBlock("Wide", 4, 1,
                                    Utf16("\xe9") + std::string("\x3b\x04", 2) + // U+043B
                                        std::string("\x3d\xd8\x00\xde", 4) +     // U+1F600
                                        kNul2);
    std::string unterminated = VersionBlock("Cut", 3, 1, Utf16("abc"));
    struct Case {
        const char* label;
        std::string blob;
        std::string key, want;
        int language;
    } cases[] = {
        {"two tables: the last one's strings",
         WithTables({table("040904B0", {VersionStringBlock("OnlyFirst", "1")}),
                     table("040704B0", {VersionStringBlock("OnlySecond", "2")})}),
         "OnlySecond", "2", 0x0407},
        {"two tables: the first one's are gone",
         WithTables({table("040904B0", {VersionStringBlock("OnlyFirst", "1")}),
                     table("040704B0", {VersionStringBlock("OnlySecond", "2")})}),
         "OnlyFirst", "error: Key not found", 0x0407},
        {"value length 0", WithTables({table("040904B0", {noValue})}), "empty", "", 0x0409},
        {"lower-case table key", WithTables({table("040904b0", {VersionStringBlock("K", "v")})}),
         "K", "v", 0x0409},
        {"first of a name wins",
         WithTables({table("040904B0",
                           {VersionStringBlock("K", "first"), VersionStringBlock("k", "second")})}),
         "K", "first", 0x0409},
        {"Latin-1, others become ?", WithTables({table("040904B0", {wide})}), "Wide", "\xe9??",
         0x0409},
        {"value without terminator ends at its block",
         WithTables({table("040904B0", {unterminated, VersionStringBlock("Next", "n")})}), "Cut",
         "abc", 0x0409},
        {"empty table", WithTables({table("040904B0", {})}), "K", "error: Key not found", 0},
        {"no string file info",
         VersionBlock("VS_VERSION_INFO", 0, 0, "", {VersionBlock("VarFileInfo", 0, 1, "")}), "K",
         "error: Key not found", 0},
        {"unknown child ends the walk",
         VersionBlock("VS_VERSION_INFO", 0, 0, "",
                      {VersionBlock("Other", 0, 1, ""),
                       VersionBlock("StringFileInfo", 0, 1, "",
                                    {table("040904B0", {VersionStringBlock("K", "v")})})}),
         "K", "error: Key not found", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TFakeModule module(c.blob);
        TVersionInfo info(module.Handle());
        EXPECT_EQ(ValueOrError(info, c.key), c.want);
        if (c.language != 0) {
            ASSERT_FALSE(info.Values().empty());
            EXPECT_EQ(info.Values()[0].second.Language, c.language);
        }
    }
}

// Damaged data: every GetValue fails with "Key not found"; nothing is read outside the bytes
// (run under AddressSanitizer) and no walk loops.
TEST(VerInfo, DamagedBlocksFailTheParse) {
    using TMutation = std::function<void(std::string&)>;
    auto setLength = [](const char* key, uint16_t length) -> TMutation {
        return [=](std::string& b) { SetWord(b, BlockAt(b, key), length); };
    };
    auto setValueLength = [](const char* key, uint16_t length) -> TMutation {
        return [=](std::string& b) { SetWord(b, BlockAt(b, key) + 2, length); };
    };
    struct Case {
        const char* label;
        TMutation mutate;
    } cases[] = {
        {"root wLength 0", setLength("VS_VERSION_INFO", 0)},
        {"root wLength smaller than its header", setLength("VS_VERSION_INFO", 5)},
        {"root wLength past the data", setLength("VS_VERSION_INFO", 0xFFFF)},
        {"root wLength cuts the fixed info", setLength("VS_VERSION_INFO", 60)},
        {"bad signature", [](std::string& b) { b[40] = 0; }},
        {"fixed info shorter than its block", setValueLength("VS_VERSION_INFO", 8)},
        {"fixed info longer than the root", setValueLength("VS_VERSION_INFO", 0xFFF0)},
        {"StringFileInfo wLength 0", setLength("StringFileInfo", 0)},
        {"StringFileInfo wLength 4", setLength("StringFileInfo", 4)},
        {"StringFileInfo past the root", setLength("StringFileInfo", 0xFFFF)},
        {"table wLength 0", setLength("040904B0", 0)},
        {"table past its parent", setLength("040904B0", 0x7FFF)},
        {"table key not hexadecimal",
         [](std::string& b) { b.replace(BlockAt(b, "040904B0") + 6, 16, Utf16("04090ZB0")); }},
        {"table key with a sign",
         [](std::string& b) { b.replace(BlockAt(b, "040904B0") + 6, 16, Utf16("-4090000")); }},
        {"table key of seven digits",
         [](std::string& b) {
             b.replace(BlockAt(b, "040904B0") + 6, 16, Utf16("0409040") + kNul2);
         }},
        {"string wLength 0", setLength("CompanyName", 0)},
        {"string wLength 2", setLength("CompanyName", 2)},
        {"string past its table", setLength("CompanyName", 0x7FFF)},
        {"string key cut by its wLength", setLength("CompanyName", 10)},
        {"Var past its parent", setLength("Translation", 0x7FFF)},
        {"key without terminator",
         [](std::string& b) {
             size_t root = BlockAt(b, "VS_VERSION_INFO");
             for (size_t i = root + 6; i < b.size(); i += 2)
                 SetWord(b, i, 'A');
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string blob = StandardBlob();
        c.mutate(blob);
        TFakeModule module(blob);
        TVersionInfo info(module.Handle());
        EXPECT_EQ(ValueOrError(info, "FileVersion"), "error: Key not found");
        EXPECT_EQ(ValueOrError(info, "FileVersion"), "error: Key not found") << "second call";
        EXPECT_TRUE(info.Values().empty()) << "nothing half-read is kept";
    }
}

TEST(VerInfo, EveryTruncationFails) {
    std::string blob = StandardBlob();
    for (size_t size = 0; size < blob.size(); ++size) {
        SCOPED_TRACE(size);
        TFakeModule module(blob.substr(0, size));
        TVersionInfo info(module.Handle());
        EXPECT_EQ(ValueOrError(info, "FileVersion"), "error: Key not found");
    }
}

// Any single damaged byte either leaves a readable resource or fails the parse; none makes
// the reader read outside the data or hang.
TEST(VerInfo, EverySingleByteDamageIsSafe) {
    const std::string blob = StandardBlob();
    for (size_t at = 0; at < blob.size(); ++at) {
        for (unsigned char value : {0x00, 0x01, 0x7F, 0xFF}) {
            std::string damaged = blob;
            damaged[at] = static_cast<char>(value);
            TFakeModule module(damaged);
            TVersionInfo info(module.Handle());
            std::string got = ValueOrError(info, "FileVersion");
            EXPECT_TRUE(got == "error: Key not found" || got.rfind("error", 0) != 0)
                << "offset " << at << ": " << got;
        }
    }
}

TEST(VerInfo, ModuleWithoutVersionResource) {
    static const unsigned char bytes[] = {0};
    static const res::ResourceEntry notVersion[] = {
        {res::RT_RCDATA, 1, nullptr, bytes, 1},
        {res::RT_VERSION, 2, nullptr, bytes, 1},
    };
    static const res::ModuleResources withOthers = {notVersion, 2};
    static const res::ModuleResources empty = {nullptr, 0};
    struct Case {
        const char* label;
        res::ModuleHandle module;
    } cases[] = {{"other resources only", &withOthers}, {"empty table", &empty}, {"null", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            TVersionInfo info(c.module);
            ADD_FAILURE() << "no exception";
        } catch (const Exception& e) {
            EXPECT_STREQ(e.what(), "Unable to load version info resource");
        }
    }
}

// The program and a shared library linked into it each find their own generated table.
TEST(VerInfo, ProgramAndSharedLibraryReadTheirOwnResources) {
    EXPECT_NE(res::ThisModule(), probe::ProbeModule());
    TVersionInfo own(res::ThisModule());
    EXPECT_EQ(own.GetValue("FileVersion"), PW_TEST_VERSION);
    EXPECT_EQ(own.GetValue("CompanyName"), "Portwarden tests");
    EXPECT_EQ(ValueOrError(own, "FileDescription"), "error: Key not found");
    EXPECT_EQ(probe::ProbeFileVersion(), PW_PROBE_VERSION);
    EXPECT_EQ(TVersionInfo(probe::ProbeModule()).GetValue("FileDescription"), "Resource probe");

    EXPECT_EQ(res::Find(res::ThisModule(), res::RT_RCDATA, "pwsample"),
              "bytes of the common test program\n");
    EXPECT_EQ(probe::ProbeSample(), "bytes of the resource probe library\n");
}

// ---- Cross-check with an independent resource compiler ----------------------------------

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::filesystem::path candidate =
            std::filesystem::path(dirs.substr(start, end - start)) / name;
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

// The data of resource (type 16, id 1) in a .res file: entries of DataSize, HeaderSize, type
// and name (0xFFFF and a number, or a UTF-16 string), more header words, then the data.
std::string VersionFromRes(const std::string& res) {
    size_t at = 0;
    auto dword = [&](size_t p) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<unsigned char>(res.at(p + i));
        return v;
    };
    while (at + 8 <= res.size()) {
        uint32_t dataSize = dword(at);
        uint32_t headerSize = dword(at + 4);
        uint32_t type = dword(at + 8); // 0xFFFF in the low word, the number in the high word
        uint32_t name = dword(at + 12);
        if (type == (16u << 16 | 0xFFFF) && name == (1u << 16 | 0xFFFF))
            return res.substr(at + headerSize, dataSize);
        at = (at + headerSize + dataSize + 3) & ~size_t{3};
    }
    return "";
}

TEST(VerInfo, ReadsWhatAResourceCompilerWrites) {
    std::string rc = FindOnPath("llvm-rc-14");
    if (rc.empty())
        rc = FindOnPath("llvm-rc");
    if (rc.empty())
        GTEST_SKIP() << "llvm-rc is not installed";

    std::string tmpl = (std::filesystem::temp_directory_path() / "verinfo-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    std::filesystem::path dir = tmpl;
    {
        std::ofstream out(dir / "v.rc", std::ios::binary);
        out << "1 VERSIONINFO\n"
               "FILEVERSION 1,0,1,17\nPRODUCTVERSION 1,0,1,17\nFILEFLAGSMASK 0x3F\n"
               "FILEFLAGS 0\nFILEOS 0x40004\nFILETYPE 2\nFILESUBTYPE 0\n"
               "BEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"040904B0\"\n  BEGIN\n"
               "   VALUE \"CompanyName\", \"Orbelund\"\n"
               "   VALUE \"FileVersion\", \"1.0.1.17\"\n"
               "   VALUE \"Comments\", \"\"\n"
               "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n"
               "  VALUE \"Translation\", 0x409, 1200\n END\nEND\n";
    }
    std::string command = rc + " -no-preprocess -fo " + (dir / "v.res").string() + " " +
                          (dir / "v.rc").string() + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    std::string res;
    {
        std::ifstream in(dir / "v.res", std::ios::binary);
        res.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << command;
    std::string theirs = VersionFromRes(res);
    ASSERT_FALSE(theirs.empty());
    std::string ours = res::BuildVersionResource(
        {{{"CompanyName", "Orbelund"}, {"FileVersion", "1.0.1.17"}, {"Comments", ""}},
         res::TFileType::Dll});

    TFakeModule theirModule(theirs), ourModule(ours);
    TVersionInfo a(theirModule.Handle()), b(ourModule.Handle());
    for (const char* key : {"CompanyName", "FileVersion", "Comments"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(ValueOrError(a, key), ValueOrError(b, key));
    }
    ASSERT_EQ(a.Values().size(), b.Values().size());
    for (size_t i = 0; i < a.Values().size(); ++i) {
        EXPECT_EQ(a.Values()[i].first, b.Values()[i].first);
        EXPECT_EQ(a.Values()[i].second.Language, b.Values()[i].second.Language);
        EXPECT_EQ(a.Values()[i].second.CodePage, b.Values()[i].second.CodePage);
    }
    EXPECT_EQ(a.Translations(), b.Translations());
    ASSERT_NE(a.FixedInfo(), nullptr);
    ASSERT_NE(b.FixedInfo(), nullptr);
    EXPECT_EQ(res::FixedFileInfoBytes(*a.FixedInfo()), res::FixedFileInfoBytes(*b.FixedInfo()));
}

} // namespace
} // namespace pw
