/*
 * Tests how the gateway routes one recipient at a time through the scripted fake forward hosts of
 * the test rig. The table-driven test starts a fresh gateway per case whose forward list names
 * hosts by placeholders ({A}, {B}, {C}, and {X} in the cases about an unreachable host), plays an
 * SMTP session up to one RCPT and checks the client's reply, the failure count, the cached route,
 * every line each host received and the day log, all compared after Expand. The second test counts
 * connections per host over repeated recipients. The third drives a TSmtpRecipient by hand to
 * check the time-out applied to the reply to the final dot.
 */
#include "service/SmtpRouting.h"
#include "service/SmtpTransaction.h"

#include "SmtpTestRig.h"
#include "platform/net/TcpClient.h"
#include "support/ProtocolLogSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace pw {
namespace {

using test::kClosedMark;
using test::TFakeSmtpScript;

// The exact commands the gateway sends a forward host; the client's own MAIL and RCPT carry SIZE
// and NOTIFY parameters, so expecting these bare forms checks that those parameters are not passed
// on.
const std::string kEhlo = "EHLO gw.example";
const std::string kMail = "MAIL FROM:<s@x.example>";
const std::string kRcpt = "RCPT TO:<r@x.example>";

// The day-log line for one MAIL exchange with a host; the default reply serves every case here,
// since no script sets a MAIL reply.
std::string MailStep(const std::string& host, const std::string& reply = "250 sender ok") {
    return "Routing (" + host + ") " + kMail + " --> " + reply;
}
std::string RcptStep(const std::string& host, const std::string& reply) {
    return "Routing (" + host + ") " + kRcpt + " --> " + reply;
}
// The last day-log line of a routed RCPT; NotRouted below is its counterpart and carries the reply
// that the client receives.
std::string Routed(const std::string& host) {
    return "SMTP: 127.0.0.1 - Routing (from=s@x.example, to=r@x.example) to " + host;
}
std::string NotRouted(const std::string& reply) {
    return "SMTP: 127.0.0.1 - Cannot route (from=s@x.example, to=r@x.example) -- " + reply;
}

// A default host script whose only change is its reply to RCPT, so greeting, EHLO and MAIL still
// succeed before the refusal.
TFakeSmtpScript Refusing(const std::string& rcptReply) {
    TFakeSmtpScript script;
    script.RcptReply = rcptReply;
    return script;
}

class SmtpRoutingTest : public test::SmtpTest {};

// One RCPT through forward lists of scripted hosts: the reply, the blacklist count, the
// cached route, what each host received and the day log.
TEST_F(SmtpRoutingTest, OneRecipientThroughTheForwardList) {
    // The scripts below each change one reply of the default host; they are copied into the cases
    // by value.
    const TFakeSmtpScript accepting;
    TFakeSmtpScript otherProduct;
    otherProduct.Greeting = "220 other.example ESMTP";
    TFakeSmtpScript busy;
    busy.Greeting = "421 veltrane busy";
    TFakeSmtpScript noEhlo;
    noEhlo.EhloReply = "550 no EHLO here";
    TFakeSmtpScript unknownToVrfy;
    unknownToVrfy.VrfyReply = "550 unknown user";
    TFakeSmtpScript multiLine;
    multiLine.RcptReply = "250-first line\r\n250 second line";
    TFakeSmtpScript ehloRefused; // as real servers answer a bare "EHLO "
    ehloRefused.EhloReply = "501 5.5.4 Syntax: EHLO hostname";
    TFakeSmtpScript refusingGreeting;
    refusingGreeting.Greeting = "554 veltrane no service here";
    TFakeSmtpScript busyToVrfy;
    busyToVrfy.VrfyReply = "450 4.3.2 try again later";
    // This host drops the connection when it receives RCPT, which the gateway must treat as the
    // end of the client's session.
    TFakeSmtpScript dropping;
    dropping.DropOn = "RCPT";

    // Every connection that the host has not lost ends with QUIT, refused or taken.
    const std::vector<std::string> envelope = {kEhlo, kMail, kRcpt, "QUIT"};
    // wantLines is indexed in AddHost order: an empty inner vector means that host received
    // nothing, and a missing one means it is not checked. wantFailures is the blacklist count
    // named above.
    struct Case {
        const char* label;
        std::vector<TFakeSmtpScript> hosts;
        std::string forwardList;
        std::string cached; // a route already in the cache
        std::string wantReply;
        std::size_t wantFailures;
        std::string wantRoute;
        std::vector<std::vector<std::string>> wantLines; // per host
        std::vector<std::string> wantLog;                // after "Accepting connection"
        // When set, the client's log is made unwritable after it already holds a line, so the
        // failure shows up when the RCPT needs the log, before any connect.
        bool clientLogFull = false; // the disk fills up under the client's logs before RCPT
    } cases[] = {
        {"no forward list",
         {},
         "",
         "",
         "450 cannot process recipient",
         0,
         "",
         {},
         {NotRouted("450 cannot process recipient")}},
        {"a commented-out forward host is none",
         {accepting},
         "<forwardList><!--<server><address>{A}</address></server>--></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {{}},
         {NotRouted("450 cannot process recipient")}},
        {"greeting without the product word",
         {otherProduct},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {{"QUIT"}},
         {"Cannot deliver to this product: 220 other.example ESMTP",
          NotRouted("450 cannot process recipient")}},
        {"unreachable only",
         {},
         "<forwardList><server><address>{X}</address></server></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {},
         {NotRouted("450 cannot process recipient")}},
        {"first refuses 5xx, the second takes it and is cached",
         {Refusing("550 no such user"), multiLine},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "",
         "250-first line\r\n250 second line",
         0,
         "{B}",
         {envelope, envelope},
         {MailStep("{A}"), RcptStep("{A}", "550 no such user"), MailStep("{B}"),
          RcptStep("{B}", "250-first line\r\n250 second line"), Routed("{B}")}},
        {"all refuse 5xx: the last refusal",
         {Refusing("550 unknown at A"), Refusing("553 unknown at B")},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "",
         "553 unknown at B",
         1,
         "",
         {envelope, envelope},
         {MailStep("{A}"), RcptStep("{A}", "550 unknown at A"), MailStep("{B}"),
          RcptStep("{B}", "553 unknown at B"), NotRouted("553 unknown at B")}},
        {"5xx, then an unreachable host",
         {Refusing("550 no such user")},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{X}</address></server></forwardList>",
         "",
         "450 unexpected error",
         0,
         "",
         {envelope},
         {MailStep("{A}"), RcptStep("{A}", "550 no such user"), NotRouted("450 unexpected error")}},
        {"a 4xx refusal is temporary",
         {Refusing("451 try again later")},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "",
         "451 try again later",
         0,
         "",
         {envelope},
         {MailStep("{A}"), RcptStep("{A}", "451 try again later"),
          NotRouted("451 try again later")}},
        {"a busy greeting and a refused EHLO are skipped with QUIT",
         {busy, noEhlo, accepting},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{B}</address></server>"
         "<server><address>{C}</address></server></forwardList>",
         "",
         "250 recipient ok",
         0,
         "{C}",
         {{"QUIT"}, {kEhlo, "QUIT"}, envelope},
         {"Routing ({A}) greeting --> 421 veltrane busy",
          "Routing ({B}) " + kEhlo + " --> 550 no EHLO here", MailStep("{C}"),
          RcptStep("{C}", "250 recipient ok"), Routed("{C}")}},
        // The client is told to try again: however the hosts refused, that never counts
        // against it.
        {"a refused EHLO only: 450, not counted",
         {ehloRefused},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {{kEhlo, "QUIT"}},
         {"Routing ({A}) " + kEhlo + " --> 501 5.5.4 Syntax: EHLO hostname",
          NotRouted("450 cannot process recipient")}},
        {"a 5xx greeting only: 450, not counted",
         {refusingGreeting},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {{"QUIT"}},
         {"Routing ({A}) greeting --> 554 veltrane no service here",
          NotRouted("450 cannot process recipient")}},
        {"a 4xx VRFY only: 450, not counted",
         {busyToVrfy},
         "<forwardList><server vrfy=\"yes\"><address>{A}</address></server></forwardList>",
         "",
         "450 cannot process recipient",
         0,
         "",
         {{kEhlo, "VRFY r@x.example", "QUIT"}},
         {"Routing ({A}) VRFY r@x.example --> 450 4.3.2 try again later",
          NotRouted("450 cannot process recipient")}},
        {"a cached host is asked alone",
         {accepting, accepting},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "{B}",
         "250 recipient ok",
         0,
         "{B}",
         {{}, envelope},
         {MailStep("{B}"), RcptStep("{B}", "250 recipient ok"), Routed("{B}")}},
        {"a cached host that now refuses: the list is not tried",
         {accepting, Refusing("550 gone")},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "{B}",
         "550 gone",
         1,
         "{B}",
         {{}, envelope},
         {MailStep("{B}"), RcptStep("{B}", "550 gone"), NotRouted("550 gone")}},
        {"a verified host is final and cached before the envelope",
         {Refusing("550 mailbox full"), accepting},
         "<forwardList><server vrfy=\"YES\"><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "",
         "550 mailbox full",
         1,
         "{A}",
         {{kEhlo, "VRFY r@x.example", kMail, kRcpt, "QUIT"}, {}},
         {MailStep("{A}"), RcptStep("{A}", "550 mailbox full"), NotRouted("550 mailbox full")}},
        {"a host that refuses VRFY is skipped with QUIT",
         {unknownToVrfy, accepting},
         "<forwardList><server vrfy=\"yes\"><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "",
         "250 recipient ok",
         0,
         "{B}",
         {{kEhlo, "VRFY r@x.example", "QUIT"}, envelope},
         {"Routing ({A}) VRFY r@x.example --> 550 unknown user", MailStep("{B}"),
          RcptStep("{B}", "250 recipient ok"), Routed("{B}")}},
        {"a host lost during RCPT ends the session",
         {dropping},
         "<forwardList><server><address>{A}</address></server></forwardList>",
         "",
         kClosedMark,
         0,
         "",
         {{kEhlo, kMail, kRcpt, test::kDroppedMark}},
         {MailStep("{A}"), "SmtpGateway: 127.0.0.1 - Connection closed"}},
        // The transaction's log is written before the first connect: its failure is ours,
        // not the host's, and ends the session as anywhere else, the client told that the
        // service is not available.
        {"the client's log cannot be written at RCPT: no host is tried",
         {accepting, accepting},
         "<forwardList><server><address>{A}</address></server>"
         "<server><address>{B}</address></server></forwardList>",
         "",
         kSmtpUnavailableReply,
         0,
         "",
         {{}, {}},
         {std::string("SmtpGateway: 127.0.0.1 - ") + test::kFullLogFailure},
         true},
    };
    // Reset runs first in each case so that hosts, gateway, route cache, failure count and day log
    // start empty and no case sees another's state.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        for (const auto& script : c.hosts)
            AddHost(script);
        StartGateway("<hostName>gw.example</hostName>" + c.forwardList);
        // The route is seeded before the client connects, so the RCPT finds it cached and, as the
        // cached cases show, only that host is asked.
        if (!c.cached.empty())
            Routes().AddRoute("r@x.example", Expand(c.cached));
        auto client = Connect();
        // Reads and discards the greeting. The EHLO and MAIL below are answered by the gateway
        // itself: the hosts' expected lines show that a host is only contacted at RCPT.
        client->Reply();
        Play(*client, {{"EHLO client.example", "250-gw.example\r\n250-XFROMIP\r\n250 PIPELINING"},
                       {"MAIL FROM:<s@x.example> SIZE=99", "250 ok"}});
        if (c.clientLogFull) {
            // The transaction's log has lines on disk when the disk fills up.
            Play(*client, {{"NOOP", "500 unrecognized command"}});
            // The NOOP's refusal gives the client's log a line on disk; filling waits until a log
            // holds it, so the write failure happens at the RCPT and not earlier.
            ASSERT_TRUE(test::FillClientLogsOnceOneHolds(">>> 500 unrecognized command"));
        }
        Play(*client, {{"RCPT TO:<r@x.example> NOTIFY=NEVER", c.wantReply}});
        // After the unavailable reply the gateway closes without waiting for QUIT; after
        // kClosedMark the connection is already gone, so nothing more is played.
        if (c.wantReply == kSmtpUnavailableReply)
            Play(*client, {{"", kClosedMark}});
        else if (c.wantReply != kClosedMark)
            Play(*client, {{"QUIT", "221 closing"}, {"", kClosedMark}});
        ASSERT_TRUE(AllServed());
        EXPECT_EQ(Failures(), c.wantFailures);
        // Placeholders are expanded on both sides, so "{B}" checks that host B's address is cached
        // for the recipient.
        EXPECT_EQ(Routes().Lookup("r@x.example"), Expand(c.wantRoute));
        for (std::size_t i = 0; i < c.wantLines.size(); ++i)
            EXPECT_EQ(Host(i).Lines(), c.wantLines[i]) << "host " << i;
        // Every session's day log begins with the accepting line; the case's lines follow with
        // their placeholders expanded.
        std::vector<std::string> want = {"SmtpGateway: 127.0.0.1 - Accepting connection"};
        for (const auto& line : c.wantLog)
            want.push_back(Expand(line));
        EXPECT_EQ(DayLog(), want);
    }
}

