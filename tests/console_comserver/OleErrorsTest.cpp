/*
 * Checks that SysErrorMessage maps known HRESULTs to their text and falls back to "OLE error"
 * followed by eight uppercase hex digits for any other code. It also checks that OleCheck returns
 * success codes unchanged and throws EOleSysError for failing ones, carrying the code and its
 * message.
 */
#include "platform/console/comserver/OleErrors.h"

#include <gtest/gtest.h>

namespace pw::com {
namespace {

TEST(ComServerErrors, MessagesAndOleCheck) {
    struct Case {
        HRESULT hr;
        const char* want;
    };
    const Case cases[] = {
        {E_FAIL, "Unspecified failure"},
        {STG_E_MEDIUMFULL, "The storage medium is full"},
        {CLASS_E_NOAGGREGATION, "The class cannot be aggregated"},
        {MakeHResult(0x80041234), "OLE error 80041234"},
        {7, "OLE error 00000007"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SysErrorMessage(c.hr), c.want);

    // S_FALSE is a success code, so it is returned and nothing is thrown.
    EXPECT_EQ(OleCheck(S_FALSE), S_FALSE);
    try {
        OleCheck(E_INVALIDARG);
        ADD_FAILURE() << "OleCheck passed a failing code";
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), E_INVALIDARG);
        // The exception's text is the same message SysErrorMessage gives for the code.
        EXPECT_STREQ(e.what(), "Invalid argument");
    }
}

} // namespace
} // namespace pw::com
