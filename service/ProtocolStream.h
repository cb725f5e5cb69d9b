// The line-oriented side of one TCP connection: reads lines and multi-line replies, cuts
// tokens and words out of the last line read, sends plain and tagged lines, tests reply
// codes, and joins two connections byte for byte (RelayTo). Borrows its connection and
// owns only its protocol log, where every line read or sent is written with the
// passwords of PASS and LOGIN lines and the responses of SASL exchanges masked, however
// the line is spaced or quoted (TLogMask). One thread uses a stream; nothing is locked.
#pragma once

#include "platform/base/Exception.h"
#include "platform/net/TcpConnection.h"
#include "service/LogMask.h"
#include "service/ProtocolLog.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pw {

// A literal ("{N}") announced longer than kMaxLiteralLength.
class ELiteralTooLong : public Exception {
public:
    ELiteralTooLong() : Exception("Literal too long.") {}
};

// The longest literal NextToken reads; a larger count ends the connection instead of
// making the gateway hold that many bytes of a client's choosing.
inline constexpr std::size_t kMaxLiteralLength = 16384;
// The most of one multi-line SMTP reply that ReadSmtpReply keeps in Line; the lines past
// it are still read (and logged), so the dialogue stays in step.
inline constexpr std::size_t kMaxReplyLength = 65536;

// Both sides of a relay send small writes at once and, with keepAlive, notice a vanished
// peer (TCP keep-alive); a side that is closed already is left as it is.
void PrepareRelay(TTcpConnection& own, TTcpConnection& other, bool keepAlive = true);

class TProtocolStream {
public:
    // ioHandler is borrowed and may be set later (IOHandler).
    explicit TProtocolStream(TTcpConnection* ioHandler = nullptr);
    // Closes the protocol log; the connection is left to its owner.
    virtual ~TProtocolStream();
    TProtocolStream(const TProtocolStream&) = delete;
    TProtocolStream& operator=(const TProtocolStream&) = delete;

    // --- Reading. Each waits for its data up to the read time-out and raises what the
    // connection raises (EConnClosedGracefully, ESocketTimeout, ELineTooLong,
    // ENotConnected also when IOHandler is unset) and EProtocolLogError.

    // One line without its line feed and a carriage return before it; logged "<<< ".
    std::string ReadLine();
    // Line := ReadLine.
    void ReadCommand();
    // Line := a whole SMTP reply, each of its lines followed by CR LF.
    void ReadSmtpReply();
    // Reads lines into Line until one carries the tag of TagCounter (untagged lines are
    // skipped) or the connection is no longer connected after a line.
    void ReadTaggedReply();
    // The next token of Line (a word, a quoted string or a literal), also kept in Token;
    // reads a new line only when Line is empty. Raises ELiteralTooLong.
    std::string NextToken();
    // NextToken, then ClientTag := Token.
    void ReadTag();
    // Whether the last line read ended with CR LF rather than a bare line feed.
    bool IsLastLineCrLf() const;
    // The time-out of this stream's reads in milliseconds (0: none), applied to the
    // connection before each read. Until set, the connection's own time-out holds.
    void SetReadTimeout(int ms) { FReadTimeoutMs = ms; }
    int ReadTimeout() const { return FReadTimeoutMs; }

    // --- The line buffer (no input or output).

    // Line without leading and trailing blanks and control characters.
    std::string LineText() const;
    // n = -1: everything after the first blank, trimmed (the whole line trimmed when it
    // has no blank). n >= 0: word n after the command word, words split at single blanks;
    // word 0 of a line without a blank is the command word itself.
    std::string Argument(int n) const;
    // The first of Argument(1) to Argument(4) that starts with prefix (without case),
    // without the prefix; empty when none does.
    std::string FindParam(std::string_view prefix) const;
    // The first word of Line equals word, without case.
    bool CommandIs(std::string_view word) const;
    bool TokenIs(std::string_view word) const;
    // The first three characters of Line (fewer when shorter) as a decimal number of
    // digits only; 500 when they are not one.
    int ReplyCode() const;
    // hi = -1: ReplyCode() == lo; otherwise lo <= ReplyCode() <= hi.
    bool ReplyCodeIn(int lo, int hi = -1) const;
    bool IsPop3Ok() const;
    bool IsImapOk() const;

