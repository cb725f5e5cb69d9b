/*
 * Upper-cases and compares texts byte by byte through UpperCaseByte, so a folded text keeps its
 * length and texts of different lengths never match. Example: 0xE9 folds to 0xC9, while 0xFF stays
 * as it is.
 */
#include "platform/text/TextCase.h"

namespace pw {

std::string UpperCaseAnsi(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        c = static_cast<char>(UpperCaseByte(static_cast<unsigned char>(c)));
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (UpperCaseByte(static_cast<unsigned char>(a[i])) !=
            UpperCaseByte(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
    return s.size() >= prefix.size() && SameText(prefix, s.substr(0, prefix.size()));
}

} // namespace pw
