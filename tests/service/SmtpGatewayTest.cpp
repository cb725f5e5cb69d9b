/*
 * Tests SMTP sessions against the gateway: the command table and hello rules, closing a silent
 * client or one that stops reading, and how a client's FROMIP parameter reaches forward hosts.
 * Each case resets the rig, starts a gateway from configuration children, connects a client and
 * plays steps, each a line to send and a reply to expect. {A} in the configuration marks the
 * address of the fake host added by AddHost. Once AllServed confirms the session is finished, the
 * day log and the lines the fake host received are compared with what the case expects.
 */
#include "service/SmtpGateway.h"

#include "SmtpTestRig.h"
#include "service/GatewayVersion.h"
#include "service/SmtpTransaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

using test::kClosedMark;

// The first day-log line of every connection; each expected log is built on it.
const std::string kAccepting = "SmtpGateway: 127.0.0.1 - Accepting connection";

// The day-log form of a reply sent to the client. Only some replies are logged, and each case
// lists them.
std::string Logged(const std::string& reply) {
    return "SmtpGateway: 127.0.0.1 -  >> " + reply;
}

class SmtpSessionTest : public test::SmtpTest {};

TEST_F(SmtpSessionTest, CommandTableAndHelloRules) {
    // A banner child replaces the text after 220 in this default greeting, which carries the
    // gateway's version.
    const std::string greeting = "220 ESMTP ready (VeltraneGateway/" + GatewayVersion() + ")";
    const std::string hostName = "<hostName>gw.example</hostName>";
    struct Case {
        const char* label;
        std::string children;
        // In a transaction, NOOP, MAIL and EHLO get 500. The first RSET ends the transaction, so
        // the second gets the outside reply. With no forwardList the recipient cannot be routed:
        // it gets 450, logged as Cannot route with an empty from= for the null sender.
        std::vector<TStep> dialogue; // after the greeting; the client then sends QUIT
        std::string wantGreeting;
        // Refusals such as 550, 503 and 500 are logged. 250 and 221 replies are not, and neither
        // is the 550 for a recipient with a control character.
        std::vector<std::string> wantLog; // after "Accepting connection"
    } cases[] = {
        {"HELO without argument, then every hello is out of sequence",
         hostName,
         {{"helo", "250 gw.example"},
          {"HELO again.example", "550 out of sequence"},
          {"EHLO again.example", "503 out of sequence"}},
         greeting,
         {Logged("550 out of sequence"), Logged("503 out of sequence")}},
        {"EHLO answers three lines",
         hostName,
         {{"ehlo client.example", "250-gw.example\r\n250-XFROMIP\r\n250 PIPELINING"},
          {"HELO client.example", "550 out of sequence"}},
         greeting,
         {Logged("550 out of sequence")}},
        {"without hostName the replies carry no name",
         "",
         {{"EHLO client.example", "250-\r\n250-XFROMIP\r\n250 PIPELINING"}},
         greeting,
         {}},
        {"banner", "<banner>mail gateway</banner>", {{"HELO c", "250 "}}, "220 mail gateway", {}},
        {"empty banner", "<banner/>", {}, "220 ", {}},
        {"commands outside a transaction",
         hostName,
         {{"RSET", "250 ok transaction reset"},
          {"noop", "250 ok"},
          {"HELP", "500 unrecognized command"},
          {"VRFY someone@x.example", "500 unrecognized command"}},
         greeting,
         {Logged("500 unrecognized command"), Logged("500 unrecognized command")}},
        {"malformed senders",
         hostName,
         {{"MAIL", "550 invalid format"},
          {"MAIL FROM:", "550 invalid format"},
          {"MAIL TO", "550 invalid format"}},
         greeting,
         {Logged("550 invalid format"), Logged("550 invalid format"),
          Logged("550 invalid format")}},
        {"control characters in hello names and addresses",
         hostName,
         {{"HELO bad\x01name", "550 invalid host name"},
          {"EHLO bad\rname", "550 invalid host name"},
          {"MAIL FROM:<s\x1b@x.example>", "550 address rejected"},
          {"MAIL FROM:<s@x.example>", "250 ok"},
          {"RCPT TO:<r\t@x.example>", "550 invalid address"},
          {"RSET", "250 clearing transaction"}},
         greeting,
         {Logged("550 invalid host name"), Logged("550 invalid host name"),
          Logged("550 address rejected")}},
        {"inside a transaction",
         hostName,
         {{"MAIL FROM: <s@x.example> SIZE=10", "250 ok"},
          {"NOOP", "500 unrecognized command"},
          {"MAIL FROM:<t@x.example>", "500 unrecognized command"},
          {"EHLO client.example", "500 unrecognized command"},
          {"DATA", "550 no accepted recipients"},
          {"RSET", "250 clearing transaction"},
          {"RSET", "250 ok transaction reset"},
          {"mail from:<>", "250 ok"},
          {"rcpt to:<r@x.example>", "450 cannot process recipient"},
          {"QUIT", "221 closing"},
          {"", kClosedMark}},
         greeting,
         {"SMTP: 127.0.0.1 - Cannot route (from=, to=r@x.example) -- 450 cannot process "
          "recipient"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from a reset rig, so the day log compared below holds only this case's
        // connection.
        Reset();
        StartGateway(c.children);
        auto client = Connect();
        Play(*client, {{"", c.wantGreeting}});
        Play(*client, c.dialogue);
        // A dialogue that already saw the connection close is not sent QUIT again. Every other one
        // ends with QUIT, so the session is over before the log is read.
        if (c.dialogue.empty() || c.dialogue.back().Want != kClosedMark)
            Play(*client, {{"QUIT", "221 closing"}, {"", kClosedMark}});
        // The day log is complete only once the session has been fully served.
        ASSERT_TRUE(AllServed());
        std::vector<std::string> want = {kAccepting};
        want.insert(want.end(), c.wantLog.begin(), c.wantLog.end());
        EXPECT_EQ(DayLog(), want);
    }
}

// A client that sends nothing gets the idle reply and is closed. The reply itself is logged only
// when no command came first, but the Idle timeout line is always logged.
TEST_F(SmtpSessionTest, ASilentClientGetsOurClosingReply) {
    const std::string idle = "SmtpGateway: 127.0.0.1 - Idle timeout";
    struct Case {
        const char* label;
        std::vector<TStep> dialogue;
        // In the message case, the sender and recipient are routed to the host before DATA, so
        // their routing lines come before the idle line.
        std::vector<std::string> wantLog; // after "Accepting connection"
    } cases[] = {
        {"before any command", {{"", kSmtpIdleReply}}, {Logged(kSmtpIdleReply), idle}},
        {"in a transaction", {{"MAIL FROM:<s@x.example>", "250 ok"}, {"", kSmtpIdleReply}}, {idle}},
        {"in the message",
         {{"MAIL FROM:<s@x.example>", "250 ok"},
          {"RCPT TO:<r@x.example>", "250 recipient ok"},
          {"DATA", "354 go ahead"},
          {"Subject: unfinished", kSmtpIdleReply}},
         {"Routing ({A}) MAIL FROM:<s@x.example> --> 250 sender ok",
          "Routing ({A}) RCPT TO:<r@x.example> --> 250 recipient ok",
          "SMTP: 127.0.0.1 - Routing (from=s@x.example, to=r@x.example) to {A}", idle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        AddHost();
        StartGateway("<forwardList><server><address>{A}</address></server></forwardList>", 100);
        auto client = Connect();
        // Reads the greeting, which these cases do not check.
        client->Reply();
        Play(*client, c.dialogue);
        // After the idle reply the gateway closes the connection.
        Play(*client, {{"", kClosedMark}});
        ASSERT_TRUE(AllServed());
        std::vector<std::string> want = {kAccepting};
        for (const auto& line : c.wantLog)
            want.push_back(Expand(line));
        EXPECT_EQ(DayLog(), want);
        // The host got the start of the message but must never see the lone dot that ends an SMTP
        // message.
        for (const auto& line : Host(0).Lines())
            EXPECT_NE(line, ".") << "an unfinished message is never ended";
    }
}

TEST_F(SmtpSessionTest, AClientThatStopsReadingIsClosedAfterTheIdleTimeOut) {
    // Empty lines, each answered with a longer refusal, until the client's receive buffer
    // and the gateway's send buffer are full and the gateway waits to write a reply.
    struct Case {
        const char* label;
        std::string first; // sent before the flood
    } cases[] = {
        {"in the dialogue", "EHLO client.example"},
        {"in a transaction", "MAIL FROM:<s@x.example>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        StartGateway("<hostName>gw.example</hostName>", 100);
        auto client = Connect();
        client->Send(c.first);
        // The flood must first reach the point where the gateway is blocked writing; otherwise the
        // wait below would prove nothing.
        ASSERT_TRUE(test::FloodUntilTheGatewayWaitsToWrite(client->Connection()));
        // The replies to what the gateway has buffered come slowly in a sanitizer's build
        // on a loaded machine; a gateway that waits without a bound never gets there.
        EXPECT_TRUE(test::Eventually([&] { return FGateway->ConnectionCount() == 0; },
                                     std::chrono::seconds(60)))
            << "the gateway still waits to write to the client";
    }
}

// A client's FROMIP is passed on only when the client matches a trustedClients pattern. Otherwise
// the host gets the client's own address, 127.0.0.1. When the host's EHLO reply lacks XFROMIP,
// which is matched on any line and without case, the parameter is left out.
TEST_F(SmtpSessionTest, FromIpReachesForwardHostsOnlyFromTrustedClients) {
    const std::string trustLoopback =
        "<trustedClients><address>127.0.0.0/8</address></trustedClients>";
    struct Case {
        const char* label;
        std::string trusted;
        std::string mail;
        std::string ehloReply;
        // The host gets the sender rebuilt: no space after the colon, SIZE dropped, and FROMIP
        // upper-cased and last.
        std::string wantMail; // as the forward host receives it
    } cases[] = {
        {"no trustedClients: the client's own address", "",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"trusted network", trustLoopback, "MAIL FROM:<s@x.example> FROMIP=10.1.2.3",
         test::kEhloWithXFromIp, "MAIL FROM:<s@x.example> FROMIP=10.1.2.3"},
        {"another network is not trusted",
         "<trustedClients><address>10.0.0.0/8</address><address>192.168.*</address>"
         "</trustedClients>",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"a commented-out pattern trusts nobody",
         "<trustedClients><!--127.0.0.1--></trustedClients>",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"a negated expression that does not compile trusts nobody",
         "<trustedClients><address>~=~a**</address><address>~=~10[</address></trustedClients>",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"an expression that does not compile trusts nobody",
         "<trustedClients><address>=~^127.*[</address></trustedClients>",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"a negated expression trusts what it does not match",
         "<trustedClients><address>~=~^10\\.</address></trustedClients>",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3"},
        {"parameter without case, after another", trustLoopback,
         "MAIL FROM: <s@x.example> SIZE=5 fromip=10.4.4.4", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=10.4.4.4"},
        {"trusted client without the parameter", trustLoopback, "MAIL FROM:<s@x.example>",
         test::kEhloWithXFromIp, "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"a control character in the value", trustLoopback,
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3\x01", test::kEhloWithXFromIp,
         "MAIL FROM:<s@x.example> FROMIP=127.0.0.1"},
        {"forward host without XFROMIP", trustLoopback, "MAIL FROM:<s@x.example> FROMIP=10.1.2.3",
         "250-fake.test\r\n250 8BITMIME", "MAIL FROM:<s@x.example>"},
        {"XFROMIP on a later line without case", trustLoopback,
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3", "250-fake.test\r\n250-8BITMIME\r\n250 xfromip",
         "MAIL FROM:<s@x.example> FROMIP=10.1.2.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Reset();
        test::TFakeSmtpScript script;
        // The host's EHLO reply decides whether the gateway may pass FROMIP on.
        script.EhloReply = c.ehloReply;
        AddHost(script);
        StartGateway(c.trusted +
                     "<forwardList><server><address>{A}</address></server></forwardList>");
        auto client = Connect();
        client->Reply();
        Play(*client, {{c.mail, "250 ok"},
                       {"RCPT TO:<r@x.example>", "250 recipient ok"},
                       {"QUIT", "221 closing"},
                       {"", kClosedMark}});
        ASSERT_TRUE(AllServed());
        std::vector<std::string> lines = Host(0).Lines();
        ASSERT_GE(lines.size(), 2u);
        // The line after the host's first one is the sender command the gateway forwarded.
        EXPECT_EQ(lines[1], c.wantMail);
    }
}

// A trusted client sends FROMIP, yet the refused recipient is logged and counted under the
// connecting address.
TEST_F(SmtpSessionTest, TheDayLogNamesTheClientNotItsFromIp) {
    test::TFakeSmtpScript script;
    script.EhloReply = test::kEhloWithXFromIp;
    // The host refuses the recipient, and the gateway passes that 550 back to the client.
    script.RcptReply = "550 no such user";
    AddHost(script);
    StartGateway("<trustedClients><address>127.0.0.1</address></trustedClients>"
                 "<forwardList><server><address>{A}</address></server></forwardList>");
    auto client = Connect();
    client->Reply();
    Play(*client, {{"MAIL FROM:<s@x.example> FROMIP=10.1.2.3", "250 ok"},
                   {"RCPT TO:<r@x.example>", "550 no such user"},
                   {"QUIT", "221 closing"}});
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(DayLog().back(),
              "SMTP: 127.0.0.1 - Cannot route (from=s@x.example, to=r@x.example) -- 550 no such "
              "user");
    EXPECT_EQ(Failures(), 1u) << "counted against the client's own address";
    EXPECT_TRUE(IpBlacklist().IsAllowed("10.1.2.3"));
    EXPECT_FALSE(IpBlacklist().IsAllowed("127.0.0.1"));
}

} // namespace
} // namespace pw
