#include "service/SmtpTransaction.h"

#include "SmtpTestRig.h"
#include "common/DataFolder.h"
#include "platform/net/Address.h"
#include "service/GatewayVersion.h"
#include "support/ProtocolLogSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

using test::kClosedMark;
using test::TFakeSmtpScript;

// The three lines of the Received: header that a forward host receives; the thread id
// is shown as "<thread>".
std::vector<std::string> Header(const std::string& helo, const std::string& recipient,
                                const std::string& tick = "1000") {
    return {"Received: from " + helo + " (" + ReverseLookup("127.0.0.1").value_or("") +
                " [127.0.0.1])",
            "          by gw.example with SMTP (VeltraneGateway/" + GatewayVersion() + ") id " +
                tick + ".<thread>",
            "          for " + recipient + "; " + test::kFixedDate};
}

// The lines after DATA up to the final dot, with the header's thread id hidden.
std::vector<std::string> MessageLines(const std::vector<std::string>& transcript) {
    std::vector<std::string> lines;
    bool inData = false;
    for (const auto& line : transcript) {
        if (inData)
            lines.push_back(std::regex_replace(line, std::regex(R"(^( +by .* id -?\d+)\.\d+$)"),
                                               "$1.<thread>"));
        if (line == "DATA")
            inData = true;
        if (inData && line == ".")
            break;
    }
    return lines;
}

// Every protocol log of the data folder (not the day log) as its lines, the thread id of a
// header hidden; in the order of their text.
std::vector<std::vector<std::string>> ProtocolLogs() {
    std::vector<std::vector<std::string>> logs;
    const std::string dayLog = std::filesystem::path(DayLogFileName()).filename().string();
    for (const auto& entry : std::filesystem::directory_iterator(ServiceDataFolder())) {
        if (entry.path().extension() != ".log" || entry.path().filename() == dayLog)
            continue;
        std::vector<std::string> lines;
        std::istringstream log(test::ReadFile(entry.path().string()));
        for (std::string line; std::getline(log, line);) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            lines.push_back(
                std::regex_replace(line, std::regex(R"(( id -?\d+)\.\d+$)"), "$1.<thread>"));
        }
        logs.push_back(std::move(lines));
    }
    std::sort(logs.begin(), logs.end());
    return logs;
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SmtpTransactionTest : public test::SmtpTest {
protected:
    // Two hosts, each the cached route of one recipient.
    void StartTwoRoutes(const TFakeSmtpScript& a, const TFakeSmtpScript& b) { StartRoutes({a, b}); }
    // A host per script, host i the cached route of recipient r<i+1>@x.example.
    // finalReplyMs > 0: every reply, that to the final dot too, is waited for that long.
    void StartRoutes(const std::vector<TFakeSmtpScript>& scripts, int finalReplyMs = 0) {
        for (const auto& script : scripts)
            AddHost(script);
        StartGateway("<hostName>gw.example</hostName>", test::kSmtpPatienceMs,
                     [&](TGatewayTimeouts& timeouts) {
                         if (finalReplyMs == 0)
                             return;
                         timeouts.ReplyMs = finalReplyMs;
                         timeouts.MinFinalReplyMs = 0;
                     });
        for (std::size_t i = 0; i < scripts.size(); ++i)
            Routes().AddRoute(RecipientAt(i), Host(i).Address());
    }
    static std::string RecipientAt(std::size_t i) {
        return "r" + std::to_string(i + 1) + "@x.example";
    }
    // A client past its greeting whose recipients (two unless told) have been accepted.
    std::unique_ptr<test::TSmtpTestClient> ClientWithRecipients(std::size_t count = 2) {
        auto client = Connect();
        client->Reply();
        Play(*client, {{"EHLO client.example", "250-gw.example\r\n250-XFROMIP\r\n250 PIPELINING"},
                       {"MAIL FROM:<s@x.example>", "250 ok"}});
        for (std::size_t i = 0; i < count; ++i)
            Play(*client, {{"RCPT TO:<" + RecipientAt(i) + ">", "250 recipient ok"}});
        return client;
    }
    static std::vector<std::string> Finished(const std::vector<std::string>& log) {
        std::vector<std::string> finished;
        for (const auto& line : log) {
            if (line.rfind("Delivery finished", 0) == 0)
                finished.push_back(line);
        }
        return finished;
    }
};

