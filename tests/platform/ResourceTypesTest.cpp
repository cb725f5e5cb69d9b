/*
 * Checks the resource table that the build generates into this program, and the pwrc tool that
 * writes such tables. The first test looks up entries by type and by number or name, through Find
 * on ThisModule. The second runs pwrc through a shell once per argument list and reads its
 * combined output and exit status. It checks that conflicting or malformed resources are refused
 * and that no output file is written then.
 */
#include "platform/resources/ModuleResources.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::res {
namespace {

// The build gives this program, besides its version, RCDATA "SnapinIcon", BITMAP #2,
// GROUP_ICON "SnapinIcon", MANIFEST #1 and type 240 #2 (tests/CMakeLists.txt).
TEST(ResourceTypes, GeneratedTableByTypeAndIdOrName) {
    struct Case {
        const char* label;
        uint16_t type;
        uint16_t id;
        const char* name; // by name when set
        std::optional<std::string_view> want;
    } cases[] = {
        {"bitmap by number", RT_BITMAP, 2, nullptr, "bitmap #2"},
        {"manifest #1 beside the version's id 1", RT_MANIFEST, 1, nullptr,
         "<assembly manifestVersion=\"1.0\"/>\n"},
        {"a type of our own, same number as the bitmap", 240, 2, nullptr, "type 240 #2"},
        {"group icon by name without case", RT_GROUP_ICON, 0, "SNAPINICON",
         "group icon SnapinIcon"},
        {"rcdata of the same name", RT_RCDATA, 0, "snapinicon", "rcdata SnapinIcon"},
        {"bitmap of another number", RT_BITMAP, 3, nullptr, std::nullopt},
        {"number of another type", RT_RCDATA, 2, nullptr, std::nullopt},
        {"named entry has no number", RT_GROUP_ICON, 0, nullptr, std::nullopt},
        {"name of another type", RT_BITMAP, 0, "SnapinIcon", std::nullopt},
        {"name is whole", RT_GROUP_ICON, 0, "SnapinIco", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The same number or name appears under several types; the cases check that the type keeps
        // them apart.
        auto got = c.name ? Find(ThisModule(), c.type, std::string_view(c.name))
                          : Find(ThisModule(), c.type, c.id);
        EXPECT_EQ(got, c.want);
    }
}

// pwrc refuses what a lookup could not tell apart, and writes no table then.
TEST(ResourceTypes, PwrcRefusesDuplicatesAndBadNames) {
    test::TTempFolder folder;
    // One small file serves as the data of every resource, since only the types, numbers and names
    // matter here.
    const std::string f = folder.Path() + "/input.bin"; // the bytes of every entry
    std::ofstream(f) << "bytes";
    struct Case {
        const char* label;
        std::vector<std::string> args;
        std::string wantError; // "" when pwrc must succeed
    } cases[] = {
        {"one number in two types",
         {"--resource", "BITMAP", "#2", f, "--resource", "240", "#2", f},
         ""},
        {"one name in two types",
         {"--resource", "GROUP_ICON", "Icon", f, "--rcdata", "Icon", f},
         ""},
        {"name \"5\" is not number 5", {"--rcdata", "#5", f, "--rcdata", "5", f}, ""},
        {"same number, type by name and by number",
         {"--resource", "BITMAP", "#2", f, "--resource", "2", "#2", f},
         "duplicate resource BITMAP \"#2\""},
        {"same name without case",
         {"--resource", "GROUP_ICON", "Icon", f, "--resource", "group_icon", "ICON", f},
         "duplicate resource GROUP_ICON \"ICON\" (already GROUP_ICON \"Icon\")"},
        {"rcdata given both ways",
         {"--rcdata", "Nodes", f, "--resource", "RCDATA", "nodes", f},
         "duplicate resource RCDATA \"nodes\""},
        {"the version resource's number",
         {"--string", "FileVersion=1.0", "--resource", "16", "#1", f},
         "duplicate resource 16 \"#1\""},
        {"number 0", {"--resource", "BITMAP", "#0", f}, "a numbered resource is #1 to #65535"},
        {"number too large", {"--resource", "BITMAP", "#65536", f}, "#1 to #65535, not \"#65536\""},
        {"no number after #", {"--rcdata", "#x", f}, "#1 to #65535, not \"#x\""},
        {"unknown type name", {"--resource", "ICON", "a", f}, "\"ICON\" is no resource type"},
        {"type 0", {"--resource", "0", "a", f}, "\"0\" is no resource type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The output is removed first, so the existence check afterwards sees only what this run
        // wrote.
        const std::string output = folder.Path() + "/table.cpp";
        std::filesystem::remove(output);
        // The program path, the output path and every argument are single-quoted, so the shell
        // passes each of them as one word without expanding it.
        std::string command = std::string("'") + PW_PWRC + "' -o '" + output + "'";
        for (const std::string& arg : c.args)
            command += " '" + arg + "'";
        // stderr is merged into stdout and the exit status is appended as "exit N". A successful
        // run must print nothing but "exit 0".
        std::string got = test::CommandOutput(command + " 2>&1; echo \"exit $?\"");
        if (c.wantError.empty()) {
            EXPECT_EQ(got, "exit 0\n");
            EXPECT_TRUE(std::filesystem::exists(output));
            continue;
        }
        // A refusal must name the tool, contain the expected message, end with status 1 and leave
        // no table behind.
        EXPECT_NE(got.find("pwrc: "), std::string::npos) << got;
        EXPECT_NE(got.find(c.wantError), std::string::npos) << got;
        EXPECT_NE(got.find("exit 1\n"), std::string::npos) << got;
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

} // namespace
} // namespace pw::res
