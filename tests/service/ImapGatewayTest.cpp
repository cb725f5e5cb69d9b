/*
 * Tests the IMAP4 gateway end to end. A real TCP client talks to a started gateway, which checks
 * each LOGIN or AUTHENTICATE LOGIN against scripted fake forward hosts, caches the host that
 * accepted, and then relays bytes both ways. The fixture freezes the tick clock and uses a test
 * blacklist that counts refusals without blocking, so Failures() read before and after an action
 * gives the count for that action alone. Cases check the client's replies, the lines each fake
 * host received, the route cache read under its lock, the day log's session end lines, and that no
 * password reaches a protocol log. A derived fixture runs Python's imaplib against two Dovecot
 * instances where they are available.
 */
#include "service/ImapGateway.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "service/Common.h"
#include "service/DayLog.h"
#include "service/IpBlacklist.h"
#include "support/DovecotFixture.h"
#include "support/FakeImapHost.h"
#include "support/GatewayTestRig.h"
#include "support/NetTestSupport.h"
#include "support/ProtocolLogSupport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>

namespace pw {
namespace {

using test::ReadFile;

using test::AllServed;
using test::Eventually;
using test::ForwardList;
using test::TFakeImapHost;
using test::TFakeImapScript;
using test::UnusedAddress;
using TDrop = TFakeImapScript::TDrop;

constexpr int kPatienceMs = 10000;
// A reply time-out far beyond a client's patience: a reply that waited for it would come
// too late.
constexpr int kLongReplyMs = 3 * kPatienceMs;
// A list entry that names no listening host.
constexpr int kUnreachable = -1;

// What a fake host receives for bob's successful login. The gateway uses its own tag A002 and
// quotes both values, whatever form the client used.
const std::string kLogin = "A002 LOGIN \"bob\" \"pw\"";
// What a host receives after it refuses a login: a QUIT with the tag after the login's.
const std::string kQuit = "A003 QUIT";

// A host that accepts only the listed user and password pairs. By default that is bob with pw, the
// pair kLogin carries.
TFakeImapScript Accepting(std::map<std::string, std::string> accounts = {{"bob", "pw"}}) {
    TFakeImapScript script;
    script.Accounts = std::move(accounts);
    return script;
}

// A host that answers every LOGIN with the given word. The BAD case shows the gateway turns NO and
// BAD into the same refusal.
TFakeImapScript Refusing(const std::string& word = "NO") {
    TFakeImapScript script;
    script.Refusal = word;
    return script;
}

// An accepting host with its greeting replaced, for cases where the greeting decides whether a
// login is tried at all.
TFakeImapScript Greeting(const std::string& greeting) {
    TFakeImapScript script = Accepting();
    script.Greeting = greeting;
    return script;
}

TFakeImapScript Dropping(TDrop drop) {
    TFakeImapScript script = Accepting();
    script.Drop = drop;
    return script;
}

// Says "* OK" on LOGIN before its answer or its drop.
TFakeImapScript Untagged(TDrop drop) {
    // The untagged lines come on top of Dropping's script, so the drop still decides whether a
    // tagged answer follows them.
    TFakeImapScript script = Dropping(drop);
    script.UntaggedAtLogin = {"* OK [ALERT] veltrane maintenance tonight", "* OK still here"};
    return script;
}

// Never answers QUIT.
TFakeImapScript SilentAtQuit(TFakeImapScript script) {
    script.AnswersQuit = false;
    return script;
}

// A host that accepts any login. Cases that use it expect it to receive nothing, so any line it
// got would show a value was sent on that should not have been.
TFakeImapScript Anyone() {
    TFakeImapScript script;
    script.AcceptAnyone = true;
    return script;
}

// The next line, or "closed" / "timeout" when none came.
std::string NextLine(TTcpConnection& connection) {
    try {
        return connection.ReadLine();
    } catch (const EConnClosedGracefully&) {
        return "closed";
    } catch (const ESocketTimeout&) {
        return "timeout";
    } catch (const ENotConnected&) {
        return "closed";
    }
}

// IMAP4 gateways on 127.0.0.1 with a free port in a data folder of their own, a tick
// count that stands still, and a blacklist that counts refusals without blocking.
class ImapGatewayTest : public ::testing::Test {
protected:
    // The scoped clock is installed once FTicks exists; members are initialized in declaration
    // order, and FUseTicks is declared after FTicks.
    ImapGatewayTest() : FUseTicks(FTicks) {}

    // The number of refusals the test blacklist has counted so far. Tests compare it before and
    // after an action, so counts from earlier cases do not matter.
    static std::size_t Failures() { return test::TTestBlacklist::Failures(); }

    // A gateway (not yet started) with these children besides its address.
    std::unique_ptr<TBaseGateway> Gateway(const std::string& children, int idleMs = kPatienceMs,
                                          int replyMs = kPatienceMs) {
        // Every gateway names mail.example, which the expected greeting carries. The connect limit
        // is the client's patience; the idle and reply limits are the ones given.
        return FRig.Gateway(CreateImapGateway, "imap4",
                            "<hostName>mail.example</hostName>" + children,
                            [&](TGatewayTimeouts& timeouts) {
                                timeouts.IdleMs = idleMs;
                                timeouts.ConnectMs = kPatienceMs;
                                timeouts.ReplyMs = replyMs;
                            });
    }
    std::unique_ptr<TBaseGateway> Started(const std::string& children, int idleMs = kPatienceMs,
                                          int replyMs = kPatienceMs) {
        auto gateway = Gateway(children, idleMs, replyMs);
        gateway->Start();
        return gateway;
    }

    // A client of the gateway that has read the greeting.
    static std::unique_ptr<TTcpConnection> Connect(TBaseGateway& gateway) {
        auto client = ConnectTcp("127.0.0.1", gateway.Server().BoundPort(), kPatienceMs);
        client->SetReadTimeout(kPatienceMs);
        client->SetWriteTimeout(kPatienceMs);
        EXPECT_EQ(NextLine(*client), "* OK welcome mail.example (VeltraneGateway/1.0.0.0)");
        return client;
    }

    // The route cache's entries (user, forward host) in their order, read under its lock.
    static std::vector<std::pair<std::string, std::string>> Routes(TBaseGateway& gateway) {
        // The lock is held for the whole copy, so a session that adds a route cannot change the
        // list while it is read.
        TObjectLock lock(gateway.RouteTable());
        std::vector<std::pair<std::string, std::string>> routes;
        const TRouteInfoList& entries = gateway.RouteTable().Entries();
        for (std::size_t i = 0; i < entries.Count(); ++i)
            routes.emplace_back(entries.Items(i).Key, entries.Items(i).Server);
        return routes;
    }

