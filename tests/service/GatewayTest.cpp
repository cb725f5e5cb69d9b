/*
 * Tests the shared gateway layer with a small line-protocol session and with the SMTP, POP3 and
 * IMAP4 gateways. Most cases start a gateway on a free loopback port in a data folder of their
 * own, connect real TCP clients, and then check the replies, the day log lines and the server's
 * connection and worker counts. TTestSession bumps a global counter when it is destroyed, so a
 * test can tell how many sessions were made or ended. Blacklist cases drive refusals through a
 * fake tick clock or a test blacklist, so counts and blocks change only when the test says so.
 * Other cases build sessions straight on a loopback socket pair, with no listener, to test refusal
 * counting and forward-host connections.
 */
#include "service/Gateway.h"

#include "platform/base/Exception.h"
#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "service/DayLog.h"
#include "service/ImapGateway.h"
#include "service/IpBlacklist.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"
#include "support/FakeSmtpHost.h"
#include "support/GatewayTestRig.h"
#include "support/ProtocolLogSupport.h"
#include "support/TestEnvironment.h"

#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

using test::AllServed;
using test::Eventually;
using test::Failure;

// Ten seconds, used for connect, read and idle limits wherever a test must never reach a time-out.
// Only a real hang then fails the test.
constexpr int kPatienceMs = 10000;

// Incremented by every TTestSession destructor, which runs on whichever thread ends the session,
// hence the atomic. Tests sample it before and after an action to count sessions that were made
// and destroyed.
std::atomic<int> gSessionsEnded{0};

// A small line protocol: greets, echoes each command, ends at QUIT, fails at FAIL,
// and closes an idle client with "-ERR idle".
class TTestSession : public TBaseSession {
public:
    using TBaseSession::TBaseSession;
    ~TTestSession() override { ++gSessionsEnded; }

    // "-ERR idle" for the idle time-out, "-ERR blocked" for a blocked address; nothing for
    // the other ends.
    std::string ClosingReply(TSessionEnd why) const override {
        if (why == TSessionEnd::IdleTimeout)
            return "-ERR idle";
        return why == TSessionEnd::Blocked ? "-ERR blocked" : "";
    }

    // Greets with PeerIP, so a client can check that the address was taken from the accepted
    // socket. The loop then serves one line per command until QUIT, FAIL or a failed read.
    void Run() override {
        SendLine("+OK test " + PeerIP);
        for (;;) {
            // A failed read (client close, idle time-out, over-long line) hands its cause to
            // EndSession. The cases below expect that cause as the day log's last line.
            if (!ReadClientCommand()) {
                EndSession(ReadEnd());
                return;
            }
            // Returning without EndSession leaves only the acceptance line in the day log, as the
            // quit case expects.
            if (CommandIs("QUIT")) {
                SendLine("+OK bye");
                return;
            }
            // The exception's message is what the session-raises case finds in the day log.
            if (CommandIs("FAIL"))
                throw Exception("Session failed");
            // Echoes the command line unchanged, which the NOOP cases read back as their reply.
            SendLine(LineText());
        }
    }
};

// Gateways on 127.0.0.1 with a free port, in a data folder of their own.
class GatewayTest : public ::testing::Test {
protected:
    TXmlElement* Element(const std::string& type, const std::string& children = "") {
        return FRig.Element(type, children);
    }

    // Sessions of this gateway are TTestSession. Only the idle limit is changed from the
    // configured timeouts, so a short idleMs lets the idle case end within a fraction of a second.
    std::unique_ptr<TBaseGateway> StartedGateway(int idleMs = kPatienceMs) {
        auto gateway =
            std::make_unique<TPop3Gateway>(Element("pop3"), SessionFactoryOf<TTestSession>());
        // The timeouts are copied, changed and set back before Start, so the gateway uses the new
        // idle limit from the first connection on.
        TGatewayTimeouts timeouts = gateway->Timeouts();
        timeouts.IdleMs = idleMs;
        gateway->SetTimeouts(timeouts);
        gateway->Start();
        return gateway;
    }

