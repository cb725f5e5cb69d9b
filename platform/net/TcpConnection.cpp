/*
 * Implements TStopSignal as two eventfds, each paired with an atomic flag, and the TTcpConnection
 * methods. Reads take from the input buffer FInput first and, when it lacks data, call
 * ReceiveMore. ReceiveMore polls the socket together with the stop's eventfds until a deadline,
 * then appends one non-blocking receive to FInput. A close or failure by the peer is noted in
 * FPeerState and FFailCode, and ThrowEnded turns it into an exception. Writes send without waiting
 * and poll for room beside the force eventfd. FFdLock orders CloseSocket against Interrupt.
 */
#include "platform/net/TcpConnection.h"

#include "platform/net/Address.h"
#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <optional>
#include <utility>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace pw {
namespace {

// Keep-alive: first probe after this much silence, then one per interval; the peer
// counts as gone after kKeepAliveProbes unanswered probes (about four minutes).
constexpr int kKeepAliveIdleSeconds = 120;
// 120 s of silence plus 6 probes at 20 s each gives 240 s before the peer counts as gone.
constexpr int kKeepAliveIntervalSeconds = 20;
constexpr int kKeepAliveProbes = 6;

// The most unread input that a graceful close takes in before it closes all the same.
constexpr std::size_t kMaxDrainedAtClose = 1024 * 1024;

// Milliseconds from now to deadline for poll: -1 without limit, 0 when passed.
int PollWait(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    if (deadline == steady_clock::time_point::max())
        return -1;
    // Rounding up turns a remaining 0.3 ms into 1 ms, so the poll waits instead of returning at
    // once before the deadline.
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0)
        return 0;
    // Capped so the value fits poll's int; callers loop and compute the rest again.
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

// The end of a wait of timeoutMs (< 0: without limit).
std::chrono::steady_clock::time_point WaitDeadline(int timeoutMs) {
    using namespace std::chrono;
    // Unlike TTcpConnection::Deadline, 0 here means now, so PollWait gives 0 and the poll only
    // checks.
    if (timeoutMs < 0)
        return steady_clock::time_point::max();
    return steady_clock::now() + milliseconds(timeoutMs);
}

// poll until an entry is ready (true) or deadline has passed (false).
bool PollUntil(pollfd* entries, nfds_t count, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        int rc = poll(entries, count, PollWait(deadline));
        if (rc > 0)
            return true;
        if (rc < 0 && errno != EINTR)
            return true; // let the caller's next operation report the failure
        // A zero result before the deadline comes from a capped or early wake-up, and EINTR lands
        // here too; both loop again. With no deadline, only readiness or a failure ends the loop.
        if (rc == 0 && std::chrono::steady_clock::now() >= deadline)
            return false;
    }
}

} // namespace

// --- TStopSignal

TStopSignal::TStopSignal()
    : FNoticeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      FForceFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TStopSignal::~TStopSignal() {
    // Either eventfd is -1 when the system gave none.
    for (int fd : {FNoticeFd, FForceFd}) {
        if (fd >= 0)
            ::close(fd);
    }
}

