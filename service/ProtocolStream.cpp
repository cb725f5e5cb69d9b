/*
 * Implements TProtocolStream over a borrowed TTcpConnection. Every read goes through Connection(),
 * which reapplies the stream's read time-out, and every line read or sent is appended,
 * time-stamped and masked by FLogMask, to the stream's TProtocolLog buffer. NextToken eats Line
 * from its front, so the line-buffer queries see only what remains of it. Waiting log lines of the
 * whole thread are written before any read that may block, before a literal's bytes and before a
 * relay. TSharedLogLines formats a line once for several streams whose masks are equal, then
 * copies the first mask's state to the others so they stay in step.
 */
#include "service/ProtocolStream.h"

#include "platform/clock/Clock.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/MailSyntax.h"
#include "service/Relay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace pw {
namespace {

// AppendMaskedForLog picks the mask side by comparing with these exact values, and LogLine(text)
// looks for them at the front of a text.
constexpr std::string_view kReceivedPrefix = "<<< ";
constexpr std::string_view kSentPrefix = ">>> ";

bool IsBlankOrControl(char c) {
    // Tab, CR, LF and NUL count as blanks too; bytes from 0x80 up do not, since the unsigned cast
    // puts them above ' '.
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(std::string_view s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsBlankOrControl(s[begin]))
        ++begin;
    while (end > begin && IsBlankOrControl(s[end - 1]))
        --end;
    return std::string(s.substr(begin, end - begin));
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The byte count of a literal's braces: digits only, else 0. Raises when it passes the
// limit, however many digits it has.
std::size_t LiteralLength(std::string_view digits) {
    if (digits.empty())
        return 0;
    std::size_t value = 0;
    for (char c : digits) {
        if (!IsDigit(c))
            return 0;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        // Tested after each digit, so value never passes 10 * 16384 + 9 and cannot overflow
        // however long the digits run: "16385" throws at its last digit, while "000016384" gives
        // 16384. A non-digit gives 0 only when the limit was not passed before it.
        if (value > kMaxLiteralLength)
            throw ELiteralTooLong();
    }
    return value;
}

} // namespace

TProtocolStream::TProtocolStream(TTcpConnection* ioHandler) : IOHandler(ioHandler) {}

TProtocolStream::~TProtocolStream() {
    try {
        CloseLog();
    } catch (const EProtocolLogError&) {
        // Nothing can report it any more; the file is closed all the same.
    }
}

TTcpConnection& TProtocolStream::Connection() {
    if (IOHandler == nullptr)
        throw ENotConnected();
    // The initial -1 means SetReadTimeout was never called, so the connection keeps its own
    // time-out.
    if (FReadTimeoutMs >= 0)
        IOHandler->SetReadTimeout(FReadTimeoutMs);
    return *IOHandler;
}

// --- Reading

void TProtocolStream::FlushBeforeWait() {
    // Whether a line is buffered is asked only when there is something to write.
    if (HasThreadLogsWaiting() && (IOHandler == nullptr || !IOHandler->HasLineBuffered()))
        FlushThreadLogs();
}

std::string TProtocolStream::ReadLine() {
    FlushBeforeWait();
    std::string line = Connection().ReadLine();
    LogLine(kReceivedPrefix, line);
    return line;
}

void TProtocolStream::ReadCommand() {
    Line = ReadLine();
}

void TProtocolStream::ReadSmtpReply() {
    Line.clear();
    for (;;) {
        std::string line = ReadLine();
        // The +2 counts the CR LF appended: with Line at 65530 bytes, a 5-byte line makes 65537
        // and is left out, though it was read and logged.
        if (Line.size() + line.size() + 2 <= kMaxReplyLength) {
            Line += line;
            Line += "\r\n";
        }
        // RFC 5321 section 4.2.1: "ddd-" continues the reply, "ddd " ends it. A line
        // buffered already answers the connected test without a receive.
        if (line.size() < 4 || line[3] == ' ' || !IsConnected())
            return;
    }
}

void TProtocolStream::ReadTaggedReply() {
    // Taken once, before the loop; it names the last SendTaggedCommand, whose increment came
    // before the send.
    const std::string tag = TagText();
    for (;;) {
        ReadCommand();
        // The tagged line ends the wait whether or not the host is still there, so the
        // connected test (a receive) is spent only on untagged lines.
        if (StartsText(tag, Line) || !IsConnected())
            return;
    }
}

std::string TProtocolStream::NextToken() {
    if (Line.empty())
        Line = ReadLine();
    Token.clear();
    // Only one blank is dropped: after "a   b" gives "a", the next two calls give "" and then "b".
    if (!Line.empty() && Line[0] == ' ')
        Line.erase(0, 1);
    if (Line.empty())
        return Token;
    switch (Line[0]) {
    case '"': {
        size_t close = ClosingQuote(Line);
        if (close == std::string::npos)
            return Token; // unterminated: Line stays as it was
        // Token is the text between the quotes as it stands in Line.
        Token = Line.substr(1, close - 1);
        Line.erase(0, close + 1);
        if (!Line.empty() && Line[0] == ' ')
            Line.erase(0, 1);
        return Token;
    }
    case '{': {
        size_t close = Line.find('}');
        if (close == std::string::npos)
            return Token;
        // "{12}" gives 12 and reads 12 bytes; "{0}" or a count that is not all digits gives 0: no
        // bytes are read and Token is empty.
        std::size_t count = LiteralLength(std::string_view(Line).substr(1, close - 1));
        Line.erase(0, close + 1);
        // The literal's bytes are taken as they are: no line cutting, no protocol log.
        if (count > 0)
            FlushThreadLogs();
        Token = count == 0 ? std::string() : Connection().ReadBytes(count);
        return Token;
    }
    default: {
        size_t blank = Line.find(' ');
        if (blank == std::string::npos) {
            Token = std::move(Line);
            // A moved-from string has no specified contents; clearing it makes Line empty, so the
            // next call reads a new line.
            Line.clear();
        } else {
            Token = Line.substr(0, blank);
            Line.erase(0, blank + 1);
        }
        return Token;
    }
    }
}

void TProtocolStream::ReadTag() {
    NextToken();
    // An unterminated quoted tag leaves ClientTag empty.
    ClientTag = Token;
}

bool TProtocolStream::IsLastLineCrLf() const {
    return IOHandler != nullptr && IOHandler->IsLastLineCrLf();
}

// --- The line buffer

std::string TProtocolStream::LineText() const {
    return Trim(Line);
}

std::string TProtocolStream::Argument(int n) const {
    size_t blank = Line.find(' ');
    if (n == -1)
        return Trim(blank == std::string::npos ? std::string_view(Line)
                                               : std::string_view(Line).substr(blank + 1));
    std::string result;
    if (n < 0)
        return result;
    int word = 0;
    // With Line "MAIL FROM:<a> SIZE=10": Argument(0) is "FROM:<a>", Argument(1) "SIZE=10",
    // Argument(-1) "FROM:<a> SIZE=10". With "X A  B", Argument(1) is empty and Argument(2) is "B".
    for (size_t i = blank == std::string::npos ? 0 : blank + 1; i < Line.size(); ++i) {
        if (Line[i] == ' ') {
            if (++word > n)
                break;
        } else if (word == n) {
            result += Line[i];
        }
    }
    return result;
}

std::string TProtocolStream::FindParam(std::string_view prefix) const {
    // Word 0 is not searched: on the line above, FindParam("SIZE=") gives "10", and
    // FindParam("FROM:") gives nothing.
    for (int n = 1; n <= 4; ++n) {
        std::string word = Argument(n);
        if (StartsText(prefix, word))
            return word.substr(prefix.size());
    }
    return {};
}

bool TProtocolStream::CommandIs(std::string_view word) const {
    size_t blank = Line.find(' ');
    if (blank == std::string::npos)
        return SameText(Trim(Line), word);
    return SameText(std::string_view(Line).substr(0, blank), word);
}

bool TProtocolStream::TokenIs(std::string_view word) const {
    return SameText(Token, word);
}

int TProtocolStream::ReplyCode() const {
    // "25" gives 25, "+OK" and an empty line give 500.
    std::string_view code = std::string_view(Line).substr(0, 3);
    if (code.empty())
        return 500;
    int value = 0;
    for (char c : code) {
        if (!IsDigit(c))
            return 500;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool TProtocolStream::ReplyCodeIn(int lo, int hi) const {
    int code = ReplyCode();
    if (hi == -1)
        return code == lo;
    return lo <= code && code <= hi;
}

bool TProtocolStream::IsPop3Ok() const {
    return StartsText("+OK", Line);
}

bool TProtocolStream::IsImapOk() const {
    // Word 0 of "A001 OK done" is "OK", the word after the tag.
    return StartsText("OK", Argument(0));
}

// --- Writing

void TProtocolStream::SendLine(const std::string& text) {
    if (IOHandler == nullptr)
        throw ENotConnected();
    // Logged before it is written: a failed send still leaves the line in the log, and a failing
    // log raises before anything is sent.
    LogLine(kSentPrefix, text);
    IOHandler->WriteLine(text);
}

void TProtocolStream::SendTaggedCommand(const std::string& command) {
    // TagCounter starts at 1, so the first tag sent is "A002".
    ++TagCounter;
    SendLine(TagText() + " " + command);
}

void TProtocolStream::SendTaggedReply(const std::string& text) {
    SendLine(ClientTag + " " + text);
}

std::string TProtocolStream::TagText() const {
    char tag[16];
    // %.3X pads to three digits but does not cut: 4096 gives "A1000". Sixteen bytes hold "A", the
    // eight hex digits of any 32-bit value and the NUL.
    std::snprintf(tag, sizeof tag, "A%.3X", static_cast<unsigned>(TagCounter));
    return tag;
}

// --- Protocol log

// What the log shows of a line: direction, then the text as the mask shows it.
void TProtocolStream::AppendMaskedForLog(std::string& shown, std::string_view direction,
                                         std::string_view text) {
    shown += direction;
    // An empty direction, from LogLine(text) without a prefix, masks as Neither.
    const TLogMask::TSide side = direction == kReceivedPrefix ? TLogMask::TSide::Received
                                 : direction == kSentPrefix   ? TLogMask::TSide::Sent
                                                              : TLogMask::TSide::Neither;
    FLogMask.Append(shown, side, text);
}

namespace {

// "hh:nn:ss " of the current clock's now, formatted again only when the second changes.
std::string_view TimeStamp() {
    // Per thread, so each thread keeps its own stamp without a lock; INT64_MIN forces a format on
    // the first call.
    thread_local std::int64_t stampedSecond = INT64_MIN;
    thread_local char stamp[16];
    const TWallTime now = CurrentClock().Now();
    const std::int64_t second =
        std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (second != stampedSecond) {
        const TLocalTime local = ToLocalTime(now);
        std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", local.Hour, local.Minute,
                      local.Second);
        stampedSecond = second;
    }
    // Nine is the length of "hh:nn:ss "; the view points into the thread's own buffer and holds
    // until that thread's next call.
    return std::string_view(stamp, 9);
}

} // namespace

void TProtocolStream::LogLine(std::string_view text) {
    for (std::string_view direction : {kReceivedPrefix, kSentPrefix}) {
        // ">>> QUIT" is logged as direction ">>> " and text "QUIT".
        if (text.substr(0, direction.size()) == direction)
            return LogLine(direction, text.substr(direction.size()));
    }
    LogLine(std::string_view(), text);
}

void TProtocolStream::LogLine(std::string_view direction, std::string_view text) {
    // The log is created at its first line, so its name carries the host and port IOHandler has
    // then.
    if (!IsProtocolLogOpen())
        OpenLog();
    std::string& waiting = FLog.Waiting();
    waiting += TimeStamp();
    AppendMaskedForLog(waiting, direction, text);
    waiting += "\r\n";
    // Tested after the append, so the buffer can run past kProtocolLogBufferSize by one line
    // before it is written.
    if (waiting.size() >= kProtocolLogBufferSize)
        FlushLog();
}

void TProtocolStream::FlushLog() {
    FLog.Flush();
}

void TProtocolStream::OpenLog() {
    // Once open, a second call keeps the file and its name.
    if (IsProtocolLogOpen())
        return;
    FLog.Open(IOHandler ? IOHandler->Host() : std::string(), IOHandler ? IOHandler->Port() : 0);
    ProtocolLogName = FLog.Name();
}

void TProtocolStream::CloseLog() {
    FLog.Close();
}

// --- The connection

void TProtocolStream::Disconnect() {
    if (IOHandler != nullptr)
        IOHandler->CloseGracefully();
}

bool TProtocolStream::IsConnected() {
    // A line that timed out counts as disconnected even while the socket is open.
    return IOHandler != nullptr && IOHandler->IsConnected() && !IOHandler->HasLineTimedOut();
}

void TProtocolStream::RelayTo(TTcpConnection& other, int idleTimeoutMs) {
    if (IOHandler == nullptr) {
        // Other is closed here as well, matching a relay failure, which closes both connections.
        other.Close();
        throw ENotConnected();
    }
    TTcpConnection& own = *IOHandler;
    PrepareRelay(own, other);
    // The relay logs nothing and may last the whole session, so what waits is written before it
    // starts.
    FlushLog();
    RelayOnThisThread(own, other, idleTimeoutMs);
}

void PrepareRelay(TTcpConnection& own, TTcpConnection& other, bool keepAlive) {
    for (TTcpConnection* side : {&own, &other}) {
        // Caught per side, so a failure on own still lets other get its options.
        try {
            if (keepAlive)
                side->SetKeepAlive(true);
            side->SetNoDelay(true);
        } catch (const ESocketError&) {
            // A side that is already closed ends the relay in its first pass.
        }
    }
}

// --- TSharedLogLines

TSharedLogLines::TSharedLogLines(std::vector<TProtocolStream*> streams, std::string& lines)
    : FStreams(std::move(streams)), FLines(lines) {
    // Emptied so that lines left from an earlier use are not written again.
    FLines.clear();
    for (const TProtocolStream* stream : FStreams) {
        // FAlike starts true and compares each mask with the first; with no streams it stays true
        // and Add does nothing.
        FAlike = FAlike && stream->FLogMask == FStreams.front()->FLogMask;
    }
}

void TSharedLogLines::Add(std::string_view direction, std::string_view text) {
    if (FStreams.empty())
        return;
    // Each stream then formats into its own buffer, and FLines stays empty for Write.
    if (!FAlike) {
        for (TProtocolStream* stream : FStreams)
            stream->LogLine(direction, text);
        return;
    }
    TProtocolStream& first = *FStreams.front();
    FLines += TimeStamp();
    first.AppendMaskedForLog(FLines, direction, text);
    FLines += "\r\n";
    // The others would have gone through the same steps with the same line.
    for (TProtocolStream* stream : FStreams)
        stream->FLogMask = first.FLogMask;
}

void TSharedLogLines::Write() {
    // With nothing added, not even a log is opened.
    if (FLines.empty())
        return;
    for (TProtocolStream* stream : FStreams) {
        // As LogLine does, a log is created at its first write.
        if (!stream->IsProtocolLogOpen())
            stream->OpenLog();
        // Behind the stream's own waiting lines, in the same write.
        stream->FLog.Flush(FLines);
    }
    FLines.clear();
}

} // namespace pw