// Three RCPTs through two hosts, where A refuses and B accepts.
TEST_F(SmtpRoutingTest, EachRecipientHasAConnectionOfItsOwn) {
    AddHost(Refusing("550 unknown"));
    AddHost();
    StartGateway("<forwardList><server><address>{A}</address></server>"
                 "<server><address>{B}</address></server></forwardList>");
    auto client = Connect();
    client->Reply();
    // First RCPT: A refuses, B takes it and is cached. Second: the upper-case address still finds
    // B in the cache, so A is not contacted. Third: the repeat gets a new connection to B. That
    // gives A one connection and B three.
    Play(*client, {{"MAIL FROM:<s@x.example>", "250 ok"},
                   {"RCPT TO:<r@x.example>", "250 recipient ok"},
                   {"RCPT TO:<R@X.example>", "250 recipient ok"},
                   {"RCPT TO:<r@x.example>", "250 recipient ok"},
                   {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(Host(0).ConnectionCount(), 1u) << "the cache, without case, skips it afterwards";
    EXPECT_EQ(Host(1).ConnectionCount(), 3u) << "one connection per RCPT, also for a repeat";
    EXPECT_EQ(Failures(), 0u) << "a refusal is no failure when another host takes the recipient";
}

// The reply to the final dot may take a forward host 10 minutes: it is waited for that long
// at least, whatever shorter reply time-out every other reply has.
TEST_F(SmtpRoutingTest, TheFinalDotsReplyIsAwaitedAtLeastTenMinutes) {
    // One accepting host serves all four cases; each case builds its own gateway and session
    // against it.
    AddHost();
    // wantFinalMs is the larger of replyMs and 600000, except that 0, no time-out, stays 0.
    // Traced: 1000 gives 600000, and 900000 stays 900000.
    struct Case {
        const char* label;
        int replyMs;
        int wantFinalMs;
    } cases[] = {
        {"the default reply time-out", 300000, 600000},
        {"a short one", 1000, 600000},
        {"a longer one", 900000, 900000},
        {"none", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The gateway is built straight from the rig with only ReplyMs overridden, so no listening
        // server or client session is involved.
        auto gateway =
            FRig.Gateway(CreateSmtpGateway, "smtp", "<hostName>gw.example</hostName>",
                         [&](TGatewayTimeouts& timeouts) { timeouts.ReplyMs = c.replyMs; });
        // The loopback pair supplies a connected socket for the session; the recipient talks to
        // the forward host over its own Client.
        auto pair = ConnectLoopbackPair();
        TSmtpSession session(gateway->Element(), *pair.second, *gateway);
        TSmtpRecipient recipient(session,
                                 {"127.0.0.1", "127.0.0.1", "client.example", "s@x.example"},
                                 "r@x.example", Host(0).Address());
        // ConnectPeer, SendEnvelope and StartData must succeed in this order before SendEnd; the
        // ASSERTs stop a case before the dot if any step fails.
        ASSERT_TRUE(recipient.ConnectPeer().Accepted);
        ASSERT_TRUE(recipient.SendEnvelope().Accepted);
        ASSERT_TRUE(recipient.StartData("").Accepted);
        // Before the dot the read time-out is just the configured reply time-out, whatever the
        // final value will be.
        EXPECT_EQ(recipient.Client->ReadTimeout(), c.replyMs) << "the replies before the dot";
        // The send time of the dot is handed to ReadEndReply, so the final wait is counted from
        // the dot and not from the moment reading starts.
        const auto dotSent = std::chrono::steady_clock::now();
        recipient.SendEnd();
        ASSERT_TRUE(recipient.ReadEndReply(dotSent).Accepted);
        // What was left of the wait when the reply was read: all of it but the moments
        // the dot took.
        const int got = recipient.Client->ReadTimeout();
        EXPECT_LE(got, c.wantFinalMs) << "the reply to the dot";
        // The lower bound leaves kSmtpPatienceMs for time spent sending and reading. For "a short
        // one" got must lie between 600000 minus that slack and 600000; for "none" the upper bound
        // of 0 requires no time-out at all.
        EXPECT_GE(got, c.wantFinalMs - test::kSmtpPatienceMs) << "the reply to the dot";
    }
}

} // namespace
} // namespace pw
