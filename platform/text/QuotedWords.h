// Command lines split into words, for the console host's scripts and the modal driver's
// form commands: blanks separate words, and a word that opens with a double quote runs to
// the closing quote, blanks and backslash escapes included. What counts as a blank, which
// escapes there are, whether a lone "#" starts a comment and what may follow a closing
// quote are the caller's syntax; the defaults are the form commands'.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pw {

struct TQuotedWord {
    std::string text; // without the quotes, escapes undone
    bool quoted = false;
};

struct TWordSyntax {
    // The characters that separate words.
    std::string_view blanks = " \t";
    // A word "#" alone outside quotes ends the line: the rest is a comment ("#7" is a word).
    bool commentWord = false;
    // Only \" and \\ are escapes and any other backslash in quotes is an error. Otherwise
    // \n, \t and \r stand for those control characters and a backslash before any other
    // character for that character.
    bool onlyQuoteEscapes = false;
    // A closing quote must be followed by a blank or the end of the line; otherwise the
    // next word starts right after it.
    bool quoteEndsAtBlank = false;
};

struct TQuotedWords {
    std::vector<TQuotedWord> words; // on an error, the words before it
    std::string error;              // not empty: the line does not parse
};

// The words of line. Errors: "a quote is not closed", "a backslash in quotes escapes only \"
// and \\", "a quoted word must end at a blank".
TQuotedWords SplitQuotedWords(std::string_view line, const TWordSyntax& syntax = {});

} // namespace pw
