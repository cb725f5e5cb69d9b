/*
 * Tests the POP3 gateway end to end over loopback TCP. Each test starts a gateway from an XML
 * fragment, adds scripted fake POP3 hosts that record every line they receive in a shared journal,
 * and drives plain clients one line at a time. The tests then check the replies together with the
 * journal, the blacklist count, the route table and the protocol and day logs. They cover commands
 * before login, how the forward list is walked and routes cached, the reply and count for each
 * failure, the byte relay after login, password masking, idle time-outs and stopping. A derived
 * fixture runs the same gateway in front of two Dovecot instances, with Python's poplib as the
 * client.
 */
#include "service/Pop3Gateway.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpServer.h"
#include "platform/text/TextCase.h"
#include "service/DayLog.h"
#include "service/GatewayVersion.h"
#include "service/IpBlacklist.h"
#include "support/DovecotFixture.h"
#include "support/FakePop3Host.h"
#include "support/GatewayTestRig.h"
#include "support/NetTestSupport.h"
#include "support/ProtocolLogSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

using test::ForwardList;
using test::ReadFile;
using test::TFakePop3Host;
using test::TJournal;
using test::TPop3HostScript;
using test::UnusedAddress;

// How long a test client waits to connect or for a reply line. It is also the gateway's default
// idle and reply time-out, so a default gateway never times out before the client gives up.
constexpr int kPatienceMs = 10000;
// A reply time-out far beyond a client's patience: a reply that waited for it would come
// too late.
constexpr int kLongReplyMs = 3 * kPatienceMs;

// A POP3 gateway on a free loopback port in a data folder of its own; clients the test
// drives line by line.
class Pop3GatewayTest : public ::testing::Test {
protected:
    // Builds the gateway through the rig with host name gw.test plus the given XML children,
    // applies the two time-outs and starts it. When called again, the assignment destroys the
    // previous gateway only after the new one has been built.
    TBaseGateway& StartGateway(const std::string& children, int idleMs = kPatienceMs,
                               int replyMs = kPatienceMs) {
        // The time-out lambda captures the parameters by reference, so it is only valid while this
        // call runs.
        FGateway =
            FRig.Gateway(CreatePop3Gateway, "pop3", "<hostname>gw.test</hostname>" + children,
                         [&](TGatewayTimeouts& timeouts) {
                             timeouts.IdleMs = idleMs;
                             timeouts.ReplyMs = replyMs;
                         });
        // Start comes after the assignment so that FGateway already owns the gateway that accepts
        // connections.
        FGateway->Start();
        return *FGateway;
    }

    // Every host writes to the one Journal, so lines from several hosts interleave in arrival
    // order. The returned reference stays valid when FHosts grows because each host sits in its
    // own unique_ptr.
    TFakePop3Host& Host(const std::string& name, TPop3HostScript script = {}) {
        FHosts.push_back(std::make_unique<TFakePop3Host>(name, std::move(script), Journal));
        return *FHosts.back();
    }

    // A connected client whose greeting has been read.
    std::unique_ptr<TTcpConnection> Connect(std::string* greeting = nullptr) {
        // The greeting is always read here, so the next ReadLine on the connection returns the
        // reply to the first command sent.
        auto client = ConnectTcp("127.0.0.1", FGateway->Server().BoundPort(), kPatienceMs);
        client->SetReadTimeout(kPatienceMs);
        const std::string line = client->ReadLine();
        if (greeting)
            *greeting = line;
        return client;
    }

    // Pairs one line sent with exactly one line read, so it only suits replies of a single line. A
    // multi-line reply would leave lines behind for the next call.
    static std::string Say(TTcpConnection& client, const std::string& line) {
        client.WriteLine(line);
        return client.ReadLine();
    }

    // USER and PASS on a new connection; the answer to PASS.
    std::string Login(const std::string& user, const std::string& password,
                      std::unique_ptr<TTcpConnection>* kept = nullptr) {
        // A wrong USER reply is recorded by EXPECT_EQ, but PASS is still sent so the test can go
        // on and report further mismatches.
        auto client = Connect();
        EXPECT_EQ(Say(*client, "USER " + user), "+OK");
        const std::string reply = Say(*client, "PASS " + password);
        if (kept)
            *kept = std::move(client);
        return reply;
    }

    // test::Failure runs the read and names how it failed. The result is true only when the read
    // failed with "closed"; a line that arrives or a different failure gives false.
    static bool IsClosedByPeer(TTcpConnection& client) {
        return test::Failure([&] { client.ReadLine(); }) == "closed";
    }

    bool AllServed() { return test::AllServed(*FGateway); }

