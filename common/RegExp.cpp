#include "common/RegExp.h"

#include "platform/base/Exception.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace pw {
namespace {

constexpr std::size_t kNoMatch = std::string_view::npos;
constexpr std::size_t kMaxSetMembers = 255;
// Backtracking nests one level per repeat it tries; deeper programs use the table.
constexpr std::size_t kMaxBacktrackDepth = 200;

bool PastEnd(std::string_view s, std::size_t pos) {
    return pos >= s.size();
}

// The character at pos, or the escaped one when pos holds "\": "\t" is TAB, any other
// character after "\" stands for itself, and a "\" that ends the pattern is "\".
unsigned char ReadEscapedChar(std::string_view pattern, std::size_t& pos) {
    const unsigned char c = pattern[pos];
    if (c != '\\' || pos + 1 >= pattern.size())
        return c;
    ++pos;
    const unsigned char escaped = pattern[pos];
    return escaped == 't' ? '\t' : escaped;
}

// A "-" at pos between two letters or digits in ascending order stands for the range.
bool IsRangeDash(std::string_view pattern, std::size_t pos) {
    if (pos == 0 || pos + 1 >= pattern.size())
        return false;
    const unsigned char before = pattern[pos - 1];
    const unsigned char after = pattern[pos + 1];
    return IsAlnumAscii(before) && IsAlnumAscii(after) && before <= after;
}

// Appends the members from pos up to terminator; pos ends on the terminator. False when the
// pattern ends first.
bool ReadSetMembers(unsigned char terminator, std::string_view pattern, std::size_t& pos,
                    std::string& members) {
    while (!PastEnd(pattern, pos) && static_cast<unsigned char>(pattern[pos]) != terminator) {
        const unsigned char c = pattern[pos];
        if (c == '\\') {
            members += static_cast<char>(ReadEscapedChar(pattern, pos));
        } else if (c != '-') {
            members += static_cast<char>(c);
        } else if (IsRangeDash(pattern, pos)) {
            // The character before is already a member; add the rest of the range.
            const unsigned char before = pattern[pos - 1];
            const unsigned char after = pattern[pos + 1];
            for (unsigned b = before + 1u; b <= after; ++b)
                members += static_cast<char>(b);
            ++pos;
        } else {
            members += '-';
        }
        ++pos;
    }
    return !PastEnd(pattern, pos);
}

enum class TSetResult { Compiled, Unclosed, TooLarge };

// Compiles the set that opens at pattern[pos] == "[" onto the end of program; pos ends on
// its "]". A set that does not compile leaves program as it was.
TSetResult CompileCharSet(std::string_view pattern, std::size_t& pos, std::string& program) {
    const std::size_t opStart = program.size();
    ++pos;
    char op = '[';
    if (!PastEnd(pattern, pos) && pattern[pos] == '^') {
        op = '!';
        ++pos;
    }
    program += op;
    program += '\0'; // the count, set below
    const bool closed = ReadSetMembers(']', pattern, pos, program);
    const std::size_t count = program.size() - opStart - 2;
    if (!closed || count > kMaxSetMembers) {
        program.resize(opStart);
        return closed ? TSetResult::TooLarge : TSetResult::Unclosed;
    }
    program[opStart + 1] = static_cast<char>(count);
    return TSetResult::Compiled;
}

void InsertStar(std::string& program, std::size_t pos) {
    program.insert(pos, 1, '*');
}

// Bytes taken by the op at pos, clamped to the end of the program.
std::size_t OpLength(std::string_view program, std::size_t pos) {
    std::size_t end = pos;
    while (end < program.size() && program[end] == '*')
        ++end;
    if (end < program.size()) {
        switch (program[end]) {
        case '@':
            end += 2;
            break;
        case '[':
        case '!':
            end += end + 1 < program.size() ? 2 + static_cast<unsigned char>(program[end + 1]) : 2;
            break;
        default:
            end += 1;
        }
    }
    return std::min(end, program.size()) - pos;
}

// Whether c is one of the members of the set whose count byte is at countPos; the members
// are tried from the last to the first.
bool CharInSet(unsigned char c, std::string_view program, std::size_t countPos,
               bool caseSensitive) {
    if (countPos >= program.size())
        return false;
    const std::size_t first = countPos + 1;
    const std::size_t count = std::min<std::size_t>(static_cast<unsigned char>(program[countPos]),
                                                    program.size() - first);
    for (std::size_t k = first + count; k-- > first;)
        if (SameChar(c, program[k], caseSensitive))
            return true;
    return false;
}

// Matches the single op at opPos against subject at pos, advancing pos past what it consumes.
bool MatchOp(std::string_view subject, std::size_t& pos, std::string_view program,
             bool caseSensitive, std::size_t opPos) {
    if (opPos >= program.size())
        return false;
    const char op = program[opPos];
    if (PastEnd(subject, pos))
        return op == '$';
    switch (op) {
    case '@':
        if (opPos + 1 >= program.size() ||
            !SameChar(subject[pos], program[opPos + 1], caseSensitive))
            return false;
        ++pos;
        return true;
    case '.':
        ++pos;
        return true;
    case '^':
        return pos == 0;
    case '$':
        return false;
    case '[':
    case '!':
        if (CharInSet(subject[pos], program, opPos + 1, caseSensitive) != (op == '['))
            return false;
        ++pos;
        return true;
    case '*':
        return false;
    default:
        throw Exception("should never happen!");
    }
}

// One run of a program over one subject: plain backtracking within a step budget, then, when
// that is spent or nests too deep, the same function evaluated as a table.
class TProgramMatcher {
public:
    TProgramMatcher(std::string_view subject, std::string_view program, bool caseSensitive)
        : FSubject(subject), FProgram(program), FCaseSensitive(caseSensitive),
          FBudget(StepBudget(subject.size(), program.size())) {}

