/*
 * Tests for the reported OS major version, which is 6 by default, read from PW_OS_MAJOR when it
 * holds a number and overridden by SetOsMajorVersion, and for ModuleFileName, which maps an
 * address to the absolute path of the module containing it.
 */
#include "platform/console/runtime/System.h"
#include "platform/console/runtime/Guid.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <climits>
#include <unistd.h>

namespace pw::rt {

using namespace pw::com;
namespace {

DWORD MajorVersion() {
    OSVERSIONINFOA info{};
    // GetVersionExA accepts only this exact size, as the size-100 case below shows.
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_EQ(GetVersionExA(&info), TRUE);
    return info.dwMajorVersion;
}

TEST(RtSystem, OsMajorVersion) {
    {
        test::TScopedEnv env("PW_OS_MAJOR", std::nullopt);
        EXPECT_EQ(MajorVersion(), 6u);
    }
    {
        test::TScopedEnv env("PW_OS_MAJOR", "5");
        EXPECT_EQ(MajorVersion(), 5u);
    }
    {
        test::TScopedEnv env("PW_OS_MAJOR", "five");
        // A value that is not a number falls back to 6.
        EXPECT_EQ(MajorVersion(), 6u);
    }
    SetOsMajorVersion(10);
    test::TScopedEnv env("PW_OS_MAJOR", "5");
    EXPECT_EQ(MajorVersion(), 10u) << "the host's switch wins";

    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = 100;
    EXPECT_EQ(GetVersionExA(&info), FALSE);
    EXPECT_EQ(GetVersionExA(nullptr), FALSE);
}

TEST(RtSystem, ModuleFileName) {
    // An address inside the runtime library names that shared object's absolute path.
    std::string runtime = ModuleFileName(reinterpret_cast<const void*>(&CoCreateGuid));
    EXPECT_TRUE(runtime.ends_with("/libpw_console_runtime.so")) << runtime;
    EXPECT_EQ(runtime.front(), '/');

    char self[PATH_MAX];
    // readlink adds no NUL, so only its returned length is used.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    static int inThisProgram = 0;
    // A static in the test program names the program itself, matching /proc/self/exe.
    EXPECT_EQ(ModuleFileName(&inThisProgram), std::string(self, static_cast<size_t>(n)));
    EXPECT_EQ(ModuleFileName(nullptr), "");
}

} // namespace
} // namespace pw::rt