    // The USER lines the hosts received, in order.
    std::vector<std::string> UserLines() const {
        // Journal lines read "<host>: <line>", as the expected values show. The match is
        // case-sensitive, so a relayed "user ..." line is not counted.
        std::vector<std::string> users;
        for (const std::string& line : Journal.Lines()) {
            if (line.find(": USER ") != std::string::npos)
                users.push_back(line);
        }
        return users;
    }

    // Members are destroyed in reverse order, so FGateway goes first and the hosts, journal and
    // data folder outlive it.
    test::TTempDataFolder FData;
    // Counted() is how the tests read the number of login failures that count toward blocking an
    // address.
    test::TTestBlacklist Blacklist;
    TJournal Journal;
    // The fixture owns the hosts so that their addresses stay valid for as long as the gateway may
    // connect to them.
    std::vector<std::unique_ptr<TFakePop3Host>> FHosts;
    test::TGatewayRig FRig;
    std::unique_ptr<TBaseGateway> FGateway; // declared last: stopped before the hosts go
};

// The default greeting names the configured host and the gateway version. A banner element
// replaces the whole line, and the upper-case tag with no text shows that the tag name matches in
// any case and that an empty banner sends an empty line.
TEST_F(Pop3GatewayTest, GreetingIsTheBannerOrNamesHostAndVersion) {
    struct Case {
        const char* label;
        std::string children;
        std::string want;
    } cases[] = {
        {"default", "", "+OK welcome gw.test (VeltraneGateway/" + GatewayVersion() + ")"},
        {"banner", "<banner>+OK ready, says the banner</banner>", "+OK ready, says the banner"},
        {"empty banner", "<BANNER></BANNER>", ""},
    };
    // Each case starts a fresh gateway, which replaces the one from the previous case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StartGateway(c.children);
        std::string greeting;
        auto client = Connect(&greeting);
        EXPECT_EQ(greeting, c.want);
    }
}

