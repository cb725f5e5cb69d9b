/*
 * Tests the braced form and uniqueness of NewGuidString, and NewGuidStringFrom with byte sources
 * that fail, return nothing, or return one byte per call after an interruption.
 */
#include "platform/guid/NewGuid.h"

#include "platform/base/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace pw {
namespace {

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

TEST(NewGuid, NewGuidStringHasRegistryForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string g = NewGuidString();
        SCOPED_TRACE(g);
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g.front(), '{');
        EXPECT_EQ(g.back(), '}');
        for (size_t k = 1; k < 37; ++k) {
            // In the 38-character braced form, positions 9, 14, 19 and 24 are dashes; every other
            // position between the braces is upper-case hex.
            bool dash = k == 9 || k == 14 || k == 19 || k == 24;
            EXPECT_TRUE(dash ? g[k] == '-' : IsUpperHex(g[k])) << "at " << k;
        }
        EXPECT_EQ(g[15], '4') << "version 4";
        EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << "RFC 4122 variant";
        EXPECT_TRUE(seen.insert(g).second) << "repeated GUID";
    }
}

ssize_t FailingSource(void*, size_t, unsigned int) {
    errno = ENOSYS;
    return -1;
}

ssize_t NoBytesSource(void*, size_t, unsigned int) {
    return 0;
}

// Hands out one byte per call, 0xFF each, after an interruption on the first call.
ssize_t DribblingSource(void* buffer, size_t, unsigned int) {
    // Static, so only the first call in the whole test program fails with EINTR; a second run of
    // the test would see no interruption.
    static bool interrupted = false;
    if (!interrupted) {
        interrupted = true;
        errno = EINTR;
        return -1;
    }
    std::memset(buffer, 0xFF, 1);
    return 1;
}

TEST(NewGuid, NewGuidStringRaisesWhenGeneratorFails) {
    EXPECT_THROW(NewGuidStringFrom(FailingSource), Exception);
    EXPECT_THROW(NewGuidStringFrom(NoBytesSource), Exception);
    // All random bytes are 0xFF, so the expected string shows the version digit set to 4 and the
    // variant turning the F at position 20 into B.
    EXPECT_EQ(NewGuidStringFrom(DribblingSource), "{FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF}");
}

} // namespace
} // namespace pw
