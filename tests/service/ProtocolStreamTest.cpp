/*
 * Tests TProtocolStream, mostly through TProtocolStreamFixture: Stream sits on the accepted end
 * Conn of a loopback pair, the test drives Peer, and the protocol log lands in a temporary data
 * folder. Reads and sends go over the socket, while parsing helpers are fed by assigning Line
 * directly, which bypasses both the wire and the log. The protocol log is opened only when the
 * first line is logged, flushed before reads and when its buffer fills, and read back through
 * LoggedLines, which flushes and strips each "hh:nn:ss " stamp. Some cases build their own pairs
 * or an unconnected stream.
 */
#include "service/ProtocolStream.h"

#include "platform/clock/Clock.h"
#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"
#include "support/NetTestSupport.h"
#include "support/TestEnvironment.h"

#include "ProtocolStreamTestRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace pw {
namespace {

using test::ReadFile;

using test::Eventually;
using test::Failure;

using ProtocolStreamTest = test::TProtocolStreamFixture;
using test::kPatienceMs;
using test::LoggedLines;

TEST_F(ProtocolStreamTest, LinesReadAndSentAreLoggedWithTimeAndDirection) {
    // A fixed zone and a fake clock make the stamps predictable: the clock starts at 07:08:09.
    test::TScopedTimeZone zone("UTC0");
    TFakeClock clock(FromLocalTime(2024, 5, 6, 7, 8, 9));
    TScopedClock useClock(clock);
    // The log file is created only when the first line is logged, so neither the file nor any file
    // in the folder exists yet.
    EXPECT_FALSE(Stream->IsProtocolLogOpen()) << "no line yet, no file";
    EXPECT_FALSE(std::filesystem::exists(LogFolder()) && !std::filesystem::is_empty(LogFolder()));

    Peer->Write("EHLO client\r\nbare\n");
    EXPECT_EQ(Stream->ReadLine(), "EHLO client");
    EXPECT_TRUE(Stream->IsLastLineCrLf());
    Stream->ReadCommand();
    EXPECT_EQ(Stream->Line, "bare");
    EXPECT_FALSE(Stream->IsLastLineCrLf());
    // 3661 s is 1 h 1 min 1 s, so the send is stamped 07:08:09 + 01:01:01 = 08:09:10.
    clock.Advance(std::chrono::seconds(3600 + 61));
    Stream->SendLine("250 ok");
    EXPECT_EQ(Peer->ReadLine(), "250 ok");

    ASSERT_TRUE(Stream->IsProtocolLogOpen());
    Stream->FlushLog();
    // The raw file keeps the stamps, "<<<" for read and ">>>" for sent lines, and ends every entry
    // with CRLF, even "bare", which arrived with a lone LF.
    EXPECT_EQ(ReadFile(Stream->ProtocolLogName), "07:08:09 <<< EHLO client\r\n"
                                                 "07:08:09 <<< bare\r\n"
                                                 "08:09:10 >>> 250 ok\r\n");
}

TEST_F(ProtocolStreamTest, ReadLineFailuresLogNothing) {
    // A line of exactly kMaxLineLength is accepted, and one byte more fails. A close mid-line
    // drops "part". Of "B\r\r\n" only the CR just before the LF is stripped. In each case the
    // failed read logs nothing.
    const std::string max(kMaxLineLength, 'x');
    struct Case {
        const char* label;
        std::string sent;
        bool closeAfter;
        std::vector<std::string> wantLines;
        std::string wantFailure; // of the read after them
    } cases[] = {
        {"line at the limit", max + "\n", false, {max}, "timeout"},
        {"line past the limit", "A\r\n" + max + "y\r\n", false, {"A"}, "Max line length exceeded."},
        {"peer closes mid-line", "A\r\npart", true, {"A"}, "closed"},
        {"only the cr before lf goes", "B\r\r\n", true, {"B\r"}, "closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own pair, so bytes left by one case's failed read cannot reach the
        // next case.
        auto pair = ConnectLoopbackPair();
        TProtocolStream stream(pair.second.get());
        // 100 ms keeps the "timeout" case short, since after the line at the limit the peer sends
        // nothing more.
        stream.SetReadTimeout(100);
        pair.first->Write(c.sent);
        if (c.closeAfter)
            pair.first->Close();
        std::vector<std::string> wantLog;
        for (const auto& want : c.wantLines) {
            EXPECT_EQ(stream.ReadLine(), want);
            wantLog.push_back("<<< " + want);
        }
        // Failure returns the message thrown by the call, and the read after the expected lines
        // must fail with wantFailure.
        EXPECT_EQ(Failure([&] { stream.ReadLine(); }), c.wantFailure);
        EXPECT_EQ(LoggedLines(stream), wantLog);
    }
}

TEST_F(ProtocolStreamTest, ReadTimeoutAppliesToTheStreamsReadsAndEndsIsConnected) {
    Stream->SetReadTimeout(50);
    Peer->Write("partial");
    EXPECT_EQ(Failure([&] { Stream->ReadLine(); }), "timeout");
    // The stream's timeout is set on the connection it reads from.
    EXPECT_EQ(Conn->ReadTimeout(), 50);
    EXPECT_FALSE(Stream->IsConnected()) << "a timed-out line read counts as not connected";
    Peer->Write(" line\r\n");
    Stream->SetReadTimeout(kPatienceMs);
    // The bytes that arrived before the timeout stay buffered and are joined with " line", and a
    // successful read makes IsConnected true again.
    EXPECT_EQ(Stream->ReadLine(), "partial line") << "the bytes before the time-out are kept";
    EXPECT_TRUE(Stream->IsConnected());

    // A default-built stream has no connection, so reads and sends throw "not connected" before
    // anything is logged.
    TProtocolStream unset;
    EXPECT_FALSE(unset.IsConnected());
    EXPECT_EQ(Failure([&] { unset.ReadLine(); }), "not connected");
    EXPECT_EQ(Failure([&] { unset.SendLine("x"); }), "not connected");
    EXPECT_FALSE(unset.IsProtocolLogOpen()) << "nothing was sent, so nothing is logged";
}

TEST_F(ProtocolStreamTest, LogNameHostPortAndPermissions) {
    // 0xFFFFFFFE read as a signed 32-bit count is -2, which is why both patterns start with "-2-".
    TFakeTickClock ticks(0xFFFFFFFEu); // a negative signed tick count
    TScopedTickClock useTicks(ticks);
    const std::string thread = std::to_string(gettid());
    Stream->LogLine("<<< x");
    TProtocolStream outgoing(Peer.get());
    outgoing.LogLine(">>> y");
    struct Case {
        const char* label;
        const TProtocolStream& stream;
        std::string wantPattern;
    } cases[] = {
        {"accepted: empty host, port 0", *Stream, "-2-" + thread + "--0-[0-9]{1,3}\\.log"},
        {"outgoing: host and port", outgoing,
         "-2-" + thread + "-127\\.0\\.0\\.1-" + std::to_string(Peer->Port()) + "-[0-9]{1,3}\\.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::path path(c.stream.ProtocolLogName);
        EXPECT_EQ(path.parent_path().string(), LogFolder());
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(c.wantPattern)))
            << "got " << path.filename();
        struct stat info {};
        ASSERT_EQ(::stat(c.stream.ProtocolLogName.c_str(), &info), 0);
        // Only the owner may read or write the log: mode 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(ProtocolStreamTest, AnExistingLogIsNeverOverwritten) {
    // A fixed tick count makes the stem predictable, so the test can occupy names 0 to 899 in
    // advance.
    TFakeTickClock ticks(77);
    TScopedTickClock useTicks(ticks);
    const std::string stem = LogFolder() + "/77-" + std::to_string(gettid()) + "--0-";
    // Nine names in ten are taken: the stream has to find a free one.
    std::filesystem::create_directories(LogFolder());
    for (int n = 0; n < 900; ++n)
        std::ofstream(stem + std::to_string(n) + ".log") << "old";
    Stream->LogLine("<<< new");
    const std::string name = Stream->ProtocolLogName;
    EXPECT_EQ(name.substr(0, stem.size()), stem);
    EXPECT_GE(std::stoi(name.substr(stem.size())), 900);
    for (int n = 0; n < 900; ++n)
        ASSERT_EQ(ReadFile(stem + std::to_string(n) + ".log"), "old") << n;

    for (int n = 900; n < 1000; ++n)
        std::ofstream(stem + std::to_string(n) + ".log", std::ios::app) << "";
    TProtocolStream second(Conn.get());
    // With every suffix taken, the second stream throws "Cannot create protocol log".
    EXPECT_NE(Failure([&] { second.SendLine("x"); }).find("Cannot create protocol log"),
              std::string::npos);
    Peer->SetReadTimeout(50);
    // Nothing reaches Peer, because the line is logged before it is sent and the failed log stops
    // the send.
    EXPECT_EQ(Failure([&] { Peer->ReadLine(); }), "timeout") << "a line not logged is not sent";
}

TEST_F(ProtocolStreamTest, TheLogFolderIsMadeWhenMissing) {
    std::filesystem::remove_all(LogFolder());
    Stream->LogLine("<<< first");
    EXPECT_EQ(LoggedLines(*Stream), std::vector<std::string>{"<<< first"});
    EXPECT_EQ(std::filesystem::path(Stream->ProtocolLogName).parent_path().string(), LogFolder());

    // Removed while the service runs: the next log makes it again.
    Stream->CloseLog();
    std::filesystem::remove_all(LogFolder());
    TProtocolStream second(Conn.get());
    second.LogLine("<<< second");
    EXPECT_EQ(LoggedLines(second), std::vector<std::string>{"<<< second"});

    // A data folder that cannot be made fails the line.
    const std::string file = FData.Path() + "/plain-file";
    std::ofstream(file) << "not a folder";
    // With PROGRAMDATA naming a regular file, the folder cannot be made under it, so LogLine
    // throws and no log stays open.
    test::TScopedEnv underAFile("PROGRAMDATA", file);
    TProtocolStream third(Conn.get());
    EXPECT_NE(Failure([&] { third.LogLine("<<< third"); }).find("Cannot create protocol log"),
              std::string::npos);
    EXPECT_FALSE(third.IsProtocolLogOpen());
}

// Each NextToken call returns the token, stores it in Token and removes it from Line. Quotes are
// stripped, but backslash escapes are kept as they are. An unterminated quote or brace gives an
// empty token and leaves Line unchanged. {n} takes n raw bytes from the wire.
TEST_F(ProtocolStreamTest, NextTokenTakesWordsQuotedStringsAndLiterals) {
    struct Case {
        const char* label;
        std::string line;
        std::string wire; // bytes the peer sends after the line
        std::vector<std::string> wantTokens;
        std::string wantLine; // Line after the tokens
    } cases[] = {
        {"words", "a1 LOGIN bob", "", {"a1", "LOGIN", "bob"}, ""},
        {"quoted", "\"bob smith\" pw", "", {"bob smith", "pw"}, ""},
        {"escaped quote kept", "\"bo\\\"b\" x", "", {"bo\\\"b", "x"}, ""},
        {"escaped backslash ends nothing", "\"a\\\\\" b", "", {""}, "\"a\\\\\" b"},
        {"unterminated quote", "\"abc def", "", {""}, "\"abc def"},
        {"literal", "{5}", "hello rest\r\n", {"hello", "rest"}, ""},
        {"literal with bytes of every kind", "{4} tail", "\r\n\"{", {"\r\n\"{"}, " tail"},
        {"empty literal reads nothing", "{0}", "", {""}, ""},
        {"literal count not a number", "{x} y", "", {"", "y"}, ""},
        {"unterminated brace", "{5 x", "", {""}, "{5 x"},
        {"one leading blank removed", " a", "", {"a"}, ""},
        {"two blanks make an empty token", "  a", "", {"", "a"}, ""},
        {"line of blanks is not refilled", "   ", "", {"", ""}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Line is set directly, so only literal bytes and refills come from Peer.
        Stream->Line = c.line;
        if (!c.wire.empty())
            Peer->Write(c.wire);
        for (const auto& want : c.wantTokens) {
            EXPECT_EQ(Stream->NextToken(), want);
            EXPECT_EQ(Stream->Token, want);
        }
        EXPECT_EQ(Stream->Line, c.wantLine);
    }
    // The refilled line " rest" was logged, but the literal's bytes "hello" were not.
    EXPECT_EQ(ReadFile(Stream->ProtocolLogName).find("hello"), std::string::npos)
        << "literal bytes are not logged";

    Peer->Write("x1 NOOP\r\n");
    Stream->Line.clear();
    Stream->ReadTag();
    // TokenIs compares case-insensitively, so "X1" matches the tag "x1".
    EXPECT_EQ(Stream->ClientTag, "x1") << "an empty Line is refilled by a read";
    EXPECT_TRUE(Stream->TokenIs("X1"));
    // A count too large for any 64-bit integer gets the same error as one just past
    // kMaxLiteralLength.
    Stream->Line = "{99999999999999999999}";
    EXPECT_EQ(Failure([&] { Stream->NextToken(); }), "Literal too long.");
    Stream->Line = "{" + std::to_string(kMaxLiteralLength + 1) + "}";
    EXPECT_EQ(Failure([&] { Stream->NextToken(); }), "Literal too long.");
}

// Argument(n) returns the nth word after the command, splitting on single blanks, so two blanks
// yield an empty word. -1 returns the whole rest trimmed, or the command itself when nothing
// follows. Out-of-range indexes give "".
TEST(ProtocolStreamLine, ArgumentsAndParams) {
    struct Case {
        const char* label;
        std::string line;
        int n;
        std::string want;
    } cases[] = {
        {"word 0 of a lone command", "HELO", 0, "HELO"},
        {"rest of a lone command", "QUIT", -1, "QUIT"},
        {"rest trimmed", "MAIL  FROM:<a> \t", -1, "FROM:<a>"},
        {"word 0", "MAIL FROM:<a> SIZE=10", 0, "FROM:<a>"},
        {"word 1", "MAIL FROM:<a> SIZE=10", 1, "SIZE=10"},
        {"two blanks make an empty word", "MAIL FROM:<a>  SIZE=10", 1, ""},
        {"after two blanks", "MAIL FROM:<a>  SIZE=10", 2, "SIZE=10"},
        {"past the end", "MAIL FROM:<a>", 3, ""},
        {"below -1", "MAIL FROM:<a>", -2, ""},
    };
    TProtocolStream stream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stream.Line = c.line;
        EXPECT_EQ(stream.Argument(c.n), c.want);
    }

    struct ParamCase {
        const char* label;
        std::string line;
        std::string want;
    } params[] = {
        {"second word", "MAIL FROM:<a> FROMIP=10.0.0.1", "10.0.0.1"},
        {"without case", "MAIL FROM:<a> fromip=10.0.0.1", "10.0.0.1"},
        {"fifth word", "MAIL FROM:<a> A B C FROMIP=1.2.3.4", "1.2.3.4"},
        {"sixth word is too far", "MAIL FROM:<a> A B C D FROMIP=1.2.3.4", ""},
        {"never the first word", "MAIL FROMIP=1.2.3.4", ""},
        {"first match wins", "MAIL x FROMIP=1 FROMIP=2", "1"},
        {"empty value", "MAIL x FROMIP=", ""},
    };
    for (const auto& c : params) {
        SCOPED_TRACE(c.label);
        stream.Line = c.line;
        EXPECT_EQ(stream.FindParam("FROMIP="), c.want);
    }
}

// CommandIs compares the whole first word, split at the first blank, case-insensitively. That is
// why "250-a\r\n250" is one word, and why a leading blank makes the command "". ReplyCode gives
// the leading digits, e.g. 25 for "25", and 500 when the line does not start with one.
TEST(ProtocolStreamLine, CommandsAndReplyCodes) {
    struct Case {
        const char* label;
        std::string line;
        std::string command; // CommandIs true for it
        int wantCode;
        // IsPop3Ok needs a first word of "+OK", and IsImapOk needs OK as the second word, after
        // any tag. Both ignore case.
        bool wantPop3Ok;
        bool wantImapOk;
    } cases[] = {
        {"smtp reply", "250 done", "250", 250, false, false},
        {"multi-line smtp reply", "250-a\r\n250 b\r\n", "250-a\r\n250", 250, false, false},
        {"letters", "abc", "ABC", 500, false, false},
        {"short code", "25", "25", 25, false, false},
        {"sign is no digit", "+25 x", "+25", 500, false, false},
        {"blank is no digit", " 25 x", "", 500, false, false},
        {"empty", "", "", 500, false, false},
        {"pop3 ok", "+ok done", "+OK", 500, true, false},
        {"pop3 error", "-ERR no", "-err", 500, false, false},
        {"imap ok", "A002 OK LOGIN done", "a002", 500, false, true},
        {"imap ok without case", "* ok ready", "*", 500, false, true},
        {"imap no", "A002 NO LOGIN failed", "A002", 500, false, false},
        {"lone command trimmed", "QUIT \t", "quit", 500, false, false},
    };
    TProtocolStream stream;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        stream.Line = c.line;
        EXPECT_TRUE(stream.CommandIs(c.command));
        EXPECT_FALSE(stream.CommandIs(c.command + "X"));
        EXPECT_EQ(stream.ReplyCode(), c.wantCode);
        EXPECT_EQ(stream.IsPop3Ok(), c.wantPop3Ok);
        EXPECT_EQ(stream.IsImapOk(), c.wantImapOk);
    }
    stream.Line = "354 go on";
    // ReplyCodeIn takes one code or an inclusive range.
    EXPECT_TRUE(stream.ReplyCodeIn(354));
    EXPECT_FALSE(stream.ReplyCodeIn(250));
    EXPECT_TRUE(stream.ReplyCodeIn(300, 399));
    EXPECT_TRUE(stream.ReplyCodeIn(354, 354));
    EXPECT_FALSE(stream.ReplyCodeIn(200, 299));
    // LineText trims blanks, tabs and CR LF at both ends.
    stream.Line = "  text\t\r\n";
    EXPECT_EQ(stream.LineText(), "text");
}

TEST_F(ProtocolStreamTest, SmtpRepliesAreCollectedWhole) {
    Peer->Write("250-mx.example\r\n250-SIZE\r\n250 XFROMIP\r\n"
                "220 next\r\n"
                "25\r\n"
                "354\r\n");
    // Lines whose fourth byte is "-" continue the reply, and Line holds them all with their CRLFs.
    // A line shorter than four bytes ends the reply.
    Stream->ReadSmtpReply();
    EXPECT_EQ(Stream->Line, "250-mx.example\r\n250-SIZE\r\n250 XFROMIP\r\n");
    EXPECT_TRUE(Stream->ReplyCodeIn(200, 299));
    Stream->ReadSmtpReply();
    EXPECT_EQ(Stream->Line, "220 next\r\n");
    Stream->ReadSmtpReply();
    EXPECT_EQ(Stream->Line, "25\r\n") << "a line shorter than four ends the reply";
    Stream->ReadSmtpReply();
    EXPECT_EQ(Stream->Line, "354\r\n");

    // A host that closes after a continuation line ends the reply.
    Peer->Write("421-going\r\n");
    Peer->Close();
    // A close after a continuation line returns what was read, without an error.
    Stream->ReadSmtpReply();
    EXPECT_EQ(Stream->Line, "421-going\r\n");
}

TEST_F(ProtocolStreamTest, AnEndlessReplyIsKeptOnlyUpToItsBound) {
    // Ten continuation lines of nearly kMaxLineLength each are meant to run past kMaxReplyLength.
    const std::string filler(kMaxLineLength - 10, 'x');
    std::string reply;
    for (int i = 0; i < 10; ++i)
        reply += "250-" + filler + "\r\n";
    reply += "250 last\r\n220 next\r\n";
    // Peer writes from its own thread, so a reply larger than the socket buffers cannot stall the
    // test before Stream reads it.
    std::thread writer([&] { Peer->Write(reply); });
    Stream->ReadSmtpReply();
    writer.join();
    EXPECT_LE(Stream->Line.size(), kMaxReplyLength);
    EXPECT_EQ(Stream->Line.substr(0, 4), "250-");
    Stream->ReadSmtpReply();
    // Line was cut at its bound, but the rest of the reply was still consumed, so the next reply
    // starts cleanly.
    EXPECT_EQ(Stream->Line, "220 next\r\n") << "the whole reply was read";
}

TEST_F(ProtocolStreamTest, TagsCountInHexAndTaggedRepliesAreFound) {
    Stream->SendTaggedCommand("CAPABILITY");
    EXPECT_EQ(Peer->ReadLine(), "A002 CAPABILITY") << "the first tag is A002";
    // Tags are "A" plus the hex counter, increased before use: with 0xFFE, NOOP gets AFFF and
    // LOGIN gets A1000.
    Stream->TagCounter = 0xFFE;
    Stream->SendTaggedCommand("NOOP");
    Stream->SendTaggedCommand("LOGIN bob pw");
    EXPECT_EQ(Peer->ReadLine(), "AFFF NOOP");
    EXPECT_EQ(Peer->ReadLine(), "A1000 LOGIN bob pw") << "past FFF: four digits";

    Peer->Write("* CAPABILITY IMAP4rev1\r\nAFFF OK old\r\na1000 OK LOGIN done\r\n* late\r\n");
    // Untagged lines and the older AFFF line are skipped. The current tag matches without case,
    // and reading stops there, leaving "* late" unread.
    Stream->ReadTaggedReply();
    EXPECT_EQ(Stream->Line, "a1000 OK LOGIN done");
    EXPECT_TRUE(Stream->IsImapOk());

    Stream->ClientTag = "c7";
    // A reply goes out under the tag last read from the client.
    Stream->SendTaggedReply("OK LOGIN succeeded");
    EXPECT_EQ(Peer->ReadLine(), "c7 OK LOGIN succeeded");

    // A host that closes before the tagged line ends the wait.
    Peer->Write("* BYE\r\n");
    Peer->Close();
    // A close before the tagged line ends the wait with the last untagged line in Line.
    Stream->ReadTaggedReply();
    EXPECT_FALSE(Stream->IsConnected());
    EXPECT_EQ(Stream->Line, "* BYE");
}

TEST_F(ProtocolStreamTest, TheLogIsWrittenBeforeTheStreamWaitsAndPastItsBound) {
    Stream->SendLine("+OK first");
    Stream->SetReadTimeout(50);
    EXPECT_EQ(Failure([&] { Stream->ReadLine(); }), "timeout");
    // The file is read by name, without FlushLog, so the line must already have been written
    // before the read blocked.
    EXPECT_EQ(LoggedLines(Stream->ProtocolLogName), std::vector<std::string>{">>> +OK first"})
        << "written before the read waited";

    const std::string line(1000, 'x');
    // One line more than fits makes the total pass kProtocolLogBufferSize, which forces a write
    // without a read.
    const std::size_t lines = kProtocolLogBufferSize / line.size() + 1;
    for (std::size_t i = 0; i < lines; ++i)
        Stream->LogLine(">>> " + line);
    EXPECT_GE(ReadFile(Stream->ProtocolLogName).size(), kProtocolLogBufferSize)
        << "a full buffer is written without a read";
    Peer->WriteLine("ready");
    EXPECT_EQ(Stream->ReadLine(), "ready");
    // The count is "+OK first", the filler lines and "<<< ready".
    EXPECT_EQ(LoggedLines(*Stream).size(), lines + 2);
}

// Lines logged through TSharedLogLines read in each stream's log as LogLine on that
// stream alone would have logged them, masked by what that stream logged before, and in
// order with the stream's own lines before and after them.
TEST_F(ProtocolStreamTest, SharedLinesAreLoggedAsEachStreamWouldLogThem) {
    // Each stream's single earlier line sets its masking state. Its twin logs the same lines one
    // by one through LogLine, giving the log to compare against.
    struct Case {
        const char* label;
        std::vector<std::string> before; // per stream, its one line before the shared ones
    } cases[] = {
        {"masking alike", {">>> DATA", "<<< 354 go ahead", ">>> DATA"}},
        {"one continues a literal", {">>> DATA", ">>> a1 LOGIN {3}", "<<< 354 go ahead"}},
    };
    // "PASS secret" is masked after PASS, and the literal at the end of the last line makes the
    // next sent line masked whole.
    const std::vector<std::string> shared = {
        "PASS secret", "a line of the message",
        "ends in a literal {5}", // the next line sent is masked whole
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::unique_ptr<TProtocolStream>> streams;
        std::vector<std::unique_ptr<TProtocolStream>> twins;
        std::vector<TProtocolStream*> targets;
        for (const std::string& line : c.before) {
            streams.push_back(std::make_unique<TProtocolStream>());
            twins.push_back(std::make_unique<TProtocolStream>());
            streams.back()->LogLine(line);
            twins.back()->LogLine(line);
            // In the second case one stream's earlier line ends in "{3}", so its first shared line
            // must be masked whole, unlike the other streams.
            targets.push_back(streams.back().get());
        }
        std::string buffer = "left over";
        TSharedLogLines lines(targets, buffer);
        for (const std::string& line : shared) {
            lines.Add(">>> ", line);
            for (auto& twin : twins)
                twin->LogLine(">>> " + line);
        }
        // The shared lines are written before each stream's own ">>> after", which must follow
        // them in order.
        lines.Write();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            streams[i]->LogLine(">>> after");
            twins[i]->LogLine(">>> after");
            EXPECT_EQ(LoggedLines(*streams[i]), LoggedLines(*twins[i])) << "stream " << i;
        }
        // Entry 0 is the stream's earlier ">>> DATA", so the masked PASS line is entry 1.
        EXPECT_EQ(LoggedLines(*streams[0])[1], ">>> PASS ***");
        // ">>> after" follows the line ending in "{5}", so it is masked whole.
        EXPECT_EQ(LoggedLines(*streams[0]).back(), ">>> ***");
    }
}

TEST_F(ProtocolStreamTest, DisconnectSendsNothingAndTheLogCloses) {
    Stream->SendLine("+OK bye");
    // Disconnect sends nothing more: Peer reads the earlier line and then sees the close.
    Stream->Disconnect();
    EXPECT_FALSE(Stream->IsConnected());
    EXPECT_EQ(Peer->ReadLine(), "+OK bye");
    EXPECT_EQ(Failure([&] { Peer->ReadLine(); }), "closed");
    const std::string name = Stream->ProtocolLogName;
    // Destroying the stream closes its log, so the file is read by its saved name.
    Stream.reset();
    EXPECT_EQ(LoggedLines(name), std::vector<std::string>{">>> +OK bye"});
}

} // namespace
} // namespace pw
