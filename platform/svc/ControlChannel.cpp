/*
 * Implements both ends of the control exchange over a Unix stream socket. SendServiceControl
 * connects, checks that the peer is the expected process, sends one "<control> <name>" line and
 * turns the eight-number reply into a status or an EServiceError. TControlListener binds its
 * socket under a temporary name. ServeOne then handles one connection per call: it checks the
 * peer's user, parses the request and writes the handler's reply. FormatReply and ParseReply must
 * keep the same field order, because reply fields are known only by position.
 */
#include "platform/svc/ControlChannel.h"

#include "platform/files/FdGuard.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace pw {

namespace {

// Bounds a request or reply line; ReceiveLine gives up once more than this has arrived without a
// line feed.
constexpr std::size_t kMaxLine = 512;
// Send and receive time-out of each accepted connection. A silent client stalls ServeOne for about
// this long before the connection is dropped.
constexpr auto kServeTimeout = std::chrono::milliseconds(1000);

// Throws rather than truncating: sun_path must hold the path and its NUL, so a path of sizeof
// sun_path bytes or more is refused.
sockaddr_un SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        throw EServiceError(ERROR_INVALID_NAME, "socket path " + path + " is too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// Splits the time-out for SO_RCVTIMEO and SO_SNDTIMEO, so 1500 ms gives 1 s and 500000 µs. A recv
// or send that waits longer fails with EAGAIN, which callers read as a time-out.
void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Sends all of text; false on failure or time-out.
bool SendLine(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end
        // the process; a partial send loops for the rest.
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one line without its line feed. Nothing on end of stream, error, time-out (errno
// EAGAIN) or a line longer than kMaxLine.
std::optional<std::string> ReceiveLine(int fd) {
    std::string line;
    char buffer[kMaxLine];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        line.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            return line;
        }
        // A first full buffer of 512 bytes is still allowed one more read; after that, the line is
        // refused.
        if (line.size() > kMaxLine)
            return std::nullopt;
    }
}

// Splits text at single spaces into at most limit fields (the last takes the rest).
std::vector<std::string_view> SplitFields(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> fields;
    // Stops after limit-1 fields, so the last keeps any further spaces: "3 my svc" with limit 2
    // gives "3" and "my svc". Text without a space yields one field.
    while (fields.size() + 1 < limit) {
        std::size_t space = text.find(' ');
        if (space == std::string_view::npos)
            break;
        fields.push_back(text.substr(0, space));
        text = text.substr(space + 1);
    }
    fields.push_back(text);
    return fields;
}

std::optional<std::uint32_t> ParseNumber(std::string_view s) {
    std::uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Empty text, a sign, trailing characters and values beyond 32 bits all give nothing: "12x"
    // and "" are rejected.
    if (ec != std::errc() || ptr != s.data() + s.size() || s.empty())
        return std::nullopt;
    return value;
}

// Field order is error, state, accepted controls, Win32 exit code, service-specific exit code,
// checkpoint, wait hint, process id.
std::string FormatReply(const TControlReply& reply) {
    const SERVICE_STATUS& s = reply.Status;
    return std::to_string(reply.Error) + " " + std::to_string(s.dwCurrentState) + " " +
           std::to_string(s.dwControlsAccepted) + " " + std::to_string(s.dwWin32ExitCode) + " " +
           std::to_string(s.dwServiceSpecificExitCode) + " " + std::to_string(s.dwCheckPoint) +
           " " + std::to_string(s.dwWaitHint) + " " + std::to_string(s.dwProcessId) + "\n";
}

std::optional<TControlReply> ParseReply(std::string_view line) {
    // Extra numbers land in the eighth field with their spaces, which ParseNumber then rejects.
    std::vector<std::string_view> fields = SplitFields(line, 8);
    if (fields.size() != 8)
        return std::nullopt;
    std::uint32_t values[8];
    for (std::size_t i = 0; i < 8; ++i) {
        std::optional<std::uint32_t> v = ParseNumber(fields[i]);
        if (!v)
            return std::nullopt;
        values[i] = *v;
    }
    TControlReply reply;
    reply.Error = values[0];
    reply.Status.dwCurrentState = values[1];
    reply.Status.dwControlsAccepted = values[2];
    reply.Status.dwWin32ExitCode = values[3];
    reply.Status.dwServiceSpecificExitCode = values[4];
    reply.Status.dwCheckPoint = values[5];
    reply.Status.dwWaitHint = values[6];
    reply.Status.dwProcessId = values[7];
    return reply;
}

} // namespace

SERVICE_STATUS SendServiceControl(const std::string& socketPath, pid_t servicePid,
                                  std::string_view serviceName, std::uint32_t control,
                                  std::chrono::milliseconds timeout) {
    const std::string context(serviceName);
    sockaddr_un address = SocketAddress(socketPath);
    TFdGuard fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (fd.Fd < 0)
        throw ErrnoError(errno, context + ": socket");
    SetTimeouts(fd.Fd, timeout);
    if (::connect(fd.Fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        if (err == EACCES || err == EPERM)
            throw EServiceError(ERROR_ACCESS_DENIED, context);
        if (err == EAGAIN || err == EINPROGRESS)
            throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT, context);
        throw EServiceError(ERROR_SERVICE_NOT_ACTIVE, context + ": " + std::strerror(err));
    }
    ucred peer{};
    socklen_t length = sizeof peer;
    // SO_PEERCRED names the process that listens on the socket; comparing its pid with servicePid
    // refuses a socket held by any other process.
    if (::getsockopt(fd.Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != servicePid)
        throw EServiceError(ERROR_SERVICE_NOT_ACTIVE, context + ": another process listens");
    if (!SendLine(fd.Fd, std::to_string(control) + " " + context + "\n"))
        throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT, context);
    std::optional<std::string> line = ReceiveLine(fd.Fd);
    if (!line) {
        // errno is what the last recv left; EAGAIN or EWOULDBLOCK means the receive time-out
        // passed before a full line.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            throw EServiceError(ERROR_SERVICE_REQUEST_TIMEOUT, context);
        throw EServiceError(ERROR_SERVICE_NOT_ACTIVE, context + ": no reply");
    }
    std::optional<TControlReply> reply = ParseReply(*line);
    if (!reply)
        throw EServiceError(ERROR_INTERNAL_ERROR, context + ": malformed reply");
    // A refusal carried in the reply, such as ERROR_SERVICE_DOES_NOT_EXIST for a wrong name, is
    // raised with that same code.
    if (reply->Error != ERROR_SUCCESS)
        throw EServiceError(reply->Error, context);
    return reply->Status;
}

TControlListener::TControlListener(std::string path) : FPath(std::move(path)) {
    // The ".new" temporary name is four bytes longer and gets its own check below.
    SocketAddress(FPath); // refuses a path too long for a socket
    std::string temp = FPath + ".new";
    sockaddr_un tempAddress = SocketAddress(temp);
    FFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FFd < 0)
        throw ErrnoError(errno, "socket");
    // Bound under a temporary name, made owner-only, then moved into place: the socket is
    // never reachable at its real name with looser permissions.
    ::unlink(temp.c_str());
    int err = 0;
    // The first failing call ends the chain, and its errno is kept before unlink and close can
    // change it.
    if (::bind(FFd, reinterpret_cast<const sockaddr*>(&tempAddress), sizeof tempAddress) != 0 ||
        ::chmod(temp.c_str(), 0600) != 0 || ::listen(FFd, 8) != 0 ||
        ::rename(temp.c_str(), FPath.c_str()) != 0)
        err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        ::close(FFd);
        FFd = -1;
        throw ErrnoError(err, "listen at " + FPath);
    }
}

