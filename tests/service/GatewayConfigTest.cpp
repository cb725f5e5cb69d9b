/*
 * Checks how the gateway finds and reads its XML configuration: where the file sits under the data
 * folder, how the -config switch is read from the argument list, the written form of a created or
 * read document, number parsing with a fallback, and the version string. The fixture gives each
 * test its own data folder and pairs CreateConfig on construction with FreeConfig on destruction.
 * A test that loads more than once frees and recreates the document in between, then calls
 * LoadConfiguration and reads the result through Config().
 */
#include "service/GatewayConfig.h"

#include "platform/base/Exception.h"
#include "platform/files/FileIO.h"
#include "service/GatewayVersion.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pw {
namespace {

// A data folder of its own and a fresh configuration document for each test.
class GatewayConfigTest : public ::testing::Test {
protected:
    GatewayConfigTest() { CreateConfig(); }
    ~GatewayConfigTest() override { FreeConfig(); }

    // These files sit beside the VeltraneGateway folder rather than in it, so a test reaches them
    // only through -config.
    std::string Path(const std::string& name) const { return FData.Path() + "/" + name; }

    test::TTempDataFolder FData;
};

TEST_F(GatewayConfigTest, FileLiesInTheServiceFolderWhichIsCreated) {
    const std::string name = ConfigFileName();
    EXPECT_EQ(name, FData.Path() + "/VeltraneGateway/config.xml");
    EXPECT_TRUE(std::filesystem::is_directory(FData.Path() + "/VeltraneGateway"));
}

TEST_F(GatewayConfigTest, MissingFileIsCreatedInItsWrittenForm) {
    // The fresh data folder has no config.xml yet, so loading writes an empty config root in
    // iso-8859-1 with CRLF line ends.
    LoadConfiguration({"portwarden"});
    EXPECT_EQ(ReadWholeFile(ConfigFileName()),
              "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\r\n<config/>\r\n");
    EXPECT_EQ(Config().Root()->GetName(), "config");
    EXPECT_EQ(Config().Root()->ChildCount(), 0);
}

TEST_F(GatewayConfigTest, ConfigSwitchPicksTheFile) {
    WriteFileAtomic(Path("a.xml"), "<config><name>a</name></config>");
    WriteFileAtomic(Path("b.xml"), "<config><name>b</name></config>");
    // ConfigFileName creates the service folder before the write, so the default file exists for
    // the cases without a usable switch.
    WriteFileAtomic(ConfigFileName(), "<config><name>default</name></config>");
    const std::string a = Path("a.xml"), b = Path("b.xml");
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {"no switch", {"portwarden"}, "default"},
        {"switch", {"portwarden", "-config", a}, "a"},
        {"any case", {"portwarden", "-CONFIG", a}, "a"},
        {"last switch wins", {"portwarden", "-config", a, "-config", b}, "b"},
        {"switch as last argument is ignored", {"portwarden", "-config"}, "default"},
        {"program name is no switch", {"-config", a}, "default"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Freeing and recreating before each load makes each case read into a new document, so no
        // case sees the document the previous case loaded.
        FreeConfig();
        CreateConfig();
        LoadConfiguration(c.args);
        EXPECT_EQ(Config().Root()->GetChildValue("name"), c.want);
    }
}

TEST_F(GatewayConfigTest, UnusableFilesRaise) {
    WriteFileAtomic(Path("bad.xml"), "<config><gateways></config>");
    EXPECT_THROW(LoadConfiguration({"portwarden", "-config", Path("bad.xml")}), Exception);
    WriteFileAtomic(Path("empty.xml"), "");
    EXPECT_THROW(LoadConfiguration({"portwarden", "-config", Path("empty.xml")}), Exception);
    EXPECT_THROW(LoadConfiguration({"portwarden", "-config", Path("no/such/folder.xml")}),
                 Exception)
        << "a missing file in a missing folder cannot be created";
}

TEST(GatewayConfigNumbers, WholeDecimalNumbersOnly) {
    struct Case {
        const char* text;
        int want;
    } cases[] = {
        {"3600", 3600}, {"0", 0},    {"-5", -5},   {"+7", 7},           {"", 99},
        {"12a", 99},    {"a12", 99}, {" 12", 99},  {"12 ", 99},         {"+-3", 99},
        {"1e3", 99},    {"$10", 99}, {"0x10", 99}, {"99999999999", 99},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // For any text that is not a whole signed decimal fitting an int, the call returns 99, its
        // second argument. For example, 99999999999 exceeds the int range and gives 99, and +7
        // gives 7, but +-3 gives 99.
        EXPECT_EQ(ConfigNumber(c.text, 99), c.want);
    }
}

TEST_F(GatewayConfigTest, ExampleConfigurationIsInTheWrittenForm) {
    const std::string example = std::string(PW_SOURCE_DIR) + "/examples/config.xml";
    LoadConfiguration({"portwarden", "-config", example});
    EXPECT_EQ(Config().GetValue(), ReadWholeFile(example))
        << "the example reads back byte for byte as the console would write it";
}

TEST(GatewayVersionTest, ReadFromTheProgramsOwnVersionResource) {
    LoadVersionString();
    // The test program's resource carries this version; the service's carries 1.0.1.17.
    EXPECT_EQ(GatewayVersion(), "9.8.7.6");
}

} // namespace
} // namespace pw