TEST_F(SmtpTransactionTest, EachCopyHasItsOwnHeaderAndTheLinesAsSent) {
    TFakeSmtpScript a;
    a.EndReply = "250 queued at A";
    TFakeSmtpScript b;
    b.EndReply = "250 queued at B";
    StartTwoRoutes(a, b);
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "354 go ahead"}});
    // Dot-stuffed lines pass unchanged; a "." framed by a bare line feed is content and goes
    // on stuffed; only CR LF "." CR LF ends the message.
    // The second write begins inside a line.
    client->SendBytes("Subject: two copies\r\n\r\n..\r\n..leading dot\r\n. \r\nba");
    client->SendBytes("re\n.\nafter bare\r\nlf before\n.\r\nlast\r\n.\r\n");
    Play(*client, {{"", "250 queued at B"}, {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());

    const std::vector<std::string> body = {
        "Subject: two copies", "",          "..", "..leading dot", ". ", "bare", "..",
        "after bare",          "lf before", "..", "last",          "."};
    EXPECT_EQ(MessageLines(Host(0).Lines()),
              Concat(Header("client.example", "r1@x.example"), body));
    EXPECT_EQ(MessageLines(Host(1).Lines()),
              Concat(Header("client.example", "r2@x.example"), body));
    EXPECT_EQ(Host(0).Lines().back(), "QUIT") << "the end of the transaction says QUIT";
    EXPECT_EQ(Finished(DayLog()),
              Expand(std::vector<std::string>{"Delivery finished to ({A}): 250 queued at A",
                                              "Delivery finished to ({B}): 250 queued at B"}));

    // Both headers come from one thread.
    auto threadOf = [](const std::vector<std::string>& lines) {
        for (const auto& line : lines) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex(R"( id -?\d+\.(\d+)$)")))
                return m[1].str();
        }
        return std::string("none");
    };
    EXPECT_EQ(threadOf(Host(0).Lines()), threadOf(Host(1).Lines()));
}

