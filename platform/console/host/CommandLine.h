// One line of a host script split into words: words are separated by blanks; a word in
// double quotes may hold blanks, \" and \\; a line whose first word starts with "# " (or is
// "#") is a comment. A "#7" word is no comment: it names scope item 7.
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
