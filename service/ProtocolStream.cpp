#include "service/ProtocolStream.h"

#include "platform/clock/Clock.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/Relay.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

namespace pw {
namespace {

constexpr std::string_view kReceivedPrefix = "<<< ";
constexpr std::string_view kSentPrefix = ">>> ";
constexpr std::string_view kMask = "***";

bool IsBlankOrControl(char c) {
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

// Position of the double quote that closes a quoted string opened at s[0]: the first one
// from s[1] on whose preceding character is not a backslash; npos when there is none.
size_t ClosingQuote(std::string_view s) {
    for (size_t p = 1; p < s.size(); ++p) {
        if (s[p] == '"' && s[p - 1] != '\\')
            return p;
    }
    return std::string_view::npos;
}

} // namespace

size_t QuotedStringEnd(std::string_view s) {
    for (size_t p = 1; p < s.size(); ++p) {
        if (s[p] == '\\')
            ++p;
        else if (s[p] == '"')
            return p;
    }
    return std::string_view::npos;
}

namespace {

// Whether s ends with an IMAP literal marker, "{digits}" or "{digits+}" (RFC 3501
// section 4.3, RFC 7888): the next line then continues the same command.
bool EndsWithLiteral(std::string_view s) {
    if (s.empty() || s.back() != '}')
        return false;
    s.remove_suffix(1);
    if (!s.empty() && s.back() == '+')
        s.remove_suffix(1);
    size_t digits = 0;
    while (digits < s.size() && IsDigit(s[s.size() - 1 - digits]))
        ++digits;
    return digits > 0 && digits < s.size() && s[s.size() - 1 - digits] == '{';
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
    if (FReadTimeoutMs >= 0)
        IOHandler->SetReadTimeout(FReadTimeoutMs);
    return *IOHandler;
}

// --- Reading

void TProtocolStream::FlushBeforeWait() {
    if (IOHandler == nullptr || !IOHandler->HasLineBuffered())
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
    if (!Line.empty() && Line[0] == ' ')
        Line.erase(0, 1);
    if (Line.empty())
        return Token;
    switch (Line[0]) {
    case '"': {
        size_t close = ClosingQuote(Line);
        if (close == std::string::npos)
            return Token; // unterminated: Line stays as it was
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
    return StartsText("OK", Argument(0));
}

// --- Writing

void TProtocolStream::SendLine(const std::string& text) {
    if (IOHandler == nullptr)
        throw ENotConnected();
    LogLine(kSentPrefix, text);
    IOHandler->WriteLine(text);
}

void TProtocolStream::SendTaggedCommand(const std::string& command) {
    ++TagCounter;
    SendLine(TagText() + " " + command);
}

void TProtocolStream::SendTaggedReply(const std::string& text) {
    SendLine(ClientTag + " " + text);
}

std::string TProtocolStream::TagText() const {
    char tag[16];
    std::snprintf(tag, sizeof tag, "A%.3X", static_cast<unsigned>(TagCounter));
    return tag;
}

// --- Protocol log

namespace {

// Where the secret of a logged line starts: the text from there on is shown as "***".
struct TSecret {
    size_t Start = std::string_view::npos; // npos: nothing to mask
    bool StartsExchange = false;           // a SASL exchange starts
};

// One word of a line: up to a blank or control character, or a quoted string up to its
// closing quote; Bare is the word without the double quotes around it.
struct TLooseWord {
    size_t End = 0;
    std::string_view Bare;
};

// The first two words of line (fewer when it has fewer). Every logged line passes here,
// message lines included, so nothing is allocated.
struct TFirstWords {
    std::array<TLooseWord, 2> Word;
    size_t Count = 0;
    const TLooseWord* begin() const { return Word.data(); }
    const TLooseWord* end() const { return Word.data() + Count; }
};

TFirstWords FirstWords(std::string_view line) {
    TFirstWords words;
    size_t p = 0;
    while (words.Count < words.Word.size()) {
        while (p < line.size() && IsBlankOrControl(line[p]))
            ++p;
        const size_t begin = p;
        const size_t close = p < line.size() && line[p] == '"' ? ClosingQuote(line.substr(p))
                                                               : std::string_view::npos;
        if (close != std::string_view::npos) {
            p += close + 1;
        } else {
            while (p < line.size() && !IsBlankOrControl(line[p]))
                ++p;
        }
        if (p == begin)
            break;
        std::string_view bare = line.substr(begin, p - begin);
        while (!bare.empty() && bare.front() == '"')
            bare.remove_prefix(1);
        while (!bare.empty() && bare.back() == '"')
            bare.remove_suffix(1);
        words.Word[words.Count++] = {p, bare};
    }
    return words;
}

// The next token of s as NextToken cuts it (one leading blank skipped; a quoted string
// up to a quote not preceded by a backslash; else a word up to the next blank), without
// reading anything; s is left after the token and the blank after it. False for a
// literal, an unterminated quote or nothing left.
bool PeekToken(std::string_view& s, std::string_view& token) {
    if (!s.empty() && s[0] == ' ')
        s.remove_prefix(1);
    if (s.empty() || s[0] == '{')
        return false;
    if (s[0] == '"') {
        const size_t close = ClosingQuote(s);
        if (close == std::string_view::npos)
            return false;
        token = s.substr(1, close - 1);
        s.remove_prefix(close + 1);
    } else {
        const size_t blank = s.find(' ');
        token = s.substr(0, blank);
        s.remove_prefix(blank == std::string_view::npos ? s.size() : blank);
    }
    if (!s.empty() && s[0] == ' ')
        s.remove_prefix(1);
    return true;
}

// The length of what may show of a LOGIN user name or an AUTHENTICATE mechanism at the
// front of rest: a quoted string (user names only) or a word up to a blank or control
// character (a literal's "{n}" too); 0 when neither stands there.
size_t ShownArgumentLength(std::string_view rest, bool quotedToo) {
    if (rest.empty())
        return 0;
    if (rest[0] == '"') {
        const size_t close = quotedToo ? QuotedStringEnd(rest) : std::string_view::npos;
        return close == std::string_view::npos ? 0 : close + 1;
    }
    size_t n = 0;
    while (n < rest.size() && !IsBlankOrControl(rest[n]))
        ++n;
    return n;
}

// Where a line may carry a password or a SASL response: after PASS (RFC 1939 section 7)
// or an AUTH mechanism (RFC 5034, RFC 4954) as first word; after the user name of a
// LOGIN (RFC 3501 section 6.2.3) or the mechanism of an AUTHENTICATE (section 6.2.2)
// whose tag and command word are read as the IMAP4 session reads them; and, where that
// reading finds neither, after either word as the first or second word of the line.
TSecret FindSecret(std::string_view line) {
    const TFirstWords words = FirstWords(line);
    if (words.Count == 0)
        return {};
    const TLooseWord& first = words.Word[0];
    if (SameText(first.Bare, "PASS")) {
        // The word and one separator show, so that "PASS " stays as it was.
        const size_t start = first.End + 1;
        return {start < line.size() ? start : std::string_view::npos, false};
    }
    if (SameText(first.Bare, "AUTH")) {
        const size_t end = words.Count > 1 ? words.Word[1].End : first.End;
        return {end < line.size() ? end : std::string_view::npos, true};
    }
    std::string_view rest = line;
    std::string_view tag;
    std::string_view command;
    if (PeekToken(rest, tag) && PeekToken(rest, command)) {
        const size_t restStart = line.size() - rest.size();
        const bool login = SameText(command, "LOGIN");
        if (login || SameText(command, "AUTHENTICATE")) {
            const size_t blank = !rest.empty() && rest[0] == ' ' ? 1 : 0;
            const size_t shown = ShownArgumentLength(rest.substr(blank), login);
            const size_t start = shown == 0 ? restStart : restStart + blank + shown;
            // LOGIN masks whatever follows its command word, even a user name alone.
            if (rest.empty() || (!login && start == line.size()))
                return {std::string_view::npos, !login};
            return {start, !login};
        }
    }
    for (const TLooseWord& word : words) {
        const bool login = SameText(word.Bare, "LOGIN");
        if (login || SameText(word.Bare, "AUTHENTICATE"))
            return {word.End < line.size() ? word.End : std::string_view::npos, !login};
    }
    return {};
}

} // namespace

// What the log shows of a line: the secret a line may carry (FindSecret) as "***". A
// line that ends in a literal (a LOGIN's user name, or the rest of any command) is
// continued by the next line in the same direction, which is masked whole (and so on
// while literals follow). After an AUTHENTICATE or AUTH line, each continuation request
// ("+ ...") of the other direction makes the next line a SASL response, masked whole;
// any other line of the other direction ends the exchange.
void TProtocolStream::AppendMaskedForLog(std::string& shown, std::string_view direction,
                                         std::string_view text) {
    const int side = direction == kReceivedPrefix ? 0 : direction == kSentPrefix ? 1 : -1;
    shown += direction;
    if (side >= 0) {
        TLogSecret& other = FLogSecret[1 - side];
        if (other == TLogSecret::Exchange || other == TLogSecret::Response)
            other = !text.empty() && text[0] == '+' ? TLogSecret::Response : TLogSecret::None;
        TLogSecret& own = FLogSecret[side];
        if (own == TLogSecret::Continuation || own == TLogSecret::Response) {
            own = own == TLogSecret::Response ? TLogSecret::Exchange
                  : EndsWithLiteral(text)     ? TLogSecret::Continuation
                                              : TLogSecret::None;
            shown += kMask;
            return;
        }
    }
    const TSecret secret = FindSecret(text);
    if (side >= 0) {
        if (secret.StartsExchange)
            FLogSecret[side] = TLogSecret::Exchange;
        else if (EndsWithLiteral(text))
            FLogSecret[side] = TLogSecret::Continuation;
    }
    if (secret.Start == std::string_view::npos) {
        shown += text;
        return;
    }
    shown += text.substr(0, secret.Start);
    if (secret.Start > 0 && !IsBlankOrControl(text[secret.Start - 1]))
        shown += ' ';
    shown += kMask;
}

namespace {

// "hh:nn:ss " of the current clock's now, formatted again only when the second changes.
std::string_view TimeStamp() {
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
    return std::string_view(stamp, 9);
}

} // namespace

void TProtocolStream::LogLine(std::string_view text) {
    for (std::string_view direction : {kReceivedPrefix, kSentPrefix}) {
        if (text.substr(0, direction.size()) == direction)
            return LogLine(direction, text.substr(direction.size()));
    }
    LogLine(std::string_view(), text);
}

void TProtocolStream::LogLine(std::string_view direction, std::string_view text) {
    if (!IsProtocolLogOpen())
        OpenLog();
    std::string& waiting = FLog.Waiting();
    waiting += TimeStamp();
    AppendMaskedForLog(waiting, direction, text);
    waiting += "\r\n";
    if (waiting.size() >= kProtocolLogBufferSize)
        FlushLog();
}

void TProtocolStream::FlushLog() {
    FLog.Flush();
}

void TProtocolStream::OpenLog() {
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
    return IOHandler != nullptr && IOHandler->IsConnected() && !IOHandler->HasLineTimedOut();
}

void TProtocolStream::RelayTo(TTcpConnection& other, int idleTimeoutMs) {
    if (IOHandler == nullptr) {
        other.Close();
        throw ENotConnected();
    }
    TTcpConnection& own = *IOHandler;
    PrepareRelay(own, other);
    FlushLog();
    RelayOnThisThread(own, other, idleTimeoutMs);
}

void PrepareRelay(TTcpConnection& own, TTcpConnection& other, bool keepAlive) {
    for (TTcpConnection* side : {&own, &other}) {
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
    FLines.clear();
    for (const TProtocolStream* stream : FStreams) {
        FAlike = FAlike && std::equal(std::begin(stream->FLogSecret), std::end(stream->FLogSecret),
                                      std::begin(FStreams.front()->FLogSecret));
    }
}

void TSharedLogLines::Add(std::string_view direction, std::string_view text) {
    if (FStreams.empty())
        return;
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
        std::copy(std::begin(first.FLogSecret), std::end(first.FLogSecret), stream->FLogSecret);
}

void TSharedLogLines::Write() {
    if (FLines.empty())
        return;
    for (TProtocolStream* stream : FStreams) {
        if (!stream->IsProtocolLogOpen())
            stream->OpenLog();
        // Behind the stream's own waiting lines, in the same write.
        stream->FLog.Flush(FLines);
    }
    FLines.clear();
}

} // namespace pw