TEST_F(SmtpTransactionTest, TheHeaderWithoutHelloAndWithAWrappedTickCount) {
    AddHost();
    StartGateway("<hostName>gw.example</hostName>");
    Routes().AddRoute("r@x.example", Host(0).Address());
    auto client = Connect();
    client->Reply();
    Play(*client,
         {{"MAIL FROM:<s@x.example>", "250 ok"}, {"RCPT TO:<r@x.example>", "250 recipient ok"}});
    FTicks.Set(0xFFFFFFF0u);
    Play(*client,
         {{"DATA", "354 go ahead"}, {"hello\r\n.", "250 queued"}, {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(MessageLines(Host(0).Lines()),
              Concat(Header("", "r@x.example", "-16"), {"hello", "."}));
}

// The header goes out with the first lines of the message; a data phase that has none
// still delivers it, before the dot or before the connection closes. Lines the client sent
// before it left go on as well.
TEST_F(SmtpTransactionTest, TheHeaderReachesTheHostHoweverTheDataPhaseEnds) {
    struct Case {
        const char* label;
        std::string afterGoAhead; // sent by the client after 354
        bool leaves;              // the client closes after it, without waiting for a reply
        std::vector<std::string> wantAfterHeader;
    };
    // More lines at once than the header is joined with.
    const std::string longLine(76, 'm');
    std::string many;
    std::vector<std::string> manyLines;
    for (int i = 0; i < 400; ++i) {
        many += longLine + "\r\n";
        manyLines.push_back(longLine);
    }
    manyLines.insert(manyLines.end(), {".", "QUIT"});
    // A message cut off is ended by the close alone: inside it, QUIT would be a line of it.
    const Case cases[] = {
        {"lines", "a line\r\n.", false, {"a line", ".", "QUIT"}},
        {"many lines in one piece", many + ".", false, manyLines},
        {"no lines", ".", false, {".", "QUIT"}},
        {"the client leaves", "", true, {kClosedMark}},
        {"the client leaves after some lines",
         "a line\r\nanother\r\n",
         true,
         {"a line", "another", kClosedMark}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        FTicks.Set(test::kFixedTicks); // Reset moves it on
        AddHost();
        StartGateway("<hostName>gw.example</hostName>");
        Routes().AddRoute("r@x.example", Host(0).Address());
        auto client = Connect();
        client->Reply();
        Play(*client, {{"EHLO client.example", "250-gw.example\r\n250-XFROMIP\r\n250 PIPELINING"},
                       {"MAIL FROM:<s@x.example>", "250 ok"},
                       {"RCPT TO:<r@x.example>", "250 recipient ok"},
                       {"DATA", "354 go ahead"}});
        if (c.leaves) {
            client->SendBytes(c.afterGoAhead);
            client.reset();
        } else {
            Play(*client, {{c.afterGoAhead, "250 queued"}, {"QUIT", "221 closing"}});
        }
        ASSERT_TRUE(AllServed());
        std::vector<std::string> got = Host(0).Lines();
        for (auto& line : got)
            line = std::regex_replace(line, std::regex(R"( id (-?\d+)\.\d+$)"), " id $1.<thread>");
        const auto data = std::find(got.begin(), got.end(), "DATA");
        ASSERT_NE(data, got.end());
        EXPECT_EQ(std::vector<std::string>(data + 1, got.end()),
                  Concat(Header("client.example", "r@x.example"), c.wantAfterHeader));
    }
}

TEST_F(SmtpTransactionTest, TheFinalReplyReportsSuccessOnlyWhenEveryCopyWasTaken) {
    struct Case {
        const char* label;
        std::string endA; // the hosts' answers to the final dot
        std::string endB;
        std::string wantFinal;
    } cases[] = {
        {"both take it: the last one's reply", "250 queued at A", "250 queued at B",
         "250 queued at B"},
        {"the first refuses, the last takes it", "550 rejected at A", "250 queued at B",
         "550 rejected at A"},
        {"the last refuses", "250 queued at A", "451 later at B", "451 later at B"},
        {"the first 4xx wins over a later 5xx", "451 later at A", "550 rejected at B",
         "451 later at A"},
        {"the first 4xx wins over a later 4xx", "452 full at A", "451 later at B", "452 full at A"},
        {"two 5xx: the last", "550 rejected at A", "554 rejected at B", "554 rejected at B"},
        {"an empty answer", "250 queued at A", "", "450 undetermined error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        TFakeSmtpScript a;
        a.EndReply = c.endA;
        TFakeSmtpScript b;
        b.EndReply = c.endB;
        StartTwoRoutes(a, b);
        auto client = ClientWithRecipients();
        Play(*client,
             {{"DATA", "354 go ahead"}, {"text\r\n.", c.wantFinal}, {"QUIT", "221 closing"}});
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(Finished(DayLog()),
                  Expand(std::vector<std::string>{"Delivery finished to ({A}): " + c.endA,
                                                  "Delivery finished to ({B}): " + c.endB}));
        EXPECT_EQ(Failures(), 0u) << "final refusals never count against the client";
    }
}

// Hosts that take their time over the final dot take it side by side: every host has its
// dot before any of them answers, so that the client's answer waits for the slowest host,
// not for all of them one after the other. The replies still count in recipient order.
TEST_F(SmtpTransactionTest, EveryHostHasItsDotBeforeAnyAnswerIsAwaited) {
    constexpr int kDelayMs = 300;
    std::vector<TFakeSmtpScript> scripts(3);
    const char* names[] = {"A", "B", "C"};
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        scripts[i].EndDelayMs = kDelayMs;
        scripts[i].EndReply = std::string("250 queued at ") + names[i];
    }
    scripts[1].EndReply = "451 later at B";
    StartRoutes(scripts);
    auto client = ClientWithRecipients(3);
    Play(*client,
         {{"DATA", "354 go ahead"}, {"text\r\n.", "451 later at B"}, {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    std::vector<test::TFakeSmtpEnd> ends;
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        ASSERT_EQ(Host(i).Ends().size(), 1u);
        ends.push_back(Host(i).Ends()[0]);
    }
    for (std::size_t answered = 0; answered < ends.size(); ++answered) {
        for (std::size_t dot = 0; dot < ends.size(); ++dot)
            EXPECT_TRUE(ends[dot].DotAt < ends[answered].AnsweredAt)
                << "host " << dot << " had its dot only after host " << answered << " answered";
    }
    EXPECT_EQ(Finished(DayLog()),
              Expand(std::vector<std::string>{"Delivery finished to ({A}): 250 queued at A",
                                              "Delivery finished to ({B}): 451 later at B",
                                              "Delivery finished to ({C}): 250 queued at C"}));
}

// A host that never answers its dot ends the session as a reply's time-out does, one wait
// after the dots went out, however long the hosts before it took: the others' time does not
// add to it.
TEST_F(SmtpTransactionTest, AHostThatNeverAnswersItsDotEndsTheSessionWithinOneWait) {
    constexpr int kWaitMs = 1000;
    TFakeSmtpScript a;
    a.EndDelayMs = kWaitMs * 7 / 10;
    TFakeSmtpScript b;
    b.EndDelayMs = TFakeSmtpScript::kNeverAnswers;
    StartRoutes({a, b}, kWaitMs);
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "354 go ahead"}});
    const auto dotSent = std::chrono::steady_clock::now();
    client->SendBytes("text\r\n.\r\n");
    EXPECT_TRUE(client->SeesTheClose()) << "no final reply";
    const auto waited = std::chrono::steady_clock::now() - dotSent;
    // One wait and the moments around it; both waits one after the other would be 1.7.
    EXPECT_LT(waited, std::chrono::milliseconds(kWaitMs * 135 / 100));
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(MessageLines(Host(1).Lines()).back(), ".");
    EXPECT_EQ(Host(1).Lines().back(), kClosedMark);
    const std::vector<std::string> log = DayLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
              Expand(std::vector<std::string>{"Delivery finished to ({A}): 250 queued",
                                              "SmtpGateway: 127.0.0.1 - Read timed out."}));
}

// The logs of a plain message to two hosts, whole: the day log, and per protocol log every
// line in its order (sent and received, the dot and the reply to it, the QUIT that ends
// each forward host's dialogue and its reply).
TEST_F(SmtpTransactionTest, APlainMessageToTwoHostsLogsEveryLineInOrder) {
    StartTwoRoutes({}, {});
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "354 go ahead"},
                   {"Subject: s\r\n\r\nbody\r\n.", "250 queued"},
                   {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(DayLog(), Expand(std::vector<std::string>{
                            "SmtpGateway: 127.0.0.1 - Accepting connection",
                            "Routing ({A}) MAIL FROM:<s@x.example> --> 250 sender ok",
                            "Routing ({A}) RCPT TO:<r1@x.example> --> 250 recipient ok",
                            "SMTP: 127.0.0.1 - Routing (from=s@x.example, to=r1@x.example) to {A}",
                            "Routing ({B}) MAIL FROM:<s@x.example> --> 250 sender ok",
                            "Routing ({B}) RCPT TO:<r2@x.example> --> 250 recipient ok",
                            "SMTP: 127.0.0.1 - Routing (from=s@x.example, to=r2@x.example) to {B}",
                            "Delivery finished to ({A}): 250 queued",
                            "Delivery finished to ({B}): 250 queued"}));

    // Every line stamped with the fixture's fixed time; a header's continuation lines are not.
    const std::string at = "09:05:07 ";
    auto stamped = [&](std::vector<std::string> lines) {
        for (auto& line : lines)
            line = at + line;
        return lines;
    };
    auto hostLog = [&](const std::string& recipient) {
        std::vector<std::string> header = Header("client.example", recipient);
        header[0] = at + ">>> " + header[0];
        return Concat(
            Concat(stamped({"<<< 220 fake.test Veltrane ESMTP", ">>> EHLO gw.example",
                            "<<< 250-fake.test", "<<< 250 8BITMIME", ">>> MAIL FROM:<s@x.example>",
                            "<<< 250 sender ok", ">>> RCPT TO:<" + recipient + ">",
                            "<<< 250 recipient ok", ">>> DATA", "<<< 354 go ahead"}),
                   header),
            stamped({">>> Subject: s", ">>> ", ">>> body", ">>> .", "<<< 250 queued", ">>> QUIT",
                     "<<< 221 bye"}));
    };
    const std::vector<std::string> transaction =
        stamped({"<<< RCPT TO:<r1@x.example>", ">>> 250 recipient ok", "<<< RCPT TO:<r2@x.example>",
                 ">>> 250 recipient ok", "<<< DATA", ">>> 354 go ahead", "<<< Subject: s", "<<< ",
                 "<<< body", "<<< .", ">>> 250 queued"});
    const std::vector<std::string> session = stamped(
        {">>> 220 ESMTP ready (VeltraneGateway/" + GatewayVersion() + ")",
         "<<< EHLO client.example", ">>> 250-gw.example", ">>> 250-XFROMIP", ">>> 250 PIPELINING",
         "<<< MAIL FROM:<s@x.example>", ">>> 250 ok", "<<< QUIT", ">>> 221 closing"});
    EXPECT_EQ(ProtocolLogs(),
              (std::vector<std::vector<std::string>>{
                  hostLog("r1@x.example"), hostLog("r2@x.example"), transaction, session}));
}

// Each accepted recipient holds a forward-host connection until the transaction ends: one
// client naming recipients without end would take every descriptor of the process. Past
// kMaxRecipients the transaction refuses for now, routes nothing, and counts no failure;
// the message goes to those accepted, and the next transaction takes recipients again.
TEST_F(SmtpTransactionTest, RecipientsPastTheLimitAreRefusedForNowWithoutAConnection) {
    AddHost();
    StartGateway("<forwardList><server><address>{A}</address></server></forwardList>");
    auto client = Connect();
    client->Reply();
    Play(*client, {{"MAIL FROM:<s@x.example>", "250 ok"}});
    for (std::size_t i = 0; i < kMaxRecipients; ++i)
        Play(*client, {{"RCPT TO:<" + RecipientAt(i) + ">", "250 recipient ok"}});
    const std::string over = RecipientAt(kMaxRecipients);
    Play(*client, {{"RCPT TO:<" + over + ">", kTooManyRecipientsReply},
                   {"DATA", "354 go ahead"},
                   {".", "250 queued"},
                   {"MAIL FROM:<s@x.example>", "250 ok"},
                   {"RCPT TO:<" + over + ">", "250 recipient ok"},
                   {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(Host(0).ConnectionCount(), kMaxRecipients + 1);
    EXPECT_EQ(Host(0).MessageCount(), kMaxRecipients);
    const std::vector<std::string> log = DayLog();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "SMTP: 127.0.0.1 - Cannot route (from=s@x.example, to=" + over + ") -- " +
                             kTooManyRecipientsReply),
              1);
    EXPECT_EQ(Failures(), 0u);
}

// A forward host that never answers QUIT holds the session a short while, not a reply's
// time-out: the client's next command is answered long before the gateway's reply
// time-out, and the host's connection is closed after the QUIT.
TEST_F(SmtpTransactionTest, AHostThatNeverAnswersQuitIsClosedAfterAShortWait) {
    TFakeSmtpScript silent;
    silent.AnswersQuit = false;
    AddHost(silent);
    StartGateway("<hostName>gw.example</hostName>", test::kSmtpPatienceMs,
                 [](TGatewayTimeouts& timeouts) { timeouts.ReplyMs = 6 * test::kSmtpPatienceMs; });
    Routes().AddRoute(RecipientAt(0), Host(0).Address());
    auto client = ClientWithRecipients(1);
    // The client waits for a reply no longer than kSmtpPatienceMs.
    Play(*client,
         {{"RSET", "250 clearing transaction"}, {"NOOP", "250 ok"}, {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    const std::vector<std::string> lines = Host(0).Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"QUIT", kClosedMark}));
}

// The transaction's end, once answered, writes the client's log before its forward-host
// connections end with QUIT: a log that cannot be written ends the session there as
// anywhere else, the client told that the service is not available unless it has quit,
// and the hosts still have their QUIT.
TEST_F(SmtpTransactionTest, AClientLogThatCannotBeWrittenAtTheTransactionsEndEndsTheSession) {
    struct Case {
        const char* label;
        std::string command;
        std::string wantReply;
        std::string wantLast; // before the close
    } cases[] = {
        {"RSET", "RSET", "250 clearing transaction", kSmtpUnavailableReply},
        {"QUIT", "QUIT", "221 closing", kClosedMark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        StartRoutes({{}});
        auto client = ClientWithRecipients(1);
        ASSERT_TRUE(test::FillClientLogsOnceOneHolds(">>> 250 recipient ok"));
        Play(*client, {{c.command, c.wantReply}, {"", c.wantLast}, {"", kClosedMark}});
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(test::SessionEndLines("SmtpGateway"),
                  std::vector<std::string>{std::string("SmtpGateway: 127.0.0.1 - ") +
                                           test::kFullLogFailure});
        const std::vector<std::string> lines = Host(0).Lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "QUIT"), lines.end())
            << "the host still has its QUIT";
    }
}

// What a protocol log has been given is on disk before the worker waits for a forward
// host: a test looks while the host takes its time, before the client has the answer that
// waits for it.
TEST_F(SmtpTransactionTest, TheTransactionsLogIsOnDiskWhileAHostTakesItsTime) {
    constexpr int kHostDelayMs = 1500;
    struct Case {
        const char* label;
        TFakeSmtpScript host;
        std::vector<std::string> before; // answered each
        std::string bytes;               // then sent; the answer waits for the host
        std::vector<std::string> want;   // each in some protocol log while the host waits
    };
    TFakeSmtpScript slowRcpt;
    slowRcpt.RcptDelayMs = kHostDelayMs;
    TFakeSmtpScript slowDot;
    slowDot.EndDelayMs = kHostDelayMs;
    const Case cases[] = {
        {"a recipient's routing",
         slowRcpt,
         {},
         "RCPT TO:<r1@x.example>\r\n",
         {"<<< RCPT TO:<r1@x.example>"}},
        {"the reply to the final dot",
         slowDot,
         {"RCPT TO:<r1@x.example>", "DATA"},
         "Subject: s\r\n\r\nfirst line\r\nlast line\r\n.\r\n",
         {"<<< Subject: s", "<<< last line", "<<< ."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        StartRoutes({c.host});
        auto client = ClientWithRecipients(0);
        for (const std::string& line : c.before)
            client->Command(line);
        client->SendBytes(c.bytes);
        auto onDisk = [&] {
            for (const std::string& line : c.want) {
                if (test::ProtocolLogsHolding({line}).empty())
                    return false;
            }
            return true;
        };
        // The log is looked at first: an answer seen after it came after the log was there.
        bool found = false;
        bool answered = false;
        test::Eventually(
            [&] {
                found = onDisk();
                answered = client->Connection().WaitForInput(0);
                return found || answered;
            },
            std::chrono::milliseconds(2 * kHostDelayMs));
        EXPECT_TRUE(found);
        EXPECT_FALSE(answered) << "the log was written only once the host had answered";
        client->Reply();
        Play(*client, {{"QUIT", "221 closing"}});
        ASSERT_TRUE(AllServed());
    }
}

// After a refused DATA the transaction goes on: a recipient is routed as before, on a
// connection of its own; a second DATA is refused, since the hosts before the refusing
// one are in their data phase already.
TEST_F(SmtpTransactionTest, AfterARefusedDataRecipientsAreRoutedAndDataWaitsForRset) {
    TFakeSmtpScript b;
    b.DataReply = "554 no data for you";
    StartTwoRoutes({}, b);
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "554 no data for you"},
                   {"RCPT TO:<r1@x.example>", "250 recipient ok"},
                   {"DATA", kDataRefusedReply},
                   {"RSET", "250 clearing transaction"},
                   {"MAIL FROM:<s@x.example>", "250 ok"},
                   {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    const std::vector<std::string> header = Header("client.example", "r1@x.example");
    const std::vector<std::string> envelope = {"EHLO gw.example", "MAIL FROM:<s@x.example>",
                                               "RCPT TO:<r1@x.example>"};
    std::vector<std::vector<std::string>> gotA = Host(0).Transcripts();
    for (auto& transcript : gotA)
        for (auto& line : transcript)
            line = std::regex_replace(line, std::regex(R"( id (-?\d+)\.\d+$)"), " id $1.<thread>");
    EXPECT_EQ(gotA, (std::vector<std::vector<std::string>>{
                        Concat(envelope, Concat({"DATA"}, Concat(header, {kClosedMark}))),
                        Concat(envelope, {"QUIT"})}))
        << "the host in its data phase gets nothing more (not even QUIT); the new recipient "
           "no DATA";
    EXPECT_EQ(Host(1).Lines(),
              (std::vector<std::string>{"EHLO gw.example", "MAIL FROM:<s@x.example>",
                                        "RCPT TO:<r2@x.example>", "DATA", "QUIT"}));
    const std::vector<std::string> log = DayLog();
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         Expand("SMTP: 127.0.0.1 - Routing (from=s@x.example, to=r1@x.example) "
                                "to {A}")),
              2);
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "SMTP: 127.0.0.1 - Message (from=s@x.example) -- 554 no data for you"),
              log.end());
    EXPECT_EQ(Failures(), 0u);
}

