/*
 * Scans a line once from left to right, skipping blanks, stopping at a comment word, and taking
 * each word either up to the next blank or, when it opens with a double quote, through escapes to
 * the closing quote. Unescaped decides what a backslash in quotes stands for under the caller's
 * syntax. The first error stops the scan and leaves the words found so far in the result.
 */
#include "platform/text/QuotedWords.h"

#include <optional>

namespace pw {

namespace {

// The character that a backslash before c stands for, or none when c is no escape.
std::optional<char> Unescaped(char c, const TWordSyntax& syntax) {
    if (c == '"' || c == '\\')
        return c;
    if (syntax.onlyQuoteEscapes)
        return std::nullopt;
    switch (c) {
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    // Under the default syntax an unknown escape such as \q stands for q itself.
    default:
        return c;
    }
}

} // namespace

TQuotedWords SplitQuotedWords(std::string_view line, const TWordSyntax& syntax) {
    TQuotedWords result;
    auto blank = [&](char c) { return syntax.blanks.find(c) != std::string_view::npos; };
    size_t i = 0;
    while (true) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        // A # ends the line only as a whole word: in "#7" or "a#" it is text.
        if (syntax.commentWord && line[i] == '#' && (i + 1 == line.size() || blank(line[i + 1])))
            break;
        TQuotedWord word;
        // Only a quote at a word's start opens a quoted word; a quote inside an unquoted word is
        // kept as text.
        if (line[i] != '"') {
            while (i < line.size() && !blank(line[i]))
                word.text.push_back(line[i++]);
            result.words.push_back(std::move(word));
            continue;
        }
        word.quoted = true;
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\') {
                std::optional<char> escaped =
                    i < line.size() ? Unescaped(line[i], syntax) : std::nullopt;
                // Under onlyQuoteEscapes a backslash at the very end of the line is reported as
                // this error, not as an unclosed quote.
                if (!escaped && syntax.onlyQuoteEscapes) {
                    result.error = "a backslash in quotes escapes only \" and \\";
                    return result;
                }
                if (!escaped)
                    break; // a backslash at the end leaves the quote open
                c = *escaped;
                ++i;
            }
            word.text.push_back(c);
        }
        if (!closed) {
            result.error = "a quote is not closed";
            return result;
        }
        // Example: with this flag off, "a"b gives the quoted word a and then the word b.
        if (syntax.quoteEndsAtBlank && i < line.size() && !blank(line[i])) {
            result.error = "a quoted word must end at a blank";
            return result;
        }
        result.words.push_back(std::move(word));
    }
    return result;
}

} // namespace pw
