#include "service/Relay.h"
#include "service/ProtocolStream.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "support/TestEnvironment.h"
#include "support/ThreadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <poll.h>

namespace pw {
namespace {

constexpr int kPatienceMs = 10000;

// How the relay is driven: RelayTo on a thread of the rig's, or a relay hub's threads.
enum class TDriver { RelayTo, Hub };

// Client <-> Own ==relay== Other <-> Host: the relay joins Own and Other on a thread of
// its own (or on a hub's); the test drives Client and Host.
class TRelayRig {
public:
    explicit TRelayRig(TDriver driver) : FDriver(driver) {
        auto clientSide = ConnectLoopbackPair();
        Client = std::move(clientSide.first);
        Own = std::move(clientSide.second);
        auto hostSide = ConnectLoopbackPair();
        Other = std::move(hostSide.first);
        Host = std::move(hostSide.second);
        for (TTcpConnection* end : {Client.get(), Host.get()}) {
            end->SetReadTimeout(kPatienceMs);
            end->SetWriteTimeout(kPatienceMs);
        }
    }
    ~TRelayRig() {
        // A failed test must not leave the relay running.
        Client->Close();
        Host->Close();
        if (FRelay.joinable())
            FRelay.join();
    }

    void Start(int idleTimeoutMs = 0) {
        if (FDriver == TDriver::Hub) {
            FHub.Add(*Own, *Other, idleTimeoutMs, std::make_unique<TEndRecord>(*this));
            return;
        }
        FRelay = std::thread([this, idleTimeoutMs] {
            TProtocolStream stream(Own.get());
            std::string failure;
            try {
                stream.RelayTo(*Other, idleTimeoutMs);
            } catch (const std::exception& e) {
                failure = e.what();
            }
            Ended(failure);
        });
    }

    // Waits (bounded) for the relay to return; what it raised, "" when nothing.
    std::string Result() {
        if (!HasEnded(kPatienceMs))
            return "still running";
        if (FRelay.joinable())
            FRelay.join();
        return FFailure;
    }

    bool HasEnded(int waitMs) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(waitMs),
                                 [this] { return FEnded; });
    }

    std::unique_ptr<TTcpConnection> Client, Own, Other, Host;

private:
    // What a hub's relay reports at its end.
    class TEndRecord : public TRelayed {
    public:
        explicit TEndRecord(TRelayRig& rig) : FRig(rig) {}
        void RelayEnded(std::exception_ptr failure) override {
            std::string text;
            try {
                if (failure)
                    std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                text = e.what();
            }
            FRig.Ended(text);
        }

    private:
        TRelayRig& FRig;
    };

    void Ended(const std::string& failure) {
        std::lock_guard<std::mutex> lock(FLock);
        FFailure = failure;
        FEnded = true;
        FChanged.notify_all();
    }

    TDriver FDriver;
    std::thread FRelay;
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FEnded = false;
    std::string FFailure;
    TRelayHub FHub; // last: stopped first, while what its relays report to still lives
};

// Whether the next read of end finds its connection closed.
bool SeesTheClose(TTcpConnection& end) {
    try {
        end.ReadLine();
    } catch (const EConnClosedGracefully&) {
        return true;
    }
    return false;
}

class RelayTest : public ::testing::TestWithParam<TDriver> {
protected:
    test::TTempDataFolder FData;
    TRelayRig Rig{GetParam()};
};

TEST_P(RelayTest, CommandAndAnswerCrossWithoutFurtherInput) {
    Rig.Start();
    for (const char* command : {"STAT", "LIST 1"}) {
        Rig.Client->WriteLine(command);
        EXPECT_EQ(Rig.Host->ReadLine(), command);
        Rig.Host->WriteLine("+OK 2 320");
        EXPECT_EQ(Rig.Client->ReadLine(), "+OK 2 320");
    }
    Rig.Client->Close();
    EXPECT_TRUE(SeesTheClose(*Rig.Host));
    EXPECT_EQ(Rig.Result(), "");
    EXPECT_FALSE(std::filesystem::exists(FData.Path() + "/VeltraneGateway") &&
                 !std::filesystem::is_empty(FData.Path() + "/VeltraneGateway"))
        << "relayed bytes are not logged";
}