    std::size_t MatchAnywhere(std::size_t start, std::size_t& length) {
        for (std::size_t s = start; s < FSubject.size(); ++s) {
            const std::size_t end = MatchHere(s, 0, 0);
            if (FGaveUp)
                break;
            if (end != kNoMatch) {
                length = end - s;
                return s;
            }
        }
        if (!FGaveUp)
            return kNoMatch;
        const std::vector<std::size_t> ends = MatchTable();
        for (std::size_t s = start; s < FSubject.size(); ++s) {
            if (ends[s] != kNoMatch) {
                length = ends[s] - s;
                return s;
            }
        }
        return kNoMatch;
    }

private:
    // Backtracking is allowed about twice the work of the table before it gives way.
    static std::uint64_t StepBudget(std::size_t subjectLength, std::size_t programLength) {
        const std::uint64_t rows = subjectLength + 1u, cols = programLength + 1u;
        const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 4;
        return rows > limit / cols ? limit : 2 * rows * cols + 256;
    }

    bool Spend() {
        if (FBudget == 0) {
            FGaveUp = true;
            return false;
        }
        --FBudget;
        return true;
    }

    std::size_t NextOp(std::size_t opPos) const { return opPos + OpLength(FProgram, opPos); }

    // Whether the repeated op x matches at pos and consumes a character.
    bool Advances(std::size_t pos, std::size_t x) const {
        std::size_t after = pos;
        return !PastEnd(FSubject, pos) && MatchOp(FSubject, after, FProgram, FCaseSensitive, x) &&
               after > pos;
    }

    // The position after a match of the program from opPos at pos, or kNoMatch.
    std::size_t MatchHere(std::size_t pos, std::size_t opPos, std::size_t depth) {
        while (opPos < FProgram.size()) {
            if (!Spend())
                return kNoMatch;
            if (FProgram[opPos] != '*') {
                if (!MatchOp(FSubject, pos, FProgram, FCaseSensitive, opPos))
                    return kNoMatch;
                opPos = NextOp(opPos);
                continue;
            }
            const std::size_t x = opPos + 1, after = NextOp(opPos);
            std::size_t q = pos;
            while (Spend() && Advances(q, x))
                ++q;
            if (FGaveUp)
                return kNoMatch;
            if (depth == kMaxBacktrackDepth) {
                FGaveUp = true;
                return kNoMatch;
            }
            for (std::size_t r = q + 1; r-- > pos;) {
                const std::size_t end = MatchHere(r, after, depth + 1);
                if (FGaveUp || end != kNoMatch)
                    return end;
            }
            return kNoMatch;
        }
        return pos;
    }