// A client that hangs up leaves one day-log line, the one of a client that closes, wherever
// in the dialogue it leaves, with commands still unanswered or not, and whether it closes
// or resets its connection.
TEST_F(SmtpTransactionTest, AClientThatHangsUpLeavesOneConnectionClosedLine) {
    const std::string mail = "MAIL FROM:<s@x.example>", rcpt = "RCPT TO:<r@x.example>";
    struct Case {
        const char* label;
        std::vector<std::string> before; // sent by the client, each answered
        std::string bytes;               // then sent without waiting for a reply
    } cases[] = {
        {"after the hello", {"EHLO client.example"}, ""},
        {"after a recipient", {mail, rcpt}, ""},
        {"at the start of the message", {mail, rcpt, "DATA"}, ""},
        {"in the middle of the message", {mail, rcpt, "DATA"}, "Subject: cut\r\n\r\nhalf a li"},
        // The recipient is answered after its host was asked: the client is gone by then and
        // DATA is still buffered.
        {"with commands unanswered",
         {"EHLO client.example"},
         mail + "\r\n" + rcpt + "\r\nDATA\r\n"},
    };
    for (const auto& c : cases) {
        for (const bool reset : {false, true}) {
            SCOPED_TRACE(std::string(c.label) + (reset ? ", reset" : ", closed"));
            Reset();
            AddHost();
            StartGateway("<hostName>gw.example</hostName>");
            Routes().AddRoute("r@x.example", Host(0).Address());
            auto client = Connect();
            client->Reply();
            for (const auto& line : c.before)
                client->Command(line);
            if (!c.bytes.empty())
                client->SendBytes(c.bytes);
            if (reset) {
                ASSERT_TRUE(test::ResetOnClose(client->Connection().Descriptor()));
            }
            client.reset();
            ASSERT_TRUE(AllServed());
            EXPECT_EQ(test::SessionEndLines("SmtpGateway"),
                      std::vector<std::string>{"SmtpGateway: 127.0.0.1 - Connection closed"});
            for (const auto& line : Host(0).Lines())
                EXPECT_NE(line, ".") << "a cut message never gets its final dot";
        }
    }
}