// The account named USER lets the "bare USER" case show that the word itself becomes the user
// name. The list walk works as follows: "USER anna" followed by "user bert" sends only bert to
// host A.
TEST_F(Pop3GatewayTest, CommandsBeforeLogin) {
    Host("A", {.Accounts = {{"anna", "secret"}, {"USER", "bare"}, {"bert", "second"}}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    struct Case {
        const char* label;
        std::vector<std::string> send;
        std::vector<std::string> want;
        std::vector<std::string> wantUsers; // as the host received them
    } cases[] = {
        {"PASS before USER", {"PASS secret"}, {"-ERR username first"}, {}},
        {"USER with blanks only clears the name",
         {"USER anna", "USER   ", "PASS secret"},
         {"+OK", "-ERR must provide username", "-ERR username first"},
         {}},
        {"USER twice keeps the second",
         {"USER anna", "user bert", "PASS second"},
         {"+OK", "+OK", "+OK bert has 1 message at A"},
         {"A: USER bert"}},
        {"a bare USER names the user USER",
         {"USER", "PASS bare"},
         {"+OK", "+OK USER has 1 message at A"},
         {"A: USER USER"}},
        {"unknown commands are refused and the session goes on",
         {"STAT", "CAPA", "", "USER anna", "PASS secret"},
         {"-ERR unknown command", "-ERR unknown command", "-ERR unknown command", "+OK",
          "+OK anna has 1 message at A"},
         {"A: USER anna"}},
    };
    // All cases share one gateway and host. Each case uses a new connection and clears the
    // journal, so UserLines shows only the USER lines that this case forwarded.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Journal.Clear();
        auto client = Connect();
        std::vector<std::string> got;
        for (const auto& line : c.send)
            got.push_back(Say(*client, line));
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(UserLines(), c.wantUsers);
    }
    // Neither the refused commands nor the successful logins count toward the blacklist.
    EXPECT_EQ(Blacklist.Counted(), 0);

    // A QUIT before login is answered by the gateway itself with "+OK goodbye", which differs from
    // the host's "+OK bye", and the gateway then closes.
    auto client = Connect();
    EXPECT_EQ(Say(*client, "QUIT"), "+OK goodbye");
    EXPECT_TRUE(IsClosedByPeer(*client));
}

// An idle time-out of 100 ms with an unreachable forward host. The client sends without reading
// until the gateway is blocked writing, and the session must still end, so the time-out also
// covers a write that cannot go out.
TEST_F(Pop3GatewayTest, AClientThatStopsReadingIsClosedAfterTheIdleTimeOut) {
    StartGateway(ForwardList({UnusedAddress()}), 100);
    auto client = Connect();
    ASSERT_TRUE(test::FloodUntilTheGatewayWaitsToWrite(*client));
    EXPECT_TRUE(AllServed()) << "the gateway still waits to write to the client";
}

// A refusal by a host counts toward the blacklist. A temporary failure anywhere in the walk counts
// nothing, even when another host refused, and the reply is the last host's. For example, host A
// refusing followed by host B greeting with the wrong product gives "cannot connect" and a count
// of 0.
TEST_F(Pop3GatewayTest, EachFailureHasItsReplyAndCountsUnlessTemporary) {
    const TPop3HostScript refusesUser{.UserRefusal = "-ERR no such mailbox"};
    const TPop3HostScript refusesPass{.Accounts = {{"anna", "other"}}};
    struct Case {
        const char* label;
        std::vector<TPop3HostScript> hosts; // the forward list, in order
        std::string extraAddresses;         // further forward-list entries, as XML
        bool noForwardList;
        std::string want; // "closed": the session ends without a reply
        int wantCounted;
        bool clientLogFull = false; // the disk fills up under the client's log before PASS
    } cases[] = {
        {"greeting without the product word",
         {{.Greeting = "+OK POP3 ready"}},
         "",
         false,
         "-ERR cannot connect to server",
         0},
        {"greeting names the product, refusing with -ERR",
         {{.Greeting = "-ERR Veltrane is busy"}},
         "",
         false,
         "-ERR Veltrane is busy",
         0},
        {"greeting names the product, neither +OK nor -ERR",
         {{.Greeting = "* Veltrane ready"}},
         "",
         false,
         "-ERR cannot connect to server",
         0},
        {"USER refused", {refusesUser}, "", false, "-ERR no such mailbox", 1},
        {"PASS refused", {refusesPass}, "", false, "-ERR invalid password", 1},
        {"PASS refused without -ERR",
         {{.Accounts = {}, .PassRefusal = "NO bad password"}},
         "",
         false,
         "-ERR cannot connect to server",
         1},
        {"refused and hung up",
         {{.Accounts = {}, .HangUpAfterRefusal = true}},
         "",
         false,
         "-ERR invalid password",
         1},
        // The client has its answer within its patience, far below the reply time-out.
        {"refused, and QUIT never answered",
         {{.Accounts = {}, .AnswersQuit = false}},
         "",
         false,
         "-ERR invalid password",
         1},
        {"USER refused and QUIT never answered, then the next host's refusal",
         {{.UserRefusal = "-ERR no such mailbox", .AnswersQuit = false}, refusesPass},
         "",
         false,
         "-ERR invalid password",
         1},
        {"refused, while another host failed temporarily",
         {{.Greeting = "+OK other product"}, refusesPass},
         "",
         false,
         "-ERR invalid password",
         0},
        {"the last host's reply is the one",
         {refusesPass, {.Greeting = "+OK other product"}},
         "",
         false,
         "-ERR cannot connect to server",
         0},
        {"connection refused",
         {},
         "<server><address>" + UnusedAddress() + "</address></server>",
         false,
         "-ERR unable to connect to server",
         0},
        {"connection lost after the greeting",
         {{.HangUpAfterGreeting = true}},
         "",
         false,
         "-ERR unable to connect to server",
         0},
        {"no forwardList", {}, "", true, "-ERR cannot connect to server", 1},
        {"an empty forwardList", {}, "", false, "-ERR cannot connect to server", 1},
        // The session's log is written before the first connect: its failure is ours, not
        // the host's, and ends the session as anywhere else, the client told that the
        // service is not available.
        {"the client's log cannot be written at the login: no host is tried",
         {{.Accounts = {{"anna", "secret"}}}, {.Accounts = {{"anna", "secret"}}}},
         "",
         false,
         "-ERR service not available, closing connection",
         0,
         true},
    };
    // Each case builds its own hosts and gateway. The gateway is reset before the hosts are
    // cleared so that it never holds a connection to a destroyed host.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FGateway.reset();
        FHosts.clear();
        std::string list;
        for (size_t i = 0; i < c.hosts.size(); ++i)
            list += "<server><address>" + Host(std::string(1, 'A' + i), c.hosts[i]).Address() +
                    "</address></server>";
        // With no forwardList element the gateway fails like an empty list. The long reply
        // time-out means that any reply which waited for it would come after the client had given
        // up.
        StartGateway(c.noForwardList ? ""
                                     : "<forwardList>" + list + c.extraAddresses + "</forwardList>",
                     kPatienceMs, kLongReplyMs);
        // Removes the day log so that this case reads only the line its own session writes.
        std::remove(DayLogFileName().c_str());
        Journal.Clear();
        auto client = Connect();
        EXPECT_EQ(Say(*client, "USER anna"), "+OK");
        if (c.clientLogFull) {
            // Waits until the session's log holds the "+OK" sent for USER, then fills the disk, so
            // the next write to that log, at PASS, fails.
            ASSERT_TRUE(test::FillClientLogsOnceOneHolds(">>> +OK\r\n"));
        }
        std::string reply;
        // When the read itself fails, for example with "closed", that failure text is compared in
        // place of a reply.
        const std::string failure = test::Failure([&] { reply = Say(*client, "PASS secret"); });
        EXPECT_EQ(failure.empty() ? reply : failure, c.want);
        EXPECT_EQ(Blacklist.Counted(), c.wantCounted);
        // Every failure except the log failure leaves the session open, and NOOP before login is
        // refused as unknown.
        if (!c.clientLogFull) {
            EXPECT_EQ(Say(*client, "NOOP"), "-ERR unknown command") << "the session goes on";
            continue;
        }
        // The log failure ends the session. Its day-log line carries the full-log failure text,
        // and no host saw any line.
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(test::SessionEndLines("Pop3Gateway"),
                  std::vector<std::string>{std::string("Pop3Gateway: 127.0.0.1 - ") +
                                           test::kFullLogFailure});
        EXPECT_EQ(Journal.Lines(), std::vector<std::string>{}) << "no host was contacted";
    }
}

