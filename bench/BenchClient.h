// The client of the side-by-side benchmark, in one of two manners: one that reads each
// reply as its pieces arrive (a receive per wake-up, as most clients do), and one that
// waits for whole replies (each receive asks the system for three quarters of the bytes the
// same reply had the last time, so that it wakes once the reply is whole or nearly so; a
// reply's text may vary a little, as a server's timings in it do). Both run on a
// blocking socket on loopback with no-delay; every wait ends after the patience given. The
// sizes of replies are remembered per thread and port, so that each new connection of a
// client thread to the same path waits for whole replies from its first.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pw::bench {

enum class TClientManner { EachPiece, WholeReplies };

// PW_BENCH_CLIENT=whole: the client that waits for whole replies; else the one that reads
// each piece.
inline TClientManner ClientMannerOfRun() {
    const char* manner = std::getenv("PW_BENCH_CLIENT");
    return manner != nullptr && std::string_view(manner) == "whole" ? TClientManner::WholeReplies
                                                                    : TClientManner::EachPiece;
}

inline const char* ClientMannerText(TClientManner manner) {
    return manner == TClientManner::WholeReplies
               ? "a client that waits for whole replies (PW_BENCH_CLIENT=whole)"
               : "a client that reads each reply as its pieces arrive";
}

class TBenchClient {
public:
    // Connects to port on 127.0.0.1; raises std::runtime_error when it cannot.
    TBenchClient(std::uint16_t port, TClientManner manner, int patienceMs)
        : FManner(manner), FReplyBytes(ReplyBytesOf(port)) {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (FFd < 0)
            Fail("socket");
        const timeval patience{patienceMs / 1000, (patienceMs % 1000) * 1000};
        setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        setsockopt(FFd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        const int on = 1;
        setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            Fail("connect to port " + std::to_string(port));
    }
    ~TBenchClient() { close(FFd); }
    TBenchClient(const TBenchClient&) = delete;
    TBenchClient& operator=(const TBenchClient&) = delete;

    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = send(FFd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                Fail("send");
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    void SendLine(std::string_view line) { Send(std::string(line) + "\r\n"); }

    // The next reply: its lines up to the first that isLast takes, which is returned
    // without its CR LF. kind names the reply (the command that asks for it), so that the
    // client that waits for whole replies knows how many bytes to wait for.
    std::string Reply(const std::string& kind,
                      const std::function<bool(std::string_view)>& isLast) {
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = FBuffer.find("\r\n", start);
            if (end == std::string::npos) {
                std::size_t want = 0;
                auto known = FReplyBytes.find(kind);
                const std::size_t most = known == FReplyBytes.end() ? 0 : known->second * 3 / 4;
                if (FManner == TClientManner::WholeReplies && most > FBuffer.size())
                    want = most - FBuffer.size();
                Receive(want);
                continue;
            }
            const std::string_view line(FBuffer.data() + start, end - start);
            if (isLast(line)) {
                std::string last(line);
                FReplyBytes[kind] = end + 2;
                FBuffer.erase(0, end + 2);
                return last;
            }
            start = end + 2;
        }
    }
    // A reply of one line.
    std::string Line(const std::string& kind) {
        return Reply(kind, [](std::string_view) { return true; });
    }
    // A reply that ends with the tagged line of tag.
    std::string Tagged(const std::string& tag) {
        return Reply(tag, [&](std::string_view line) {
            return line.size() > tag.size() && line.substr(0, tag.size()) == tag &&
                   line[tag.size()] == ' ';
        });
    }

    // Takes count bytes: the one that waits for whole replies in one receive of them all.
    void Skip(std::size_t count) {
        const std::size_t buffered = std::min(count, FBuffer.size());
        FBuffer.erase(0, buffered);
        count -= buffered;
        if (FManner == TClientManner::WholeReplies) {
            if (FScratch.size() < count)
                FScratch.resize(count);
            ReceiveInto(FScratch.data(), count, MSG_WAITALL);
            return;
        }
        FScratch.resize(kPieceSize);
        while (count > 0)
            count -= ReceiveInto(FScratch.data(), std::min(count, kPieceSize), 0);
    }

private:
    static constexpr std::size_t kPieceSize = 256 * 1024;

    static std::map<std::string, std::size_t>& ReplyBytesOf(std::uint16_t port) {
        thread_local std::map<std::uint16_t, std::map<std::string, std::size_t>> sizes;
        return sizes[port];
    }

    [[noreturn]] static void Fail(const std::string& what) {
        throw std::runtime_error(what + ": " + std::strerror(errno));
    }

    std::size_t ReceiveInto(char* into, std::size_t count, int flags) {
        std::size_t got = 0;
        while (got < count) {
            const ssize_t n = recv(FFd, into + got, count - got, flags);
            if (n == 0)
                throw std::runtime_error("the server closed the connection");
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                Fail("receive");
            }
            got += static_cast<std::size_t>(n);
            if (flags == 0)
                break;
        }
        return got;
    }

    // Appends one receive: of exactly want bytes, or of what has come when want is 0.
    void Receive(std::size_t want) {
        char piece[4096];
        if (want == 0 || want > sizeof piece) {
            const std::size_t got = ReceiveInto(piece, sizeof piece, 0);
            FBuffer.append(piece, got);
            return;
        }
        FBuffer.append(piece, ReceiveInto(piece, want, MSG_WAITALL));
    }

    TClientManner FManner;
    int FFd = -1;
    std::string FBuffer;                             // received, not yet taken
    std::map<std::string, std::size_t>& FReplyBytes; // bytes of each kind of reply last time
    std::string FScratch;
};

} // namespace pw::bench