// A forward host lost during the message, or one that stops reading it (its copy ends at
// the write time-out), ends the session without a reply, and the day log says which.
TEST_F(SmtpTransactionTest, AForwardHostLostDuringTheMessageEndsTheSessionWithoutAReply) {
    TFakeSmtpScript dropping;
    dropping.DropOn = "line 3";
    TFakeSmtpScript stalling;
    stalling.StallOn = "line 3";
    const struct {
        const char* label;
        TFakeSmtpScript host;
        const char* mark;    // how the host's transcript ends
        const char* logLine; // the day log's line about it
    } cases[] = {
        {"closed", dropping, test::kDroppedMark, "Peer ({A}) disconnected during data"},
        {"stops reading", stalling, test::kStalledMark, "Peer ({A}) timed out during data"},
    };
    // Lines of the message, sent in chunks until the gateway closes the client; past the
    // bound the session has not noticed.
    const std::string chunk = [] {
        std::string lines;
        for (int i = 1; i <= 2000; ++i)
            lines += "line " + std::to_string(i) + " of a message that fills the pipe\r\n";
        return lines;
    }();
    constexpr int kMaxChunks = 2000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        // A short write time-out for the host that stops reading.
        StartRoutes({c.host, {}}, 500);
        auto client = ClientWithRecipients();
        Play(*client, {{"DATA", "354 go ahead"}});
        int sent = 0;
        try {
            while (sent < kMaxChunks && !client->Connection().HasPeerHungUp()) {
                client->SendBytes(chunk);
                ++sent;
            }
        } catch (const ESocketError&) {
            // the gateway has closed the connection
        }
        EXPECT_LT(sent, kMaxChunks);
        EXPECT_TRUE(client->SeesTheClose()) << "no final reply";
        Host(0).Resume();
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(Host(0).Lines().back(), c.mark);
        std::vector<std::string> gotB = Host(1).Lines();
        EXPECT_EQ(gotB.back(), kClosedMark);
        for (const auto& line : gotB)
            EXPECT_NE(line, ".") << "no final dot for the other host";
        std::vector<std::string> log = DayLog();
        EXPECT_NE(std::find(log.begin(), log.end(), Expand(c.logLine)), log.end());
    }
}