    test::TTempDataFolder FData;
    // Starts at a million ticks and never moves on its own, so nothing that depends on ticks
    // expires during a test.
    TFakeTickClock FTicks{1000000};
    TScopedTickClock FUseTicks;
    // Built on the frozen clock, so counted refusals never age out during a test.
    test::TTestBlacklist FBlacklist{&FTicks};
    test::TGatewayRig FRig;
};

TEST_F(ImapGatewayTest, GreetingNamesTheHostOrIsTheBanner) {
    struct Case {
        const char* label;
        std::string children;
        std::string want;
    } cases[] = {
        {"host name and the fixed version", "",
         "* OK welcome mail.example (VeltraneGateway/1.0.0.0)"},
        {"element names without case", "<HOSTNAME>other.example</HOSTNAME>",
         "* OK welcome other.example (VeltraneGateway/1.0.0.0)"},
        {"banner is the whole line", "<banner>* OK ready</banner>", "* OK ready"},
        {"even an empty banner", "<banner/>", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto gateway = Started(c.children);
        // Connects by hand, because Connect would check for the default greeting.
        auto client = ConnectTcp("127.0.0.1", gateway->Server().BoundPort(), kPatienceMs);
        client->SetReadTimeout(kPatienceMs);
        EXPECT_EQ(NextLine(*client), c.want);
    }
    // Not started: the name, default port and route table type need no listener.
    auto gateway = Gateway("");
    EXPECT_EQ(gateway->Name(), "ImapGateway");
    EXPECT_EQ(gateway->DefaultPort(), 143);
    EXPECT_NE(dynamic_cast<TImapAccountTable*>(&gateway->RouteTable()), nullptr);
}

TEST_F(ImapGatewayTest, AClientThatStopsReadingIsClosedAfterTheIdleTimeOut) {
    // The forward list names an unused address and the idle limit is 100 ms.
    auto gateway = Started(ForwardList({UnusedAddress()}), 100);
    auto client = Connect(*gateway);
    // Floods NOOPs without reading until the gateway's replies fill the socket buffers and it is
    // stuck writing. A write to a client that stopped reading must still end at the idle limit.
    ASSERT_TRUE(test::FloodUntilTheGatewayWaitsToWrite(*client, "a1 NOOP\r\n"));
    EXPECT_TRUE(AllServed(*gateway)) << "the gateway still waits to write to the client";
}

TEST_F(ImapGatewayTest, CommandsBeforeLogin) {
    // One dialogue; no forward host is configured, so nothing is routed.
    struct Step {
        const char* label;
        std::string send;
        std::vector<std::string> want;
    } steps[] = {
        {"capability",
         "a1 CAPABILITY",
         {"* CAPABILITY IMAP4rev1 AUTH=LOGIN", "a1 OK CAPABILITY completed"}},
        {"without case",
         "a2 capability",
         {"* CAPABILITY IMAP4rev1 AUTH=LOGIN", "a2 OK CAPABILITY completed"}},
        // RFC 3501 section 6.1: valid in every state.
        {"noop", "a3 NOOP", {"a3 OK NOOP completed"}},
        {"authenticate with a mechanism not offered: the rest of its line is dropped",
         "a4 AUTHENTICATE PLAIN AGJvYgBwdw==",
         {"a4 NO please authenticate first"}},
        {"noop without case", "a5 noop", {"a5 OK NOOP completed"}},
        {"starttls", "a6 STARTTLS", {"a6 NO please authenticate first"}},
        {"empty line", "", {"* BAD Tag and command expected"}},
        {"tag alone", "a7", {"a7 BAD Command expected"}},
        {"the next line is a command of its own",
         "a8 CAPABILITY",
         {"* CAPABILITY IMAP4rev1 AUTH=LOGIN", "a8 OK CAPABILITY completed"}},
        {"a literal is no tag", "{3}", {"* BAD Tag and command expected"}},
        {"a literal is no command word", "a9 {3}", {"a9 BAD Command expected"}},
        {"login without values", "b1 LOGIN", {"b1 BAD LOGIN expects a user name and a password"}},
        {"login without password",
         "b2 login bob",
         {"b2 BAD LOGIN expects a user name and a password"}},
        {"unterminated quote", "b3 LOGIN \"bob pw", {"b3 BAD LOGIN arguments not understood"}},
        {"literal larger than a line is not read",
         "b4 LOGIN {16385}",
         {"b4 BAD Literal too large"}},
        {"literal count not a number", "b5 LOGIN {x}", {"b5 BAD LOGIN arguments not understood"}},
        {"the bytes of a refused command's non-synchronizing literal are no command",
         "b6 SELECT {6+}\r\nsecret",
         {"b6 NO please authenticate first"}},
        {"nor are those after a login's malformed value",
         "b7 LOGIN \"bob {6+}\r\nsecret",
         {"b7 BAD LOGIN arguments not understood"}},
        {"still serving",
         "b8 CAPABILITY",
         {"* CAPABILITY IMAP4rev1 AUTH=LOGIN", "b8 OK CAPABILITY completed"}},
        {"quit", "b9 QUIT", {"b9 OK QUIT goodbye", "closed"}},
    };
    // One gateway and one client for every step, so each step also checks that the session
    // survived the step before it.
    auto gateway = Started("");
    auto client = Connect(*gateway);
    // Taken after Connect, so only refusals made by the steps below would show in the comparison.
    const std::size_t failures = Failures();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        // WriteLine adds the line end. A send that already holds \r\n carries a literal's bytes in
        // the same write, which checks that those bytes are not read as a new command.
        client->WriteLine(step.send);
        for (const auto& want : step.want)
            EXPECT_EQ(NextLine(*client), want);
    }
    EXPECT_EQ(Failures(), failures) << "syntax errors are not refusals";
}

// RFC 3501 section 6.1.3: LOGOUT in every state ends the session with BYE and its tagged
// OK, also before any login and after a refused one.
TEST_F(ImapGatewayTest, LogoutBeforeLoginCloses) {
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> before; // a line and its answer
        std::string logout;
        std::vector<std::string> want;
    } cases[] = {
        {"at once", {}, "e LOGOUT", {"* BYE logging out", "e OK LOGOUT completed", "closed"}},
        {"after a refused login and a NOOP",
         {{"a1 LOGIN bob wrong", "a1 NO LOGIN failed"}, {"a2 NOOP", "a2 OK NOOP completed"}},
         "a3 logout",
         {"* BYE logging out", "a3 OK LOGOUT completed", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto gateway = Started("");
        auto client = Connect(*gateway);
        // Each earlier line must be answered before the next is sent, so the LOGOUT comes last.
        for (const auto& [line, answer] : c.before) {
            client->WriteLine(line);
            EXPECT_EQ(NextLine(*client), answer);
        }
        client->WriteLine(c.logout);
        for (const auto& want : c.want)
            EXPECT_EQ(NextLine(*client), want);
        // AllServed shows the gateway ended the session itself after LOGOUT.
        EXPECT_TRUE(AllServed(*gateway)) << "the session has ended";
    }
}

TEST_F(ImapGatewayTest, LoginRoutingRepliesAndCounting) {
    // In "a cached host that now refuses", host 0 is tried from the cache and refuses, then the
    // whole list from the top, so host 0 sees LOGIN and QUIT twice. The old route for bob stays
    // and a second one, to host 2, is added after it. wantCounted is true only where the refusal
    // is final: hosts that refused, an empty list, or a value that cannot be sent. Unreachable
    // hosts, drops and unusable greetings are temporary and not counted, even beside a refusal.
    struct Case {
        const char* label;
        std::vector<TFakeImapScript> hosts;
        std::vector<int> list; // host indexes in the forward list, or kUnreachable
        int cached;            // host cached for "bob" before the login, -1: none
        std::string send;      // bytes after the greeting
        std::string wantReply;
        std::vector<std::vector<std::string>> wantReceived; // per host
        bool wantCounted;
        std::vector<std::pair<std::string, int>> wantRoutes; // user, host
        bool clientLogFull = false; // the disk fills up under the client's log before LOGIN
    } cases[] = {
        {"the first host that accepts, in list order",
         {Refusing(), Accepting(), Accepting()},
         {0, 1, 2},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{kLogin, kQuit}, {kLogin}, {}},
         false,
         {{"bob", 1}}},
        {"the cached host alone when it accepts",
         {Accepting(), Accepting()},
         {0, 1},
         1,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{}, {kLogin}},
         false,
         {{"bob", 1}}},
        {"a cached host that now refuses: the whole list, it included",
         {Refusing(), Refusing(), Accepting()},
         {0, 1, 2},
         0,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{kLogin, kQuit, kLogin, kQuit}, {kLogin, kQuit}, {kLogin}},
         false,
         {{"bob", 0}, {"bob", 2}}},
        {"refused with NO",
         {Refusing("NO")},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin, kQuit}},
         true,
         {}},
        {"refused with BAD",
         {Refusing("BAD")},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin, kQuit}},
         true,
         {}},
        // The client has its answer within its patience, far below the reply time-out.
        {"refused, and QUIT never answered: still a refusal",
         {SilentAtQuit(Refusing())},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin, kQuit}},
         true,
         {}},
        {"refused and QUIT never answered, then a host that accepts",
         {SilentAtQuit(Refusing()), Accepting()},
         {0, 1},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{kLogin, kQuit}, {kLogin}},
         false,
         {{"bob", 1}}},
        {"greeting without the product word",
         {Greeting("* OK IMAP4 ready")},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         false,
         {}},
        {"greeting not OK",
         {Greeting("* BYE veltrane too busy")},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{"A002 QUIT"}},
         false,
         {}},
        {"preauthenticated greeting",
         {Greeting("* PREAUTH veltrane")},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{"A002 QUIT"}},
         false,
         {}},
        {"unreachable",
         {},
         {kUnreachable},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {},
         false,
         {}},
        {"dropped at connect",
         {Dropping(TDrop::AtConnect)},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         false,
         {}},
        {"dropped at login",
         {Dropping(TDrop::AtLogin)},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin}},
         false,
         {}},
        {"untagged lines before the tagged answer are skipped",
         {Untagged(TDrop::Never)},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{kLogin}},
         false,
         {{"bob", 0}}},
        {"an untagged OK, then the host is gone",
         {Untagged(TDrop::AtLogin)},
         {0},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin}},
         false,
         {}},
        {"a refusal and a temporary failure",
         {Refusing(), Dropping(TDrop::AfterGreeting)},
         {0, 1},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {{kLogin, kQuit}, {}},
         false,
         {}},
        {"a temporary failure, then a host that accepts",
         {Greeting("* OK other"), Accepting()},
         {0, 1},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 OK LOGIN succeeded",
         {{}, {kLogin}},
         false,
         {{"bob", 1}}},
        {"empty forward list",
         {},
         {},
         -1,
         "a1 LOGIN bob pw\r\n",
         "a1 NO LOGIN failed",
         {},
         true,
         {}},
        {"quoted user with an escaped quote, as sent",
         {Accepting({{"bo\"b", "pw"}})},
         {0},
         -1,
         "a1 LOGIN \"bo\\\"b\" \"pw\"\r\n",
         "a1 OK LOGIN succeeded",
         {{"A002 LOGIN \"bo\\\"b\" \"pw\""}},
         false,
         {{"bo\\\"b", 0}}},
        {"quoted password with an escaped backslash",
         {Accepting({{"bob", "p\\w"}})},
         {0},
         -1,
         "a1 LOGIN bob \"p\\\\w\"\r\n",
         "a1 OK LOGIN succeeded",
         {{"A002 LOGIN \"bob\" \"p\\\\w\""}},
         false,
         {{"bob", 0}}},
        {"non-synchronizing literals, quoted for the host",
         {Accepting({{"b\"b", "p\\w"}})},
         {0},
         -1,
         "a1 LOGIN {3+}\r\nb\"b {3+}\r\np\\w\r\n",
         "a1 OK LOGIN succeeded",
         {{"A002 LOGIN \"b\\\"b\" \"p\\\\w\""}},
         false,
         {{"b\\\"b", 0}}},
        {"cannot be sent: a bare double quote",
         {Anyone()},
         {0},
         -1,
         "a1 LOGIN bo\"b pw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        {"cannot be sent: a bare backslash",
         {Anyone()},
         {0},
         -1,
         "a1 LOGIN bob p\\w\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        {"cannot be sent: a quoted backslash before a letter",
         {Anyone()},
         {0},
         -1,
         "a1 LOGIN \"bo\\b\" pw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        {"cannot be sent: NUL",
         {Anyone()},
         {0},
         -1,
         std::string("a1 LOGIN bob p") + '\0' + "w\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        {"cannot be sent: CR",
         {Anyone()},
         {0},
         -1,
         "a1 LOGIN bob p\rw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        {"cannot be sent: a literal with a line break",
         {Anyone()},
         {0},
         -1,
         "a1 LOGIN bob {4+}\r\np\r\nw\r\n",
         "a1 NO LOGIN failed",
         {{}},
         true,
         {}},
        // The session's log is written before the first connect: its failure is ours, not
        // the host's, and ends the session as anywhere else, the client told that the
        // service is not available.
        {"the client's log cannot be written at the login: no host is tried",
         {Accepting(), Accepting()},
         {0, 1},
         -1,
         "a1 LOGIN bob pw\r\n",
         kImapUnavailableReply,
         {{}, {}},
         false,
         {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Hosts are started before the gateway so their addresses can go into its forward list.
        std::vector<std::unique_ptr<TFakeImapHost>> hosts;
        for (const auto& script : c.hosts)
            hosts.push_back(std::make_unique<TFakeImapHost>(script));
        std::vector<std::string> addresses;
        // List entries map to host addresses, or to an address where nothing listens.
        for (int index : c.list)
            addresses.push_back(index == kUnreachable ? UnusedAddress() : hosts[index]->Address());
        // The reply limit is kLongReplyMs, so a case that waited for it, such as a QUIT that is
        // never answered, would miss the client's patience.
        auto gateway = Started(ForwardList(addresses), kPatienceMs, kLongReplyMs);
        // Seeds the cache before any client connects, as if bob had already logged in through that
        // host.
        if (c.cached >= 0)
            gateway->RouteTable().AddRoute("bob", hosts[c.cached]->Address());
        const std::size_t failures = Failures();

        // Removed so that SessionEndLines sees only this case's session.
        std::remove(DayLogFileName().c_str());
        auto client = Connect(*gateway);
        if (c.clientLogFull) {
            ASSERT_TRUE(test::FillClientLogsOnceOneHolds(">>> * OK welcome"));
        }
        // Write, not WriteLine: each send already ends in CRLF and may hold a literal's bytes.
        client->Write(c.send);
        EXPECT_EQ(NextLine(*client), c.wantReply);
        // The difference counts only what this login added, whatever earlier cases counted.
        EXPECT_EQ(Failures() - failures, c.wantCounted ? 1u : 0u) << "counted against the client";
        for (std::size_t i = 0; i < hosts.size(); ++i)
            EXPECT_EQ(hosts[i]->Received(), c.wantReceived[i]) << "host " << i;
        std::vector<std::pair<std::string, int>> routes;
        // Cached servers are mapped back to host indexes, or -1 for an address that is none of
        // them, so the expected routes need no port numbers.
        for (const auto& [user, server] : Routes(*gateway)) {
            int host = -1;
            for (std::size_t h = 0; h < hosts.size(); ++h) {
                if (hosts[h]->Address() == server)
                    host = static_cast<int>(h);
            }
            routes.emplace_back(user, host);
        }
        EXPECT_EQ(routes, c.wantRoutes);
        // Closing the client lets the session end, so AllServed can see every session served.
        client->Close();
        EXPECT_TRUE(AllServed(*gateway));
        // A log failure ends the session with a day log line of its own instead of the usual
        // client close.
        if (c.clientLogFull) {
            EXPECT_EQ(test::SessionEndLines("ImapGateway"),
                      std::vector<std::string>{std::string("ImapGateway: 127.0.0.1 - ") +
                                               test::kFullLogFailure});
        }
    }
}

