#include "service/ProtocolStream.h"

#include "platform/clock/Clock.h"
#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"
#include "platform/text/TextCase.h"
#include "service/Common.h"
#include "service/Relay.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace pw {
namespace {

constexpr std::string_view kReceivedPrefix = "<<< ";
constexpr std::string_view kSentPrefix = ">>> ";
constexpr std::string_view kMask = "***";
// Names tried for a new protocol log before giving up.
constexpr int kLogNameAttempts = 1000;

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

int CurrentThreadNumber() {
    return static_cast<int>(gettid());
}

int RandomLogNumber() {
    thread_local std::minstd_rand generator(static_cast<unsigned>(
        std::chrono::steady_clock::now().time_since_epoch().count() ^ CurrentThreadNumber()));
    return static_cast<int>(generator() % 1000);
}

void WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw EProtocolLogError(std::string("Cannot write protocol log: ") +
                                    std::strerror(n < 0 ? errno : EIO));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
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
    if (!FLogBuffer.empty() && (IOHandler == nullptr || !IOHandler->HasLineBuffered()))
        FlushLog();
}

std::string TProtocolStream::ReadLine() {
    FlushBeforeWait();
    std::string line = Connection().ReadLine();
    LogLine(std::string(kReceivedPrefix) + line);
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
        // RFC 5321 section 4.2.1: "ddd-" continues the reply, "ddd " ends it.
        if (line.size() < 4 || line[3] == ' ' || !IsConnected())
            return;
    }
}

void TProtocolStream::ReadTaggedReply() {
    const std::string tag = TagText();
    for (;;) {
        ReadCommand();
        if (!IsConnected())
            return;
        if (StartsText(tag, Line))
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
            FlushLog();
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
    LogLine(std::string(kSentPrefix) + text);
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

// What the log shows of a line: a PASS argument, or what follows the user name of a
// LOGIN command, as "***". A LOGIN line that ends in a literal is continued by the next
// line in the same direction, which is masked whole (and so on while literals follow).
std::string TProtocolStream::MaskForLog(std::string_view text) {
    std::string_view prefix;
    int direction = -1;
    if (text.substr(0, kReceivedPrefix.size()) == kReceivedPrefix)
        direction = 0;
    else if (text.substr(0, kSentPrefix.size()) == kSentPrefix)
        direction = 1;
    if (direction >= 0) {
        prefix = text.substr(0, kSentPrefix.size());
        text.remove_prefix(kSentPrefix.size());
        if (FMaskContinuation[direction]) {
            FMaskContinuation[direction] = EndsWithLiteral(text);
            return std::string(prefix) + std::string(kMask);
        }
    }
    std::string shown(prefix);

    // "PASS <password>" (RFC 1939 section 7); a tab after the word is taken as a blank,
    // since some servers read it as one.
    const size_t passEnd = text.find_first_of(" \t");
    if (passEnd != std::string_view::npos && SameText(text.substr(0, passEnd), "PASS")) {
        if (passEnd + 1 == text.size())
            return shown.append(text);
        return shown.append(text.substr(0, passEnd + 1)).append(kMask);
    }
    const size_t first = text.find(' ');
    if (first == std::string_view::npos)
        return shown.append(text);
    // "<tag> LOGIN <user> <password>" (RFC 3501 section 6.2.3).
    const size_t second = text.find(' ', first + 1);
    if (second == std::string_view::npos ||
        !SameText(text.substr(first + 1, second - first - 1), "LOGIN"))
        return shown.append(text);
    std::string_view rest = text.substr(second + 1);
    std::string_view user;
    if (!rest.empty() && rest[0] == '"') {
        size_t close = QuotedStringEnd(rest);
        if (close != std::string_view::npos)
            user = rest.substr(0, close + 1);
    } else {
        user = rest.substr(0, rest.find(' '));
    }
    if (direction >= 0)
        FMaskContinuation[direction] = EndsWithLiteral(rest);
    shown.append(text.substr(0, second + 1)).append(user);
    if (!user.empty())
        shown += ' ';
    return shown.append(kMask);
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

void TProtocolStream::LogLine(const std::string& text) {
    if (!IsProtocolLogOpen())
        OpenLog();
    FLogBuffer += TimeStamp();
    FLogBuffer += MaskForLog(text);
    FLogBuffer += "\r\n";
    if (FLogBuffer.size() >= kProtocolLogBufferSize)
        FlushLog();
}

void TProtocolStream::FlushLog() {
    if (FLogBuffer.empty() || FLogFd < 0)
        return;
    std::string pending;
    pending.swap(FLogBuffer);
    WriteAll(FLogFd, pending);
    // A burst leaves no large buffer behind in a stream that lives on.
    if (pending.capacity() <= kProtocolLogBufferSize * 2) {
        pending.clear();
        FLogBuffer.swap(pending);
    }
}

void TProtocolStream::OpenLog() {
    if (IsProtocolLogOpen())
        return;
    const std::string folder = ServiceDataFolder();
    const int32_t ticks = static_cast<int32_t>(GetTickCount());
    const int thread = CurrentThreadNumber();
    const std::string host = IOHandler ? IOHandler->Host() : std::string();
    const int port = IOHandler ? IOHandler->Port() : 0;
    int error = 0;
    // Never overwrite: a name that exists gets a new random part.
    for (int attempt = 0; attempt < kLogNameAttempts; ++attempt) {
        char name[64];
        std::snprintf(name, sizeof name, "-%d.log", RandomLogNumber());
        std::string path = folder + "/" + std::to_string(ticks) + "-" + std::to_string(thread) +
                           "-" + host + "-" + std::to_string(port) + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            FLogFd = fd;
            ProtocolLogName = std::move(path);
            return;
        }
        error = errno;
        if (error != EEXIST)
            break;
    }
    throw EProtocolLogError("Cannot create protocol log in " + folder + ": " +
                            std::strerror(error));
}

void TProtocolStream::CloseLog() {
    if (FLogFd < 0)
        return;
    struct TCloser {
        int& Fd;
        ~TCloser() {
            ::close(Fd);
            Fd = -1;
        }
    } closer{FLogFd};
    FlushLog();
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
    thread_local std::unique_ptr<char[]> chunk(new char[kRelayChunkSize]);
    TRelayPair pair(own, other, idleTimeoutMs);
    // Without an idle time-out the relay sleeps until a side has something for it; with
    // one it also looks at the clock now and then.
    while (!pair.Pump(chunk.get())) {
        pollfd entries[2];
        for (int side = 0; side < 2; ++side) {
            entries[side].fd = pair.Side(side).Descriptor();
            entries[side].events = static_cast<short>(pair.WantedEvents(side));
            entries[side].revents = 0;
        }
        if (poll(entries, 2, idleTimeoutMs > 0 ? kRelayIdleCheckMs : -1) < 0 && errno != EINTR) {
            const int error = errno;
            pair.Close();
            throw ESocketError(SystemErrorText("Socket error", error), error);
        }
        pair.CheckIdle();
    }
}

void PrepareRelay(TTcpConnection& own, TTcpConnection& other) {
    for (TTcpConnection* side : {&own, &other}) {
        try {
            side->SetKeepAlive(true);
            side->SetNoDelay(true);
        } catch (const ESocketError&) {
            // A side that is already closed ends the relay in its first pass.
        }
    }
}

} // namespace pw