// The lines read before a line too long reach every host and its protocol log before the
// session ends, however many of them have gathered.
TEST_F(SmtpTransactionTest, LinesBeforeALineTooLongStillReachTheHosts) {
    StartTwoRoutes({}, {});
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "354 go ahead"}});
    client->SendBytes("first\r\nsecond before the long one\r\n" +
                      std::string(kMaxLineLength + 10, 'x'));
    EXPECT_TRUE(client->SeesTheClose()) << "no final reply";
    ASSERT_TRUE(AllServed());
    for (std::size_t host : {0u, 1u}) {
        const std::string recipient = host == 0 ? "r1@x.example" : "r2@x.example";
        EXPECT_EQ(MessageLines(Host(host).Lines()),
                  Concat(Header("client.example", recipient),
                         {"first", "second before the long one", kClosedMark}));
    }
    // Received in the transaction's log, sent in each recipient's.
    EXPECT_EQ(test::ProtocolLogsHolding({"<<< second before", ">>> second before"}).size(), 3u);
}

// A host lost at the final dot ends the session; the copies delivered before it are in the
// day log all the same.
TEST_F(SmtpTransactionTest, AHostLostAtTheFinalDotLeavesTheDeliveriesBeforeIt) {
    TFakeSmtpScript b;
    b.DropOn = ".";
    StartTwoRoutes({}, b);
    auto client = ClientWithRecipients();
    Play(*client, {{"DATA", "354 go ahead"}});
    client->SendBytes("text\r\n.\r\n");
    EXPECT_TRUE(client->SeesTheClose()) << "no final reply";
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(Host(0).MessageCount(), 1u);
    EXPECT_EQ(Finished(DayLog()),
              Expand(std::vector<std::string>{"Delivery finished to ({A}): 250 queued"}));
}

