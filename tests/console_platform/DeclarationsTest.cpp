/*
 * Pins the shared COM and console declarations. Static asserts fail the build if a cross-module
 * record changes size or field offset. The tests check result-code naming, the word-packing
 * macros, and the special data object and cookie checks.
 */
#include "platform/console/mmc/Mmc.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace pw::mmc {

using namespace pw::com;
namespace {

// Records that cross module boundaries keep the layout both sides expect.
static_assert(sizeof(LONG) == 4 && sizeof(BOOL) == 4 && sizeof(HRESULT) == 4 &&
              sizeof(OLECHAR) == 2);
static_assert(sizeof(FORMATETC) == 32);
static_assert(offsetof(STGMEDIUM, hGlobal) == 8 && sizeof(STGMEDIUM) == 24);
static_assert(offsetof(SCOPEDATAITEM, lParam) == 32 && sizeof(SCOPEDATAITEM) == 56);
static_assert(offsetof(RESULTDATAITEM, itemID) == 8 && sizeof(RESULTDATAITEM) == 48);
static_assert(offsetof(CONTEXTMENUITEM, lCommandID) == 16 && sizeof(CONTEXTMENUITEM) == 32);
static_assert(offsetof(MMCBUTTON, lpButtonText) == 16);
static_assert(offsetof(SMMCDataObjects, lpDataObject) == 8);

TEST(RtDeclarations, ResultCodeNames) {
    struct Case {
        HRESULT hr;
        const char* want;
    };
    // Known codes print by name; any other prints as 0x and eight upper-case hex digits, so 2
    // becomes 0x00000002.
    const Case cases[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_INVALIDARG, "E_INVALIDARG"},
        {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
        {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
        {MakeHResult(0x80041234), "0x80041234"},
        {2, "0x00000002"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HResultName(c.hr), c.want);
}

TEST(RtDeclarations, WordsAndResults) {
    EXPECT_EQ(MAKELONG(1, 0), 1);
    // MAKELONG takes the low word first: low 1 and high 1 give 0x10001.
    EXPECT_EQ(MAKELONG(1, 1), 0x10001);
    EXPECT_EQ(LOWORD(0x12345678), 0x5678);
    EXPECT_EQ(HIWORD(0x12345678), 0x1234);
    // S_FALSE is a success code, so code testing SUCCEEDED treats it like S_OK.
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(IS_SPECIAL_DATAOBJECT(reinterpret_cast<IDataObject*>(DOBJ_CUSTOMWEB)));
    EXPECT_FALSE(IS_SPECIAL_DATAOBJECT(reinterpret_cast<IDataObject*>(static_cast<intptr_t>(-11))));
    // The multi-select cookie counts as special, while an ordinary cookie of 0 does not.
    EXPECT_TRUE(IS_SPECIAL_COOKIE(MMC_MULTI_SELECT_COOKIE));
    EXPECT_FALSE(IS_SPECIAL_COOKIE(0));
}

} // namespace
} // namespace pw::mmc
