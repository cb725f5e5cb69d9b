#include "common/strtools.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

TEST(StrTools, AppendWithSeparatorSkipsEmptyItems) {
    std::string s;
    struct Step {
        const char* item;
        const char* want;
    } steps[] = {{"a", "a"}, {"b", "a,b"}, {"", "a,b"}, {"c", "a,b,c"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        AppendWithSeparator(s, step.item, ",");
        EXPECT_EQ(s, step.want);
    }
}

TEST(StrTools, ExtractField) {
    struct Case {
        const char* label;
        std::string s;
        int index;
        std::string want;
    } cases[] = {
        {"middle", "a,b,c", 1, "b"},
        {"first", "a,b,c", 0, "a"},
        {"last", "a,b,c", 2, "c"},
        {"beyond the fields", "a,b,c", 3, ""},
        {"empty field", "a,,c", 1, ""},
        {"after an empty field", "a,,c", 2, "c"},
        {"beyond after empty field", "a,,c", 3, ""},
        {"negative index", "a,,c", -1, ""},
        {"empty text", "", 0, ""},
        {"trailing separator", "a,", 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ExtractField(c.s, ',', c.index), c.want);
    }
}

TEST(StrTools, CutAndSplitAtFirstOccurrence) {
    struct Case {
        const char* label;
        std::string s;
        std::string wantBefore, wantAfter; // CutAtChar: s and rest
        std::string wantHead, wantTail;    // SplitAtChar
    } cases[] = {
        {"mapping", "GatewayType?smtp=SMTP", "GatewayType", "smtp=SMTP", "GatewayType",
         "smtp=SMTP"},
        {"no separator", "Name", "Name", "", "Name", ""},
        {"two separators", "a?b?c", "a", "b?c", "a", "b?c"},
        {"separator last", "a?", "a", "", "a", ""},
        {"separator first", "?b", "", "b", "", "b"},
        {"empty", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string s = c.s;
        std::string rest = "stale";
        CutAtChar('?', s, rest);
        EXPECT_EQ(s, c.wantBefore);
        EXPECT_EQ(rest, c.wantAfter);
        std::string head = "stale", tail = "stale";
        SplitAtChar('?', c.s, head, tail);
        EXPECT_EQ(head, c.wantHead);
        EXPECT_EQ(tail, c.wantTail);
    }
    std::string head, tail;
    SplitAtChar('.', "a.b.c", head, tail);
    EXPECT_EQ(head, "a");
    EXPECT_EQ(tail, "b.c");
}

TEST(StrTools, Flags) {
    struct Case {
        const char* s;
        bool want;
    } cases[] = {{"1", true},   {"0", false}, {"true", false}, {" 1", false},
                 {"1 ", false}, {"", false},  {"01", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(StrToBool01(c.s), c.want);
    }
    EXPECT_EQ(BoolToStr01(true), "1");
    EXPECT_EQ(BoolToStr01(false), "0");
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
}

} // namespace
} // namespace pw
