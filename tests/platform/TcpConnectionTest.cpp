/*
 * Exercises TTcpConnection over loopback pairs: line and byte reads with their buffering,
 * time-outs, the peer's close, graceful closes and interrupts, writes, addresses, socket options
 * and waiting on two connections. The fixture builds a fresh pair through ConnectLoopbackPair for
 * each test, with Peer driven by hand and Conn under test, and gives both a long read time-out so
 * a fault ends in a failure instead of a hang. Failures are compared as the text test::Failure
 * returns for a callable, where an empty string means the callable returned normally. Tests that
 * need a second thread build their own pairs outside the fixture.
 */
#include "platform/net/TcpConnection.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"

#include "support/NetTestSupport.h"
#include "support/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

namespace pw {
namespace {

using test::Eventually;
using test::Failure;

// Generous bound for waits that normally end at once; reaching it fails the test.
constexpr int kPatienceMs = 10000;

// A connection over 127.0.0.1: Peer is the end a test drives by hand, Conn the end
// under test.
class TcpConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { Reconnect(); }

    // Assigning to the unique_ptrs destroys the previous pair, so each case in a loop starts on a
    // connection with no leftover input and no earlier close.
    void Reconnect() {
        auto pair = ConnectLoopbackPair();
        Peer = std::move(pair.first);
        Conn = std::move(pair.second);
        // A fault must fail the test, not hang it.
        Conn->SetReadTimeout(kPatienceMs);
        Peer->SetReadTimeout(kPatienceMs);
    }

