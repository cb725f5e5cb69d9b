/*
 * Keeps the unread bytes in FData from offset FStart, so taking bytes moves an offset instead of
 * shifting the string; Consume advances that offset and then empties or compacts the buffer.
 * FScanned remembers how far past FStart no line feed was found, so repeated TakeLine or HasLine
 * calls after small Appends scan only the new bytes.
 */
#include "platform/net/LineSplitter.h"

#include <cstring>

namespace pw {
namespace {

// A buffer emptied with more capacity than this gives its memory back, so an idle
// connection keeps nothing of an earlier burst.
constexpr std::size_t kKeptCapacity = 512;
// Taken bytes are moved out of the way once they are this many and at least half.
constexpr std::size_t kCompactAfter = 4096;

} // namespace

void TLineSplitter::Append(std::string_view bytes) {
    if (FStart > 0 && FStart == FData.size()) {
        FData.clear();
        FStart = 0;
    }
    FData.append(bytes);
}

TLineStatus TLineSplitter::TakeLine(TLine& line) {
    const char* begin = FData.data() + FStart;
    std::size_t pending = Size();
    const void* lf = nullptr;
    if (FScanned < pending)
        lf = std::memchr(begin + FScanned, '\n', pending - FScanned);
    if (lf == nullptr) {
        FScanned = pending;
        // FScanned is kept at pending so the next call after an Append scans only the new bytes.
        return pending > FMaxLineLength ? TLineStatus::TooLong : TLineStatus::NeedMore;
    }
    // The length excludes the line feed but counts a carriage return: with a limit of 16384, 16384
    // bytes followed by CR LF give 16385 and TooLong.
    std::size_t length = static_cast<const char*>(lf) - begin;
    if (length > FMaxLineLength)
        return TLineStatus::TooLong;
    line.EndsWithCrLf = length > 0 && begin[length - 1] == '\r';
    line.Text.assign(begin, line.EndsWithCrLf ? length - 1 : length);
    Consume(length + 1);
    return TLineStatus::Complete;
}

bool TLineSplitter::HasLine() const {
    const std::size_t pending = Size();
    if (pending > FMaxLineLength)
        return true;
    return FScanned < pending &&
           std::memchr(FData.data() + FStart + FScanned, '\n', pending - FScanned) != nullptr;
}

std::string TLineSplitter::Take(std::size_t count) {
    if (count >= Size())
        return TakeAll();
    std::string result = FData.substr(FStart, count);
    Consume(count);
    return result;
}

std::string TLineSplitter::TakeAll() {
    std::string result;
    // When nothing has been taken yet, the buffer is handed over without a copy.
    if (FStart == 0)
        result.swap(FData);
    else
        result = FData.substr(FStart);
    Clear();
    return result;
}

void TLineSplitter::Clear() {
    std::string().swap(FData);
    FStart = 0;
    FScanned = 0;
}

void TLineSplitter::Consume(std::size_t count) {
    FStart += count;
    // FScanned counted from the old FStart; after TakeLine it is always below count and drops to
    // 0, while a short Take keeps the scanned rest known.
    FScanned = FScanned > count ? FScanned - count : 0;
    if (FStart == FData.size()) {
        // Swapping with an empty string releases a large buffer; a small one is cleared and its
        // memory reused.
        if (FData.capacity() > kKeptCapacity)
            std::string().swap(FData);
        else
            FData.clear();
        FStart = 0;
    } else if (FStart >= kCompactAfter && FStart * 2 >= FData.size()) {
        FData.erase(0, FStart);
        FStart = 0;
    }
}

} // namespace pw
