/*
 * Splits a script line into words in one left-to-right scan. A "#" word alone stops the scan as a
 * comment. The first quoting error is reported in error, and the words found before it are kept in
 * the result.
 */
#include "platform/console/host/CommandLine.h"

namespace pw::host {

TCommandLine SplitCommandLine(std::string_view line) {
    TCommandLine result;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (true) {
        while (i < line.size() && blank(line[i]))
            ++i;
        if (i >= line.size())
            break;
        // Only a "#" that stands alone counts, so "#7" stays a word. It ends the line wherever it
        // appears, so "a # b" gives the single word a.
        if (line[i] == '#' && (i + 1 == line.size() || blank(line[i + 1])))
            break; // a comment to the end of the line
        std::string word;
        if (line[i] != '"') {
            while (i < line.size() && !blank(line[i]))
                word.push_back(line[i++]);
            result.words.push_back(std::move(word));
            continue;
        }
        // Skips the opening quote. The word's characters then run up to the next unescaped quote.
        ++i;
        bool closed = false;
        while (i < line.size()) {
            char c = line[i++];
            if (c == '"') {
                closed = true;
                break;
            }
            if (c == '\\') {
                if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                    result.error = "a backslash in quotes escapes only \" and \\";
                    return result;
                }
                c = line[i++];
            }
            word.push_back(c);
        }
        if (!closed) {
            result.error = "a quote is not closed";
            return result;
        }
        // A closing quote followed by text, as in "a"b, is rejected. The quote must sit before a
        // blank or the line's end.
        if (i < line.size() && !blank(line[i])) {
            result.error = "a quoted word must end at a blank";
            return result;
        }
        result.words.push_back(std::move(word));
    }
    return result;
}

} // namespace pw::host