namespace {

// An eventfd stays readable from its first write until it is read.
void Raise(int fd) {
    // An eventfd takes exactly eight bytes; each write adds to its counter.
    const std::uint64_t one = 1;
    if (fd >= 0) {
        [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
    }
}

void Lower(int fd) {
    std::uint64_t count = 0;
    if (fd >= 0) {
        // A read returns the counter and sets it to zero, which makes the eventfd unreadable
        // again; on a counter of zero the non-blocking read fails and nothing changes.
        [[maybe_unused]] ssize_t ignored = ::read(fd, &count, sizeof count);
    }
}

} // namespace

void TStopSignal::Notify() {
    // The flag is stored before the eventfd is raised, so a waiter woken by the eventfd already
    // sees IsNotified true.
    FNotified.store(true, std::memory_order_release);
    Raise(FNoticeFd);
}

void TStopSignal::Force() {
    FForced.store(true, std::memory_order_release);
    Raise(FForceFd);
}

void TStopSignal::Reset() {
    FNotified.store(false, std::memory_order_release);
    FForced.store(false, std::memory_order_release);
    // Lowering the eventfds stops them waking later polls.
    Lower(FNoticeFd);
    Lower(FForceFd);
}

// --- TTcpConnection

TTcpConnection::TTcpConnection(int fd, const sockaddr& peer, std::string host, std::uint16_t port)
    : FFd(fd), FPort(port), FPeerPort(AddressPort(&peer)), FHost(std::move(host)),
      FPeerIP(AddressText(&peer)) {}

TTcpConnection::~TTcpConnection() {
    // Only the socket is closed here; FInput goes with the object.
    CloseSocket();
}

std::string TTcpConnection::ReadLine() {
    // Cleared on each call so that HasLineTimedOut speaks of this call only.
    FLineTimedOut = false;
    if (IsClosedHere())
        throw ENotConnected();
    // The deadline is known only once the line has to be waited for: a buffered line
    // costs no look at the clock.
    std::optional<TClock::time_point> deadline;
    TLine line;
    for (;;) {
        // A line already buffered is returned before any receive or wait.
        switch (FInput.TakeLine(line)) {
        case TLineStatus::Complete:
            FLastLineCrLf = line.EndsWithCrLf;
            return std::move(line.Text);
        case TLineStatus::TooLong:
            throw ELineTooLong();
        case TLineStatus::NeedMore:
            break;
        }
        // One deadline for the whole call: with a 5000 ms time-out and bytes arriving each second,
        // the line must still be complete within 5000 ms in all.
        if (!deadline)
            deadline = Deadline(FReadTimeoutMs);
        switch (ReceiveMore(*deadline)) {
        case TReceive::Data:
            break;
        case TReceive::TimedOut:
            FLineTimedOut = true;
            throw ESocketTimeout("Read timed out.");
        case TReceive::Noticed:
            throw EStopNotice();
        case TReceive::Ended:
            // The incomplete line is dropped before ThrowEnded chooses the exception.
            FInput.Clear();
            ThrowEnded();
        }
    }
}

std::string TTcpConnection::ReadBytes(std::size_t count) {
    if (IsClosedHere())
        throw ENotConnected();
    // For count 0 the loop does not run, and Take(0) returns an empty string.
    auto deadline = Deadline(FReadTimeoutMs);
    while (FInput.Size() < count) {
        switch (ReceiveMore(deadline)) {
        case TReceive::Data:
            break;
        case TReceive::TimedOut:
            throw ESocketTimeout("Read timed out.");
        case TReceive::Noticed:
            throw EStopNotice();
        case TReceive::Ended:
            FInput.Clear();
            ThrowEnded();
        }
    }
    // Bytes past count stay buffered for the next read.
    return FInput.Take(count);
}

std::string TTcpConnection::TakeBuffered() {
    return FInput.TakeAll();
}

bool TTcpConnection::IsConnected() {
    if (IsClosedHere())
        return false;
    // A whole line waiting is an answer without a receive; a full buffer is read first: the
    // connection cannot hold more than this unread.
    if (FInput.HasLine())
        return true;
    // With 40000 bytes buffered, at least kReceiveSize, no receive is made; after the peer closes
    // none is made either.
    if (FPeerState == TPeerState::Open && FInput.Size() < kReceiveSize)
        ReceiveOnce();
    // After the peer has closed with 10 bytes unread, this stays true until they are taken.
    return FPeerState == TPeerState::Open || !FInput.IsEmpty();
}

bool TTcpConnection::HasPeerHungUp() const {
    if (IsClosedHere())
        return false;
    if (FPeerState != TPeerState::Open)
        return true;
    // POLLRDHUP reports the peer's end of sending even while its data is still unread; timeout 0
    // never waits.
    pollfd entry{FFd, POLLRDHUP, 0};
    return poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool TTcpConnection::HasInputToLookAt() const {
    // Also true when the connection has ended, so a waiter returns and its next read reports the
    // end.
    return !FInput.IsEmpty() || IsClosedHere() || FPeerState != TPeerState::Open;
}

bool TTcpConnection::WaitForInput(int timeoutMs) {
    if (HasInputToLookAt())
        return true;
    pollfd entry{FFd, POLLIN, 0};
    return PollUntil(&entry, 1, WaitDeadline(timeoutMs));
}

bool WaitForInput(TTcpConnection& a, TTcpConnection& b, int timeoutMs) {
    if (a.HasInputToLookAt() || b.HasInputToLookAt())
        return true;
    // A connection closed here has already returned true above, so no -1 descriptor is polled.
    pollfd entries[2] = {{a.FFd, POLLIN, 0}, {b.FFd, POLLIN, 0}};
    return PollUntil(entries, 2, WaitDeadline(timeoutMs));
}

void TTcpConnection::WriteLine(std::string_view text) {
    Write(text, "\r\n");
}

void TTcpConnection::Write(std::string_view bytes) {
    Write(bytes, {});
}

void TTcpConnection::Write(std::string_view first, std::string_view second) {
    if (IsClosedHere())
        throw ENotConnected();
    auto deadline = Deadline(FWriteTimeoutMs);
    for (;;) {
        // Once first is sent, second moves up, so one loop serves first only, both and second
        // only.
        if (first.empty()) {
            first = second;
            second = {};
        }
        if (first.empty())
            return;
        // iovec takes non-const pointers; sendmsg only reads the bytes.
        iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                          {const_cast<char*>(second.data()), second.size()}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = second.empty() ? 1 : 2;
        // MSG_NOSIGNAL makes a gone peer an EPIPE error instead of SIGPIPE; MSG_DONTWAIT never
        // blocks whatever the socket's mode.
        ssize_t sent = sendmsg(FFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            const auto count = static_cast<std::size_t>(sent);
            // For example, first 10 bytes, second 2 and 11 sent: second loses 1 byte, first is
            // emptied, and the next round moves second up.
            if (count < first.size()) {
                first.remove_prefix(count);
            } else {
                second.remove_prefix(count - first.size());
                first = {};
            }
            continue;
        }
        int err = errno;
        if (err == EINTR)
            continue;
        // After Close or Interrupt, any send failure is reported as ENotConnected.
        if (err != EAGAIN && err != EWOULDBLOCK) {
            if (IsClosedHere())
                throw ENotConnected();
            throw ESocketError(SystemErrorText("Socket error", err), err);
        }
        // poll ignores entries with a negative descriptor, so without a stop only the socket is
        // waited on.
        pollfd entries[2] = {{FFd, POLLOUT, 0}, {FStop ? FStop->ForceFd() : -1, POLLIN, 0}};
        int rc = poll(entries, 2, PollWait(deadline));
        // One deadline bounds all partial sends of the call; with no write time-out PollWait gives
        // -1 and poll never returns 0.
        if (rc == 0)
            throw ESocketTimeout("Write timed out.");
        if (rc < 0 && errno != EINTR) {
            err = errno;
            throw ESocketError(SystemErrorText("Socket error", err), err);
        }
        if (IsStopForced())
            throw ENotConnected();
    }
}

std::size_t TTcpConnection::WriteSome(std::string_view bytes) {
    if (IsClosedHere())
        throw ENotConnected();
    std::size_t total = 0;
    while (total < bytes.size()) {
        ssize_t sent =
            send(FFd, bytes.data() + total, bytes.size() - total, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            total += static_cast<std::size_t>(sent);
            continue;
        }
        int err = errno;
        if (err == EINTR)
            continue;
        // A full socket ends the call with what it took so far, possibly 0.
        if (err == EAGAIN || err == EWOULDBLOCK)
            break;
        if (IsClosedHere())
            throw ENotConnected();
        throw ESocketError(SystemErrorText("Socket error", err), err);
    }
    return total;
}

void TTcpConnection::CloseGracefully() {
    if (!IsClosedHere()) {
        char buffer[16384];
        std::size_t drained = 0;
        // At most kMaxDrainedAtClose bytes in 16 KiB receives that never wait; the peer's close,
        // an error or an empty socket ends it earlier. The bytes are discarded.
        while (drained < kMaxDrainedAtClose) {
            const ssize_t got = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0)
                break;
            drained += static_cast<std::size_t>(got);
        }
    }
    Close();
}

void TTcpConnection::CloseAfterPeer(int waitMs) {
    // When shutdown fails, nothing is awaited and the socket is closed at once.
    if (!IsClosedHere() && ::shutdown(FFd, SHUT_WR) == 0) {
        // waitMs <= 0 means no limit: only the peer's close, a failure or the forced stop ends the
        // wait.
        const auto deadline = Deadline(waitMs);
        char buffer[16384];
        for (;;) {
            const ssize_t got = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got > 0)
                continue;
            if (got == 0)
                break; // the peer has closed too
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                break;
            pollfd entries[2] = {{FFd, POLLIN, 0}, {FStop ? FStop->ForceFd() : -1, POLLIN, 0}};
            // An interrupted poll loops back to receive again; a forced stop wakes the poll
            // through its eventfd.
            if (poll(entries, 2, PollWait(deadline)) == 0 || IsStopForced() ||
                TClock::now() >= deadline)
                break;
        }
    }
    Close();
}

