#include "common/StrMacros.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace pw {
namespace {

TEST(StrMacros, ExpandMacros) {
    struct Case {
        const char* label;
        std::string text;
        std::map<std::string, std::string> values; // names the resolver knows
        std::string want;
        std::vector<std::string> wantNames; // names the resolver was asked for, in order
    } cases[] = {
        {"inside text", "x$(A)y", {{"A", "1"}}, "x1y", {"A"}},
        {"two, one unresolved", "$(A)$(B)", {{"B", "2"}}, "A2", {"A", "B"}},
        {"two resolved", "$(A)$(B)", {{"A", "1"}, {"B", "2"}}, "12", {"A", "B"}},
        {"unterminated", "$(A", {{"A", "1"}}, "$(A", {}},
        {"unterminated after one", "$(A)-$(B", {{"A", "1"}}, "1-$(B", {"A"}},
        {"nested parentheses", "$(f(x))!", {{"f(x)", "F"}}, "F!", {"f(x)"}},
        {"empty name", "<$()>", {{"", "E"}}, "<E>", {""}},
        {"value is not expanded again",
         "$(A)$(C)",
         {{"A", "$(B)"}, {"C", "3"}},
         "$(B)3",
         {"A", "C"}},
        {"value forms a macro with the rest", "$(A)B)", {{"A", "$("}}, "$(B)", {"A"}},
        {"macro inside a name", "$(a$(b))", {}, "a$(b)", {"a$(b)"}},
        {"lone dollar", "$ (A) $", {}, "$ (A) $", {}},
        {"shorter value", "$(Long)$(Long)", {{"Long", ""}}, "", {"Long", "Long"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> names;
        std::vector<std::string> sources;
        std::string s = c.text;
        ExpandMacros(s,
                     [&](const std::string& name, std::string& value, const std::string& source) {
                         EXPECT_EQ(value, name) << "value comes in as the name";
                         names.push_back(name);
                         sources.push_back(source);
                         auto it = c.values.find(name);
                         if (it != c.values.end())
                             value = it->second;
                     });
        EXPECT_EQ(s, c.want);
        EXPECT_EQ(names, c.wantNames);
        for (const auto& source : sources)
            EXPECT_EQ(source, c.text) << "source is the text as passed in";
    }
}

TEST(StrMacros, NoResolverLeavesBareNames) {
    std::string s = "a$(X)b";
    ExpandMacros(s, nullptr);
    EXPECT_EQ(s, "aXb");
}

} // namespace
} // namespace pw