TEST_F(ImapGatewayTest, AuthenticateLoginEndsInTheLoginOfLogin) {
    // The two challenges that every case getting past the mechanism sees, joined with "|" the way
    // replies are. They are compared as sent.
    const std::string challenges = "+ VXNlcm5hbWU6|+ UGFzc3dvcmQ6|";
    struct Case {
        const char* label;
        TFakeImapScript host;
        std::vector<std::string> send; // lines, each sent after the reply to the one before
        std::string wantReplies;       // "|"-joined, up to the tagged one
        std::vector<std::string> wantReceived;
        bool wantCounted;
    } cases[] = {
        {"accepted: the host sees LOGIN with the gateway's tag",
         Accepting(),
         {"a1 AUTHENTICATE LOGIN", "Ym9i", "cHc="},
         challenges + "a1 OK LOGIN succeeded",
         {kLogin},
         false},
        {"mechanism and command without case",
         Accepting(),
         {"a1 authenticate login", "Ym9i", "cHc="},
         challenges + "a1 OK LOGIN succeeded",
         {kLogin},
         false},
        {"refused: the reply of LOGIN, counted once",
         Refusing(),
         {"a1 AUTHENTICATE LOGIN", "Ym9i", "d3Jvbmc="},
         challenges + "a1 NO LOGIN failed",
         {"A002 LOGIN \"bob\" \"wrong\"", kQuit},
         true},
        {"a decoded double quote goes escaped between the quotes",
         Accepting({{"b\"b", "pw"}}),
         {"a1 AUTHENTICATE LOGIN", "YiJi", "cHc="},
         challenges + "a1 OK LOGIN succeeded",
         {"A002 LOGIN \"b\\\"b\" \"pw\""},
         false},
        {"cancelled at the user name",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "*"},
         "+ VXNlcm5hbWU6|a1 BAD AUTHENTICATE cancelled",
         {},
         false},
        {"cancelled at the password",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "Ym9i", "*"},
         challenges + "a1 BAD AUTHENTICATE cancelled",
         {},
         false},
        {"not base64",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "bob!"},
         "+ VXNlcm5hbWU6|a1 BAD invalid base64 data",
         {},
         false},
        {"base64 without its padding",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "Ym9i", "cHc"},
         challenges + "a1 BAD invalid base64 data",
         {},
         false},
        {"a user name with CR",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "YQ1i"},
         "+ VXNlcm5hbWU6|a1 BAD invalid base64 data",
         {},
         false},
        {"a user name with LF",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "YQpi"},
         "+ VXNlcm5hbWU6|a1 BAD invalid base64 data",
         {},
         false},
        {"a password with NUL",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN", "Ym9i", "YQBi"},
         challenges + "a1 BAD invalid base64 data",
         {},
         false},
        {"an initial response is not offered",
         Anyone(),
         {"a1 AUTHENTICATE LOGIN Ym9i"},
         "a1 BAD AUTHENTICATE LOGIN takes no initial response",
         {},
         false},
        {"another mechanism",
         Anyone(),
         {"a1 AUTHENTICATE PLAIN"},
         "a1 NO please authenticate first",
         {},
         false},
        {"no mechanism",
         Anyone(),
         {"a1 AUTHENTICATE"},
         "a1 NO please authenticate first",
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TFakeImapHost host(c.host);
        auto gateway = Started(ForwardList({host.Address()}));
        const std::size_t failures = Failures();
        auto client = Connect(*gateway);
        std::string replies;
        // Each line goes out only after the reply to the one before, as a client waits for a
        // challenge. The replies are joined with "|" for a single comparison.
        for (const auto& line : c.send) {
            client->WriteLine(line);
            if (!replies.empty())
                replies += "|";
            replies += NextLine(*client);
        }
        EXPECT_EQ(replies, c.wantReplies);
        EXPECT_EQ(Failures() - failures, c.wantCounted ? 1u : 0u) << "counted against the client";
        EXPECT_EQ(host.Received(), c.wantReceived);
        // After anything short of success, including a cancel or bad base64, the session keeps
        // reading commands, so a CAPABILITY still gets both its lines.
        if (c.wantReplies.find("OK LOGIN succeeded") == std::string::npos) {
            client->WriteLine("a2 CAPABILITY");
            EXPECT_EQ(NextLine(*client), "* CAPABILITY IMAP4rev1 AUTH=LOGIN")
                << "the session goes on";
            EXPECT_EQ(NextLine(*client), "a2 OK CAPABILITY completed");
        }
        client->Close();
        EXPECT_TRUE(AllServed(*gateway));
    }
}