    // The plain ops in [first, end) from pos: the position after them, or kNoMatch.
    std::size_t WalkPlain(std::size_t pos, std::size_t first, std::size_t end) const {
        for (std::size_t opPos = first; opPos < end; opPos = NextOp(opPos))
            if (!MatchOp(FSubject, pos, FProgram, FCaseSensitive, opPos))
                return kNoMatch;
        return pos;
    }

    // MatchHere(p, 0) for every p from 0 to the subject's length. The program is cut into
    // segments of plain ops, each ended by a repeat or by the end of the program, and the
    // segments are evaluated for every position from the last segment to the first.
    std::vector<std::size_t> MatchTable() const {
        struct TSegment {
            std::size_t first, end, star;
        };
        std::vector<TSegment> segments;
        std::size_t first = 0;
        for (std::size_t opPos = 0; opPos < FProgram.size();) {
            const std::size_t next = NextOp(opPos);
            if (FProgram[opPos] == '*') {
                segments.push_back({first, opPos, opPos});
                first = next;
            }
            opPos = next;
        }
        segments.push_back({first, FProgram.size(), kNoMatch});

        const std::size_t n = FSubject.size();
        std::vector<std::size_t> following(n + 1), repeat(n + 1), current(n + 1);
        for (std::size_t k = segments.size(); k-- > 0;) {
            const TSegment& segment = segments[k];
            if (segment.star != kNoMatch) {
                // The repeat at p ends at the last q of its greedy run from which the rest
                // matches; best carries that q for p + 1.
                std::size_t best = kNoMatch;
                for (std::size_t p = n + 1; p-- > 0;) {
                    std::size_t q = Advances(p, segment.star + 1) ? best : kNoMatch;
                    if (q == kNoMatch && following[p] != kNoMatch)
                        q = p;
                    repeat[p] = q == kNoMatch ? kNoMatch : following[q];
                    best = q;
                }
            }
            for (std::size_t p = 0; p <= n; ++p) {
                const std::size_t q = WalkPlain(p, segment.first, segment.end);
                current[p] = q == kNoMatch || segment.star == kNoMatch ? q : repeat[q];
            }
            std::swap(current, following);
        }
        return following;
    }

    std::string_view FSubject;
    std::string_view FProgram;
    bool FCaseSensitive;
    std::uint64_t FBudget;
    bool FGaveUp = false;
};

} // namespace

bool CompileRegExp(std::string_view pattern, std::size_t start, std::string& program) {
    program.clear();
    std::size_t lastOp = 0;
    for (std::size_t pos = start; pos < pattern.size(); ++pos) {
        const unsigned char c = pattern[pos];
        const std::size_t opStart = program.size();
        if (c == '.') {
            program += '.';
        } else if (c == '^' && pos == start) {
            program += '^';
        } else if (c == '$' && pos + 1 == pattern.size()) {
            program += '$';
        } else if (c == '[') {
            const TSetResult result = CompileCharSet(pattern, pos, program);
            if (result == TSetResult::Unclosed)
                return false;
            if (result == TSetResult::TooLarge) {
                program.clear();
                return false;
            }
        } else if (c == '*' && pos > start) {
            if (lastOp >= program.size() || program[lastOp] == '^' || program[lastOp] == '*') {
                program.clear();
                return false;
            }
            InsertStar(program, lastOp);
            continue; // the repeated op now begins at its "*"
        } else {
            program += '@';
            program += static_cast<char>(ReadEscapedChar(pattern, pos));
        }
        lastOp = opStart;
    }
    return true;
}

std::size_t MatchAnywhere(std::string_view subject, std::size_t start, std::string_view program,
                          bool caseSensitive, std::size_t& length) {
    TProgramMatcher matcher(subject, program, caseSensitive);
    return matcher.MatchAnywhere(start, length);
}

bool RegExpMatch(std::string_view subject, std::string_view pattern) {
    bool compiled = false;
    return RegExpMatch(subject, pattern, compiled);
}

bool RegExpMatch(std::string_view subject, std::string_view pattern, bool& compiled) {
    // One buffer per thread: a whitelist walk compiles an expression per entry and call.
    thread_local std::string program;
    compiled = CompileRegExp(pattern, 0, program);
    if (!compiled)
        return false;
    std::size_t length = 0;
    return MatchAnywhere(subject, 0, program, false, length) != kNoMatch;
}

} // namespace pw
