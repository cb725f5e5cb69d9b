/*
 * Opens outgoing TCP connections and builds loopback test pairs. ConnectTcp resolves the host with
 * getaddrinfo and hands each address in turn to ConnectOnce. ConnectOnce makes a non-blocking
 * connect and polls for writability until a deadline that every address shares. The first socket
 * that connects leaves its TSocketGuard and is wrapped in a TTcpConnection. A time-out stops the
 * search; otherwise the errno of the last failed attempt is reported.
 */
#include "platform/net/TcpClient.h"

#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw {
namespace {

using TClock = std::chrono::steady_clock;

// For example, host "localhost" and port 25 give "localhost:25".
std::string Target(const std::string& host, std::uint16_t port) {
    return host + ":" + std::to_string(port);
}

// Closes the socket unless it was handed on.
struct TSocketGuard {
    // Owned descriptor; -1 owns nothing.
    int Fd;
    ~TSocketGuard() {
        if (Fd >= 0)
            ::close(Fd);
    }
    // Hands the descriptor to the caller and leaves -1 behind, so the destructor no longer closes
    // it.
    int Release() {
        int fd = Fd;
        Fd = -1;
        return fd;
    }
};

enum class TAttempt { Connected, Failed, TimedOut };

// One non-blocking connect to address, waiting until deadline. On Failed, error
// holds the errno value.
TAttempt ConnectOnce(const addrinfo& address, TClock::time_point deadline, TSocketGuard& socket_,
                     int& error) {
    // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, so the poll below can
    // bound the wait by the deadline.
    socket_.Fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                        address.ai_protocol);
    if (socket_.Fd < 0) {
        error = errno;
        return TAttempt::Failed;
    }
    if (connect(socket_.Fd, address.ai_addr, address.ai_addrlen) == 0)
        return TAttempt::Connected;
    // EINTR is treated as still pending: the poll below learns how the connect ended.
    if (errno != EINPROGRESS && errno != EINTR) {
        error = errno;
        return TAttempt::Failed;
    }
    for (;;) {
        int wait = -1;
        // time_point::max stands for no time-out, and wait stays -1, which tells poll to wait
        // without limit; otherwise the rest is rounded up, so 0.4 ms left becomes 1 ms and 0 only
        // once passed.
        if (deadline != TClock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TClock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd entry{socket_.Fd, POLLOUT, 0};
        int rc = poll(&entry, 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0) {
            error = errno;
            return TAttempt::Failed;
        }
        if (rc == 0) {
            // poll may return before the deadline when the rounding fell short, so the rest is
            // waited again.
            if (TClock::now() < deadline)
                continue;
            return TAttempt::TimedOut;
        }
        // Writable without an error or hang-up is connected; only a failure needs its
        // reason asked of the socket.
        if ((entry.revents & (POLLERR | POLLHUP)) == 0)
            return TAttempt::Connected;
        // SO_ERROR writes the pending error of the connect into error; 0 there means it connected
        // after all.
        socklen_t length = sizeof error;
        if (getsockopt(socket_.Fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            error = errno;
        return error == 0 ? TAttempt::Connected : TAttempt::Failed;
    }
}

} // namespace

std::unique_ptr<TTcpConnection> ConnectTcp(const std::string& host, std::uint16_t port,
                                           int timeoutMs) {
    // One deadline for all addresses: with 5000 ms and a first address failing after 3000 ms, the
    // second has the remaining 2000 ms; timeoutMs <= 0 means no limit.
    auto deadline = timeoutMs > 0 ? TClock::now() + std::chrono::milliseconds(timeoutMs)
                                  : TClock::time_point::max();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The service is the decimal port, so no lookup of a service name is wanted.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
        // Only EAI_SYSTEM leaves its reason in errno; any other code is described by gai_strerror
        // and thrown with error 0.
        int err = rc == EAI_SYSTEM ? errno : 0;
        std::string text = err != 0 ? std::system_category().message(err) : gai_strerror(rc);
        throw EConnectError("Cannot resolve " + host + ": " + text, err);
    }
    int error = 0;
    bool timedOut = false;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // A fresh guard per address closes each failed or timed-out socket at the end of its
        // iteration.
        TSocketGuard socket_{-1};
        TAttempt attempt = ConnectOnce(*a, deadline, socket_, error);
        if (attempt == TAttempt::Connected) {
            auto connection =
                std::make_unique<TTcpConnection>(socket_.Release(), *a->ai_addr, host, port);
            freeaddrinfo(found);
            return connection;
        }
        if (attempt == TAttempt::TimedOut) {
            timedOut = true;
            // Later addresses are not tried, as the shared deadline has passed for them too.
            break;
        }
    }
    freeaddrinfo(found);
    if (timedOut)
        throw EConnectTimeout("Connect to " + Target(host, port) + " timed out.", ETIMEDOUT);
    throw EConnectError(SystemErrorText("Cannot connect to " + Target(host, port), error), error);
}

std::pair<std::unique_ptr<TTcpConnection>, std::unique_ptr<TTcpConnection>> ConnectLoopbackPair() {
    // The guard closes the listener on every return and throw, so only the two connected ends
    // remain.
    TSocketGuard listener{socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (listener.Fd < 0)
        throw ESocketError(SystemErrorText("Cannot create socket", errno), errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 is left in address, so bind picks a free port and getsockname reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener.Fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Fd, 1) != 0 ||
        getsockname(listener.Fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw ESocketError(SystemErrorText("Cannot listen on 127.0.0.1", errno), errno);
    // The connect completes through the listen backlog of 1 before accept is called; timeout 0
    // puts no limit on it.
    auto client = ConnectTcp("127.0.0.1", ntohs(address.sin_port), 0);
    sockaddr_storage peer{};
    length = sizeof peer;
    int accepted = accept4(listener.Fd, reinterpret_cast<sockaddr*>(&peer), &length,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (accepted < 0)
        throw ESocketError(SystemErrorText("Cannot accept", errno), errno);
    // The accepted end gets the default empty host and port 0.
    return {std::move(client),
            std::make_unique<TTcpConnection>(accepted, *reinterpret_cast<sockaddr*>(&peer))};
}

} // namespace pw
