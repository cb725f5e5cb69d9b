#include "common/wildcards.h"

#include "common/RegExp.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace pw {
namespace {

// Decimal numbers stop growing here: every number above 255 fails alike, however many
// digits it has, and nothing wraps into range.
constexpr std::uint32_t kNumberCeiling = 1000;
// Backtracking nests one level per step of the match; deeper matches use the table.
constexpr std::size_t kMaxBacktrackDepth = 500;

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

std::uint32_t AddDigit(std::uint32_t number, unsigned char digit) {
    return std::min<std::uint32_t>(number * 10 + (digit - '0'), kNumberCeiling);
}

// Reads the set that opens at p[j] == "[": its members, and in next the position after it.
// The pattern's last character is never read as a member; a set left open ends before it.
TCharSet ReadSet(std::string_view p, std::size_t j, std::size_t& next) {
    const std::size_t last = p.size() - 1;
    ++j;
    bool negated = false;
    if (j < p.size() && p[j] == '^') {
        negated = true;
        ++j;
    }
    TCharSet set;
    unsigned char previous = 0;
    bool closed = false;
    while (j < last) {
        const unsigned char c = p[j];
        const unsigned char following = p[j + 1];
        if (c == ']') {
            ++j;
            closed = true;
            break;
        }
        if (c == '-' && following != ']') {
            // A range from the previous member; the upper bound is read again as a member.
            for (unsigned b = previous; b <= following; ++b)
                set.set(b);
            ++j;
            continue;
        }
        previous = c;
        set.set(c);
        ++j;
    }
    if (!closed && j == last && p[last] == ']')
        j = last + 1;
    if (negated)
        set.flip();
    next = j;
    return set;
}

std::uint64_t StepBudget(std::size_t rows, std::size_t cols) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 4;
    return rows > limit / cols ? limit : 2 * std::uint64_t{rows} * cols + 64;
}

// Evaluates match(i0, j0) of a wildcard whose rule gives match(i, j) from the cells it asks
// for, each at (i + 1, any j) or at (i, a larger j); the rule's last argument says whether
// the table is being filled. Plain backtracking comes first, quickest on the short values in
// use; when it runs past its step budget or nests too deep, the same rule fills a table row
// by row from the end of the value, in O(rows x columns).
template <class Rule>
bool EvaluateMatch(std::size_t valueLength, std::size_t patternLength, std::size_t i0,
                   std::size_t j0, const Rule& rule) {
    i0 = std::min(i0, valueLength);
    j0 = std::min(j0, patternLength);
    std::uint64_t budget = StepBudget(valueLength - i0 + 1, patternLength - j0 + 1);
    std::size_t depth = 0;
    bool gaveUp = false;
    auto backtrack = [&](auto& self, std::size_t i, std::size_t j) -> bool {
        if (gaveUp)
            return false;
        if (budget == 0 || depth == kMaxBacktrackDepth) {
            gaveUp = true;
            return false;
        }
        --budget;
        ++depth;
        const bool result = rule(
            i, j, [&](std::size_t a, std::size_t b) { return self(self, a, b); }, false);
        --depth;
        return result;
    };
    const bool result = backtrack(backtrack, i0, j0);
    if (!gaveUp)
        return result;

    std::vector<char> below(patternLength + 1), row(patternLength + 1);
    for (std::size_t i = valueLength + 1; i-- > i0;) {
        for (std::size_t j = patternLength + 1; j-- > j0;) {
            row[j] = rule(
                i, j,
                [&](std::size_t a, std::size_t b) { return (a == i ? row[b] : below[b]) != 0; },
                true);
        }
        std::swap(row, below);
    }
    return below[j0] != 0;
}

} // namespace

bool ParseIPv4(std::string_view value, std::uint32_t& address) {
    TCharSet dot;
    dot.set('.');
    for (unsigned char c : value)
        if (!IsDigit(c) && c != '.')
            return false;
    if (CountCharsInSet(value, dot) != 3)
        return false;
    std::uint32_t result = 0, part = 0;
    for (unsigned char c : value) {
        if (c != '.') {
            part = AddDigit(part, c);
            continue;
        }
        if (part > 255)
            return false;
        result = result << 8 | part;
        part = 0;
    }
    if (part > 255)
        return false;
    address = result << 8 | part;
    return true;
}