void TTcpConnection::Close() {
    CloseSocket();
    // Close leaves the socket closed and FInput empty, so no read can return bytes received before
    // it.
    FInput.Clear();
}

void TTcpConnection::Interrupt() {
    // The lock keeps CloseSocket from closing FFd between the check and the shutdown, when the
    // number could already belong to another socket.
    std::lock_guard<std::mutex> lock(FFdLock);
    // Set before the shutdown, so a thread woken by it sees IsClosedHere and raises ENotConnected
    // rather than a peer close.
    FInterrupted.store(true, std::memory_order_release);
    if (FFd >= 0)
        shutdown(FFd, SHUT_RDWR);
}

bool SetKeepAliveTiming(int fd) {
    // The options are set in this order; the first refusal stops, leaving its errno for the
    // caller.
    for (auto [name, value] : {std::pair{TCP_KEEPIDLE, kKeepAliveIdleSeconds},
                               std::pair{TCP_KEEPINTVL, kKeepAliveIntervalSeconds},
                               std::pair{TCP_KEEPCNT, kKeepAliveProbes}}) {
        if (setsockopt(fd, IPPROTO_TCP, name, &value, sizeof value) != 0)
            return false;
    }
    return true;
}

void TTcpConnection::SetKeepAlive(bool enabled) {
    if (IsClosedHere())
        throw ENotConnected();
    // The cached state spares a system call when nothing changes.
    if (enabled == FKeepAlive)
        return;
    SetOption(SOL_SOCKET, SO_KEEPALIVE, enabled ? 1 : 0, "Cannot set keep-alive");
    // The timing is given once per connection; switching probes off and on again keeps it.
    if (enabled && !FKeepAliveTimed) {
        if (!SetKeepAliveTiming(FFd)) {
            int err = errno;
            throw ESocketError(SystemErrorText("Cannot set keep-alive", err), err);
        }
        FKeepAliveTimed = true;
    }
    FKeepAlive = enabled;
}

