#include "service/LogMask.h"

#include "platform/net/TcpClient.h"
#include "service/ProtocolStream.h"
#include "support/NetTestSupport.h"

#include "ProtocolStreamTestRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pw {
namespace {

using LogMaskTest = test::TProtocolStreamFixture;
using test::kPatienceMs;
using test::LoggedLines;

TEST_F(LogMaskTest, PasswordsAreMaskedInTheLogOnly) {
    struct Case {
        const char* label;
        std::string line;
        std::string want; // as logged, without the direction prefix
    } cases[] = {
        {"pass", "PASS secret", "PASS ***"},
        {"pass without case, blanks inside", "pass my secret word", "pass ***"},
        {"pass with two blanks", "PASS  secret", "PASS ***"},
        {"pass with a tab", "PASS\tsecret", "PASS\t***"},
        {"pass without argument", "PASS", "PASS"},
        {"pass with an empty argument", "PASS ", "PASS "},
        {"pass is not the first word", "USER PASS", "USER PASS"},
        {"passwd is another command", "PASSWD x", "PASSWD x"},
        {"login", "a1 LOGIN bob secret", "a1 LOGIN bob ***"},
        {"login without case", "x login bob s e c", "x login bob ***"},
        {"login with quoted user", "a1 LOGIN \"bob smith\" \"pw\"", "a1 LOGIN \"bob smith\" ***"},
        {"login with escaped quote", "a1 LOGIN \"b\\\"ob\" pw", "a1 LOGIN \"b\\\"ob\" ***"},
        {"login with unterminated quote", "a1 LOGIN \"bob pw", "a1 LOGIN ***"},
        {"login with a user ending in an escaped backslash", "a1 LOGIN \"a\\\\\" pass\"word",
         "a1 LOGIN \"a\\\\\" ***"},
        {"login without password", "a1 LOGIN bob", "a1 LOGIN bob ***"},
        {"login alone", "a1 LOGIN", "a1 LOGIN"},
        {"other command", "a1 SELECT INBOX", "a1 SELECT INBOX"},
        // However the line is spaced or quoted, the command word is found as the IMAP4
        // session reads it; where that reading finds none, LOGIN as first or second word
        // still hides the rest.
        {"pass after a blank", " PASS secret", " PASS ***"},
        {"pass after a tab", "\tpass secret", "\tpass ***"},
        {"login after a leading blank", " m1 LOGIN user secret", " m1 LOGIN user ***"},
        {"two blanks before the command", "m1  LOGIN user secret", "m1  LOGIN user ***"},
        {"two blanks before the user", "m1 LOGIN  user secret", "m1 LOGIN  user ***"},
        {"quoted tag against the command", "\"m1\"LOGIN user secret", "\"m1\"LOGIN user ***"},
        {"quoted tag with a blank", "\"m 1\" LOGIN user secret", "\"m 1\" LOGIN user ***"},
        {"quoted command word", "m1 \"login\" user secret", "m1 \"login\" user ***"},
        {"tab before the command", "m1\tLOGIN user secret", "m1\tLOGIN ***"},
        {"tab between user and password", "m1 LOGIN user\tsecret", "m1 LOGIN user ***"},
        {"unterminated quoted tag", "\"m1 LOGIN user secret", "\"m1 LOGIN ***"},
        {"tag ending in an escaped quote", "\"m1\\\" LOGIN user secret", "\"m1\\\" LOGIN ***"},
        {"literal as tag", "{2}m1 LOGIN user secret", "{2}m1 LOGIN ***"},
        {"login as first word", "LOGIN bob pw", "LOGIN ***"},
        {"a reply is no login", "a1 OK LOGIN succeeded", "a1 OK LOGIN succeeded"},
        {"login alone after a tab", "m1\tLOGIN", "m1\tLOGIN"},
        {"authenticate", "a1 AUTHENTICATE LOGIN", "a1 AUTHENTICATE LOGIN"},
        {"authenticate with an initial response",
         "a1 authenticate PLAIN AGJvYgBzZWNyZXQ=", "a1 authenticate PLAIN ***"},
        {"authenticate with a quoted mechanism", "a1 AUTHENTICATE \"PLAIN AGJvYg\"",
         "a1 AUTHENTICATE ***"},
        {"auth with an initial response", "AUTH PLAIN AGJvYgBzZWNyZXQ=", "AUTH PLAIN ***"},
        {"auth alone", "AUTH LOGIN", "AUTH LOGIN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto pair = ConnectLoopbackPair();
        pair.second->SetReadTimeout(kPatienceMs);
        TProtocolStream stream(pair.second.get());
        pair.first->WriteLine(c.line);
        EXPECT_EQ(stream.ReadLine(), c.line) << "the line read is not changed";
        stream.SendLine(c.line);
        EXPECT_EQ(pair.first->ReadBytes(c.line.size() + 2), c.line + "\r\n")
            << "the line sent is not changed";
        EXPECT_EQ(LoggedLines(stream),
                  (std::vector<std::string>{"<<< " + c.want, ">>> " + c.want}));
    }
}

TEST_F(LogMaskTest, CredentialsContinuedAfterALiteralAreMasked) {
    // RFC 3501 section 4.3: a literal user name makes the password follow on the next
    // line of the same command.
    Peer->Write("a1 LOGIN {3}\r\nbob secret\r\na2 SELECT INBOX\r\n");
    Stream->ReadTag();
    EXPECT_EQ(Stream->NextToken(), "LOGIN");
    EXPECT_EQ(Stream->NextToken(), "bob");
    EXPECT_EQ(Stream->NextToken(), "secret");
    Stream->ReadCommand();
    Stream->SendLine("A002 LOGIN {3}");
    Stream->SendLine("bob {6}");
    Stream->SendLine("");
    Stream->SendLine("A003 NOOP");
    EXPECT_EQ(LoggedLines(*Stream),
              (std::vector<std::string>{"<<< a1 LOGIN {3} ***", "<<< ***", "<<< a2 SELECT INBOX",
                                        ">>> A002 LOGIN {3} ***", ">>> ***", ">>> ***",
                                        ">>> A003 NOOP"}));
}

TEST_F(LogMaskTest, SaslResponsesAreMaskedWhileChallenged) {
    // RFC 3501 section 6.2.2: each continuation request is answered by one line.
    struct Row {
        std::string line;
        std::string masked = {}; // as logged when masked
    } rows[] = {
        {"<<< a1 AUTHENTICATE LOGIN"},
        {">>> + VXNlcm5hbWU6"},
        {"<<< Ym9i", "<<< ***"},
        {">>> + UGFzc3dvcmQ6"},
        {"<<< c2VjcmV0", "<<< ***"},
        {">>> a1 NO LOGIN failed"},
        {"<<< a2 NOOP"},
        {"<<< a3 AUTHENTICATE PLAIN"},
        // Refused without a challenge: the exchange is over.
        {">>> a3 NO please authenticate first"},
        {"<<< a4 SELECT INBOX"},
        {"<<< a5 AUTHENTICATE LOGIN"},
        {"<<< a6 NOOP not challenged"},
        {">>> + VXNlcm5hbWU6"},
        {"<<< *", "<<< ***"},
        {">>> a5 BAD AUTHENTICATE cancelled"},
        {"<<< a7 NOOP"},
        // Refused at once, by a server that does not serve AUTH, while the client sends
        // its responses without waiting for a challenge: every line that can be one is
        // masked, until a command.
        {"<<< AUTH LOGIN"},
        {">>> -ERR unknown command"},
        {"<<< Ym9i", "<<< ***"},
        {">>> -ERR unknown command"},
        {"<<< c2VjcmV0", "<<< ***"},
        {">>> -ERR unknown command"},
        {"<<< USER bob"},
        {"<<< AUTH PLAIN"},
        {">>> 500 unrecognized command"},
        {"<<< AGJvYgBzZWNyZXQ=", "<<< ***"},
        {"<<< *", "<<< ***"},
        {">>> 500 unrecognized command"},
        {"<<< QUIT", "<<< ***"}, // a command word alone could be one too
        {"<<< b1 AUTHENTICATE PLAIN"},
        {">>> b1 NO please authenticate first"},
        {"<<< AGJvYgBzZWNyZXQ=", "<<< ***"},
        {">>> * BAD Command expected"},
        {"<<< b2 NOOP"},
        {"<<< Ym9i"},
        // The other way round, as a client of a server would log it.
        {">>> AUTH LOGIN"},
        {"<<< + VXNlcm5hbWU6"},
        {">>> Ym9i", ">>> ***"},
        {"<<< 235 done"},
        {">>> QUIT"},
        // A POP3 server's success is no challenge, although it starts with "+".
        {">>> AUTH LOGIN"},
        {"<<< + VXNlcm5hbWU6"},
        {">>> Ym9i", ">>> ***"},
        {"<<< +OK logged in"},
        {">>> STAT"},
    };
    std::vector<std::string> want;
    for (const auto& row : rows) {
        Stream->LogLine(row.line);
        want.push_back(row.masked.empty() ? row.line : row.masked);
    }
    EXPECT_EQ(LoggedLines(*Stream), want);
}

// A line of the log's own (neither direction) is masked as any line is, and leaves what
// the next lines of both directions ask as it was.
TEST(LogMask, ALineOfNeitherDirectionLeavesBothDirectionsAsTheyWere) {
    using TSide = TLogMask::TSide;
    struct Row {
        TSide side;
        std::string line;
        std::string want;
    } rows[] = {
        {TSide::Received, "a1 LOGIN {3}", "a1 LOGIN {3} ***"},
        {TSide::Neither, "PASS secret", "PASS ***"},
        {TSide::Neither, "a2 NOOP {2}", "a2 NOOP {2}"},
        {TSide::Received, "bob secret", "***"},
        {TSide::Received, "a3 NOOP", "a3 NOOP"},
        {TSide::Sent, "AUTH LOGIN", "AUTH LOGIN"},
        {TSide::Received, "+ VXNlcm5hbWU6", "+ VXNlcm5hbWU6"},
        {TSide::Neither, "Ym9i", "Ym9i"},
        {TSide::Sent, "Ym9i", "***"},
    };
    TLogMask mask;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string shown = "x";
        mask.Append(shown, row.side, row.line);
        EXPECT_EQ(shown, "x" + row.want) << "appended after what was there";
    }
}

} // namespace
} // namespace pw
