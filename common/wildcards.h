// The pattern test: a value against one pattern, which is a negation ("~"), a regular
// expression ("=~"), an extended wildcard with character sets ("=^"), an IPv4 network
// ("10.0.0.0/8", "10/8") or a plain "*"/"?" wildcard; letters compare without case (ASCII only).
// Positions are 0-based. The wildcard matchers fall back from backtracking to a table of
// O(value length x pattern length) on long or pathological input, with the same results.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pw {

using TCharSet = std::bitset<256>;

// The test of value against pattern; never throws. A regular expression that does not
// compile matches nothing, also when the pattern is negated.
bool MatchPattern(std::string_view value, std::string_view pattern);

// A dotted IPv4 address: exactly three dots, digits otherwise, every part at most 255 (an
// empty part is 0). The first part is the top byte of address. False leaves address unchanged.
bool ParseIPv4(std::string_view value, std::uint32_t& address);

// A network: one to four numbers of at most 255 separated by "." or "/", the last separator a
// "/" followed by a prefix length from 0 to 31 ("10/8", "192.168/16", "/0"). The network is not
// masked. More than four numbers, or a prefix of 32, is no network. False leaves the outputs
// unchanged.
bool ParseCidr(std::string_view pattern, std::uint32_t& network, std::uint32_t& mask);

// True when network equals address AND mask.
bool InNetwork(std::uint32_t network, std::uint32_t mask, std::uint32_t address);

// The number of bytes of s that are in set.
int CountCharsInSet(std::string_view s, const TCharSet& set);

// The plain wildcard: value from i against pattern from j. "*" is any run and "?" any one
// character; a "*" that ends the pattern also matches the end of the value, "**" does not.
bool WildMatchAt(std::string_view value, std::string_view pattern, std::size_t i, std::size_t j);

// The extended wildcard: as the plain one, and "\c" for the character c exactly, "[...]" and
// "[^...]" for a byte in (or not in) a case-sensitive set with "a-z" ranges.
bool ExtWildMatch(std::string_view value, std::string_view pattern);
bool ExtWildMatchAt(std::string_view value, std::string_view pattern, std::size_t i, std::size_t j);

// Reads the set that opens at pattern[j] == "[" and tells whether value[i] is a member; next
// gets the pattern position after the set. Needs i < value.size().
bool MatchSet(std::string_view value, std::string_view pattern, std::size_t i, std::size_t j,
              std::size_t& next);

} // namespace pw