void TTcpConnection::SetNoDelay(bool enabled) {
    if (IsClosedHere())
        throw ENotConnected();
    if (enabled == FNoDelay)
        return;
    SetOption(IPPROTO_TCP, TCP_NODELAY, enabled ? 1 : 0, "Cannot set no-delay");
    FNoDelay = enabled;
}

TTcpConnection::TClock::time_point TTcpConnection::Deadline(int timeoutMs) const {
    // 0 or less means no deadline, matching the setters' 0 for none.
    if (timeoutMs <= 0)
        return TClock::time_point::max();
    return TClock::now() + std::chrono::milliseconds(timeoutMs);
}

// Waits for the socket until deadline and receives once. Ended: no more bytes can
// come (closed here, the peer closed, or the socket failed).
TTcpConnection::TReceive TTcpConnection::ReceiveMore(TClock::time_point deadline) {
    // A receive that filled its buffer most likely left more behind: the next one is tried
    // before the wait, so that bulk data costs no wait per receive.
    if (FLastReceiveFull && !IsClosedHere() && ReceiveOnce() > 0)
        return TReceive::Data;
    // The notice counts only when SetEndsAtStopNotice is set and a stop signal is present.
    const bool noticed = FEndsAtStopNotice && FStop != nullptr;
    for (;;) {
        // Checked before the notice, so a forced stop wins over a notice given at the same time.
        if (IsClosedHere() || FPeerState != TPeerState::Open || IsStopForced())
            return TReceive::Ended;
        if (noticed && FStop->IsNotified())
            return TReceive::Noticed;
        pollfd entries[3] = {{FFd, POLLIN, 0},
                             {noticed ? FStop->NoticeFd() : -1, POLLIN, 0},
                             {FStop ? FStop->ForceFd() : -1, POLLIN, 0}};
        int rc = poll(entries, 3, PollWait(deadline));
        if (rc < 0) {
            if (errno == EINTR)
                continue;
            FFailCode = errno;
            FPeerState = TPeerState::Failed;
            return TReceive::Ended;
        }
        // A zero result before the deadline comes from the capped wait; it is waited again.
        if (rc == 0) {
            if (TClock::now() >= deadline)
                return TReceive::TimedOut;
            continue;
        }
        // Only a stop eventfd woke the poll; the checks at the top return Ended or Noticed.
        if (entries[0].revents == 0)
            continue; // the stop: seen at the top
        // A receive of 0 after readability means the peer closed or failed, noted in FPeerState
        // and seen at the top, or nothing had arrived after all.
        if (ReceiveOnce() > 0)
            return TReceive::Data;
    }
}

