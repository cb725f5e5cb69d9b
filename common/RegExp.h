// The system's own small regular expressions: literal characters, ".", a leading "^", a
// trailing "$", sets "[...]" and "[^...]", and "*" after one of them. A pattern compiles to an
// op string that a backtracking matcher runs; letters compare without case, ASCII only.
// Run time is bounded by a table-driven pass of O(subject length x program length) that takes
// over from backtracking when it would run long or nest deep; the results are the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// The ASCII letters a to z as A to Z; every other byte unchanged.
inline unsigned char UpCaseAscii(unsigned char c) {
    return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c;
}

inline bool IsAlnumAscii(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Equal bytes, or (when not case-sensitive) equal after UpCaseAscii.
inline bool SameChar(unsigned char a, unsigned char b, bool caseSensitive) {
    return caseSensitive ? a == b : UpCaseAscii(a) == UpCaseAscii(b);
}

// Compiles pattern from position start (0-based) into program, the op string:
//   "@" c   the character c          "."  any one character
//   "^"     start of the subject     "$"  end of the subject
//   "[" n m1..mn  one of the members  "!" n m1..mn  none of the members
//   "*" op  op repeated, as often as possible first
// Returns false when the pattern does not compile: a "*" after the leading "^" or after a
// repeated op, or a set of more than 255 members (program is then empty), or a set without
// its "]" (program then holds the ops before the set). The empty pattern compiles to the
// empty program.
bool CompileRegExp(std::string_view pattern, std::size_t start, std::string& program);

// The first position from start (0-based) at which program matches subject, with the length
// of that match in length; npos when there is none. The empty program matches at every
// position of a non-empty subject; an empty subject never matches. Throws pw::Exception
// "should never happen!" for a program that holds a byte that is not an op.
std::size_t MatchAnywhere(std::string_view subject, std::size_t start, std::string_view program,
                          bool caseSensitive, std::size_t& length);

// True when pattern compiles and matches somewhere in subject, without case. A pattern that
// does not compile matches nothing; the empty pattern matches every non-empty subject.
bool RegExpMatch(std::string_view subject, std::string_view pattern);
// RegExpMatch, with compiled set to whether pattern compiled.
bool RegExpMatch(std::string_view subject, std::string_view pattern, bool& compiled);

} // namespace pw