TEST_F(ImapGatewayTest, RefusalsWithoutAForwardListCount) {
    // No forward list at all, so no host can accept.
    auto gateway = Started("");
    auto client = Connect(*gateway);
    const std::size_t failures = Failures();
    client->WriteLine("a1 LOGIN bob pw");
    EXPECT_EQ(NextLine(*client), "a1 NO LOGIN failed");
    client->WriteLine("a2 LOGIN bob pw");
    EXPECT_EQ(NextLine(*client), "a2 NO LOGIN failed") << "the session goes on";
    // Both logins were refused and counted, one each.
    EXPECT_EQ(Failures() - failures, 2u);
}

// A forward host that refuses and then never answers QUIT holds the login a short while,
// not a reply's time-out: its connection is closed by the gateway after the QUIT, the
// client's answer comes within its patience, and the host's protocol log ends with the
// QUIT.
TEST_F(ImapGatewayTest, AHostThatNeverAnswersQuitIsClosedAfterAShortWait) {
    TFakeImapScript silent = SilentAtQuit(Refusing());
    // The gateway waits only a short while for the QUIT answer; the host itself would keep the
    // connection open far longer than the test runs.
    silent.PatienceMs = 2 * kLongReplyMs; // only the gateway's close ends its connection
    TFakeImapHost host(silent);
    auto gateway = Started(ForwardList({host.Address()}), kPatienceMs, kLongReplyMs);
    auto client = Connect(*gateway);
    client->WriteLine("a1 LOGIN bob pw");
    EXPECT_EQ(NextLine(*client), "a1 NO LOGIN failed");
    // The host keeps its connection open, so this becomes true only once the gateway closes it.
    EXPECT_TRUE(Eventually([&] { return host.OpenConnections() == 0; }));
    EXPECT_EQ(host.Received(), (std::vector<std::string>{kLogin, kQuit}));
    // The log of the host connection is found by the refusal line that only it holds; its last
    // line must be the QUIT the gateway sent.
    const std::vector<std::string> log = test::ProtocolLogLinesOf("<<< A002 NO LOGIN refused");
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with(">>> " + kQuit)) << log.back();
}

