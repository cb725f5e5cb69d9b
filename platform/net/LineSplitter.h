// The input buffer of one connection and the cutting of its bytes into lines.
// Pure: bytes go in through Append, whole lines, exact byte counts or everything
// come out; nothing here blocks or touches a socket. Keeps only the bytes not yet
// taken and frees its memory once they are all taken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pw {

// Longest line accepted: more bytes than this before the line feed (a carriage
// return counts) make the line too long.
inline constexpr std::size_t kMaxLineLength = 16384;

struct TLine {
    std::string Text;          // without the line feed and a carriage return before it
    bool EndsWithCrLf = false; // false: the line ended with a bare line feed
};

enum class TLineStatus {
    NeedMore, // no whole line buffered yet
    Complete, // a line was taken
    TooLong,  // the line is longer than the limit; nothing was taken
};

class TLineSplitter {
public:
    explicit TLineSplitter(std::size_t maxLineLength = kMaxLineLength)
        : FMaxLineLength(maxLineLength) {}

    void Append(std::string_view bytes);

    // Takes the next whole line into line. TooLong leaves the buffer as it is, so
    // the same answer comes again; a line is too long as soon as more than the
    // limit has arrived without a line feed.
    TLineStatus TakeLine(TLine& line);

    // The first count bytes (count is cut to Size()).
    std::string Take(std::size_t count);
    std::string TakeAll();
    // Drops every byte and frees the memory.
    void Clear();

    // Whether a whole line (or more than the limit without a line feed) is buffered, so
    // that TakeLine would not answer NeedMore.
    bool HasLine() const;

    std::size_t Size() const { return FData.size() - FStart; }
    bool IsEmpty() const { return Size() == 0; }

private:
    void Consume(std::size_t count);

    std::size_t FMaxLineLength;
    std::string FData;        // FData[FStart..] are the bytes not taken yet
    std::size_t FStart = 0;   //
    std::size_t FScanned = 0; // bytes after FStart known to hold no line feed
};

} // namespace pw