// Control characters in the user name or password are refused by the gateway before any connection
// to a host, yet the refusal still counts like a host's refusal.
TEST_F(Pop3GatewayTest, ControlCharactersInCredentialsNeverReachAHost) {
    Host("A", {.Accounts = {{"anna", "secret"}}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    struct Case {
        const char* label;
        std::string user;
        std::string password;
    } cases[] = {
        {"CR in the password", "anna", "sec\rret"},
        {"NUL in the password", "anna", std::string("sec\0ret", 7)},
        {"TAB in the user name", "an\tna", "secret"},
        {"escape in the user name", "an\x1bna", "secret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Login(c.user, c.password), "-ERR invalid character in username or password");
        EXPECT_EQ(Blacklist.Counted(), 1) << "counts like a refusal";
    }
    EXPECT_EQ(Journal.Lines(), std::vector<std::string>{}) << "no host was contacted";
}

// Host C is outside the forward list and is reached only through a cached route. Anna fails at A
// and succeeds at B, which caches anna to B under a case-free name, so a second login asks only B.
TEST_F(Pop3GatewayTest, LoginsWalkTheListInOrderAndTheCacheGoesFirst) {
    Host("A", {.Accounts = {{"bert", "b"}}});
    Host("B", {.Accounts = {{"anna", "secret"}}});
    Host("C", {.Accounts = {{"anna", "old"}}});
    StartGateway(ForwardList({FHosts[0]->Address(), FHosts[1]->Address()}));
    TRouteTable& routes = FGateway->RouteTable();

    EXPECT_EQ(Login("anna", "secret"), "+OK anna has 1 message at B");
    EXPECT_EQ(UserLines(), (std::vector<std::string>{"A: USER anna", "B: USER anna"}));
    EXPECT_EQ(routes.Lookup("ANNA"), FHosts[1]->Address()) << "user names without case";

    Journal.Clear();
    EXPECT_EQ(Login("anna", "secret"), "+OK anna has 1 message at B");
    EXPECT_EQ(UserLines(), std::vector<std::string>{"B: USER anna"}) << "only the cached host";

    // A cached host that now refuses sends the login through the whole list, itself
    // included when it stands there.
    routes.AddRoute("carl", FHosts[2]->Address());
    Journal.Clear();
    EXPECT_EQ(Login("carl", "x"), "-ERR invalid password");
    EXPECT_EQ(UserLines(),
              (std::vector<std::string>{"C: USER carl", "A: USER carl", "B: USER carl"}));
    routes.AddRoute("dora", FHosts[0]->Address());
    Journal.Clear();
    EXPECT_EQ(Login("dora", "x"), "-ERR invalid password");
    EXPECT_EQ(UserLines(),
              (std::vector<std::string>{"A: USER dora", "A: USER dora", "B: USER dora"}));
    EXPECT_EQ(Blacklist.Counted(), 2);
}

// Anna's cached route to A refuses, and the walk then finds her at B. A second route is added, yet
// Lookup still returns A, and a login that finally succeeds counts nothing.
TEST_F(Pop3GatewayTest, AMovedMailboxIsFoundAndTheOldRouteStaysFirst) {
    Host("A", {.Accounts = {}});
    Host("B", {.Accounts = {{"anna", "secret"}}});
    StartGateway(ForwardList({FHosts[0]->Address(), FHosts[1]->Address()}));
    FGateway->RouteTable().AddRoute("anna", FHosts[0]->Address());
    EXPECT_EQ(Login("anna", "secret"), "+OK anna has 1 message at B");
    EXPECT_EQ(UserLines(),
              (std::vector<std::string>{"A: USER anna", "A: USER anna", "B: USER anna"}));
    EXPECT_EQ(FGateway->RouteTable().Entries().Count(), 2u) << "a second route was added";
    EXPECT_EQ(FGateway->RouteTable().Lookup("anna"), FHosts[0]->Address());
    EXPECT_EQ(Blacklist.Counted(), 0);
}

// A forward host that refuses and then never answers QUIT holds the login a short while,
// not a reply's time-out: the next host is asked and its answer reaches the client within
// the client's patience, and the silent host's connection is closed after the QUIT.
TEST_F(Pop3GatewayTest, AHostThatNeverAnswersQuitIsClosedAfterAShortWait) {
    // Host A refuses and never answers QUIT, and the reply time-out is far beyond the client's
    // patience. B's answer must still reach the client in time.
    Host("A", {.Accounts = {}, .AnswersQuit = false});
    Host("B", {.Accounts = {{"anna", "secret"}}});
    StartGateway(ForwardList({FHosts[0]->Address(), FHosts[1]->Address()}), kPatienceMs,
                 kLongReplyMs);
    std::unique_ptr<TTcpConnection> client;
    EXPECT_EQ(Login("anna", "secret", &client), "+OK anna has 1 message at B");
    const auto linesOfA = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : Journal.Lines()) {
            if (line.rfind("A: ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    };
    const std::vector<std::string> wantA = {"A: USER anna", "A: PASS secret", "A: QUIT",
                                            "A: (closed)"};
    // Polled, because A's connection may close only after the client already has its answer.
    EXPECT_TRUE(test::Eventually([&] { return linesOfA() == wantA; }))
        << testing::PrintToString(linesOfA());
    // The last line of the protocol log that recorded A's refusal is the QUIT sent to A, so no
    // reply from A was logged after it.
    const std::vector<std::string> log = test::ProtocolLogLinesOf("<<< -ERR invalid password");
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with(">>> QUIT")) << log.back();
}

// The fake host answers each relayed line with "+OK " and the line, as the expected replies show.
// After login, USER and PASS lines go to the host verbatim and are no longer handled by the
// gateway.
TEST_F(Pop3GatewayTest, AfterLoginBytesPassBothWaysUntilEitherSideCloses) {
    Host("A", {.Accounts = {{"anna", "secret"}}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    {
        SCOPED_TRACE("the host closes after QUIT");
        std::unique_ptr<TTcpConnection> client;
        EXPECT_EQ(Login("anna", "secret", &client), "+OK anna has 1 message at A");
        EXPECT_EQ(Say(*client, "STAT"), "+OK STAT");
        EXPECT_EQ(Say(*client, "user   whatever\tstays"), "+OK user   whatever\tstays");
        EXPECT_EQ(Say(*client, "PASS again"), "+OK PASS again") << "no longer the gateway's";
        EXPECT_EQ(Say(*client, "QUIT"), "+OK bye");
        EXPECT_TRUE(IsClosedByPeer(*client));
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(Journal.Lines(), (std::vector<std::string>{"A: USER anna", "A: PASS secret",
                                                             "A: STAT", "A: user   whatever\tstays",
                                                             "A: PASS again", "A: QUIT"}));
    }
    {
        // LIST is written in the same packet as USER and PASS, before the login is answered. The
        // host still receives it after PASS, so bytes buffered behind PASS are forwarded rather
        // than lost.
        SCOPED_TRACE("the client closes; pipelined lines after PASS arrive first");
        Journal.Clear();
        auto client = Connect();
        client->Write("USER anna\r\nPASS secret\r\nLIST\r\n");
        EXPECT_EQ(client->ReadLine(), "+OK");
        EXPECT_EQ(client->ReadLine(), "+OK anna has 1 message at A");
        EXPECT_EQ(client->ReadLine(), "+OK LIST");
        client->Close();
        ASSERT_TRUE(AllServed());
        // The host notices the client's close only after the gateway has forwarded it, hence the
        // poll for the fourth line.
        ASSERT_TRUE(test::Eventually([&] { return Journal.Lines().size() == 4; }));
        EXPECT_EQ(Journal.Lines(), (std::vector<std::string>{"A: USER anna", "A: PASS secret",
                                                             "A: LIST", "A: (closed)"}));
    }
}

// Forty relayed sessions, more than the server's worker pool. After each hand-over no worker holds
// a connection, the gateway counts all 40 itself and every pool worker is idle again.
TEST_F(Pop3GatewayTest, RelayedSessionsHoldNoWorkerAndAStopEndsThem) {
    constexpr int kClients = 40; // more than the pool holds
    Host("A", {.Accounts = {{"anna", "secret"}}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    std::vector<std::unique_ptr<TTcpConnection>> clients(kClients);
    for (auto& client : clients)
        ASSERT_EQ(Login("anna", "secret", &client), "+OK anna has 1 message at A");
    EXPECT_TRUE(test::Eventually([&] { return FGateway->Server().ConnectionCount() == 0; }))
        << "no worker serves a relayed session";
    // A hand-over still under way counts its connection twice for a moment.
    EXPECT_TRUE(test::Eventually([&] {
        return FGateway->ConnectionCount() == static_cast<std::size_t>(kClients);
    })) << FGateway->ConnectionCount();
    EXPECT_TRUE(test::Eventually(
        [&] { return FGateway->Server().IdleWorkerCount() == TTcpServer::kPoolSize; }));
    // Every relay still carries bytes both ways while no worker serves it.
    for (auto& client : clients)
        EXPECT_EQ(Say(*client, "NOOP"), "+OK NOOP");
    // The day log is removed so that the final check reads only what the stop wrote.
    std::remove(DayLogFileName().c_str());
    // Stop returns only after every relay has ended, so the count is zero right after it, with no
    // polling.
    FGateway->Stop();
    EXPECT_EQ(FGateway->ConnectionCount(), 0u) << "the stop waited for every relay's end";
    for (auto& client : clients)
        EXPECT_TRUE(IsClosedByPeer(*client));
    EXPECT_TRUE(test::Eventually([&] {
        std::size_t closed = 0;
        for (const std::string& line : Journal.Lines())
            closed += line == "A: (closed)";
        return closed == kClients;
    })) << "every forward host's connection is closed";
    EXPECT_EQ(ReadFile(DayLogFileName()), "") << "an end by the stop logs nothing";
}

// A refuses anna's password and B accepts it. That gives one session log and two host logs, and
// none of them may hold the password.
TEST_F(Pop3GatewayTest, ProtocolLogsMaskThePasswordOfSessionAndEachHost) {
    Host("A", {.Accounts = {{"anna", "other"}}});
    Host("B", {.Accounts = {{"anna", "s3cr3t"}}});
    StartGateway(ForwardList({FHosts[0]->Address(), FHosts[1]->Address()}));
    std::unique_ptr<TTcpConnection> client;
    EXPECT_EQ(Login("anna", "s3cr3t", &client), "+OK anna has 1 message at B");
    EXPECT_EQ(Say(*client, "QUIT"), "+OK bye");
    ASSERT_TRUE(AllServed());

    int sessionLogs = 0;
    int hostLogs = 0;
    // Logs are told apart by direction: the session log records "<<< USER anna" received from the
    // client, and a host log records ">>> USER anna" sent to a host. Because of the else-if, a
    // file holding both counts only as a session log.
    for (const auto& entry : std::filesystem::directory_iterator(ServiceDataFolder())) {
        if (entry.path().extension() != ".log")
            continue;
        const std::string text = ReadFile(entry.path().string());
        SCOPED_TRACE(entry.path().filename().string() + ":\n" + text);
        EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
        if (text.find("<<< USER anna") != std::string::npos) {
            ++sessionLogs;
            EXPECT_NE(text.find("<<< PASS ***\r\n"), std::string::npos);
        } else if (text.find(">>> USER anna") != std::string::npos) {
            ++hostLogs;
            EXPECT_NE(text.find(">>> PASS ***\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(sessionLogs, 1);
    EXPECT_EQ(hostLogs, 2) << "one per forward host tried";
}

// A client that sends its SASL responses without waiting for a challenge: each is refused
// as a command and none reaches a protocol log, while the commands after them show.
TEST_F(Pop3GatewayTest, SaslResponsesAfterARefusedAuthReachNoLog) {
    // No forward list is needed: none of these lines gets past the gateway's own command handling.
    StartGateway("");
    const std::string user = "Ym9i";              // "bob"
    const std::string password = "czNjcmV0";      // "s3cret"
    const std::string plain = "AGJvYgBzM2NyZXQ="; // "\0bob\0s3cret"
    auto client = Connect();
    client->Write("AUTH LOGIN\r\n" + user + "\r\n" + password + "\r\nAUTH PLAIN\r\n" + plain +
                  "\r\nUSER bob\r\n");
    // Five refusals, one for each of the two AUTH lines and each of the three encoded lines sent
    // after them, and then USER bob is accepted.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(client->ReadLine(), "-ERR unknown command") << "line " << i;
    EXPECT_EQ(client->ReadLine(), "+OK");
    EXPECT_EQ(Say(*client, "QUIT"), "+OK goodbye");
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(test::ProtocolLogsHolding({user, password, plain, "s3cret"}),
              std::vector<std::string>{});
    EXPECT_FALSE(test::ProtocolLogLinesOf("<<< USER bob").empty()) << "a command ends the masking";
    EXPECT_EQ(Blacklist.Counted(), 0);
}

// Forty PASS lines with random case, leading white space, separators and an optional extra word
// before the password. Everything after PASS must be masked, not just the first word. The seed is
// traced so that a failing run can be repeated.
TEST_F(Pop3GatewayTest, NoPasswordReachesAProtocolLogHoweverPassIsWritten) {
    Host("A", {.Accounts = {}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string>& choices) {
        return choices[random() % choices.size()];
    };
    auto client = Connect();
    std::vector<std::string> secrets;
    for (int round = 0; round < 40; ++round) {
        std::string password = "Pw" + std::to_string(round) + "q";
        for (int i = 0; i < 6; ++i)
            password += static_cast<char>('a' + random() % 26);
        secrets.push_back(password);
        std::string pass = "PASS";
        // Each letter is either kept or lowered: 'A' - 'A' + 'a' gives 'a'.
        for (char& c : pass)
            c = random() % 2 ? c : static_cast<char>(c - 'A' + 'a');
        EXPECT_EQ(Say(*client, "USER u" + std::to_string(round)), "+OK");
        // The reply is ignored, because only the logs are under test here.
        Say(*client, pick({"", "", " ", "\t"}) + pass + pick({" ", " ", "  ", "\t"}) +
                         pick({"", "x "}) + password);
    }
    client->Close();
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(test::ProtocolLogsHolding(secrets), std::vector<std::string>{});
}

// A client that hangs up before its login, even just after a command or with commands
// still unanswered, leaves the line of a client that closes, whether it closes or resets
// its connection.
TEST_F(Pop3GatewayTest, AClientThatHangsUpLeavesConnectionClosed) {
    // Each case runs twice, once closed normally and once reset. Either way the day log gets the
    // "Connection closed" line.
    Host("A", {.Accounts = {}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    struct Case {
        const char* label;
        std::string bytes; // sent at once before the client leaves
    } cases[] = {
        {"just after a command", "NOOP\r\n"},
        // The refused login is answered after the host was asked, as a rule once the client
        // has gone, and the command after it is still buffered then; that command does not
        // end the session, so the line is the same when all was answered in time.
        {"with commands unanswered", "USER anna\r\nPASS wrong\r\nNOOP\r\n"},
    };
    for (const auto& c : cases) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (reset ? ", reset" : ", closed"));
            std::remove(DayLogFileName().c_str());
            auto client = Connect();
            client->Write(c.bytes);
            if (reset) {
                // The name says the close should send a reset instead of a normal end of stream.
                // The test requires this to succeed.
                ASSERT_TRUE(test::ResetOnClose(client->Descriptor()));
            }
            client.reset();
            ASSERT_TRUE(AllServed());
            EXPECT_EQ(test::SessionEndLines("Pop3Gateway"),
                      std::vector<std::string>{"Pop3Gateway: 127.0.0.1 - Connection closed"});
        }
    }
}

// A 100 ms idle time-out on a client that sends nothing. It gets the time-out reply and is then
// closed.
TEST_F(Pop3GatewayTest, AnIdleClientIsToldAndClosed) {
    StartGateway("", 100);
    auto client = Connect();
    EXPECT_EQ(client->ReadLine(), "-ERR idle timeout, closing connection");
    EXPECT_TRUE(IsClosedByPeer(*client));
}

TEST_F(Pop3GatewayTest, RefusalsFillTheBlacklistUntilTheAddressIsRejected) {
    Host("A", {.Accounts = {}});
    StartGateway(ForwardList({FHosts[0]->Address()}));
    TXmlDocument settings;
    settings.SetValue("<dictionaryAttack><failCount>1</failCount></dictionaryAttack>");
    IpBlacklist().LoadSettings(settings.Root());
    EXPECT_EQ(Login("anna", "wrong"), "-ERR invalid password");
    EXPECT_EQ(Login("anna", "wrong"), "-ERR invalid password");
    // A raw connect rather than Connect, because a rejected address gets no greeting and is closed
    // at once.
    auto client = ConnectTcp("127.0.0.1", FGateway->Server().BoundPort(), kPatienceMs);
    client->SetReadTimeout(kPatienceMs);
    EXPECT_TRUE(IsClosedByPeer(*client)) << "two refusals pass a limit of one";
}

// Twelve threads log in at once. Thread i uses user(i % 3), and odd i gives the right password.
// For example, user0 is used by 0, 3, 6 and 9, with 3 and 9 succeeding, so every user ends with a
// route to B.
TEST_F(Pop3GatewayTest, ConcurrentLoginsShareTheRouteCache) {
    constexpr int kClients = 12;
    Host("A", {.Accounts = {}});
    std::map<std::string, std::string> accounts;
    for (int i = 0; i < kClients; ++i)
        accounts["user" + std::to_string(i % 3)] = "pw";
    Host("B", {.Accounts = accounts});
    StartGateway(ForwardList({FHosts[0]->Address(), FHosts[1]->Address()}));
    std::atomic<int> relayed{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            const std::string user = "user" + std::to_string(i % 3);
            auto client = ConnectTcp("127.0.0.1", FGateway->Server().BoundPort(), kPatienceMs);
            client->SetReadTimeout(kPatienceMs);
            client->ReadLine();
            client->WriteLine("USER " + user);
            client->ReadLine();
            client->WriteLine(i % 2 ? "PASS pw" : "PASS wrong");
            const std::string reply = client->ReadLine();
            // A thread counts only when it is accepted at B and a relayed RETR comes back. Six
            // threads should do so, and the six wrong passwords give six counted refusals.
            if (i % 2 == 1 && reply == "+OK " + user + " has 1 message at B" &&
                Say(*client, "RETR 1") == "+OK RETR 1")
                ++relayed;
        });
    }
    for (auto& thread : clients)
        thread.join();
    EXPECT_EQ(relayed, kClients / 2);
    EXPECT_EQ(Blacklist.Counted(), kClients / 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(FGateway->RouteTable().Lookup("user" + std::to_string(i)), FHosts[1]->Address());
}

// Real peers: two Dovecot instances behind one gateway, Python's poplib as the client.
class Pop3DovecotTest : public Pop3GatewayTest {
protected:
    // Runs the client script with its arguments; its output, one line per step.
    static std::string RunPoplib(const std::string& script, const std::string& arguments) {
        // Writes the script to a temporary file and runs python3 with standard error merged in, so
        // that a traceback appears in the compared output.
        test::TTempFolder folder;
        const std::string path = folder.Path() + "/client.py";
        std::ofstream(path) << script;
        const std::string command = "python3 " + path + " " + arguments + " 2>&1";
        return test::CommandOutput(command);
    }
};

// Logs in, lists and fetches message 1 and logs out; prints what it saw. A refused
// login prints the server's error line.
constexpr const char* kPoplibClient = R"(import poplib, sys
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
box = poplib.POP3('127.0.0.1', port, timeout=10)
print('greeting', box.getwelcome().decode())
box.user(user)
try:
    box.pass_(password)
except poplib.error_proto as refusal:
    print('refused', refusal.args[0].decode())
    sys.exit(0)
count, size = box.stat()
print('stat', count)
print('list', box.list()[1][0].decode().split()[0])
lines = box.retr(1)[1]
print('subject', [l.decode() for l in lines if l.startswith(b'Subject:')][0])
print('quit', box.quit().decode())
)";

// Skipped when Dovecot is unavailable. Each instance holds one user, so the gateway must walk its
// list to reach bert. The wrong-password case expects Dovecot's own refusal text and one counted
// refusal.
TEST_F(Pop3DovecotTest, UsersOfEitherInstanceWorkThroughOneGateway) {
    PW_SKIP_WITHOUT_DOVECOT();
    test::TDovecotInstance first({"first", {{"anna", "secret-a"}}});
    test::TDovecotInstance second({"second", {{"bert", "secret-b"}}});
    StartGateway(ForwardList({first.Pop3Address(), second.Pop3Address()}));
    const std::string port = std::to_string(FGateway->Server().BoundPort());
    const std::string greeting =
        "greeting +OK welcome gw.test (VeltraneGateway/" + GatewayVersion() + ")\n";
    struct Case {
        const char* label;
        std::string user;
        std::string password;
        std::string want;
        int wantCounted;
    } cases[] = {
        {"user of the first instance", "anna", "secret-a",
         greeting +
             "stat 1\nlist 1\nsubject Subject: Test message for anna\nquit +OK Logging out.\n",
         0},
        {"user of the second instance", "bert", "secret-b",
         greeting +
             "stat 1\nlist 1\nsubject Subject: Test message for bert\nquit +OK Logging out.\n",
         0},
        {"wrong password", "anna", "wrong",
         greeting + "refused -ERR [AUTH] Authentication failed.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // On a mismatch, the logs of both instances are printed to help find which side failed.
        EXPECT_EQ(RunPoplib(kPoplibClient, port + " " + c.user + " " + c.password), c.want)
            << first.LogText() << second.LogText();
        EXPECT_EQ(Blacklist.Counted(), c.wantCounted);
    }
    // Bert's successful login left a cached route to the second instance.
    EXPECT_EQ(FGateway->RouteTable().Lookup("bert"), second.Pop3Address());
}

} // namespace
} // namespace pw
