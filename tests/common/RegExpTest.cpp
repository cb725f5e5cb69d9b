/*
 * Tests the pattern matcher through three entry points: RegExpMatch on a subject and pattern, the
 * program CompileRegExp writes, and MatchAnywhere's position and length on a compiled program. The
 * tables pin the dialect: ASCII-only case folding, unanchored search, '^' and '$' special only at
 * the ends, sets with ranges and a member limit, and a leading '*' read as a literal. A
 * backtracking reference matcher, run on the compiled program, defines the expected answer for
 * thousands of seeded random cases.
 */
#include "common/RegExp.h"

#include "platform/base/Exception.h"

#include "support/TextSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pw {
namespace {

using test::Repeat;

TEST(RegExp, Match) {
    // Ten stars over 3000 letters with no "b" give a vast number of ways to split the subject for
    // a backtracker to try; the case needs an answer anyway.
    const std::string as = std::string(3000, 'a');
    const std::string manyStars = Repeat("a*", 10) + "b";
    struct Case {
        const char* label;
        std::string subject, pattern;
        // RegExpMatch's expected answer; invalid patterns are expected to give false, not to
        // throw.
        bool want;
    } cases[] = {
        {"end anchor, not at end", "abc", "ab$", false},
        {"end anchor", "abc", "abc$", true},
        {"end anchor after a later start", "ab", "b$", true},
        {"negated set", "a", "[^x]", true},
        {"negated set without case", "X", "[^x]", false},
        {"negated set after a char", "xa", "x[^b]", true},
        {"digits only", "12", "^[0-9]*$", true},
        {"digits only, letter", "12a", "^[0-9]*$", false},
        {"empty subject never matches", "", "^[0-9]*$", false},
        {"empty pattern", "x", "", true},
        {"empty pattern, empty subject", "", "", false},
        {"anchors only, empty subject", "", "^$", false},
        {"star after leading caret does not compile", "x", "^*", false},
        {"double star does not compile", "x", "a**", false},
        {"double star does not compile, repeated subject", "aaa", "a**", false},
        {"unclosed set does not compile", "xaby", "ab[cd", false},
        {"unclosed set alone does not compile", "1", "[0-9", false},
        {"255 set members", "a", "[" + std::string(255, 'a') + "]", true},
        {"256 set members do not compile", "a", "[" + std::string(256, 'a') + "]", false},
        {"ranges beyond 255 members do not compile", "a", "[" + Repeat("0-9a-zA-Z", 5) + "]",
         false},
        {"leading star is literal", "a*b", "*b", true},
        {"leading star is literal, no star", "ab", "*b", false},
        {"no case", "xabcx", "ABC", true},
        {"range without case", "Q", "[a-z]", true},
        {"tab escape", "a\tb", "a\\tb", true},
        {"tab escape is no t", "atb", "a\\tb", false},
        {"escaped dot", "a", "\\.", false},
        {"escaped dot, dot", "x.", "\\.", true},
        {"escaped star", "a*", "a\\*", true},
        {"escaped bracket in set", "]", "[\\]]", true},
        {"dash at end of set", "-", "[a-]", true},
        {"reversed range: z", "z", "[z-a]", true},
        {"reversed range: dash", "-", "[z-a]", true},
        {"reversed range: a", "a", "[z-a]", true},
        {"reversed range: m", "m", "[z-a]", false},
        {"lone backslash", "a\\b", "\\", true},
        {"dot needs a char", "ac", "a.c", false},
        {"dot star, empty", "ac", "a.*c", true},
        {"dot star", "abc", "a.*c", true},
        {"star of nothing", "b", "a*b", true},
        {"repeat before end only past the last start", "bbb", "a*$", false},
        {"repeat before end", "bba", "a*$", true},
        {"start anchor", "ab", "^b", false},
        {"caret inside is literal", "a^b", "a^b", true},
        {"dollar inside is literal", "a$b", "a$b", true},
        {"ASCII folding only", "\xe9", "\xc9", false},
        {"repeated set", "x0123y", "x[0-9]*y", true},
        {"long subject, many stars, no match", as, manyStars, false},
        {"long subject, many stars, match", as + "b", manyStars, true},
        {"more repeats than backtracking nests", std::string(2000, 'a'), Repeat("a*", 1000) + "b",
         false},
        {"long anchored repeat", std::string(100000, 'x'), "^x*$", true},
        {"long repeat, missing end", std::string(20000, 'x'), "x*y", false},
    };
    // Subjects reach 100000 characters, so the failure message shows only their first 40; the
    // label names the case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(RegExpMatch(c.subject, c.pattern), c.want)
            << "subject \"" << c.subject.substr(0, 40) << "\", pattern \""
            << c.pattern.substr(0, 40) << "\"";
    }
}

