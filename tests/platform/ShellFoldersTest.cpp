/*
 * Checks that CommonAppDataFolder returns the folder named by PROGRAMDATA without a trailing slash
 * and creates it along with its missing parents. It falls back to /var/lib when the variable is
 * empty or unset. It still returns the requested path when the folder cannot be created.
 */
#include "platform/shell/ShellFolders.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace pw {
namespace {

TEST(ShellFolders, CommonAppDataFolderFollowsProgramData) {
    test::TTempFolder temp;
    const std::string nested = temp.Path() + "/missing/parents";
    struct Case {
        const char* label;
        std::optional<std::string> programData;
        std::string want;
    } cases[] = {
        {"set, created with its parents", nested, nested},
        {"trailing slash dropped", nested + "/", nested},
        {"empty falls back", std::string(), "/var/lib"},
        {"unset falls back", std::nullopt, "/var/lib"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TScopedEnv env("PROGRAMDATA", c.programData);
        EXPECT_EQ(CommonAppDataFolder(), c.want);
        EXPECT_TRUE(std::filesystem::is_directory(c.want));
    }
}

TEST(ShellFolders, UncreatableFolderIsStillNamed) {
    test::TTempFolder temp;
    const std::string file = temp.Path() + "/file";
    // A plain file stands where a parent folder is needed, so file/below cannot be created, yet
    // its name must still be returned.
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    test::TScopedEnv env("PROGRAMDATA", file + "/below");
    EXPECT_EQ(CommonAppDataFolder(), file + "/below");
}

} // namespace
} // namespace pw