TEST_F(ImapGatewayTest, SynchronizingLiteralsAreInvitedAndTheirLineEndStaysHere) {
    TFakeImapHost host(Accepting());
    auto gateway = Started(ForwardList({host.Address()}));
    auto client = Connect(*gateway);
    // Each synchronizing literal count is invited with a continuation line before its bytes are
    // sent. The CRLF after the password ends the command at the gateway, and the host gets only
    // kLogin.
    struct Step {
        const char* label;
        std::string send;
        std::vector<std::string> want;
    } steps[] = {
        {"user name literal", "a1 LOGIN {3}\r\n", {"+ Ready for literal data"}},
        {"password literal", "bob {2}\r\n", {"+ Ready for literal data"}},
        {"end of the command", "pw\r\n", {"a1 OK LOGIN succeeded"}},
        {"relayed", "a2 NOOP\r\n", {"a2 OK NOOP completed"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.label);
        client->Write(step.send);
        for (const auto& want : step.want)
            EXPECT_EQ(NextLine(*client), want);
    }
    EXPECT_EQ(host.Received(), (std::vector<std::string>{kLogin, "a2 NOOP"}))
        << "the host sees neither the literals nor the line end after them";
}

TEST_F(ImapGatewayTest, RelayAfterLoginUntilEitherSideCloses) {
    struct Case {
        const char* label;
        bool clientCloses; // else the client logs out and the host closes
    } cases[] = {{"client closes", true}, {"host closes after logout", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TFakeImapScript script = Accepting();
        // A 100000-byte body plus CRLF, so the fetch literal announces 100002 bytes.
        script.Message = std::string(100000, 'm') + "\r\n";
        TFakeImapHost host(script);
        auto gateway = Started(ForwardList({host.Address()}));
        auto client = Connect(*gateway);
        // The next command in the same write: bytes after LOGIN are relayed, not lost.
        client->Write("a1 LOGIN bob pw\r\na2 SELECT INBOX\r\n");
        EXPECT_EQ(NextLine(*client), "a1 OK LOGIN succeeded");
        // The gateway answered the client's LOGIN itself, so the next line the client sees is the
        // host's answer to SELECT.
        EXPECT_EQ(NextLine(*client), "a2 OK SELECT completed")
            << "the host's own answer to LOGIN is not passed on";
        client->WriteLine("a3 FETCH 1 BODY[]");
        EXPECT_EQ(NextLine(*client), "* 1 FETCH (BODY[] {100002}");
        // Compared with == inside EXPECT_TRUE, so a mismatch does not print 100 kB of text.
        EXPECT_TRUE(client->ReadBytes(100002) == script.Message);
        EXPECT_EQ(NextLine(*client), ")");
        EXPECT_EQ(NextLine(*client), "a3 OK FETCH completed");
        if (c.clientCloses) {
            client->Close();
        } else {
            client->WriteLine("a4 LOGOUT");
            EXPECT_EQ(NextLine(*client), "* BYE fake host logging out");
            EXPECT_EQ(NextLine(*client), "a4 OK LOGOUT completed");
            EXPECT_EQ(NextLine(*client), "closed");
        }
        EXPECT_TRUE(AllServed(*gateway));
        EXPECT_TRUE(Eventually([&] { return host.OpenConnections() == 0; }))
            << "the host's connection is closed too";
        // The host sees the gateway's LOGIN first and then the client's own commands with their
        // own tags.
        std::vector<std::string> want = {kLogin, "a2 SELECT INBOX", "a3 FETCH 1 BODY[]"};
        if (!c.clientCloses)
            want.push_back("a4 LOGOUT");
        EXPECT_EQ(host.Received(), want) << "the client's commands reach the host unchanged";
    }
}

TEST_F(ImapGatewayTest, ARelayGoesFromItsWorkerToTheRelaysWithWhatItHoldsBack) {
    // A message far larger than what the sockets to a client that does not read can hold: at
    // the end of the worker's time the relay still keeps bytes back for the client. The relay
    // stays with the worker until they are out, then goes to the gateway's relays and relays
    // on there.
    constexpr int kWorkerMs = 300;
    TFakeImapScript script = Accepting();
    // Builds a message of numbered lines past 8 MiB, far more than the client's fixed receive
    // buffer and the sockets between can hold.
    for (int i = 0; script.Message.size() < 8 * 1024 * 1024; ++i)
        script.Message += "line " + std::to_string(i) + " of the message\r\n";
    TFakeImapHost host(script);
    auto gateway = Gateway(ForwardList({host.Address()}));
    // The worker may keep a relay for 300 ms; the value is set before Start.
    TGatewayTimeouts timeouts = gateway->Timeouts();
    timeouts.WorkerRelayMs = kWorkerMs;
    gateway->SetTimeouts(timeouts);
    gateway->Start();
    auto client = Connect(*gateway);
    // A fixed receive buffer grows no further while the client does not read; it stays above
    // the loopback's segment size, so that the transfer does not crawl once reading starts.
    const int fixed = 256 * 1024;
    // Asserted, since without a fixed buffer the socket could grow and take more of the message
    // while the client does not read.
    ASSERT_EQ(setsockopt(client->Descriptor(), SOL_SOCKET, SO_RCVBUF, &fixed, sizeof fixed), 0);
    client->Write("a1 LOGIN bob pw\r\na2 FETCH 1 BODY[]\r\n");
    // Three worker periods without reading. The relay's time with its worker is over, yet the
    // server still counts the connection because bytes are held back for the client.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * kWorkerMs));
    EXPECT_EQ(gateway->Server().ConnectionCount(), 1u) << "bytes kept back hold the worker";
    EXPECT_EQ(NextLine(*client), "a1 OK LOGIN succeeded");
    EXPECT_EQ(NextLine(*client),
              "* 1 FETCH (BODY[] {" + std::to_string(script.Message.size()) + "}");
    EXPECT_TRUE(client->ReadBytes(script.Message.size()) == script.Message);
    EXPECT_EQ(NextLine(*client), ")");
    EXPECT_EQ(NextLine(*client), "a2 OK FETCH completed");
    // Once the client has read everything, the session leaves the server's workers and shows up as
    // one of the gateway's own relays.
    EXPECT_TRUE(Eventually([&] {
        return gateway->Server().ConnectionCount() == 0 && gateway->ConnectionCount() == 1;
    })) << "with nothing on its way the relay frees its worker";
    // The moved relay still carries commands and answers both ways.
    client->WriteLine("a3 NOOP");
    EXPECT_EQ(NextLine(*client), "a3 OK NOOP completed");
    client->WriteLine("a4 LOGOUT");
    EXPECT_EQ(NextLine(*client), "* BYE fake host logging out");
    EXPECT_EQ(NextLine(*client), "a4 OK LOGOUT completed");
    EXPECT_EQ(NextLine(*client), "closed");
    EXPECT_TRUE(AllServed(*gateway));
    EXPECT_EQ(host.Received(),
              (std::vector<std::string>{kLogin, "a2 FETCH 1 BODY[]", "a3 NOOP", "a4 LOGOUT"}));
}

// A relay that stays on its worker for the session's life (no time limit there) is set up for
// that life at its start.
TEST_F(ImapGatewayTest, ARelayThatNeverLeavesItsWorkerRelaysToTheEnd) {
    TFakeImapHost host(Accepting());
    auto gateway = Gateway(ForwardList({host.Address()}));
    TGatewayTimeouts timeouts = gateway->Timeouts();
    // A negative worker relay time is what this test uses for a relay with no time limit on its
    // worker.
    timeouts.WorkerRelayMs = -1;
    gateway->SetTimeouts(timeouts);
    gateway->Start();
    auto client = Connect(*gateway);
    client->WriteLine("a1 LOGIN bob pw");
    EXPECT_EQ(NextLine(*client), "a1 OK LOGIN succeeded");
    client->WriteLine("a2 LOGOUT");
    EXPECT_EQ(NextLine(*client), "* BYE fake host logging out");
    EXPECT_EQ(NextLine(*client), "a2 OK LOGOUT completed");
    EXPECT_EQ(NextLine(*client), "closed");
    EXPECT_TRUE(AllServed(*gateway));
}

TEST_F(ImapGatewayTest, PasswordsAreMaskedInEveryProtocolLog) {
    // Both hosts are listed with the refuser first, so every case leaves the log of a refused
    // login as well as that of an accepted one.
    TFakeImapHost refuser(Refusing());
    TFakeImapHost holder(Accepting({{"bob", "s3cret"}}));
    struct Case {
        const char* label;
        std::string send;
        // Lines of the session's log with "LOGIN" or "AUTHENTICATE" as command, or masked.
        std::vector<std::string> wantSession;
    } cases[] = {
        {"quoted", "a1 LOGIN \"bob\" \"s3cret\"\r\n", {"<<< a1 LOGIN \"bob\" ***"}},
        {"literal", "a1 LOGIN bob {6+}\r\ns3cret\r\n", {"<<< a1 LOGIN bob ***", "<<< ***"}},
        {"authenticate",
         "a1 AUTHENTICATE LOGIN\r\nYm9i\r\nczNjcmV0\r\n",
         {"<<< a1 AUTHENTICATE LOGIN", "<<< ***", "<<< ***"}},
    };
    const std::string folder = ServiceDataFolder();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Old protocol logs are removed, so the scan below sees only this case's logs.
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".log")
                std::filesystem::remove(entry.path());
        }
        // A gateway of its own, so that the refusing host is tried each time.
        auto gateway = Started(ForwardList({refuser.Address(), holder.Address()}));
        auto client = Connect(*gateway);
        client->Write(c.send);
        std::string reply = NextLine(*client);
        // Continuation lines start with "+ "; they are skipped to reach the tagged reply.
        while (reply.rfind("+ ", 0) == 0)
            reply = NextLine(*client);
        EXPECT_EQ(reply, "a1 OK LOGIN succeeded");
        client->Close();
        ASSERT_TRUE(AllServed(*gateway));

        std::map<std::string, std::vector<std::string>> logins; // by host:port of the log
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".log")
                continue;
            const std::string text = ReadFile(entry.path().string());
            // Neither the password nor its base64 form may appear in any log, whatever the line.
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << entry.path();
            EXPECT_EQ(text.find("czNjcmV0"), std::string::npos) << "in base64: " << entry.path();
            // "<ticks>-<thread>-<host>-<port>-<n>.log"
            std::string name = entry.path().filename().string();
            std::size_t second = name.find('-', name.find('-') + 1);
            std::string endPoint = name.substr(second + 1, name.rfind('-') - second - 1);
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                line.erase(0, 9); // "hh:nn:ss "
                // Commands only: "<<< a1 LOGIN ...", not the host's "A002 OK LOGIN ...".
                std::size_t tagEnd = line.find(' ', 4);
                if (line.substr(4) == "***" || (tagEnd != std::string::npos &&
                                                (line.compare(tagEnd, 7, " LOGIN ") == 0 ||
                                                 line.compare(tagEnd, 14, " AUTHENTICATE ") == 0)))
                    logins[endPoint].push_back(line);
            }
        }
        // Both hosts get the gateway's LOGIN with the password masked in their logs too.
        const std::vector<std::string> wantHost = {">>> A002 LOGIN \"bob\" ***"};
        EXPECT_EQ(logins, (std::map<std::string, std::vector<std::string>>{
                              {"-0", c.wantSession},
                              {"127.0.0.1-" + std::to_string(refuser.Port()), wantHost},
                              {"127.0.0.1-" + std::to_string(holder.Port()), wantHost}}));
    }
}