// Programs spell each literal as '@' and the char, keep '.', '^' and '$' as themselves, put '*'
// before the op it repeats, and write a set as '[' or '!', a byte counting its members, then the
// members with ranges expanded: "[a-c]" gives three members "abc".
TEST(RegExp, Compile) {
    struct Case {
        const char* label;
        std::string pattern;
        bool ok;
        // The program expected even on failure: "ab[cd" keeps "@a@b", while "^*" and "a**" leave
        // it empty.
        std::string program;
    } cases[] = {
        {"literals", "ab", true, "@a@b"},
        {"anchors and dot", "^a.$", true, "^@a.$"},
        {"repeat", "a*", true, "*@a"},
        {"leading star", "*a", true, "@*@a"},
        {"leading stars", "**", true, "*@*"},
        {"range", "[a-c]", true,
         std::string("[\x03"
                     "abc")},
        {"equal range", "[a-a]", true,
         std::string("[\x01"
                     "a")},
        {"negated set", "[^x]", true,
         std::string("!\x01"
                     "x")},
        {"reversed range", "[z-a]", true,
         std::string("[\x03"
                     "z-a")},
        {"escaped dash", "[a\\-z]", true,
         std::string("[\x03"
                     "a-z")},
        {"duplicates stay", "[aa]", true,
         std::string("[\x02"
                     "aa")},
        {"repeated set", "[0-2]*", true,
         std::string("*[\x03"
                     "012")},
        {"tab", "\\t", true, "@\t"},
        {"final backslash", "\\", true, "@\\"},
        {"escaped star", "a\\*", true, "@a@*"},
        {"inner dollar", "a$b", true, "@a@$@b"},
        {"empty", "", true, ""},
        {"unclosed set keeps the ops before it", "ab[cd", false, "@a@b"},
        {"star after caret", "^*", false, ""},
        {"double star", "a**", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Seeding "junk" shows the output is replaced, not appended to.
        std::string program = "junk";
        EXPECT_EQ(CompileRegExp(c.pattern, 0, program), c.ok);
        EXPECT_EQ(program, c.program);
    }
}

// From offset 1 in "abab", "@a@b" is found at 2 with length 2; "*@a" matches empty at 0; "@a*@a"
// starts at the first "a" of "xaaab" and spans 3. With the fourth argument true, "aB" no longer
// matches, and the unknown op "#" throws.
TEST(RegExp, MatchAnywhereGivesPositionAndLength) {
    std::size_t length = 99;
    EXPECT_EQ(MatchAnywhere("abab", 1, "@a@b", false, length), 2u);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(MatchAnywhere("xaaab", 0, "*@a", false, length), 0u);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(MatchAnywhere("xaaab", 0, "@a*@a", false, length), 1u);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(MatchAnywhere("aB", 0, "@a@b", true, length), std::string_view::npos);
    EXPECT_THROW(
        {
            try {
                MatchAnywhere("a", 0, "#", false, length);
            } catch (const Exception& e) {
                EXPECT_STREQ(e.what(), "should never happen!");
                throw;
            }
        },
        Exception);
}

// The matcher as defined: plain backtracking over the compiled program.
class TReferenceMatcher {
public:
    TReferenceMatcher(std::string subject, std::string program)
        : FSubject(std::move(subject)), FProgram(std::move(program)) {}

    // Tries each start in turn; for an empty subject the loop never runs, giving false as
    // RegExpMatch does for empty subjects.
    bool MatchSomewhere() {
        for (std::size_t s = 0; s < FSubject.size(); ++s)
            if (MatchHere(s, 0) != kNone)
                return true;
        return false;
    }

private:
    static constexpr std::size_t kNone = std::string::npos;
    // Folds only 'a' to 'z'; every other byte compares as it is.
    static unsigned char Up(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

    // Size of the op at op: '*' adds its operand's size, a set adds its count byte and members;
    // "*[" with count 3 spans 1 + 2 + 3 = 6.
    std::size_t OpLength(std::size_t op) const {
        switch (FProgram[op]) {
        case '*':
            return 1 + OpLength(op + 1);
        case '@':
            return 2;
        case '[':
        case '!':
            return 2 + static_cast<unsigned char>(FProgram[op + 1]);
        default:
            return 1;
        }
    }

    bool MatchOp(std::size_t& pos, std::size_t op) const {
        const char code = FProgram[op];
        // Past the end only '$' succeeds; before the end '$' falls to default and fails, so it
        // matches just at the subject's end.
        if (pos >= FSubject.size())
            return code == '$';
        const unsigned char c = Up(FSubject[pos]);
        bool ok = false;
        switch (code) {
        case '@':
            ok = c == Up(FProgram[op + 1]);
            break;
        case '.':
            ok = true;
            break;
        case '^':
            // '^' succeeds only at the start and consumes nothing.
            return pos == 0;
        case '[':
        case '!': {
            bool in = false;
            for (std::size_t k = 0; k < static_cast<unsigned char>(FProgram[op + 1]); ++k)
                in = in || c == Up(FProgram[op + 2 + k]);
            // Membership is flipped for '!': a byte outside the members passes.
            ok = in == (code == '[');
            break;
        }
        default:
            return false;
        }
        if (ok)
            ++pos;
        return ok;
    }

    // Returns the end position of a match of the program's rest from pos, or kNone.
    std::size_t MatchHere(std::size_t pos, std::size_t op) const {
        while (op < FProgram.size()) {
            if (FProgram[op] == '*') {
                // Greedy: q is advanced over as many repeats as possible, then the rest is tried
                // from q back down to pos, so the longest match is found first.
                std::size_t q = pos;
                while (q < FSubject.size() && MatchOp(q, op + 1)) {
                }
                // The r-- > pos form visits q, q-1, ..., pos without wrapping below zero when pos
                // is 0.
                for (std::size_t r = q + 1; r-- > pos;)
                    if (std::size_t end = MatchHere(r, op + OpLength(op)); end != kNone)
                        return end;
                return kNone;
            }
            if (!MatchOp(pos, op))
                return kNone;
            op += OpLength(op);
        }
        return pos;
    }

    std::string FSubject, FProgram;
};

// Short random patterns exercise backtracking; long subjects against patterns of several
// repeats exercise the table. Both must give exactly the defined results.
TEST(RegExp, AgreesWithBacktracking) {
    // A fixed seed keeps the 3000 rounds the same on every run.
    std::mt19937 random(20240611);
    auto pick = [&](const auto& choices) { return choices[random() % std::size(choices)]; };
    auto text = [&](const std::string& chars, std::size_t length) {
        std::string s;
        for (std::size_t k = 0; k < length; ++k)
            s += chars[random() % chars.size()];
        return s;
    };
    const char* const tokens[] = {"a",  "b",  "B",  ".",      "[ab]",  "[^a]",
                                  "a*", "b*", ".*", "[a-b]*", "[^b]*", "A*"};
    int compiled = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string subject, pattern;
        if (round % 2 == 0) {
            // Even rounds draw pattern chars including '[', ']', '^', '$' and '*' at random, so
            // many do not compile and are skipped.
            subject = text("aAbc-", random() % 8);
            pattern = text("aAbc.*^$[]-", random() % 8);
        } else {
            // Odd rounds join 2 to 6 tokens over 20 to 39 letters, favouring repeats that make the
            // matcher backtrack.
            subject = text("aaab", 20 + random() % 20);
            pattern = random() % 4 == 0 ? "^" : "";
            for (std::size_t k = 2 + random() % 5; k > 0; --k)
                pattern += pick(tokens);
            if (random() % 4 == 0)
                pattern += "$";
        }
        std::string program;
        if (!CompileRegExp(pattern, 0, program))
            continue;
        ++compiled;
        SCOPED_TRACE("subject \"" + subject + "\", pattern \"" + pattern + "\"");
        // RegExpMatch compiles the pattern itself; the reference runs the program compiled just
        // above.
        ASSERT_EQ(RegExpMatch(subject, pattern),
                  TReferenceMatcher(subject, program).MatchSomewhere());
    }
    // Requires at least 1501 of the 3000 rounds to have compiled, so agreement is not reached by
    // skipping.
    EXPECT_GT(compiled, 1500);
}

} // namespace
} // namespace pw
