// The request parser on its own, fed the way a connection's reads feed it: the bound of the
// header holds for the whole header, whether it comes at once or in pieces.
#include "platform/console/host/web/RequestParser.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace pw::host::web {
namespace {

// What the parser makes of text given in pieces of at most piece bytes, each piece put
// together with what the parser left of the pieces before (as a read buffer holds it).
struct TParsed {
    bool headerDone = false;
    bool tooLarge = false;
    size_t taken = 0; // bytes the parser consumed
};

TParsed Parse(const std::string& text, size_t piece) {
    TRequestParser parser;
    TParsed parsed;
    std::string buffer;
    size_t sent = 0;
    while (!parser.is_header_done()) {
        if (sent == text.size())
            break;
        const size_t n = std::min(piece, text.size() - sent);
        buffer.append(text, sent, n);
        sent += n;
        boost::beast::error_code error;
        const size_t used = parser.put(boost::asio::buffer(buffer), error);
        buffer.erase(0, used);
        parsed.taken += used;
        if (error == boost::beast::http::error::need_more)
            continue;
        if (error) {
            parsed.tooLarge = parser.TooLarge(error);
            return parsed;
        }
    }
    parsed.headerDone = parser.is_header_done();
    return parsed;
}

// A request line and Host, then count fields of size bytes each, then the blank line.
std::string Header(size_t count, size_t size) {
    std::string text = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (size_t i = 0; i < count; ++i) {
        std::string name = "X-Filler-" + std::to_string(i) + ": ";
        text += name + std::string(size - name.size() - 2, 'x') + "\r\n";
    }
    return text + "\r\n";
}

TEST(RequestParserTest, TheHeaderIsBoundedWholeHoweverItsBytesArrive) {
    const std::string under = Header(7, 4500); // 31,543 bytes
    const std::string over = Header(8, 4100);  // 32,843 bytes
    const std::string far = Header(20, 4600);  // 92,045 bytes
    // Blanks around the values count too: nine fields of 4,011 bytes, each value one letter.
    std::string padded = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 9; ++i)
        padded += "X-Pad-" + std::to_string(i) + ":" + std::string(2000, ' ') + "a" +
                  std::string(2000, ' ') + "\r\n";
    padded += "\r\n";
    ASSERT_LT(under.size(), kMaxHeaderBytes);
    ASSERT_GT(over.size(), kMaxHeaderBytes);
    struct TCase {
        const char* label;
        const std::string& text;
        size_t piece;
        bool tooLarge;
    } const cases[] = {
        {"under the bound, at once", under, under.size(), false},
        {"under the bound, in pieces of 1000", under, 1000, false},
        {"under the bound, in pieces of 16 KiB", under, 16384, false},
        {"over the bound, at once", over, over.size(), true},
        {"over the bound, in pieces of 1000", over, 1000, true},
        {"over the bound, its first fields in the first piece", over, 16384, true},
        {"three times the bound, in pieces of 30,000", far, 30000, true},
        {"three times the bound, in pieces of 4,000", far, 4000, true},
        {"values padded by blanks past the bound, in pieces of 1000", padded, 1000, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.label);
        const TParsed parsed = Parse(c.text, c.piece);
        EXPECT_EQ(parsed.tooLarge, c.tooLarge);
        EXPECT_EQ(parsed.headerDone, !c.tooLarge);
        EXPECT_LE(parsed.taken, kMaxHeaderBytes);
    }
}

} // namespace
} // namespace pw::host::web
