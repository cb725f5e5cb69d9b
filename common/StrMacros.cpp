#include "common/StrMacros.h"

namespace pw {

namespace {

// The position of the ")" that closes the macro whose name starts at from, or npos when
// the text ends first.
size_t FindMacroEnd(const std::string& s, size_t from) {
    int depth = 1;
    for (size_t i = from; i < s.size(); ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (--depth == 0)
                return i;
        }
    }
    return std::string::npos;
}

} // namespace

void ExpandMacros(std::string& s, const TMacroResolver& resolver) {
    const std::string source = s;
    size_t scan = 0;
    for (;;) {
        size_t start = s.find("$(", scan);
        if (start == std::string::npos)
            return;
        size_t nameStart = start + 2;
        size_t end = FindMacroEnd(s, nameStart);
        if (end == std::string::npos)
            return;
        std::string name = s.substr(nameStart, end - nameStart);
        std::string value = name;
        if (resolver)
            resolver(name, value, source);
        s.replace(start, end + 1 - start, value);
        scan = start + value.size();
    }
}

} // namespace pw
