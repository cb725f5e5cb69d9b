/*
 * Tests GUID creation and text conversion. CoCreateGuidFrom takes a byte source shaped like a read
 * call (buffer, length and flags, returning the count or -1), so the tests substitute one source
 * that fails and one that gives zeros. Text must be exactly the braced, dashed 38-character form,
 * and a refused parse leaves the output untouched.
 */
#include "platform/console/runtime/Guid.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace pw::rt {

using namespace pw::com;
namespace {

ssize_t FailingSource(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}

ssize_t ZeroSource(void* buffer, size_t length, unsigned int) {
    std::memset(buffer, 0, length);
    return static_cast<ssize_t>(length);
}

TEST(RtGuid, TextRoundTrip) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuid(&guid), S_OK);
    std::string text = GuidToString(guid);
    // 32 hex digits, four dashes and two braces make 38 characters.
    EXPECT_EQ(text.size(), 38u);
    GUID back{};
    ASSERT_EQ(StringToGuid(text, &back), S_OK);
    EXPECT_EQ(back, guid);

    const GUID known = {
        0x955AB28A, 0x5218, 0x11D0, {0xA9, 0x85, 0x00, 0xC0, 0x4F, 0xD8, 0xD5, 0x65}};
    // Printing uses upper case, while parsing accepts lower case too.
    EXPECT_EQ(GuidToString(known), "{955AB28A-5218-11D0-A985-00C04FD8D565}");
    ASSERT_EQ(StringToGuid("{955ab28a-5218-11d0-a985-00c04fd8d565}", &back), S_OK);
    EXPECT_EQ(back, known);
}

TEST(RtGuid, VersionFourBitsEvenFromZeroBytes) {
    GUID guid{};
    ASSERT_EQ(CoCreateGuidFrom(ZeroSource, &guid), S_OK);
    // Version 4 in the top nibble of Data3 and the variant bits 10 in Data4[0] are forced, so even
    // all-zero random bytes give a non-null GUID.
    EXPECT_EQ(guid.Data3 & 0xF000, 0x4000);
    EXPECT_EQ(guid.Data4[0] & 0xC0, 0x80);
    EXPECT_FALSE(guid == GUID_NULL);
}

TEST(RtGuid, FailingSourceGivesEFailAndLeavesTheGuid) {
    GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    const GUID before = guid;
    EXPECT_EQ(CoCreateGuidFrom(FailingSource, &guid), E_FAIL);
    EXPECT_EQ(guid, before);
}

TEST(RtGuid, MalformedTextsRefused) {
    const char* texts[] = {
        "",
        "955AB28A-5218-11D0-A985-00C04FD8D565",    // no braces
        "{955AB28A-5218-11D0-A985-00C04FD8D56}",   // one digit short
        "{955AB28A-5218-11D0-A985-00C04FD8D5655}", // one too many
        "{955AB28A-5218-11D0-A98500-C04FD8D565}",  // dash misplaced
        "{955AB28G-5218-11D0-A985-00C04FD8D565}",  // not hexadecimal
        "{955AB28A-5218-11D0-A985-00C04FD8D565} ", // trailing blank
        "(955AB28A-5218-11D0-A985-00C04FD8D565)",  // wrong brackets
        "{+55AB28A-5218-11D0-A985-00C04FD8D565}",  // sign
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        GUID guid = GUID_NULL;
        EXPECT_EQ(StringToGuid(text, &guid), E_INVALIDARG);
        // A refused text never writes a partial result.
        EXPECT_EQ(guid, GUID_NULL);
    }
}

} // namespace
} // namespace pw::rt