    // Connects to the port the server actually bound, not a fixed one. The read limit makes a
    // missing reply fail the test instead of hanging it.
    static std::unique_ptr<TTcpConnection> Connect(TBaseGateway& gateway) {
        auto client = ConnectTcp("127.0.0.1", gateway.Server().BoundPort(), kPatienceMs);
        client->SetReadTimeout(kPatienceMs);
        return client;
    }

    // The day log's lines without their time stamps.
    static std::vector<std::string> DayLog() {
        std::ifstream in(DayLogFileName(), std::ios::binary);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // The file is read in binary mode, so a CRLF line end would leave '\r' behind; it is
            // stripped by hand.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // The first 20 characters are the time stamp. A line of 20 characters or fewer is kept
            // with a "short: " prefix, so it shows up in a failed comparison instead of being cut
            // to nothing or throwing from substr.
            lines.push_back(line.size() > 20 ? line.substr(20) : "short: " + line);
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the rig is destroyed before the temporary data
    // folder.
    test::TTempDataFolder FData;
    test::TGatewayRig FRig;
};

TEST_F(GatewayTest, EachWayASessionEndsLeavesItsDayLogLines) {
    const std::string accepting = "Pop3Gateway: 127.0.0.1 - Accepting connection";
    struct Case {
        const char* label;
        int idleMs;
        std::vector<std::string> send;
        bool closeAfter;
        std::vector<std::string> wantReplies; // after the greeting
        std::vector<std::string> wantLog;
        bool logFull = false; // the disk fills up under the session's log after the greeting
    } cases[] = {
        {"quit", kPatienceMs, {"NOOP", "QUIT"}, false, {"NOOP", "+OK bye"}, {accepting}},
        {"client disconnects mid-dialogue",
         kPatienceMs,
         {"NOOP"},
         true,
         {"NOOP"},
         {accepting, "Pop3Gateway: 127.0.0.1 - Connection closed"}},
        {"session raises",
         kPatienceMs,
         {"FAIL"},
         false,
         {},
         {accepting, "Pop3Gateway: 127.0.0.1 - Session failed"}},
        {"line too long",
         kPatienceMs,
         {std::string(kMaxLineLength + 1, 'x')},
         true,
         {},
         {accepting, "Pop3Gateway: 127.0.0.1 - Max line length exceeded."}},
        {"idle client",
         100,
         {},
         false,
         {"-ERR idle"},
         {accepting, "Pop3Gateway: 127.0.0.1 - Idle timeout"}},
        // Found when the session writes its log before it waits for the next command.
        {"a protocol log that cannot be written",
         kPatienceMs,
         {"NOOP"},
         false,
         {"NOOP"},
         {accepting, std::string("Pop3Gateway: 127.0.0.1 - ") + test::kFullLogFailure},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The day log is deleted and a fresh gateway is started for each case, so the expected
        // lines are exactly those of one session.
        std::remove(DayLogFileName().c_str());
        auto gateway = StartedGateway(c.idleMs);
        auto client = Connect(*gateway);
        EXPECT_EQ(client->ReadLine(), "+OK test 127.0.0.1");
        // The fill must take effect, or the case proves nothing. The greeting was already written
        // to the log before the fill, so only the session's next log write meets the full disk.
        if (c.logFull) {
            ASSERT_TRUE(test::FillClientLogsOnceOneHolds(">>> +OK test"));
        }
        for (const auto& line : c.send)
            client->WriteLine(line);
        for (const auto& want : c.wantReplies)
            EXPECT_EQ(client->ReadLine(), want);
        // A case that hangs up itself cannot read the close. Every other case expects the gateway
        // to close first, which also checks that it sends nothing more.
        if (c.closeAfter)
            client->Close();
        else
            EXPECT_EQ(Failure([&] { client->ReadLine(); }), "closed") << "the gateway closes";
        // AllServed waits until the gateway has finished the session; the day log is complete only
        // after that.
        ASSERT_TRUE(AllServed(*gateway));
        EXPECT_EQ(DayLog(), c.wantLog);
    }
}

TEST_F(GatewayTest, ABlockedAddressGetsNoGreeting) {
    // The fake clock stands at tick 1000 and the scoped clock makes it the one in use, so the
    // block's time is fixed and does not lapse while the test runs.
    TFakeTickClock ticks(1000);
    TScopedTickClock useTicks(ticks);
    // Until settings are applied, one refusal blocks its address for the tick it was made.
    IpBlacklist().RecordFailure("127.0.0.1");
    struct TForget {
        TFakeTickClock& Ticks;
        ~TForget() {
            Ticks.Advance(1);
            IpBlacklist().IsAllowed("127.0.0.1");
        }
    } forget{ticks};
    auto gateway = StartedGateway();
    // Sampled after the gateway starts, so only a session made for this connection could change
    // it.
    const int ended = gSessionsEnded;
    auto client = Connect(*gateway);
    EXPECT_EQ(Failure([&] { client->ReadLine(); }), "closed");
    EXPECT_TRUE(client->IsInputBufferEmpty()) << "not a byte was sent";
    ASSERT_TRUE(AllServed(*gateway));
    EXPECT_EQ(DayLog(), std::vector<std::string>{"Pop3Gateway: 127.0.0.1 - Rejecting connection"});
    EXPECT_EQ(gSessionsEnded, ended) << "no session was made";
}

// The blacklist is asked at the door and after each refusal: a client that never hangs up
// is stopped as soon as its refusals block its address, with its protocol's closing reply
// to the guess after the blocking one.
TEST_F(GatewayTest, ASessionWhoseRefusalsBlockItsAddressEndsAtItsNextGuess) {
    // A fake SMTP forward host that refuses every recipient, so each RCPT guess is a counted
    // refusal.
    test::TFakeSmtpScript refusing;
    refusing.RcptReply = "550 no such user";
    test::TFakeSmtpHost smtpHost(refusing);
    struct Step {
        std::string send;
        std::string want;
    };
    struct Case {
        const char* label;
        test::TGatewayMaker make;
        std::string type;
        std::string children;
        std::vector<Step> before; // not counted
        Step guess;               // refused and counted, three times
        Step next;                // the guess after the blocking one
        std::string wantLog;      // the day log's last line
    } cases[] = {
        {"smtp",
         CreateSmtpGateway,
         "smtp",
         test::ForwardList({smtpHost.Address()}),
         {{"HELO client.example", "250 "}, {"MAIL FROM:<s@x.example>", "250 ok"}},
         {"RCPT TO:<guess@x.example>", "550 no such user"},
         {"RCPT TO:<next@x.example>", "421 too many failures, closing connection"},
         "SmtpGateway: 127.0.0.1 - Too many failures, closing connection"},
        {"pop3",
         CreatePop3Gateway,
         "pop3",
         "",
         {{"USER bob", "+OK"}},
         {"PASS guess", "-ERR cannot connect to server"},
         {"PASS next", "-ERR too many failures, closing connection"},
         "Pop3Gateway: 127.0.0.1 - Too many failures, closing connection"},
        {"imap4",
         CreateImapGateway,
         "imap4",
         "",
         {},
         {"a1 LOGIN bob guess", "a1 NO LOGIN failed"},
         {"a2 LOGIN bob next", "* BYE too many failures"},
         "ImapGateway: 127.0.0.1 - Too many failures, closing connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh test blacklist for each case that blocks after two counted refusals. The third
        // guess blocks the address, so the fourth gets the protocol's closing reply instead of
        // being tried.
        test::TTestBlacklist blacklist;
        blacklist.BlockAfter(2);
        // Long idle and reply limits, so only the block, and never a time-out, can end the
        // session.
        auto gateway = FRig.Gateway(c.make, c.type, c.children, [](TGatewayTimeouts& timeouts) {
            timeouts.IdleMs = kPatienceMs;
            timeouts.ReplyMs = kPatienceMs;
        });
        gateway->Start();
        auto client = Connect(*gateway);
        // The greeting is read and not checked; it differs for each protocol.
        client->ReadLine(); // the greeting
        // Setup commands bring each protocol to where a guess is a refusal: HELO and MAIL FROM for
        // SMTP, USER for POP3, none for IMAP4.
        for (const Step& step : c.before) {
            client->WriteLine(step.send);
            EXPECT_EQ(client->ReadLine(), step.want);
        }
        for (int i = 0; i < 3; ++i) {
            client->WriteLine(c.guess.send);
            EXPECT_EQ(client->ReadLine(), c.guess.want) << "guess " << i;
        }
        // All three refused guesses were counted before the next one is sent.
        EXPECT_EQ(blacklist.Counted(), 3);
        client->WriteLine(c.next.send);
        EXPECT_EQ(client->ReadLine(), c.next.want);
        EXPECT_EQ(Failure([&] { client->ReadLine(); }), "closed") << "the gateway closes";
        ASSERT_TRUE(AllServed(*gateway));
        EXPECT_EQ(blacklist.Counted(), 0) << "the last guess was not tried";
        // Guards back() against an empty log.
        ASSERT_FALSE(DayLog().empty());
        EXPECT_EQ(DayLog().back(), c.wantLog);
    }
}

// A refusal blocks the session only when it blocks the address, and never a whitelisted
// one's, even past the limit.
TEST_F(GatewayTest, ARefusalBlocksTheSessionOnlyWhenItBlocksTheAddress) {
    test::TTestBlacklist blacklist;
    auto apply = [](int cacheForSeconds, int failCount) {
        TXmlDocument doc;
        doc.SetValue("<dictionaryAttack><cacheFor>" + std::to_string(cacheForSeconds) +
                     "</cacheFor><failCount>" + std::to_string(failCount) +
                     "</failCount><whitelist><ip>192.0.2.65</ip></whitelist></dictionaryAttack>");
        IpBlacklist().LoadSettings(doc.Root());
    };
    // With failCount 2, two refusals leave the address allowed and a third blocks it. With
    // failCount 0 the first counted refusal blocks, unless cacheFor is 0 or the address is
    // whitelisted. Temporary refusals are never counted.
    struct Case {
        const char* label;
        std::string peer; // an address of its own per case: counts do not mix
        int cacheForSeconds;
        int failCount;
        int refusals;
        bool temporary;
        bool wantBlocked;
    } cases[] = {
        {"up to the limit", "192.0.2.61", 1800, 2, 2, false, false},
        {"past it", "192.0.2.62", 1800, 2, 3, false, true},
        {"temporary refusals never count", "192.0.2.63", 1800, 0, 3, true, false},
        {"a refusal that counts for no time", "192.0.2.64", 0, 0, 1, false, false},
        {"whitelisted, though past the limit", "192.0.2.65", 1800, 0, 1, false, false},
        {"not whitelisted: past the limit", "192.0.2.66", 1800, 0, 1, false, true},
    };
    // One gateway that is never started: sessions are built straight on a socket pair, so
    // CountRefusal and EndBlockedSession are tested without a listener.
    auto gateway =
        std::make_unique<TPop3Gateway>(Element("pop3"), SessionFactoryOf<TTestSession>());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        apply(c.cacheForSeconds, c.failCount);
        auto pair = ConnectLoopbackPair();
        pair.first->SetReadTimeout(kPatienceMs);
        // pair.second is the session's end of the socket; pair.first plays the client and reads
        // any closing reply.
        TTestSession session(gateway->Element(), *pair.second, *gateway);
        // PeerIP is overwritten, so each case counts against its own address although the socket
        // is loopback.
        session.PeerIP = c.peer;
        for (int i = 0; i < c.refusals; ++i)
            session.CountRefusal(c.temporary);
        EXPECT_EQ(session.EndBlockedSession(), c.wantBlocked);
        // A blocked session sends TTestSession's closing reply for a block and closes its own end
        // of the socket.
        if (c.wantBlocked) {
            EXPECT_EQ(pair.first->ReadLine(), "-ERR blocked");
            EXPECT_TRUE(pair.second->IsClosedHere());
        }
    }
}

TEST_F(GatewayTest, ConcurrentClientsAreAllServedAndThirtyWorkersStayIdle) {
    constexpr int kClients = 40;
    auto gateway = StartedGateway();
    // Before any client connects, every pooled worker is idle.
    EXPECT_EQ(gateway->Server().IdleWorkerCount(), TTcpServer::kPoolSize);
    std::vector<std::unique_ptr<TTcpConnection>> clients;
    // Each client reads its greeting before the next one connects, so all forty sessions are open
    // at the same time.
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Connect(*gateway));
        EXPECT_EQ(clients.back()->ReadLine(), "+OK test 127.0.0.1") << "client " << i;
    }
    // All forty sessions are counted at once: none waits for another to end.
    EXPECT_EQ(gateway->Server().ConnectionCount(), static_cast<size_t>(kClients))
        << "all in session at once";
    std::vector<std::thread> threads;
    std::atomic<int> served{0};
    // Each client quits from its own thread, so the sessions end concurrently.
    for (auto& client : clients) {
        threads.emplace_back([&served, &client] {
            client->WriteLine("QUIT");
            if (client->ReadLine() == "+OK bye")
                ++served;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(served, kClients);
    ASSERT_TRUE(AllServed(*gateway));
    // Workers beyond the pool may leave a moment after their sessions end, so the count is polled
    // instead of checked once.
    EXPECT_TRUE(Eventually([&] {
        return gateway->Server().WorkerCount() == TTcpServer::kPoolSize;
    })) << "workers: "
        << gateway->Server().WorkerCount();
    EXPECT_EQ(gateway->Server().IdleWorkerCount(), TTcpServer::kPoolSize);
    // Each session logged only its acceptance line, since QUIT adds none.
    EXPECT_EQ(DayLog().size(), static_cast<size_t>(kClients));
}

TEST_F(GatewayTest, DestroyingAGatewayEndsItsSessionsAndWaitsForTheirThreads) {
    constexpr int kClients = 5;
    auto gateway = StartedGateway();
    std::vector<std::unique_ptr<TTcpConnection>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(Connect(*gateway));
        // After the greeting, each session is blocked reading its next command when the gateway is
        // destroyed.
        clients.back()->ReadLine(); // in session, waiting for a command
    }
    const int ended = gSessionsEnded;
    // Destroying the gateway must end every session and join its thread before reset returns,
    // which the counter checks right after.
    gateway.reset();
    EXPECT_EQ(gSessionsEnded, ended + kClients) << "every session has ended by then";
    for (auto& client : clients)
        EXPECT_EQ(Failure([&] { client->ReadLine(); }), "closed");
    EXPECT_EQ(DayLog().size(), static_cast<size_t>(kClients))
        << "an end by shutdown logs nothing beyond the acceptance";
}

TEST_F(GatewayTest, StartRaisesWhenTheAddressIsInUse) {
    auto first = StartedGateway();
    // Asks for the same address and port the first gateway holds, so binding fails.
    TPop3Gateway second(
        Element("pop3",
                "<address>127.0.0.1:" + std::to_string(first->Server().BoundPort()) + "</address>"),
        SessionFactoryOf<TTestSession>());
    EXPECT_THROW(second.Start(), ESocketError);
    // A failed Start leaves the second server inactive.
    EXPECT_FALSE(second.Server().IsActive());
    // The failed second gateway left the first one's listener untouched.
    auto client = Connect(*first);
    EXPECT_EQ(client->ReadLine(), "+OK test 127.0.0.1") << "the first one still serves";
}

// A port past 65535 is a number all the same: the start fails and names it as written,
// and so does a connection to a forward host, instead of falling back to the default port.
TEST_F(GatewayTest, APortPastTheRangeFailsAndIsNamedAsWritten) {
    // Returns the socket error's text, or "no failure" if the action succeeds. Any other exception
    // propagates and fails the test.
    auto messageOf = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const ESocketError& e) {
            return e.what();
        }
        return "no failure";
    };
    struct Case {
        const char* address;
        std::string want;
    } cases[] = {
        {"127.0.0.1:99999", "Cannot bind 127.0.0.1:99999: port out of range"},
        {"1.2.3.4:99999", "Cannot bind 1.2.3.4:99999: port out of range"},
        {":65536", "Cannot bind 0.0.0.0:65536: port out of range"},
        {"127.0.0.1:0099999999999999999999",
         "Cannot bind 127.0.0.1:0099999999999999999999: port out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        TImapGateway gateway(Element("imap4", std::string("<address>") + c.address + "</address>"),
                             SessionFactoryOf<TTestSession>());
        EXPECT_EQ(messageOf([&] { gateway.Start(); }), c.want);
        EXPECT_FALSE(gateway.Server().IsActive());
    }