    std::unique_ptr<TTcpConnection> Peer;
    std::unique_ptr<TTcpConnection> Conn;
};

// Each case is sent on its own fresh pair. The expected strings carry a prefix for the terminator,
// so one comparison checks both the text and IsLastLineCrLf. Example: "A\r\r\nB\rC\r\n" yields
// "A\r" ended by CR LF, because only the CR right before LF is removed, and then "B\rC".
TEST_F(TcpConnectionTest, ReadLineCutsLinesAndEndsAtTheLimitOrTheClose) {
    // A line of exactly kMaxLineLength characters is still accepted, while two more characters
    // make the read fail with the limit message, so the limit is inclusive.
    const std::string max(kMaxLineLength, 'x');
    struct Case {
        const char* label;
        std::string sent;
        bool closeAfter;
        std::vector<std::string> want; // "L:" CR LF line, "N:" bare LF line
        std::string wantFailure;       // of the read after them; "": not tried
    } cases[] = {
        {"crlf and bare lf", "HELO a\r\nQUIT\n", false, {"L:HELO a", "N:QUIT"}, ""},
        {"only the cr before lf goes", "A\r\r\nB\rC\r\n", false, {"L:A\r", "L:B\rC"}, ""},
        {"line at the limit", max + "\n", false, {"N:" + max}, ""},
        {"line past the limit", max + "yz\r\n", false, {}, "Max line length exceeded."},
        {"peer closes mid-line", "A\r\npart", true, {"L:A"}, "closed"},
        {"peer closes after a whole line", "A\n", true, {"N:A"}, "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reconnect();
        Peer->Write(c.sent);
        if (c.closeAfter)
            Peer->Close();
        for (const auto& want : c.want) {
            std::string got = Conn->ReadLine();
            EXPECT_EQ((Conn->IsLastLineCrLf() ? "L:" : "N:") + got, want);
        }
        // An empty wantFailure skips the extra read, since on an open connection with no more
        // input it could only wait out the long read time-out.
        if (!c.wantFailure.empty()) {
            EXPECT_EQ(Failure([&] { Conn->ReadLine(); }), c.wantFailure);
        }
        // After the peer's close, a partial line left in the buffer is discarded, and the failing
        // read has already seen the close, so the connection reports itself as disconnected.
        if (c.closeAfter) {
            EXPECT_TRUE(Conn->IsInputBufferEmpty()) << "the incomplete line is dropped";
            EXPECT_FALSE(Conn->IsConnected());
        }
    }
}

// Traces the buffer across a failed read. First "ab" arrives and the 4-byte read times out after
// 50 ms but keeps both bytes. Then "cdEF\r\nxyz" arrives, so the next reads give "abcd", then
// "EF", then "xy", leaving "z". After the close, "z" cannot satisfy a 5-byte read, which fails as
// closed and leaves the buffer empty.
TEST_F(TcpConnectionTest, ReadBytesTakesExactlyNAndKeepsTheRest) {
    Conn->SetReadTimeout(50);
    EXPECT_EQ(Conn->ReadBytes(0), "") << "nothing to wait for";
    Peer->Write("ab");
    EXPECT_EQ(Failure([&] { Conn->ReadBytes(4); }), "timeout");
    Peer->Write("cdEF\r\nxyz");
    EXPECT_EQ(Conn->ReadBytes(4), "abcd") << "bytes before a time-out stay buffered";
    EXPECT_EQ(Conn->ReadLine(), "EF");
    EXPECT_EQ(Conn->ReadBytes(2), "xy");
    Peer->Close();
    // The long time-out is restored so that the failure below can only come from the close and not
    // from the 50 ms limit.
    Conn->SetReadTimeout(kPatienceMs);
    EXPECT_EQ(Failure([&] { Conn->ReadBytes(5); }), "closed");
    EXPECT_TRUE(Conn->IsInputBufferEmpty());
}

// The line time-out sets HasLineTimedOut and keeps "ab" buffered. The next line read joins it with
// "c" and clears the flag again.
TEST_F(TcpConnectionTest, ReadTimeoutKeepsThePartialLine) {
    Conn->SetReadTimeout(50);
    Peer->Write("ab");
    EXPECT_EQ(Failure([&] { Conn->ReadLine(); }), "timeout");
    EXPECT_TRUE(Conn->HasLineTimedOut());
    EXPECT_TRUE(Conn->IsConnected()) << "a time-out leaves the connection open";
    Peer->Write("c\r\n");
    EXPECT_EQ(Conn->ReadLine(), "abc");
    EXPECT_FALSE(Conn->HasLineTimedOut());
}

TEST_F(TcpConnectionTest, ConnectedWhileUnreadInputRemainsAfterThePeerClosed) {
    Peer->Write("last words");
    Peer->Close();
    // The wait ensures the bytes are here before IsConnected is asked, whatever order the data and
    // the close are noticed in.
    ASSERT_TRUE(Conn->WaitForInput(kPatienceMs));
    // However the bytes and the close arrive, the unread bytes keep it connected.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Conn->IsConnected()) << "test " << i;
    EXPECT_EQ(Conn->TakeBuffered(), "last words");
    // The close may be noticed only after a later wait, so the loop polls up to 100 times, 100 ms
    // each, before it decides.
    bool connected = true;
    for (int i = 0; i < 100 && connected; ++i) {
        Conn->WaitForInput(100);
        connected = Conn->IsConnected();
    }
    EXPECT_FALSE(connected) << "consumed input and a closed peer: not connected";
    EXPECT_EQ(Failure([&] { Conn->ReadLine(); }), "closed");
}

// After CloseGracefully both reads and writes fail locally as not connected. The peer sees an
// orderly close with nothing in its buffer.
TEST_F(TcpConnectionTest, GracefulCloseSendsNothingAndEndsThePeersRead) {
    Conn->CloseGracefully();
    EXPECT_FALSE(Conn->IsConnected());
    EXPECT_EQ(Failure([&] { Conn->WriteLine("late"); }), "not connected");
    EXPECT_EQ(Failure([&] { Conn->ReadLine(); }), "not connected");
    EXPECT_EQ(Failure([&] { Peer->ReadLine(); }), "closed");
    EXPECT_TRUE(Peer->IsInputBufferEmpty()) << "no byte was sent";
    EXPECT_FALSE(Peer->IsConnected());
}

// A receive that filled its buffer is followed by one that finds nothing, or the close:
// the read waits for what comes next, or ends with the close.
TEST_F(TcpConnectionTest, AReadAfterAFullReceiveWaitsForMoreOrEndsAtTheClose) {
    // A block of exactly kReceiveSize fills one receive. The second thread writes only once the
    // reading thread sleeps inside the ReadLine below, so the read must wait for that later write
    // and return "tail", not end early.
    const std::string block(kReceiveSize, 'b');
    Peer->Write(block);
    EXPECT_TRUE(Conn->ReadBytes(block.size()) == block);
    const pid_t reader = test::ThisThreadId();
    std::thread late([&] {
        test::WaitUntilAsleep(reader); // in the read below
        Peer->Write("tail\r\n");
    });
    std::string line;
    const std::string failure = Failure([&] { line = Conn->ReadLine(); });
    late.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(line, "tail");
    // The other half: a full block followed at once by the close. The block comes back whole, and
    // only the next one-byte read reports the close.
    Peer->Write(block);
    Peer->Close();
    EXPECT_TRUE(Conn->ReadBytes(block.size()) == block);
    EXPECT_EQ(Failure([&] { Conn->ReadBytes(1); }), "closed");
}

// WriteLine appends CR LF, Write sends its bytes unchanged, and an empty WriteLine sends CR LF
// alone: 8 + 4 + 2 = 14 bytes.
TEST_F(TcpConnectionTest, WritesArriveAsSent) {
    Conn->WriteLine("250 ok");
    Conn->Write("raw\n");
    Conn->WriteLine("");
    EXPECT_EQ(Peer->ReadBytes(14), "250 ok\r\nraw\n\r\n");
}

// Only the end that opened the connection has a Host and Port. Each end's peer port equals the
// other end's local port, and PeerIP is still readable after Close.
TEST_F(TcpConnectionTest, AddressesOfBothEnds) {
    EXPECT_EQ(Peer->Host(), "127.0.0.1") << "what an outgoing connection was opened to";
    EXPECT_EQ(Peer->Port(), Conn->LocalPort());
    EXPECT_EQ(Conn->Host(), "") << "an accepted connection was opened to nothing";
    EXPECT_EQ(Conn->Port(), 0);
    EXPECT_EQ(Conn->PeerIP(), "127.0.0.1");
    EXPECT_EQ(Conn->PeerPort(), Peer->LocalPort());
    EXPECT_EQ(Conn->LocalIP(), "127.0.0.1");
    EXPECT_EQ(Peer->PeerPort(), Conn->LocalPort());
    Conn->Close();
    EXPECT_EQ(Conn->PeerIP(), "127.0.0.1") << "kept after the close";
}

// The connecting end and the accepted end are checked alike. Calling SetKeepAlive(true) twice must
// leave the same options as one call. After Close, both setters fail as not connected.
TEST_F(TcpConnectionTest, KeepAliveAndNoDelayReachTheSocket) {
    struct Case {
        const char* label;
        TTcpConnection& conn;
    } cases[] = {{"connected", *Peer}, {"accepted", *Conn}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const int fd = c.conn.Descriptor();
        EXPECT_EQ(test::TcpOptionsOf(fd), "off") << "nothing before it is asked";
        c.conn.SetKeepAlive(true);
        c.conn.SetKeepAlive(true);
        EXPECT_EQ(test::TcpOptionsOf(fd), "on 120 20 6");
        c.conn.SetNoDelay(true);
        EXPECT_EQ(test::TcpOptionsOf(fd), "on 120 20 6 nodelay");
        c.conn.SetKeepAlive(false);
        c.conn.SetNoDelay(false);
        EXPECT_EQ(test::TcpOptionsOf(fd), "off");
        c.conn.SetKeepAlive(true);
        EXPECT_EQ(test::TcpOptionsOf(fd), "on 120 20 6") << "switched on again";
        c.conn.Close();
        EXPECT_EQ(Failure([&] { c.conn.SetKeepAlive(true); }), "not connected");
        EXPECT_EQ(Failure([&] { c.conn.SetNoDelay(true); }), "not connected");
    }
}

// WaitForInput on two connections returns true in each of these cases: input arriving on either
// one, input already buffered even with a zero wait, the first connection's peer closing, and the
// second connection closed locally.
TEST_F(TcpConnectionTest, WaitForInputOnTwoConnections) {
    auto other = ConnectLoopbackPair();
    TTcpConnection& b = *other.second;
    EXPECT_FALSE(WaitForInput(*Conn, b, 20)) << "nothing sent";
    other.first->Write("x");
    EXPECT_TRUE(WaitForInput(*Conn, b, kPatienceMs)) << "input on the second";
    EXPECT_TRUE(b.IsConnected());
    EXPECT_TRUE(WaitForInput(*Conn, b, 0)) << "buffered input counts without a wait";
    EXPECT_EQ(b.TakeBuffered(), "x");
    EXPECT_FALSE(WaitForInput(*Conn, b, 0));
    Peer->Close();
    EXPECT_TRUE(WaitForInput(*Conn, b, kPatienceMs)) << "the first's peer closed";
    b.CloseGracefully();
    EXPECT_TRUE(WaitForInput(*Conn, b, -1)) << "a connection closed here";
}

// Each write sends 1 MiB, with a 50 ms write time-out. The loop stops at the first failure and
// expects it to be a time-out; an empty result after 256 writes means no write ever blocked.
TEST_F(TcpConnectionTest, WriteTimeoutWhenThePeerDoesNotRead) {
    Conn->SetWriteTimeout(50);
    const std::string block(1 << 20, 'z');
    std::string failure;
    // The socket buffers fill up after a few megabytes at most.
    for (int i = 0; i < 256 && failure.empty(); ++i)
        failure = Failure([&] { Conn->Write(block); });
    EXPECT_EQ(failure, "timeout");
}

// Interrupt may run before the reader thread enters ReadLine or while it is blocked there. Either
// order must end the read as not connected and leave the peer seeing a close.
TEST(TcpConnectionThreads, InterruptEndsABlockedRead) {
    auto pair = ConnectLoopbackPair();
    TTcpConnection& peer = *pair.first;
    TTcpConnection& conn = *pair.second;
    std::string failure;
    std::thread reader([&] { failure = Failure([&] { conn.ReadLine(); }); });
    conn.Interrupt(); // before or during the read: either way it ends
    reader.join();
    EXPECT_EQ(failure, "not connected");
    EXPECT_FALSE(conn.IsConnected());
    EXPECT_EQ(Failure([&] { conn.WriteLine("x"); }), "not connected");
    peer.SetReadTimeout(kPatienceMs);
    EXPECT_EQ(Failure([&] { peer.ReadLine(); }), "closed");
}

// At least 8 MiB of numbered tokens, so any loss or reordering changes the content. The writer
// thread blocks until the main thread's read drains the socket.
TEST(TcpConnectionThreads, LargeWriteArrivesWholeAndInOrder) {
    auto pair = ConnectLoopbackPair();
    std::string data;
    for (int i = 0; data.size() < (8u << 20); ++i)
        data += std::to_string(i) + ' ';
    // Far more than the socket buffers hold: the write must wait for the reader.
    std::thread writer([&] { pair.first->Write(data); });
    pair.second->SetReadTimeout(kPatienceMs);
    std::string got = pair.second->ReadBytes(data.size());
    writer.join();
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

// Both pieces arrive whole and in order, however the sends split them: pieces far larger
// than the socket buffers make the write wait for the reader inside either piece.
TEST(TcpConnectionThreads, TwoPieceWriteArrivesWholeAndInOrder) {
    std::string large;
    for (int i = 0; large.size() < (8u << 20); ++i)
        large += std::to_string(i) + ' ';
    // The cases cover empty pieces, alone and together, and a large piece in either position. The
    // "!" written after the pair shows that nothing of the two-piece write was held back or
    // reordered.
    const struct {
        const char* label;
        std::string first;
        std::string second;
    } cases[] = {
        {"two short pieces", "Received: x\r\n", "line\r\n"},
        {"the first empty", "", "line\r\n"},
        {"the second empty", "line\r\n", ""},
        {"both empty", "", ""},
        {"a large first piece", large, "tail"},
        {"a large second piece", "head", large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto pair = ConnectLoopbackPair();
        std::thread writer([&] {
            pair.first->Write(c.first, c.second);
            pair.first->Write("!"); // what follows the two pieces
        });
        pair.second->SetReadTimeout(kPatienceMs);
        // Exactly the two pieces plus the one "!" byte are read, so a short or over-long write
        // makes the read fail or the comparison differ.
        const std::string got = pair.second->ReadBytes(c.first.size() + c.second.size() + 1);
        writer.join();
        EXPECT_TRUE(got == c.first + c.second + "!") << got.size() << " bytes";
    }
}

} // namespace
} // namespace pw