TEST_P(RelayTest, EitherSideClosingEndsItAfterItsLastBytes) {
    struct Case {
        const char* label;
        bool clientCloses; // else the host closes
    } cases[] = {{"client sends its last command and closes", true},
                 {"host answers and closes", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TRelayRig rig(GetParam());
        rig.Start();
        TTcpConnection& closer = c.clientCloses ? *rig.Client : *rig.Host;
        TTcpConnection& stayer = c.clientCloses ? *rig.Host : *rig.Client;
        closer.WriteLine("QUIT");
        closer.Write("no line end");
        closer.Close();
        EXPECT_EQ(stayer.ReadLine(), "QUIT");
        EXPECT_EQ(stayer.ReadBytes(11), "no line end");
        EXPECT_TRUE(SeesTheClose(stayer)) << "the end is passed on after the last bytes";
        EXPECT_EQ(rig.Result(), "");
    }
}

TEST_P(RelayTest, IdleTimeoutClosesBothSides) {
    TFakeTickClock ticks(5000);
    TScopedTickClock useTicks(ticks);
    Rig.Start(60000);
    Rig.Client->WriteLine("x");
    EXPECT_EQ(Rig.Host->ReadLine(), "x");
    EXPECT_FALSE(Rig.HasEnded(50)) << "not idle long enough";
    // The relay takes its idle start when bytes last moved; step the clock until it
    // sees a minute pass.
    for (int i = 0; i < 100 && !Rig.HasEnded(100); ++i)
        ticks.Advance(60000);
    EXPECT_EQ(Rig.Result(), "Relay idle timeout.");
    EXPECT_TRUE(SeesTheClose(*Rig.Client));
    EXPECT_TRUE(SeesTheClose(*Rig.Host));
}

// Both ends drive their connection from one thread each: write a chunk, take what has
// arrived, until all is sent and all expected has come.
std::string Exchange(TTcpConnection& end, const std::string& send, std::size_t expect) {
    constexpr std::size_t kChunk = 4096;
    std::string got;
    std::size_t sent = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs * 3);
    while ((sent < send.size() || got.size() < expect) &&
           std::chrono::steady_clock::now() < until) {
        if (sent < send.size()) {
            std::size_t n = std::min(kChunk, send.size() - sent);
            end.Write(std::string_view(send).substr(sent, n));
            sent += n;
        } else {
            end.WaitForInput(100);
        }
        while (end.IsConnected() && !end.IsInputBufferEmpty())
            got += end.TakeBuffered();
    }
    return got;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

TEST_P(RelayTest, ConcurrentTransfersBothWaysArriveWholeAndInOrder) {
    const std::string up = RandomBytes(4 << 20, 1);
    const std::string down = RandomBytes(3 << 20, 2);
    Rig.Start();
    std::string gotDown, gotUp;
    std::thread host([&] { gotUp = Exchange(*Rig.Host, down, up.size()); });
    gotDown = Exchange(*Rig.Client, up, down.size());
    host.join();
    EXPECT_EQ(gotUp.size(), up.size());
    EXPECT_TRUE(gotUp == up) << "client to host";
    EXPECT_EQ(gotDown.size(), down.size());
    EXPECT_TRUE(gotDown == down) << "host to client";
    Rig.Host->Close();
    EXPECT_TRUE(SeesTheClose(*Rig.Client));
    EXPECT_EQ(Rig.Result(), "");
}

// A burst for a reader that lets it pile up first: the relay keeps back what its reader
// cannot take yet, and passes the close on only after it.
TEST_P(RelayTest, ABurstForASlowReaderArrivesWholeBeforeTheClose) {
    struct Case {
        const char* label;
        bool fromHost; // else from the client
    } cases[] = {{"a message body from the host", true}, {"an upload from the client", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TRelayRig rig(GetParam());
        const std::string burst = RandomBytes(4 << 20, 3);
        rig.Start();
        TTcpConnection& writer = c.fromHost ? *rig.Host : *rig.Client;
        TTcpConnection& reader = c.fromHost ? *rig.Client : *rig.Host;
        std::promise<pid_t> writing;
        std::thread write([&] {
            writing.set_value(test::ThisThreadId());
            writer.Write("* 1 FETCH (BODY[] {4194304}\r\n");
            writer.Write(burst);
            writer.Close();
        });
        // Everything the buffers on the way hold is full before the reader starts: the writer
        // waits for room.
        test::WaitUntilAsleep(writing.get_future().get());
        EXPECT_EQ(reader.ReadLine(), "* 1 FETCH (BODY[] {4194304}");
        const std::string got = reader.ReadBytes(burst.size());
        write.join();
        EXPECT_TRUE(got == burst) << "the burst arrives unchanged and in order";
        EXPECT_TRUE(SeesTheClose(reader)) << "the end is passed on after the last bytes";
        EXPECT_EQ(rig.Result(), "");
    }
}

// A reader that resets its connection in the middle of a burst ends the relay, with the
// bytes still on their way to it dropped and the writer's side closed.
TEST_P(RelayTest, AReaderGoneInTheMiddleOfABurstEndsIt) {
    const std::string burst = RandomBytes(12 << 20, 4);
    Rig.Start();
    std::thread write([&] {
        try {
            Rig.Host->Write(burst);
        } catch (const ESocketError&) {
            // The relay has closed the host's side.
        }
    });
    EXPECT_EQ(Rig.Client->ReadBytes(1 << 20), burst.substr(0, 1 << 20));
    Rig.Client->Close(); // unread bytes: the connection is reset
    const std::string result = Rig.Result();
    EXPECT_NE(result, "still running");
    write.join();
    EXPECT_THROW(Rig.Host->ReadLine(), ESocketError) << "the relay has closed the host's side";
}

// A reader that takes nothing while its writer sends far more than the sockets on the way
// hold: whatever the receives take, the relay keeps back little for it.
TEST(RelayKeepBackTest, AReaderThatTakesNothingLeavesLittleKeptBack) {
    struct Case {
        const char* label;
        int from; // the relay's side that the burst arrives on: 0 own (client), 1 other (host)
    } cases[] = {{"a message body for a client", 1}, {"an upload for a host", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TRelayRig rig(TDriver::RelayTo); // the relay is driven here, pass by pass
        TTcpConnection& writer = c.from == 1 ? *rig.Host : *rig.Client;
        TTcpConnection& reader = c.from == 1 ? *rig.Client : *rig.Host;
        TRelayPair pair(*rig.Own, *rig.Other, 0);
        const std::string burst = RandomBytes(16 << 20, 5);
        std::thread write([&] {
            try {
                writer.Write(burst);
            } catch (const ESocketError&) {
                // The relay has closed; what the writer still had is not wanted.
            }
        });
        // However the test ends, the relay's close ends the writer.
        struct TEnd {
            TRelayPair& Pair;
            std::thread& Writer;
            ~TEnd() {
                Pair.Close();
                Writer.join();
            }
        } end{pair, write};
        std::unique_ptr<char[]> chunk(new char[kRelayReceiveSize]);
        std::size_t mostKeptBack = 0;
        // Until every buffer on the way is full: bytes kept back, and nothing has moved for
        // a while.
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
        for (bool quiet = false;
             !(quiet && pair.KeptBack(c.from) > 0) && std::chrono::steady_clock::now() < until;) {
            pollfd entries[2];
            for (int side = 0; side < 2; ++side)
                entries[side] = {pair.Side(side).Descriptor(),
                                 static_cast<short>(pair.WantedEvents(side)), 0};
            quiet = !pair.CanMove() && poll(entries, 2, 300) == 0;
            for (int side = 0; side < 2; ++side)
                pair.Notice(side, static_cast<std::uint16_t>(entries[side].revents));
            ASSERT_FALSE(pair.Pump(chunk.get()));
            mostKeptBack = std::max(mostKeptBack, pair.KeptBack(c.from));
        }
        EXPECT_GT(pair.KeptBack(c.from), 0u) << "the reader's side was found full";
        EXPECT_LE(mostKeptBack, kRelayKeepBack);
        EXPECT_EQ(reader.ReadBytes(1024), burst.substr(0, 1024))
            << "what it was sent is on its way";
    }
}

TEST_P(RelayTest, AClosedSideFromTheStartEndsItAtOnce) {
    Rig.Other->Close();
    Rig.Start();
    EXPECT_EQ(Rig.Result(), "");
    EXPECT_TRUE(SeesTheClose(*Rig.Client));

    auto pair = ConnectLoopbackPair();
    TProtocolStream unset;
    EXPECT_THROW(unset.RelayTo(*pair.second), ENotConnected);
    EXPECT_FALSE(pair.second->IsConnected()) << "the other side is closed as on any failure";
}

INSTANTIATE_TEST_SUITE_P(Drivers, RelayTest, ::testing::Values(TDriver::RelayTo, TDriver::Hub),
                         [](const ::testing::TestParamInfo<TDriver>& info) {
                             return info.param == TDriver::Hub ? "OnTheHub" : "OnTheCallingThread";
                         });

} // namespace
} // namespace pw
