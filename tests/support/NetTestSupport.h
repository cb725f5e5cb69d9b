// Helpers for tests with sockets and threads: what an operation of the connection layer
// raised, as a short text, a bounded wait for a condition that settles elsewhere, the TCP
// options a socket has, and loopback ports for servers of other processes and for
// addresses where nothing listens.
#pragma once

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpConnection.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw::test {

// "closed" (the peer closed), "not connected", "timeout", else the message; "" when the
// operation raised nothing.
template <typename Operation>
std::string Failure(Operation operation) {
    try {
        operation();
    } catch (const EConnClosedGracefully&) {
        return "closed";
    } catch (const ENotConnected&) {
        return "not connected";
    } catch (const ESocketTimeout&) {
        return "timeout";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Makes the close of socket fd a reset (SO_LINGER with no time), as of a client that
// aborts its connection; false when the system refuses.
inline bool ResetOnClose(int fd) {
    const linger abort{1, 0};
    return setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort) == 0;
}

// Polls done until it holds, at most patience long; its last answer. The bound only ends a
// test that is stuck: a sanitizer's build on two busy cores may take many seconds.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Sends line again and again, a command the gateway answers, and reads nothing, until the
// gateway has stopped reading: the client's own write stalls (its receive buffer and the
// gateway's send buffer are full, and the gateway waits to write a reply), or the gateway
// closes the connection with lines of the flood still unanswered, which it does only once a
// write of its has waited too long (in a slow build the gateway's time-out may end before the
// client's write times out). False when the whole flood went through.
inline bool FloodUntilTheGatewayWaitsToWrite(TTcpConnection& client,
                                             const std::string& line = "\n") {
    // A small receive buffer of the client's (and so a small window) has the gateway wait
    // after a few hundred replies, however slowly it makes them (a sanitizer's build); a small
    // send buffer keeps the lines on their way few, so that a gateway that answers what it has
    // read before it writes (SMTP's pipelining) has little to answer first.
    const int buffer = 4096;
    setsockopt(client.Descriptor(), SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    setsockopt(client.Descriptor(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::string flood;
    while (flood.size() < 65536)
        flood += line;
    client.SetWriteTimeout(200);
    for (int i = 0; i < 1000; ++i) {
        try {
            client.Write(flood);
        } catch (const ESocketTimeout&) {
            return true;
        } catch (const ESocketError&) {
            return true; // closed by the gateway (a reset: it left the flood unread)
        }
    }
    return false;
}

// What the system tells of socket fd's keep-alive and no-delay: "off" or "on 120 20 6"
// (first probe after seconds of silence, seconds between probes, probes), then
// " nodelay" when small writes go out at once.
inline std::string TcpOptionsOf(int fd) {
    auto option = [fd](int level, int name) {
        int value = -1;
        socklen_t length = sizeof value;
        getsockopt(fd, level, name, &value, &length);
        return value;
    };
    std::string text = "off";
    if (option(SOL_SOCKET, SO_KEEPALIVE) != 0)
        text = "on " + std::to_string(option(IPPROTO_TCP, TCP_KEEPIDLE)) + " " +
               std::to_string(option(IPPROTO_TCP, TCP_KEEPINTVL)) + " " +
               std::to_string(option(IPPROTO_TCP, TCP_KEEPCNT));
    if (option(IPPROTO_TCP, TCP_NODELAY) != 0)
        text += " nodelay";
    return text;
}

// A TCP socket on 127.0.0.1, bound to a port the system picked and not listening: while it
// is open no other socket can bind the port (it sets no SO_REUSEADDR), and a connection to
// the port is refused at once.
class TBoundLoopbackPort {
public:
    TBoundLoopbackPort() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FFd < 0 || bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int error = errno;
            if (FFd >= 0)
                close(FFd);
            throw std::runtime_error(std::string("cannot bind a loopback port: ") +
                                     std::strerror(error));
        }
        FPort = ntohs(address.sin_port);
    }
    ~TBoundLoopbackPort() { close(FFd); }
    TBoundLoopbackPort(const TBoundLoopbackPort&) = delete;
    TBoundLoopbackPort& operator=(const TBoundLoopbackPort&) = delete;

    std::uint16_t Port() const { return FPort; }

private:
    int FFd;
    std::uint16_t FPort = 0;
};

// A loopback port that was free a moment ago, for a server of another process that must be
// told its port before it binds. Tests run in parallel, so another one may take the port
// before that server binds it: start such a server again with a fresh port when it fails
// to bind. A server of this process binds port 0 and reads its port back instead.
inline std::uint16_t FreeLoopbackPort() {
    return TBoundLoopbackPort().Port();
}

// "127.0.0.1:<port>" where nothing listens while this process runs: the port stays bound
// without listening until the process ends, so that no test running beside this one can
// start listening there.
inline std::string UnusedAddress() {
    static std::mutex lock;
    static std::vector<std::unique_ptr<TBoundLoopbackPort>> held;
    const std::lock_guard<std::mutex> guard(lock);
    held.push_back(std::make_unique<TBoundLoopbackPort>());
    return "127.0.0.1:" + std::to_string(held.back()->Port());
}

} // namespace pw::test
