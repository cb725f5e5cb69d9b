/*
 * Tests SplitQuotedWords under the default TWordSyntax and under a strict one. Check runs each
 * case and compares the error text and the words as rendered by Shown. The cases with an open
 * quote show that the words found before an error are still returned.
 */
#include "platform/text/QuotedWords.h"

#include <gtest/gtest.h>

namespace pw {
namespace {

// The host script's syntax: every escape but \" and \\ refused, comments, CR and LF blanks.
constexpr TWordSyntax kStrict{
    .blanks = " \t\r\n", .commentWord = true, .onlyQuoteEscapes = true, .quoteEndsAtBlank = true};

// The words joined by '|', a quoted one in <angle brackets>.
std::string Shown(const TQuotedWords& split) {
    std::string shown;
    for (const TQuotedWord& word : split.words) {
        if (!shown.empty())
            shown += '|';
        // Angle brackets mark a quoted word, so an empty quoted word shows as "<>" instead of
        // vanishing.
        shown += word.quoted ? "<" + word.text + ">" : word.text;
    }
    return shown;
}

struct Case {
    const char* label;
    const char* line;
    std::string want; // Shown() of the words
    std::string error;
};

void Check(const TWordSyntax& syntax, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An expected error of "" means the line must split without error.
        TQuotedWords split = SplitQuotedWords(c.line, syntax);
        EXPECT_EQ(split.error, c.error);
        EXPECT_EQ(Shown(split), c.want);
    }
}

TEST(QuotedWords, DefaultSyntaxUndoesCommonEscapesAndSplitsAfterAQuote) {
    // Empty braces give the default syntax. The cases show that only space and tab separate words
    // and a hash is an ordinary word. An unknown escape gives the escaped character, and a word
    // may follow a closing quote directly.
    Check({}, {
                  {"bare words", "  set  Name\tx ", "set|Name|x", ""},
                  {"blank line", " \t ", "", ""},
                  {"quoted blanks", "set Name \"a b\"", "set|Name|<a b>", ""},
                  {"empty quotes", "set \"\"", "set|<>", ""},
                  {"control escapes", "\"a\\nb\\tc\\rd\"", "<a\nb\tc\rd>", ""},
                  {"quote and backslash", "\"\\\"\\\\\"", "<\"\\>", ""},
                  {"other escape is the character", "\"\\x\"", "<x>", ""},
                  {"word right after a quote", "\"a\"b c", "<a>|b|c", ""},
                  {"quote inside a bare word", "a\"b", "a\"b", ""},
                  {"hash is a word", "click OK # no comment", "click|OK|#|no|comment", ""},
                  {"CR is no blank", "key\r", "key\r", ""},
                  {"open quote", "set \"abc", "set", "a quote is not closed"},
                  {"backslash at the end", "set \"abc\\", "set", "a quote is not closed"},
              });
}

TEST(QuotedWords, StrictSyntaxKeepsCommentsAndRefusesLooseQuotes) {
    // Here a backslash in quotes may escape only a quote or a backslash. A word starting with a
    // hash begins a comment. A closing quote must be followed by a blank or the end of the line.
    Check(kStrict,
          {
              {"CR and LF are blanks", "tick\r\n3", "tick|3", ""},
              {"escapes", "rename \"New \\\"one\\\" \\\\\"", "rename|<New \"one\" \\>", ""},
              {"comment line", "# a comment", "", ""},
              {"lone hash", "#", "", ""},
              {"comment after a command", "tick 3 # three", "tick|3", ""},
              {"hash in a word", "select #7 a#b", "select|#7|a#b", ""},
              {"hash in quotes", "echo \"a # b\" #", "echo|<a # b>", ""},
              {"control escape", "echo \"a\\n\"", "echo",
               "a backslash in quotes escapes only \" and \\"},
              {"backslash at the end", "echo \"a\\", "echo",
               "a backslash in quotes escapes only \" and \\"},
              {"text after a quote", "echo \"a\"b", "echo", "a quoted word must end at a blank"},
              {"open quote", "echo x \"open", "echo|x", "a quote is not closed"},
          });
}

} // namespace
} // namespace pw