// A host lost at its final reply leaves the hosts after it with their dot, and perhaps the
// message delivered: their replies are still read within the wait and logged before the
// session ends with the failure.
TEST_F(SmtpTransactionTest, HostsAfterOneLostAtItsReplyHaveTheirDeliveryLogged) {
    struct TCase {
        const char* Name;
        TFakeSmtpScript Lost;
        const char* Failure;
    };
    TFakeSmtpScript dropped;
    dropped.DropOn = ".";
    TFakeSmtpScript silent;
    silent.EndDelayMs = TFakeSmtpScript::kNeverAnswers;
    const TCase cases[] = {
        {"closed at the dot", dropped, "SmtpGateway: 127.0.0.1 - Connection closed"},
        {"never answers", silent, "SmtpGateway: 127.0.0.1 - Read timed out."},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        TFakeSmtpScript a;
        a.EndReply = "250 queued at A";
        TFakeSmtpScript last;
        last.EndReply = "250 queued at C";
        StartRoutes({a, c.Lost, last}, 500);
        auto client = ClientWithRecipients(3);
        Play(*client, {{"DATA", "354 go ahead"}});
        client->SendBytes("text\r\n.\r\n");
        EXPECT_TRUE(client->SeesTheClose()) << "no final reply";
        ASSERT_TRUE(AllServed());
        const std::vector<std::string> log = DayLog();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
                  Expand(std::vector<std::string>{"Delivery finished to ({A}): 250 queued at A",
                                                  "Delivery finished to ({C}): 250 queued at C",
                                                  c.Failure}));
    }
}

