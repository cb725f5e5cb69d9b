// The least a proxy can do: for each connection accepted on a loopback port, connect to
// the back end at once and copy bytes both ways until either side closes; no logs, no
// parsing, no routing. What it reaches is the ceiling of any proxy on the machine, since
// every proxy pays for the second connection it opens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pw::bench {

class TCopyingProxy {
public:
    explicit TCopyingProxy(std::uint16_t backEndPort, int threads = 32) {
        FListenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        int on = 1;
        setsockopt(FListenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        socklen_t length = sizeof address;
        if (FListenFd < 0 || bind(FListenFd, Cast(address), sizeof address) != 0 ||
            listen(FListenFd, 1024) != 0 ||
            getsockname(FListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (FListenFd >= 0)
                close(FListenFd);
            throw std::runtime_error("the copying proxy cannot listen");
        }
        FPort = ntohs(address.sin_port);
        for (int i = 0; i < threads; ++i)
            FThreads.emplace_back([this, backEndPort] { Serve(backEndPort); });
    }
    ~TCopyingProxy() {
        FStop = true;
        shutdown(FListenFd, SHUT_RDWR); // ends every accept that waits
        for (auto& thread : FThreads)
            thread.join();
        close(FListenFd);
    }
    TCopyingProxy(const TCopyingProxy&) = delete;
    TCopyingProxy& operator=(const TCopyingProxy&) = delete;

    std::uint16_t Port() const { return FPort; }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static const sockaddr* Cast(const sockaddr_in& address) {
        return reinterpret_cast<const sockaddr*>(&address);
    }

    void Serve(std::uint16_t backEndPort) {
        const sockaddr_in backEnd = Loopback(backEndPort);
        std::vector<char> buffer(64 * 1024);
        while (!FStop) {
            const int client = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const int on = 1;
            setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            if (server >= 0 && connect(server, Cast(backEnd), sizeof backEnd) == 0)
                Copy(client, server, buffer);
            close(client);
            if (server >= 0)
                close(server);
        }
    }

    // Until either side closes or fails, or the proxy stops.
    void Copy(int client, int server, std::vector<char>& buffer) {
        pollfd sides[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        while (!FStop) {
            const int ready = poll(sides, 2, 200);
            if (ready < 0)
                return;
            for (int from = 0; from < 2; ++from) {
                if (sides[from].revents == 0)
                    continue;
                const ssize_t got = recv(sides[from].fd, buffer.data(), buffer.size(), 0);
                if (got <= 0)
                    return;
                for (ssize_t sent = 0; sent < got;) {
                    const ssize_t n =
                        send(sides[1 - from].fd, buffer.data() + sent, got - sent, MSG_NOSIGNAL);
                    if (n <= 0)
                        return;
                    sent += n;
                }
            }
        }
    }

    int FListenFd = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::vector<std::thread> FThreads;
};

} // namespace pw::bench
