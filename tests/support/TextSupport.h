// Small text builders for table tests.
#pragma once

#include <string>
#include <string_view>

namespace pw::test {

// chunk written times times in a row.
inline std::string Repeat(std::string_view chunk, int times) {
    std::string s;
    for (int k = 0; k < times; ++k)
        s += chunk;
    return s;
}

} // namespace pw::test
