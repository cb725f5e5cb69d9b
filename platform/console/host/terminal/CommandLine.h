// One line of a host script split into words: words are separated by blanks (space, tab, CR,
// LF); a word in double quotes may hold blanks, \" and \\, and ends at a blank. A word "#"
// outside quotes starts a comment to the end of the line, as the first word (a comment line)
// or after a command ("tick 3 # three times"); "#7" is no comment: it names scope item 7,
// and "#" in quotes is text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pw::host {

struct TCommandLine {
    std::vector<std::string> words;
    std::string error; // not empty: the line does not parse (an open quote, a bad escape)
};

TCommandLine SplitCommandLine(std::string_view line);

} // namespace pw::host