    // A gateway that is never started, there only to give the session an element and an owner.
    TImapGateway gateway(Element("imap4"), SessionFactoryOf<TTestSession>());
    auto pair = ConnectLoopbackPair();
    TTestSession session(gateway.Element(), *pair.second, gateway);
    // EConnectError is rethrown and any other socket error is replaced by a different message. The
    // expected text therefore proves that the out-of-range port comes back as a connect failure.
    EXPECT_EQ(messageOf([&] {
                  try {
                      session.ConnectForwardHost("127.0.0.1:99999");
                  } catch (const EConnectError&) {
                      throw;
                  } catch (const ESocketError&) {
                      throw ESocketError("not a connection failure");
                  }
              }),
              "Cannot connect to 127.0.0.1:99999: port out of range");
}

TEST_F(GatewayTest, ProtocolsNamesPortsAndTimeouts) {
    // want lists ConnectMs, ReplyMs, IdleMs and RelayIdleMs in that order. Values are configured
    // in seconds: replyTimeout 60 gives 60000 ms. In "too large is cut", 99999999 s would overflow
    // an int in ms, so it is capped at INT_MAX / 1000 * 1000 = 2147483000.
    struct Case {
        const char* label;
        std::string type;
        std::string children;
        std::string wantName;
        int wantPort;
        TGatewayTimeouts want;
    } cases[] = {
        {"smtp defaults", "smtp", "", "SmtpGateway", 25, {30000, 300000, 300000, 0}},
        {"pop3 defaults", "pop3", "", "Pop3Gateway", 110, {30000, 300000, 600000, 0}},
        {"imap defaults", "imap4", "", "ImapGateway", 143, {30000, 300000, 1800000, 0}},
        {"set",
         "smtp",
         "<connectTimeout>5</connectTimeout><replyTimeout>60</replyTimeout>"
         "<idleTimeout>0</idleTimeout><relayIdleTimeout>3600</relayIdleTimeout>",
         "SmtpGateway",
         25,
         {5000, 60000, 0, 3600000}},
        {"names without case",
         "pop3",
         "<IDLETIMEOUT>7</IDLETIMEOUT>",
         "Pop3Gateway",
         110,
         {30000, 300000, 7000, 0}},
        {"not numbers or negative give the defaults",
         "imap4",
         "<connectTimeout>abc</connectTimeout><replyTimeout>-5</replyTimeout>"
         "<idleTimeout>1.5</idleTimeout><relayIdleTimeout>-1</relayIdleTimeout>",
         "ImapGateway",
         143,
         {30000, 300000, 1800000, 0}},
        {"too large is cut",
         "smtp",
         "<idleTimeout>99999999</idleTimeout>",
         "SmtpGateway",
         25,
         {30000, 300000, INT_MAX / 1000 * 1000, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TXmlElement* element = Element(c.type, c.children);
        std::unique_ptr<TBaseGateway> gateway;
        // Builds the gateway class that matches the element type; every other type string here is
        // imap4.
        if (c.type == "smtp")
            gateway = std::make_unique<TSmtpGateway>(element, SessionFactoryOf<TTestSession>());
        else if (c.type == "pop3")
            gateway = std::make_unique<TPop3Gateway>(element, SessionFactoryOf<TTestSession>());
        else
            gateway = std::make_unique<TImapGateway>(element, SessionFactoryOf<TTestSession>());
        EXPECT_EQ(gateway->Name(), c.wantName);
        EXPECT_EQ(gateway->DefaultPort(), c.wantPort);
        EXPECT_EQ(gateway->Element(), element);
        const TGatewayTimeouts& got = gateway->Timeouts();
        EXPECT_EQ(got.ConnectMs, c.want.ConnectMs);
        EXPECT_EQ(got.ReplyMs, c.want.ReplyMs);
        EXPECT_EQ(got.IdleMs, c.want.IdleMs);
        EXPECT_EQ(got.RelayIdleMs, c.want.RelayIdleMs);
    }
    // Two SMTP gateways with the same settings must still get separate route tables.
    TSmtpGateway a(Element("smtp"), SessionFactoryOf<TTestSession>());
    TSmtpGateway b(Element("smtp"), SessionFactoryOf<TTestSession>());
    EXPECT_NE(&a.RouteTable(), &b.RouteTable()) << "each gateway has its own route cache";
    EXPECT_NE(dynamic_cast<TSmtpRecipientTable*>(&a.RouteTable()), nullptr);
}

TEST_F(GatewayTest, ForwardHostConnectionsCarryTheGatewaysTimeouts) {
    // A plain TCP server on a free loopback port stands in for a forward host; its handler only
    // writes one greeting line.
    TTcpServer host;
    host.SetBinding("127.0.0.1", 0);
    host.SetHandler([](TTcpConnection& connection) { connection.WriteLine("+OK veltrane"); });
    host.Activate();
    TPop3Gateway gateway(Element("pop3", "<replyTimeout>42</replyTimeout>"),
                         SessionFactoryOf<TTestSession>());
    auto pair = ConnectLoopbackPair();
    // The session sits on a socket pair. Its gateway's replyTimeout of 42 seconds is what the
    // forward connection must carry.
    TTestSession session(gateway.Element(), *pair.second, gateway);
    EXPECT_EQ(session.PeerIP, "127.0.0.1");
    EXPECT_EQ(session.IOHandler, pair.second.get());

    auto forward = session.ConnectForwardHost("127.0.0.1:" + std::to_string(host.BoundPort()));
    // 42 seconds becomes a 42000 ms read limit on the forward connection.
    EXPECT_EQ(forward->ReadTimeout(), 42000);
    EXPECT_EQ(forward->Host(), "127.0.0.1");
    EXPECT_EQ(forward->ReadLine(), "+OK veltrane");

    const std::uint16_t port = host.BoundPort();
    // With the listener gone, connecting to its port fails as EConnectError, the type that tells a
    // connect failure apart from other socket errors.
    host.Deactivate(); // nothing listens there any more
    EXPECT_THROW(session.ConnectForwardHost("127.0.0.1:" + std::to_string(port)), EConnectError);
}

} // namespace
} // namespace pw
