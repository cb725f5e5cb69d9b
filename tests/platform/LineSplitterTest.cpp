/*
 * Tests TLineSplitter, which keeps appended bytes in one buffer and hands them back either as
 * lines ending in LF, with a flag telling whether a CR came just before the LF, or as raw byte
 * counts. Split and Drain feed input in chunks of a chosen size and collect every line after each
 * Append. The table test can therefore check that one byte at a time gives the same lines as the
 * whole input at once. Further tests check the TooLong answer, TakeLine mixed with Take and
 * TakeAll, and order over many appends.
 */
#include "platform/net/LineSplitter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pw {
namespace {

// What the splitter hands out, written as text: "L:<line>" for a CR LF line,
// "N:<line>" for a bare LF line, "TOO LONG" (after which nothing more is taken).
std::vector<std::string> Drain(TLineSplitter& splitter, bool& stopped) {
    std::vector<std::string> got;
    TLine line;
    // The loop runs until NeedMore. `stopped` is shared with Split, so after TooLong neither this
    // call nor any later chunk takes anything more.
    while (!stopped) {
        TLineStatus status = splitter.TakeLine(line);
        if (status == TLineStatus::NeedMore)
            break;
        // TooLong is given again on every later call, as the next test shows, so the loop has to
        // stop itself here or it would never end.
        if (status == TLineStatus::TooLong) {
            got.push_back("TOO LONG");
            stopped = true;
            break;
        }
        // The text holds neither the LF nor the CR just before it; only EndsWithCrLf tells the two
        // endings apart, as "A\r\r\n" giving "L:A\r" shows.
        got.push_back((line.EndsWithCrLf ? "L:" : "N:") + line.Text);
    }
    return got;
}

// Appends `chunk` bytes at a time and drains after each Append, then reports in `left` what is
// still buffered. With chunk 1 and "ok\nrest", the line comes out after the third byte and "rest"
// stays, so left is 4.
std::vector<std::string> Split(const std::string& input, std::size_t chunk, std::size_t& left,
                               std::size_t limit = kMaxLineLength) {
    TLineSplitter splitter(limit);
    std::vector<std::string> got;
    bool stopped = false;
    // The last piece may be shorter, because substr clamps the count to what remains. No further
    // bytes are fed once TooLong has been seen.
    for (std::size_t i = 0; i < input.size() && !stopped; i += chunk) {
        splitter.Append(std::string_view(input).substr(i, chunk));
        for (auto& item : Drain(splitter, stopped))
            got.push_back(item);
    }
    // Read after the loop, so it counts both an unfinished line and the bytes left behind by
    // TooLong.
    left = splitter.Size();
    return got;
}

TEST(LineSplitter, SplitsOneByteAtATimeAsWhole) {
    // A line of exactly kMaxLineLength bytes, CR included, is the longest one accepted; the cases
    // add one byte to pass that limit.
    const std::string max(kMaxLineLength, 'x');
    // A line too long is seen as soon as the limit is passed, so what stays buffered
    // then depends on how the bytes came.
    constexpr std::size_t kAny = SIZE_MAX;
    struct Case {
        const char* label;
        std::string input;
        std::vector<std::string> want;
        std::size_t wantLeft; // bytes still buffered at the end
    } cases[] = {
        {"crlf line", "HELO a\r\n", {"L:HELO a"}, 0},
        {"bare lf line", "HELO a\n", {"N:HELO a"}, 0},
        {"two lines, mixed endings", "A\r\nB\n", {"L:A", "N:B"}, 0},
        {"empty lines", "\r\n\n", {"L:", "N:"}, 0},
        {"only the cr before lf goes", "A\r\r\n", {"L:A\r"}, 0},
        {"cr inside a line stays", "A\rB\n", {"N:A\rB"}, 0},
        {"lone cr ends nothing", "A\r", {}, 2},
        {"incomplete line stays buffered", "ok\nrest", {"N:ok"}, 4},
        {"nul and high bytes pass", std::string("a\0\xff\n", 4), {std::string("N:a\0\xff", 5)}, 0},
        {"limit with lf", max + "\n", {"N:" + max}, 0},
        {"limit plus one with lf", max + "y\n", {"TOO LONG"}, kAny},
        {"limit minus one with crlf", max.substr(1) + "\r\n", {"L:" + max.substr(1)}, 0},
        {"cr counts toward the limit", max + "\r\n", {"TOO LONG"}, kAny},
        {"too long before any lf", max + "yz", {"TOO LONG"}, kAny},
        {"line before a long one", "a\n" + max + "yy", {"N:a", "TOO LONG"}, kAny},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case runs twice, one byte per Append and all bytes in one Append. A line cut across
        // many appends must come out the same as one that arrived whole.
        for (std::size_t chunk : {std::size_t{1}, c.input.size()}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk));
            std::size_t left = 0;
            auto got = Split(c.input, chunk, left);
            EXPECT_EQ(got, c.want);
            if (c.wantLeft != kAny) {
                EXPECT_EQ(left, c.wantLeft);
            }
        }
    }
}