bool ParseCidr(std::string_view pattern, std::uint32_t& network, std::uint32_t& mask) {
    for (unsigned char c : pattern)
        if (!IsDigit(c) && c != '.' && c != '/')
            return false;
    std::uint32_t result = 0, number = 0;
    int bytes = 0;
    bool lastWasSlash = false;
    for (unsigned char c : pattern) {
        if (IsDigit(c)) {
            number = AddDigit(number, c);
            continue;
        }
        if (number > 255 || bytes == 4)
            return false;
        result |= number << (24 - 8 * bytes);
        ++bytes;
        number = 0;
        lastWasSlash = c == '/';
    }
    if (!lastWasSlash || number >= 32)
        return false;
    network = result;
    mask = number == 0 ? 0 : ~std::uint32_t{0} << (32 - number);
    return true;
}

bool InNetwork(std::uint32_t network, std::uint32_t mask, std::uint32_t address) {
    return network == (address & mask);
}

int CountCharsInSet(std::string_view s, const TCharSet& set) {
    return static_cast<int>(
        std::count_if(s.begin(), s.end(), [&](unsigned char c) { return set.test(c); }));
}

bool WildMatchAt(std::string_view value, std::string_view pattern, std::size_t from,
                 std::size_t at) {
    const std::size_t vl = value.size(), pl = pattern.size();
    auto rule = [&](std::size_t i, std::size_t j, auto&& cell, bool) -> bool {
        if (i >= vl)
            return j >= pl || (j + 1 == pl && pattern[j] == '*');
        if (j >= pl)
            return false;
        const unsigned char pc = pattern[j], vc = value[i];
        if (pc == '*')
            return j + 1 == pl || cell(i + 1, j) || cell(i + 1, j + 1) || cell(i, j + 1);
        if (pc == '?' || UpCaseAscii(pc) == UpCaseAscii(vc))
            return cell(i + 1, j + 1);
        return false;
    };
    return EvaluateMatch(vl, pl, from, at, rule);
}

bool ExtWildMatch(std::string_view value, std::string_view pattern) {
    return ExtWildMatchAt(value, pattern, 0, 0);
}

bool ExtWildMatchAt(std::string_view value, std::string_view pattern, std::size_t from,
                    std::size_t at) {
    const std::size_t vl = value.size(), pl = pattern.size();
    struct TSetEntry {
        TCharSet members;
        std::size_t next;
    };
    // Sets depend on the pattern alone: the table reads each once, backtracking as it goes.
    std::vector<std::optional<TSetEntry>> sets;
    auto rule = [&](std::size_t i, std::size_t j, auto&& cell, bool inTable) -> bool {
        if (i >= vl)
            return j >= pl || (j + 1 == pl && pattern[j] == '*');
        if (j >= pl)
            return false;
        const unsigned char pc = pattern[j], vc = value[i];
        if (pc == '*')
            return cell(i + 1, j) || cell(i + 1, j + 1) || cell(i, j + 1);
        // A literal match comes first: a "\" or "[" equal to the value's byte is just that.
        if (pc == '?' || UpCaseAscii(pc) == UpCaseAscii(vc))
            return cell(i + 1, j + 1);
        if (pc == '\\' && j + 1 < pl)
            return static_cast<unsigned char>(pattern[j + 1]) == vc && cell(i + 1, j + 2);
        if (pc == '[' && !inTable) {
            std::size_t next = 0;
            return ReadSet(pattern, j, next).test(vc) && cell(i + 1, next);
        }
        if (pc == '[') {
            if (sets.empty())
                sets.resize(pl);
            if (!sets[j]) {
                std::size_t next = 0;
                TCharSet members = ReadSet(pattern, j, next);
                sets[j] = TSetEntry{members, next};
            }
            return sets[j]->members.test(vc) && cell(i + 1, sets[j]->next);
        }
        return false;
    };
    return EvaluateMatch(vl, pl, from, at, rule);
}

bool MatchSet(std::string_view value, std::string_view pattern, std::size_t i, std::size_t j,
              std::size_t& next) {
    return ReadSet(pattern, j, next).test(static_cast<unsigned char>(value[i]));
}

bool MatchPattern(std::string_view value, std::string_view pattern) {
    bool negate = false;
    if (!pattern.empty() && pattern.front() == '~') {
        negate = true;
        pattern.remove_prefix(1);
    }
    bool result = false;
    std::uint32_t address = 0, network = 0, mask = 0;
    if (pattern.starts_with("=~")) {
        // An expression that does not compile matches nothing, negated or not: a mistyped
        // negated whitelist or trusted-client entry must not take in every address.
        bool compiled = false;
        result = RegExpMatch(value, pattern.substr(2), compiled);
        if (!compiled)
            return false;
    } else if (pattern.starts_with("=^")) {
        result = ExtWildMatch(value, pattern.substr(2));
    } else if (ParseIPv4(value, address) && ParseCidr(pattern, network, mask)) {
        result = InNetwork(network, mask, address);
    } else {
        result = WildMatchAt(value, pattern, 0, 0);
    }
    return result != negate;
}

} // namespace pw
