/*
 * Tests TRegExpr's default behaviour: matching is case-sensitive, a dot matches a line break, the
 * dollar matches only at the very end, multi-line mode is off, and bytes above 127 match as they
 * are. A compile error surfaces from Exec with its offset. A pattern that backtracks without bound
 * raises ERegExpr instead of running on.
 */
#include "platform/console/regexpr/RegExpr.h"

#include <gtest/gtest.h>

#include <string>

namespace pw::vcl {
namespace {

TEST(RegExprTest, DefaultModifiersAndSearch) {
    struct {
        const char* label;
        const char* expression;
        std::string subject;
        bool want;
    } kCases[] = {
        {"found anywhere", "b+", "abbbc", true},
        {"case counts", "^abc$", "ABC", false},
        {"dot matches a line break", "^a.b$", "a\nb", true},
        {"dollar only at the very end", "^ab$", "ab\n", false},
        {"multi-line off", "^b", "a\nb", false},
        {"bytes above 127 as they are", "^\xE9+$", "\xE9\xE9", true},
        {"escaped punctuation is literal", "^\\@\\:\\-$", "@:-", true},
        {"counted repetition", "^[0-9]{1,2}$", "123", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.label);
        TRegExpr expression;
        expression.SetExpression(c.expression);
        EXPECT_EQ(expression.Exec(c.subject), c.want);
    }
}

TEST(RegExprTest, CompileErrorNamesTheOffset) {
    TRegExpr expression;
    expression.SetExpression("ab(");
    try {
        expression.Exec("ab");
        FAIL() << "no ERegExpr";
    } catch (const ERegExpr& e) {
        EXPECT_NE(std::string(e.what()).find(" at offset 3"), std::string::npos) << e.what();
    }
    // A new expression replaces the broken one.
    expression.SetExpression("ab");
    // Setting a new expression compiles afresh, so the earlier error does not stick.
    EXPECT_TRUE(expression.Exec("xaby"));
}

TEST(RegExprTest, MatchLimitRaisesInsteadOfHanging) {
    TRegExpr expression;
    expression.SetExpression("^(a+)+$");
    // Forty a's followed by a b: the nested quantifiers try ever more ways to split the a's before
    // failing, so the match limit is reached.
    std::string subject(40, 'a');
    subject += 'b';
    EXPECT_THROW(expression.Exec(subject), ERegExpr);
}

} // namespace
} // namespace pw::vcl
