#include "common/wildcards.h"

#include "support/TextSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>

namespace pw {
namespace {

using test::Repeat;

TEST(Wildcards, MatchPattern) {
    const std::string as = std::string(3000, 'a');
    const std::string manyStars = Repeat("*a", 12) + "*b";
    struct Case {
        const char* label;
        std::string value, pattern;
        bool want;
    } cases[] = {
        {"network", "10.1.2.3", "10.0.0.0/8", true},
        {"short network", "10.1.2.3", "10/8", true},
        {"slash zero", "10.1.2.3", "/0", true},
        {"everything", "10.1.2.3", "0.0.0.0/0", true},
        {"two numbers", "192.168.7.9", "192.168/16", true},
        {"outside network", "11.1.2.3", "10.0.0.0/8", false},
        {"unmasked network matches nothing", "10.0.0.5", "10.0.0.5/8", false},
        {"prefix 32 is no network", "1.2.3.4", "1.2.3.4/32", false},
        {"prefix 31", "1.2.3.5", "1.2.3.4/31", true},
        {"negated network, inside", "10.1.2.3", "~10.0.0.0/8", false},
        {"negated network, outside", "1.2.3.4", "~10.0.0.0/8", true},
        {"only one tilde is removed", "x", "~~x", true},
        {"address against a wildcard", "1.2.3.4", "1.2.3.*", true},
        {"empty part is 0", "1..2.3", "1.0.0.0/8", true},
        {"not an address: no network test", "1.2.3.256", "1.0.0.0/8", false},
        {"not an address: wildcard matches", "1.2.3.256", "1.2.3.2??", true},
        {"twelve-digit part", "1.2.3.000000000004", "1.2.3.4/31", true},
        {"huge part wraps to nothing", "4294967306.1.2.3", "10.0.0.0/8", false},
        {"huge network byte", "10.1.2.3", "4294967306/8", false},
        {"huge prefix", "10.1.2.3", "10.0.0.0/4294967304", false},
        {"padded prefix 32", "10.1.2.3", "10.0.0.0/0000000000032", false},
        {"five numbers", "1.2.3.4", "1.2.3.4.5/8", false},
        {"question mark, no case", "ABC", "a?c", true},
        {"empty value, star", "", "*", true},
        {"empty value, empty pattern", "", "", true},
        {"value, empty pattern", "a", "", false},
        {"trailing double star", "ab", "ab**", false},
        {"trailing double star needs a char", "abc", "ab**", true},
        {"empty value, double star", "", "**", false},
        {"tilde alone", "x", "~", true},
        {"tilde alone, empty value", "", "~", false},
        {"star in the middle", "abc", "a*c", true},
        {"star may be empty", "ac", "a*c", true},
        {"ASCII folding only", "\xe9", "\xc9", false},
        {"plain brackets are literal", "[a]", "[a]", true},
        {"sets are case-sensitive", "aBc", "=^a[a-c]c", false},
        {"escape is exact", "abc", "=^A\\bc", true},
        {"escape is exact, other case", "aBc", "=^a\\bc", false},
        {"bracket taken literally", "a[c", "=^a[b]c", false},
        {"negated set", "abc", "=^a[^x]c", true},
        {"bracket after set", "ab]", "=^a[b]]", true},
        {"regular expression", "abc", "=~b", true},
        {"negated regular expression", "abc", "~=~b", false},
        {"empty regular expression", "abc", "=~", true},
        {"invalid regular expression matches nothing", "abc", "=~a**", false},
        {"negated invalid regular expression matches nothing", "abc", "~=~^*", false},
        {"negated invalid, repeated repeat", "1.2.3.4", "~=~a**", false},
        {"negated invalid, star after caret", "1.2.3.4", "~=~^*", false},
        {"negated invalid, unclosed set", "1.2.3.4", "~=~10[", false},
        {"invalid, unclosed set", "10[", "=~10[", false},
        {"negated valid regular expression", "1.2.3.4", "~=~^10\\.", true},
        {"long value, many stars, no match", as, manyStars, false},
        {"long value, many stars, match", as + "b", manyStars, true},
        {"long value, deep star", std::string(100000, 'a'), "*b", false},
        {"long value, extended", as, "=^" + manyStars, false},
        {"long value, extended sets", as + "b", "=^" + Repeat("*[a]", 12) + "*[b]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(MatchPattern(c.value, c.pattern), c.want)
            << "value \"" << c.value.substr(0, 40) << "\", pattern \"" << c.pattern.substr(0, 40)
            << "\"";
    }
}

TEST(Wildcards, ParseIPv4) {
    struct Case {
        const char* label;
        std::string value;
        bool ok;
        std::uint32_t want;
    } cases[] = {
        {"dotted", "10.1.2.3", true, 0x0A010203},
        {"top values", "255.255.255.255", true, 0xFFFFFFFF},
        {"empty parts", "...", true, 0},
        {"leading zeros", "1.2.3.000000000004", true, 0x01020304},
        {"part above 255", "1.2.3.256", false, 0},
        {"part that wraps a 32-bit number", "1.2.3.4294967297", false, 0},
        {"very long part", "1.2.3." + std::string(60, '9'), false, 0},
        {"two dots", "1.2.3", false, 0},
        {"four dots", "1.2.3.4.", false, 0},
        {"letter", "1.2.3.a", false, 0},
        {"mapped address text", "::ffff:1.2.3.4", false, 0},
        {"empty", "", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint32_t got = 0x5A5A5A5A;
        EXPECT_EQ(ParseIPv4(c.value, got), c.ok);
        EXPECT_EQ(got, c.ok ? c.want : 0x5A5A5A5A);
    }
}

TEST(Wildcards, ParseCidr) {
    struct Case {
        const char* label;
        std::string pattern;
        bool ok;
        std::uint32_t network, mask;
    } cases[] = {
        {"full", "10.0.0.0/8", true, 0x0A000000, 0xFF000000},
        {"one number", "10/8", true, 0x0A000000, 0xFF000000},
        {"two numbers", "192.168/16", true, 0xC0A80000, 0xFFFF0000},
        {"slash zero", "/0", true, 0, 0},
        {"prefix 31", "1.2.3.4/31", true, 0x01020304, 0xFFFFFFFE},
        {"not masked", "10.0.0.5/8", true, 0x0A000005, 0xFF000000},
        {"empty prefix is 0", "10/", true, 0x0A000000, 0},
        {"prefix 32", "1.2.3.4/32", false, 0, 0},
        {"padded prefix 32", "10.0.0.0/0000000000032", false, 0, 0},
        {"prefix that wraps to 8", "10.0.0.0/4294967304", false, 0, 0},
        {"byte above 255", "256.0.0.0/8", false, 0, 0},
        {"byte that wraps to 10", "4294967306.0.0.0/8", false, 0, 0},
        {"five numbers", "1.2.3.4.5/8", false, 0, 0},
        {"no slash", "10.0.0.0", false, 0, 0},
        {"dot last", "10/8.", false, 0, 0},
        {"wildcard", "10.*", false, 0, 0},
        {"empty", "", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::uint32_t network = 7, mask = 7;
        EXPECT_EQ(ParseCidr(c.pattern, network, mask), c.ok);
        EXPECT_EQ(network, c.ok ? c.network : 7u);
        EXPECT_EQ(mask, c.ok ? c.mask : 7u);
    }
}

TEST(Wildcards, MatchSet) {
    struct Case {
        const char* label;
        std::string pattern; // the set opens at position 0
        unsigned char byte;
        bool want;
        std::size_t next;
    } cases[] = {
        {"member", "[abc]x", 'b', true, 5},
        {"case-sensitive", "[abc]x", 'B', false, 5},
        {"range", "[a-c]x", 'b', true, 5},
        {"range, upper bound", "[a-c]x", 'c', true, 5},
        {"reversed range is its ends", "[c-a]x", 'b', false, 5},
        {"reversed range, dash", "[c-a]x", '-', false, 5},
        {"leading dash from byte 0", "[-a]x", '\x01', true, 4},
        {"dash before bracket", "[a-]x", '-', true, 4},
        {"negated", "[^a]x", 'b', true, 4},
        {"negated member", "[^a]x", 'a', false, 4},
        {"no escapes inside", "[\\]]", '\\', true, 3},
        {"closing bracket last", "[ab]", 'a', true, 4},
        {"never closed: last char is not a member", "[ab", 'b', false, 2},
        {"never closed: members", "[ab", 'a', true, 2},
        {"bracket alone", "[", 'a', false, 1},
        {"negated and empty", "[^", 'a', true, 2},
        {"high bytes", "[\xe0-\xff]x", 0xF0, true, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string value(1, static_cast<char>(c.byte));
        std::size_t next = 0;
        EXPECT_EQ(MatchSet(value, c.pattern, 0, 0, next), c.want);
        EXPECT_EQ(next, c.next);
    }
}

// The wildcard recursions as defined, memoised so that long inputs stay quick.
class TReferenceWildcard {
public:
    TReferenceWildcard(std::string v, std::string p, bool extended)
        : FValue(std::move(v)), FPattern(std::move(p)), FExtended(extended) {}

    bool Match(std::size_t i, std::size_t j) {
        const auto key = std::make_pair(i, j);
        if (auto found = FMemo.find(key); found != FMemo.end())
            return found->second;
        const bool result = Compute(i, j);
        FMemo[key] = result;
        return result;
    }

private:
    static unsigned char Up(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

    bool Compute(std::size_t i, std::size_t j) {
        const std::size_t vl = FValue.size(), pl = FPattern.size();
        if (i >= vl)
            return j >= pl || (j + 1 == pl && FPattern[j] == '*');
        if (j >= pl)
            return false;
        const unsigned char pc = FPattern[j], vc = FValue[i];
        if (pc == '*') {
            if (!FExtended && j + 1 == pl)
                return true;
            return Match(i + 1, j) || Match(i + 1, j + 1) || Match(i, j + 1);
        }
        if (pc == '?' || Up(pc) == Up(vc))
            return Match(i + 1, j + 1);
        if (!FExtended)
            return false;
        if (pc == '\\' && j + 1 < pl)
            return static_cast<unsigned char>(FPattern[j + 1]) == vc && Match(i + 1, j + 2);
        if (pc == '[') {
            std::size_t next = 0;
            return MatchSet(FValue, FPattern, i, j, next) && Match(i + 1, next);
        }
        return false;
    }

    std::string FValue, FPattern;
    bool FExtended;
    std::map<std::pair<std::size_t, std::size_t>, bool> FMemo;
};

// Short inputs exercise backtracking, long ones with many stars the table; both must give
// exactly the defined results.
TEST(Wildcards, AgreeWithTheRecursion) {
    std::mt19937 random(20240611);
    const std::string valueChars = "aAb[]\\-";
    const std::string patternChars = "aAb*?*[]\\-^";
    auto text = [&](const std::string& chars, std::size_t length) {
        std::string s;
        for (std::size_t k = 0; k < length; ++k)
            s += chars[random() % chars.size()];
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const bool longInput = round % 3 == 0;
        const std::string value = text(valueChars, random() % (longInput ? 60 : 8));
        const std::string pattern = text(patternChars, random() % (longInput ? 24 : 8));
        SCOPED_TRACE("value \"" + value + "\", pattern \"" + pattern + "\"");
        TReferenceWildcard plain(value, pattern, false), extended(value, pattern, true);
        ASSERT_EQ(WildMatchAt(value, pattern, 0, 0), plain.Match(0, 0));
        ASSERT_EQ(ExtWildMatch(value, pattern), extended.Match(0, 0));
    }
}

} // namespace
} // namespace pw