// A client that sends its SASL responses without waiting for a challenge, for a mechanism
// that is not served: no response reaches a log, nor is one echoed back as a tag.
TEST_F(ImapGatewayTest, SaslResponsesAfterARefusedAuthenticateAreNeitherLoggedNorEchoed) {
    const std::string user = "Ym9i";              // "bob"
    const std::string password = "czNjcmV0";      // "s3cret"
    const std::string plain = "AGJvYgBzM2NyZXQ="; // "\0bob\0s3cret"
    // Lines that follow a refused AUTHENTICATE are read as commands: each gets an untagged "* BAD
    // Command expected", so no response is echoed as a tag. The lone tag "e" shows that a tag is
    // echoed again once normal commands follow.
    struct Step {
        std::string send;
        std::vector<std::string> want;
    } steps[] = {
        {"a AUTHENTICATE PLAIN\r\n" + plain,
         {"a NO please authenticate first", "* BAD Command expected"}},
        {"b AUTHENTICATE DIGEST-MD5\r\n" + user + "\r\n" + password,
         {"b NO please authenticate first", "* BAD Command expected", "* BAD Command expected"}},
        {"c AUTHENTICATE PLAIN " + plain, {"c NO please authenticate first"}},
        {"d NOOP", {"d OK NOOP completed"}},
        {"e", {"e BAD Command expected"}}, // a command again: a tag alone is echoed
    };
    auto gateway = Started("");
    auto client = Connect(*gateway);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.send);
        client->WriteLine(step.send);
        for (const auto& want : step.want)
            EXPECT_EQ(NextLine(*client), want);
    }
    client->Close();
    ASSERT_TRUE(AllServed(*gateway));
    // None of the three base64 strings may be in any protocol log.
    EXPECT_EQ(test::ProtocolLogsHolding({user, password, plain}), std::vector<std::string>{});
    EXPECT_FALSE(test::ProtocolLogLinesOf("<<< d NOOP").empty()) << "a command ends the masking";
}