std::size_t TTcpConnection::ReceiveInto(char* buffer, std::size_t size) {
    // 0 without a receive once the connection has ended, so a relay loop stops.
    if (IsClosedHere() || FPeerState != TPeerState::Open)
        return 0;
    return Receive(buffer, size);
}

// One receive without waiting into a buffer on the stack; the bytes go to the input
// buffer.
std::size_t TTcpConnection::ReceiveOnce() {
    char buffer[kReceiveSize];
    const std::size_t got = Receive(buffer, sizeof buffer);
    // A full buffer sets FLastReceiveFull, making ReceiveMore try once more before waiting.
    FLastReceiveFull = got == sizeof buffer;
    if (got > 0)
        FInput.Append(std::string_view(buffer, got));
    return got;
}

// One recv without waiting, repeated only when a signal interrupts it: the bytes
// received, 0 when none. Notes the peer's close or a socket failure in FPeerState.
std::size_t TTcpConnection::Receive(char* buffer, std::size_t size) {
    for (;;) {
        ssize_t got = recv(FFd, buffer, size, MSG_DONTWAIT);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got == 0) {
            // recv returns 0 only for the peer's orderly close.
            FPeerState = TPeerState::Closed;
            return 0;
        }
        if (errno == EINTR)
            continue;
        // EAGAIN and EWOULDBLOCK mean nothing has arrived yet and leave FPeerState Open.
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            FFailCode = errno;
            FPeerState = TPeerState::Failed;
        }
        return 0;
    }
}

void TTcpConnection::ThrowEnded() {
    // A close here or a forced stop comes first, then a failure with its saved code, else the
    // peer's orderly close.
    if (IsClosedHere() || IsStopForced())
        throw ENotConnected();
    if (FPeerState == TPeerState::Failed)
        throw ESocketError(SystemErrorText("Socket error", FFailCode), FFailCode);
    throw EConnClosedGracefully();
}

void TTcpConnection::SetOption(int level, int name, int value, const char* what) {
    if (IsClosedHere())
        throw ENotConnected();
    if (setsockopt(FFd, level, name, &value, sizeof value) != 0) {
        int err = errno;
        throw ESocketError(SystemErrorText(what, err), err);
    }
}

const std::string& TTcpConnection::LocalIP() const {
    FindLocalAddress();
    return FLocalIP;
}

std::uint16_t TTcpConnection::LocalPort() const {
    FindLocalAddress();
    return FLocalPort;
}

void TTcpConnection::FindLocalAddress() const {
    // After the close nothing is asked, and the defaults of empty and 0 remain.
    if (FLocalKnown || FFd < 0)
        return;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        FLocalIP = AddressText(reinterpret_cast<sockaddr*>(&address));
        FLocalPort = AddressPort(reinterpret_cast<sockaddr*>(&address));
    }
    // Marked known even when getsockname failed, so the socket is asked at most once.
    FLocalKnown = true;
}

void TTcpConnection::CloseSocket() {
    std::lock_guard<std::mutex> lock(FFdLock);
    if (FFd >= 0) {
        ::close(FFd);
        // -1 makes a second close do nothing and tells Interrupt there is no socket to shut down.
        FFd = -1;
    }
}

} // namespace pw
