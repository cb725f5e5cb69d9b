/*
 * Splits a script line with the shared quoted-word splitter under the script syntax below. Only
 * the words' texts and the splitter's error message are kept.
 */
#include "platform/console/host/terminal/CommandLine.h"

#include "platform/text/QuotedWords.h"

namespace pw::host {

namespace {

constexpr TWordSyntax kScriptSyntax{
    .blanks = " \t\r\n", .commentWord = true, .onlyQuoteEscapes = true, .quoteEndsAtBlank = true};

} // namespace

TCommandLine SplitCommandLine(std::string_view line) {
    TQuotedWords split = SplitQuotedWords(line, kScriptSyntax);
    TCommandLine result;
    for (TQuotedWord& word : split.words)
        result.words.push_back(std::move(word.text));
    result.error = std::move(split.error);
    return result;
}

} // namespace pw::host