// Base64 of text (RFC 4648), for the client side of AUTHENTICATE.
std::string Base64(const std::string& text) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Three input bytes make four output characters; a last group of one or two bytes is padded
    // with zero bits.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, text.size() - i);
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 3; ++k)
            bits = (bits << 8) | (k < n ? static_cast<unsigned char>(text[i + k]) : 0u);
        for (std::size_t k = 0; k < 4; ++k)
            out += k <= n ? kAlphabet[(bits >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

TEST_F(ImapGatewayTest, NoPasswordReachesAProtocolLogHoweverTheCommandIsWritten) {
    // Every login goes on to the host, which refuses it, so the session goes on and each
    // attempt leaves the host's protocol log too.
    TFakeImapHost host(Refusing());
    // The refusing host makes every login that reaches it fail, so the same client session serves
    // all 100 rounds.
    auto gateway = Started(ForwardList({host.Address()}));
    // A random seed, traced so that a failing run can be repeated with the same choices.
    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    auto pick = [&](const std::vector<std::string>& choices) {
        return choices[random() % choices.size()];
    };
    // Lowers each letter of an upper-case word with even odds; correct only for letters A to Z.
    auto anyCase = [&](std::string word) {
        for (char& c : word)
            c = random() % 2 ? c : static_cast<char>(c - 'A' + 'a');
        return word;
    };
    // Gaps between tokens. A single space is listed twice, so it is the most common gap.
    const std::vector<std::string> kGaps = {" ", " ", "  ", "\t", " \t"};

    auto client = Connect(*gateway);
    std::vector<std::string> secrets;
    for (int round = 0; round < 100; ++round) {
        const std::string user = "u" + std::to_string(round);
        // A round number plus six random letters makes each password its own, so any match in a
        // log is a leak and not chance.
        std::string password = "Pw" + std::to_string(round) + "q";
        for (int i = 0; i < 6; ++i)
            password += static_cast<char>('a' + random() % 26);
        secrets.push_back(password);
        // The base64 form too, as AUTHENTICATE LOGIN sends it.
        secrets.push_back(Base64(password));

        // The command as parts; a part after a synchronizing literal or a SASL challenge
        // is sent only once the gateway has invited it, as a client does.
        // A tag in quotes may stand right before the command word.
        const std::string number = std::to_string(round);
        const std::string tag = pick({"m" + number + " ", "m" + number + "  ", "m" + number + "\t",
                                      "\"m " + number + "\"", "\"m" + number + "\" "});
        const std::string head = pick({"", "", " ", "\t"}) + tag;
        std::vector<std::string> parts;
        // One round in four uses AUTHENTICATE LOGIN, with the user and the password as separate
        // responses.
        if (random() % 4 == 0) {
            parts = {head + anyCase("AUTHENTICATE") + pick(kGaps) + anyCase("LOGIN") + "\r\n",
                     Base64(user) + "\r\n", Base64(password) + "\r\n"};
        } else {
            const std::string command = anyCase("LOGIN");
            // In one LOGIN round in four the command word is quoted.
            std::string line = head + (random() % 4 == 0 ? "\"" + command + "\"" : command);
            for (const std::string& value : {user, password}) {
                line += pick(kGaps);
                // Each value is written bare, quoted, as a non-synchronizing literal whose bytes
                // follow at once, or as a synchronizing literal. The last ends the current part,
                // so its bytes start the next part.
                switch (random() % 4) {
                case 0:
                    line += value;
                    break;
                case 1:
                    line += "\"" + value + "\"";
                    break;
                case 2: // non-synchronizing: the bytes follow at once
                    line += "{" + std::to_string(value.size()) + "+}\r\n" + value;
                    break;
                case 3:
                    parts.push_back(line + "{" + std::to_string(value.size()) + "}\r\n");
                    line = value;
                    break;
                }
            }
            parts.push_back(line + "\r\n");
        }
        // Later parts are sent only after a continuation reply; any other reply means the gateway
        // ended the command.
        client->Write(parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            const std::string reply = NextLine(*client);
            if (reply.rfind("+ ", 0) != 0)
                break; // not invited: the command ended here, as for a client
            client->Write(parts[i]);
        }
        // Whatever came of the command, the session is back at reading commands.
        client->WriteLine("zz NOOP");
        std::string reply;
        while ((reply = NextLine(*client)).rfind("zz ", 0) != 0)
            ASSERT_NE(reply, "closed");
    }
    client->Close();
    ASSERT_TRUE(AllServed(*gateway));
    EXPECT_EQ(test::ProtocolLogsHolding(secrets), std::vector<std::string>{});
    // Refused logins reach the host each time, so over 100 rounds many more than ten host
    // connections are expected.
    EXPECT_GT(host.ConnectionCount(), 10) << "many commands were logins";
}

// A client that hangs up before its login, even just after a command or with commands
// still unanswered, leaves the line of a client that closes, whether it closes or resets
// its connection.
TEST_F(ImapGatewayTest, AClientThatHangsUpLeavesConnectionClosed) {
    TFakeImapHost host(Refusing());
    auto gateway = Started(ForwardList({host.Address()}));
    struct Case {
        const char* label;
        std::string bytes; // sent at once before the client leaves
    } cases[] = {
        {"just after a command", "a1 NOOP\r\n"},
        // The refused login is answered after the host was asked, as a rule once the client
        // has gone, and the command after it is still buffered then; that command does not
        // end the session, so the line is the same when all was answered in time.
        {"with commands unanswered", "a1 CAPABILITY\r\na2 LOGIN bob wrong\r\na3 NOOP\r\n"},
    };
    for (const auto& c : cases) {
        // Each case runs twice, once with a normal close and once with a reset.
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (reset ? ", reset" : ", closed"));
            std::remove(DayLogFileName().c_str());
            auto client = Connect(*gateway);
            client->Write(c.bytes);
            if (reset) {
                // Set before the close, so that closing the socket resets the connection.
                ASSERT_TRUE(test::ResetOnClose(client->Descriptor()));
            }
            // Destroying the client closes its socket right after the bytes were sent.
            client.reset();
            ASSERT_TRUE(test::AllServed(*gateway));
            EXPECT_EQ(test::SessionEndLines("ImapGateway"),
                      std::vector<std::string>{"ImapGateway: 127.0.0.1 - Connection closed"});
        }
    }
}