TEST(LineSplitter, TooLongIsSeenAsSoonAsTheLimitIsPassed) {
    TLineSplitter splitter(4);
    TLine line;
    splitter.Append("abcd");
    EXPECT_EQ(splitter.TakeLine(line), TLineStatus::NeedMore);
    splitter.Append("e");
    EXPECT_EQ(splitter.TakeLine(line), TLineStatus::TooLong);
    EXPECT_EQ(splitter.TakeLine(line), TLineStatus::TooLong) << "the answer must not change";
    // TooLong takes nothing away: all five bytes stay buffered.
    EXPECT_EQ(splitter.Size(), 5u);
}

// TakeLine and Take read from the same position. Five bytes taken between two lines are gone
// before the next line is searched for, so the LF inside them never ends a line.
TEST(LineSplitter, BytesAndLinesShareOneBuffer) {
    // A line announcing a literal, the literal's bytes, the rest of the line.
    TLineSplitter splitter;
    TLine line;
    splitter.Append("A1 LOGIN {5}\r\nus\ner rest\r\nnext");
    ASSERT_EQ(splitter.TakeLine(line), TLineStatus::Complete);
    EXPECT_EQ(line.Text, "A1 LOGIN {5}");
    // The five bytes "us\ner" are returned as they are, LF included.
    EXPECT_EQ(splitter.Take(5), "us\ner");
    ASSERT_EQ(splitter.TakeLine(line), TLineStatus::Complete);
    EXPECT_EQ(line.Text, " rest");
    EXPECT_EQ(splitter.TakeLine(line), TLineStatus::NeedMore);
    EXPECT_EQ(splitter.Take(100), "next") << "a count past the end takes what is there";
    EXPECT_TRUE(splitter.IsEmpty());

    // Once emptied, the buffer takes new bytes again. A line split over two appends comes out
    // joined.
    splitter.Append("partial");
    EXPECT_EQ(splitter.TakeLine(line), TLineStatus::NeedMore);
    splitter.Append(" line\nafter");
    ASSERT_EQ(splitter.TakeLine(line), TLineStatus::Complete);
    EXPECT_EQ(line.Text, "partial line");
    // TakeAll returns the unread rest, here the bytes after the last LF, and leaves the buffer
    // empty.
    EXPECT_EQ(splitter.TakeAll(), "after");
    EXPECT_TRUE(splitter.IsEmpty());
}

TEST(LineSplitter, ManyLinesThroughALongBufferStayInOrder) {
    // Enough lines to make the buffer move its unread part to the front more than once.
    std::string input;
    for (int i = 0; i < 3000; ++i)
        input += "line " + std::to_string(i) + (i % 2 ? "\r\n" : "\n");
    TLineSplitter splitter;
    TLine line;
    int next = 0;
    // Pieces of 700 bytes cut lines across appends, so many lines arrive in two parts.
    for (std::size_t i = 0; i < input.size(); i += 700) {
        splitter.Append(std::string_view(input).substr(i, 700));
        while (splitter.TakeLine(line) == TLineStatus::Complete) {
            ASSERT_EQ(line.Text, "line " + std::to_string(next));
            ASSERT_EQ(line.EndsWithCrLf, next % 2 == 1);
            ++next;
        }
    }
    // All 3000 lines come out and nothing remains, since the input ends with a line break.
    EXPECT_EQ(next, 3000);
    EXPECT_TRUE(splitter.IsEmpty());
}

} // namespace
} // namespace pw