    // --- Writing. Each logs the line first and raises what the log or the connection
    // raises (ENotConnected when IOHandler is unset, before anything is logged).

    // Sends text and CR LF; logged ">>> ".
    virtual void SendLine(const std::string& text);
    // TagCounter += 1, then sends TagText() + " " + command.
    void SendTaggedCommand(const std::string& command);
    // Sends ClientTag + " " + text.
    void SendTaggedReply(const std::string& text);
    // "A" and TagCounter as at least three upper-case hexadecimal digits ("A002").
    std::string TagText() const;

    // --- Protocol log.

    // Writes "hh:nn:ss " and text (with its direction prefix ">>> " or "<<< ") as one line
    // of the protocol log, opening it first when needed; passwords are masked. The line
    // may wait in the stream's buffer (see kProtocolLogBufferSize); raises
    // EProtocolLogError when the log cannot be created or the buffer not written.
    void LogLine(std::string_view text);
    // LogLine of direction (">>> " or "<<< ") followed by text, without joining them.
    void LogLine(std::string_view direction, std::string_view text);
    // Creates the protocol log; raises EProtocolLogError.
    void OpenLog();
    // Writes the lines that wait in the buffer; raises EProtocolLogError (the lines are
    // dropped then).
    void FlushLog();
    // Writes what waits and closes the protocol log; raises as FlushLog, closed all the
    // same.
    void CloseLog();
    bool IsProtocolLogOpen() const { return FLog.IsOpen(); }
    // The peer's lines may be SASL responses now (TLogMask::InExchange): its next one, or the
    // one just read, is masked whole in the log and must not be echoed in a reply.
    bool PeerMaySendSaslResponse() const { return FLogMask.InExchange(TLogMask::TSide::Received); }

    // --- The connection.

    // Closes the connection without sending anything.
    void Disconnect();
    // IOHandler is set, reports connected, and its last line read did not time out.
    bool IsConnected();

    // Copies bytes both ways between IOHandler and other until neither is connected; the
    // end of one side is passed on to the other after its last bytes. idleTimeoutMs > 0:
    // when no byte has moved for that long, both are closed and ESocketTimeout raised.
    // Any failure closes both connections and is raised. Turns on TCP keep-alive on both.
    void RelayTo(TTcpConnection& other, int idleTimeoutMs = 0);

    TTcpConnection* IOHandler;   // the connection; borrowed
    std::string Line;            // the last line or reply read; NextToken eats its front
    std::int32_t TagCounter = 1; // number of the last command tag sent
    std::string Token;           // the last token NextToken took
    std::string ClientTag;       // the tag of the client's current command
    std::string ProtocolLogName; // full path of the protocol log once open

private:
    friend class TSharedLogLines;
    TTcpConnection& Connection();
    // Appends what the log shows of direction and text (direction empty: text as it is).
    void AppendMaskedForLog(std::string& out, std::string_view direction, std::string_view text);

    // Before a read that would wait for the peer: every log of the thread is written first.
    void FlushBeforeWait();
    TProtocolLog FLog;
    int FReadTimeoutMs = -1;
    TLogMask FLogMask;
};

// The same lines logged in the same direction by several streams (the copies of one
// message to its recipients), as LogLine on each would log them: while the streams mask
// alike, each line is formatted once and the lines go to each stream's log in one write.
class TSharedLogLines {
public:
    // lines: where the lines wait until Write (emptied first; borrowed).
    TSharedLogLines(std::vector<TProtocolStream*> streams, std::string& lines);
    // As LogLine(direction, text) on every stream.
    void Add(std::string_view direction, std::string_view text);
    // Writes the lines added since the last Write to every stream's log, after the lines
    // that wait in its buffer; raises EProtocolLogError. The streams log nothing else
    // between Add and Write.
    void Write();
    // The bytes added and not yet written.
    std::size_t Size() const { return FLines.size(); }

private:
    std::vector<TProtocolStream*> FStreams;
    std::string& FLines; // formatted, not yet written
    bool FAlike = true;  // every stream masks its next lines as the first does
};

} // namespace pw