TEST_F(SmtpTransactionTest, ConcurrentClientsEachDeliverTheirCopies) {
    constexpr int kClients = 8;
    StartTwoRoutes({}, {});
    std::atomic<int> delivered{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([this, i, &delivered] {
            test::TSmtpTestClient client(FGateway->Server().BoundPort(), test::kSmtpPatienceMs);
            try {
                client.Reply();
                bool ok = client.Command("EHLO c" + std::to_string(i)).rfind("250", 0) == 0;
                ok = ok && client.Command("MAIL FROM:<s@x.example>") == "250 ok";
                ok = ok && client.Command("RCPT TO:<r1@x.example>") == "250 recipient ok";
                ok = ok && client.Command("RCPT TO:<r2@x.example>") == "250 recipient ok";
                ok = ok && client.Command("DATA") == "354 go ahead";
                ok = ok && client.Command("message " + std::to_string(i) + "\r\n.") == "250 queued";
                ok = ok && client.Command("QUIT") == "221 closing";
                if (ok)
                    ++delivered;
            } catch (const std::exception&) {
            }
        });
    }
    for (auto& thread : clients)
        thread.join();
    EXPECT_EQ(delivered, kClients);
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(Host(0).MessageCount(), static_cast<std::size_t>(kClients));
    EXPECT_EQ(Host(1).MessageCount(), static_cast<std::size_t>(kClients));
}

} // namespace
} // namespace pw