TControlListener::~TControlListener() {
    Close();
}

// FFd of -1 marks a closed listener, so a second Close, or the destructor after Close, does
// nothing.
void TControlListener::Close() noexcept {
    if (FFd < 0)
        return;
    ::unlink(FPath.c_str());
    ::close(FFd);
    FFd = -1;
}

void TControlListener::ServeOne(const THandler& handler) noexcept {
    if (FFd < 0)
        return;
    TFdGuard fd{::accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC)};
    if (fd.Fd < 0)
        return;
    SetTimeouts(fd.Fd, kServeTimeout);
    TControlReply reply;
    ucred peer{};
    socklen_t length = sizeof peer;
    // Only the service's own effective user and root pass. Any other peer, or a failed credential
    // lookup, gets ERROR_ACCESS_DENIED without its request being read.
    bool allowed = ::getsockopt(fd.Fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
                   (peer.uid == ::geteuid() || peer.uid == 0);
    if (!allowed) {
        reply.Error = ERROR_ACCESS_DENIED;
        SendLine(fd.Fd, FormatReply(reply));
        return;
    }
    std::optional<std::string> line = ReceiveLine(fd.Fd);
    if (!line)
        return;
    std::vector<std::string_view> fields = SplitFields(*line, 2);
    // SplitFields returns at least one field, so fields[0] exists even for an empty line, which
    // then fails ParseNumber.
    std::optional<std::uint32_t> control = ParseNumber(fields[0]);
    if (fields.size() != 2 || !control) {
        reply.Error = ERROR_INVALID_PARAMETER;
    } else {
        try {
            reply = handler(*control, fields[1]);
        } catch (...) {
            // A handler exception becomes ERROR_INTERNAL_ERROR with an empty status, so the client
            // still gets a reply and nothing escapes the noexcept.
            reply = TControlReply{ERROR_INTERNAL_ERROR, {}};
        }
    }
    SendLine(fd.Fd, FormatReply(reply));
}

} // namespace pw
