/*
 * Byte-string helpers for joining with a separator, picking one delimited field, and splitting at
 * the first occurrence of a character.
 */
#include "common/strtools.h"

namespace pw {

void AppendWithSeparator(std::string& s, const std::string& item, const std::string& separator) {
    if (item.empty())
        return;
    if (!s.empty())
        s += separator;
    s += item;
}

std::string ExtractField(const std::string& s, char separator, int index) {
    std::string result;
    // Counts down one per separator and collects only while zero; for ("a,b,c", ',', 1) it
    // collects "b", then breaks at -1.
    int counter = index;
    for (char c : s) {
        if (c == separator) {
            if (--counter < 0)
                break;
        } else if (counter == 0) {
            result += c;
        }
    }
    return result;
}

void CutAtChar(char ch, std::string& s, std::string& rest) {
    size_t at = s.find(ch);
    if (at == std::string::npos) {
        rest.clear();
        return;
    }
    // Rest must be copied before erase truncates s.
    rest = s.substr(at + 1);
    s.erase(at);
}

void SplitAtChar(char ch, const std::string& s, std::string& head, std::string& tail) {
    size_t at = s.find(ch);
    if (at == std::string::npos) {
        head = s;
        tail.clear();
        return;
    }
    head = s.substr(0, at);
    tail = s.substr(at + 1);
}

} // namespace pw
