// Helpers for tests with sockets and threads: what an operation of the connection layer
// raised, as a short text, a bounded wait for a condition that settles elsewhere, and the
// TCP options a socket has.
#pragma once

#include "platform/net/SocketErrors.h"

#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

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

// Polls done until it holds, at most patience long; its last answer.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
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

} // namespace pw::test