TEST_F(ImapGatewayTest, SilentClientsAreClosedWithBye) {
    struct Case {
        const char* label;
        std::string send;
        std::vector<std::string> want;
    } cases[] = {
        {"before a command", "", {"* BYE Autologout; idle for too long", "closed"}},
        {"inside a literal",
         "a1 LOGIN {3}\r\n",
         {"+ Ready for literal data", "* BYE Autologout; idle for too long", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::remove(DayLogFileName().c_str());
        // A fresh gateway for each case, with a 100 ms idle limit.
        auto gateway = Started("", 100);
        auto client = Connect(*gateway);
        client->Write(c.send);
        for (const auto& want : c.want)
            EXPECT_EQ(NextLine(*client), want);
        ASSERT_TRUE(AllServed(*gateway));
        // The day log must name the idle time-out as the session's end.
        const std::string log = ReadFile(DayLogFileName());
        EXPECT_NE(log.find("ImapGateway: 127.0.0.1 - Idle timeout"), std::string::npos) << log;
    }
}

TEST_F(ImapGatewayTest, ConcurrentLoginsAreRoutedAndCachedEach) {
    constexpr int kClients = 12;
    // Odd users live on the second host only.
    TFakeImapScript evens;
    TFakeImapScript all;
    // user0 to user11: even users are on both hosts, odd users on the second only.
    for (int i = 0; i < kClients; ++i) {
        all.Accounts["user" + std::to_string(i)] = "pw";
        if (i % 2 == 0)
            evens.Accounts["user" + std::to_string(i)] = "pw";
    }
    TFakeImapHost first(evens);
    TFakeImapHost second(all);
    auto gateway = Started(ForwardList({first.Address(), second.Address()}));
    std::vector<std::thread> threads;
    std::vector<std::string> results(kClients);
    for (int i = 0; i < kClients; ++i) {
        // Each thread logs in twice, reconnecting between rounds, so the second login can use the
        // cached host.
        threads.emplace_back([&, i] {
            auto client = ConnectTcp("127.0.0.1", gateway->Server().BoundPort(), kPatienceMs);
            client->SetReadTimeout(kPatienceMs);
            std::string& got = results[i];
            // Only "* OK" of the greeting is kept, so the expected string need not repeat the host
            // name.
            got = NextLine(*client).substr(0, 4);
            for (int round = 0; round < 2; ++round) {
                client->WriteLine("a1 LOGIN user" + std::to_string(i) + " pw");
                got += "|" + NextLine(*client);
                client->WriteLine("a2 NOOP");
                got += "|" + NextLine(*client);
                client->Close();
                if (round == 0) {
                    client = ConnectTcp("127.0.0.1", gateway->Server().BoundPort(), kPatienceMs);
                    client->SetReadTimeout(kPatienceMs);
                    NextLine(*client);
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(results[i], "* OK|a1 OK LOGIN succeeded|a2 OK NOOP completed|"
                              "a1 OK LOGIN succeeded|a2 OK NOOP completed")
            << "client " << i;
    ASSERT_TRUE(AllServed(*gateway));
    for (int i = 0; i < kClients; ++i) {
        // Looked up as "USER0" and so on while the logins used lower case, so the cache's keys
        // must match without case.
        EXPECT_EQ(gateway->RouteTable().Lookup("USER" + std::to_string(i)),
                  i % 2 == 0 ? first.Address() : second.Address())
            << "user " << i;
    }
    EXPECT_EQ(Routes(*gateway).size(), static_cast<std::size_t>(kClients))
        << "the second login of each went straight to its cached host";
    // Even users are accepted on the first host in both rounds. Odd users are refused there once
    // and then cached on the second host: 12 + 6 = 18 connections.
    EXPECT_EQ(first.ConnectionCount(), kClients + kClients / 2)
        << "odd users tried the first host once, even users twice";
}

// Real peers: two Dovecot instances behind one gateway, Python's imaplib as the client.
class ImapDovecotTest : public ImapGatewayTest {
protected:
    // Runs the client script with its arguments; its output, one line per step.
    static std::string RunImaplib(const std::string& arguments) {
        // Writes the script into a temporary folder and runs it with python3, with stderr merged
        // so that a traceback shows in the compared output.
        test::TTempFolder folder;
        const std::string path = folder.Path() + "/client.py";
        std::ofstream(path) << kImaplibClient;
        const std::string command = "python3 " + path + " " + arguments + " 2>&1";
        return test::CommandOutput(command);
    }

    // Logs in (with LOGIN or with AUTHENTICATE LOGIN), lists the mailboxes, selects INBOX, lists
    // and fetches its message and logs out; prints what it saw. A refused login prints the
    // gateway's text.
    static constexpr const char* kImaplibClient = R"(import imaplib, sys
port, how, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
box = imaplib.IMAP4('127.0.0.1', port, timeout=10)
print('greeting', box.welcome.decode())
answers = {b'Username:': user, b'Password:': password}
try:
    if how == 'login':
        box.login(user, password)
    else:
        box.authenticate('LOGIN', lambda challenge: answers[challenge])
except imaplib.IMAP4.error as refusal:
    text = refusal.args[0]
    print('refused', text.decode() if isinstance(text, bytes) else text)
    sys.exit(0)
print('list', [b.decode().split(' ')[-1] for b in box.list()[1]])
print('select', box.select('INBOX')[1][0].decode())
print('search', box.search(None, 'ALL')[1][0].decode())
message = box.fetch('1', '(RFC822)')[1][0][1].decode()
print('subject', [l for l in message.split('\r\n') if l.startswith('Subject:')][0])
print('body', message.split('\r\n\r\n', 1)[1].strip())
print('logout', box.logout()[0])
)";
};

TEST_F(ImapDovecotTest, UsersOfEitherInstanceWorkThroughOneGateway) {
    // Skips the test where Dovecot is not available.
    PW_SKIP_WITHOUT_DOVECOT();
    test::TDovecotInstance first({"first", {{"anna", "secret-a"}}});
    test::TDovecotInstance second({"second", {{"bert", "secret-b"}}});
    auto gateway = Started(ForwardList({first.ImapAddress(), second.ImapAddress()}));
    const std::string port = std::to_string(gateway->Server().BoundPort());
    // Each print in the script ends its line with a newline, which the expected output carries.
    const std::string greeting = "greeting * OK welcome mail.example (VeltraneGateway/1.0.0.0)\n";
    auto session = [&](const std::string& user) {
        return greeting + "list ['INBOX']\nselect 1\nsearch 1\nsubject Subject: Test message for " +
               user + "\nbody Hello " + user + ", this is the only message.\nlogout BYE\n";
    };
    struct Case {
        const char* label;
        std::string how; // "login" or "authenticate"
        std::string user;
        std::string password;
        std::string want;
        std::size_t wantCounted;
    } cases[] = {
        {"user of the first instance", "login", "anna", "secret-a", session("anna"), 0},
        {"user of the second instance", "login", "bert", "secret-b", session("bert"), 0},
        {"again, from the route cache", "login", "bert", "secret-b", session("bert"), 0},
        {"wrong password", "login", "anna", "wrong", greeting + "refused LOGIN failed\n", 1},
        {"authenticate: first instance", "authenticate", "anna", "secret-a", session("anna"), 0},
        {"authenticate: second instance", "authenticate", "bert", "secret-b", session("bert"), 0},
        {"authenticate: wrong password", "authenticate", "bert", "wrong",
         greeting + "refused LOGIN failed\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t failures = Failures();
        // The instances' logs are printed only when the output differs.
        EXPECT_EQ(RunImaplib(port + " " + c.how + " " + c.user + " " + c.password), c.want)
            << first.LogText() << second.LogText();
        // Only the wrong-password cases add a counted refusal.
        EXPECT_EQ(Failures() - failures, c.wantCounted);
    }
    // Each user is cached on the instance that holds the account.
    EXPECT_EQ(gateway->RouteTable().Lookup("anna"), first.ImapAddress());
    EXPECT_EQ(gateway->RouteTable().Lookup("bert"), second.ImapAddress());
    EXPECT_EQ(Routes(*gateway).size(), 2u) << "the cached route was used";
}

} // namespace
} // namespace pw
