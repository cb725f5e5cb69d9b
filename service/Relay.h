// The two-way byte relay of logged-in POP3 and IMAP4 sessions. TRelayPair is one relay's
// state: what each side has sent that the other has not taken yet, and when a byte last
// moved; it never waits, so one thread can drive many. TProtocolStream::RelayTo drives
// one pair on the calling thread; TRelayHub drives every relayed pair of a gateway on a
// few threads of its own (epoll), so that an idle session holds no worker thread.
#pragma once

#include "platform/net/TcpConnection.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw {

// How often a relay with an idle time-out looks at the clock while nothing moves.
inline constexpr int kRelayIdleCheckMs = 500;
// The most bytes moved from one side to the other in one receive, and the most receives
// of one side in one pass, so that a busy relay does not keep others of its thread waiting.
inline constexpr std::size_t kRelayChunkSize = 131072;
inline constexpr int kRelayReceivesPerPass = 4;

class TRelayPair {
public:
    // Takes over what the line reads of both connections have buffered already; the
    // connections are borrowed. idleTimeoutMs > 0: CheckIdle ends the relay when no byte
    // has moved for that long.
    TRelayPair(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs);

    // Moves what can move now, without waiting; chunk: kRelayChunkSize bytes to receive
    // into. ready: the sides a wait has found ready (bit 0 own, bit 1 other; kBothSides
    // when unknown): only their directions are tried, so that no receive is spent on a
    // side with nothing for it. True once the relay is over: a side has closed and its
    // last bytes are out, and both connections are closed. A failure (a write to a side
    // that is gone) closes both and is raised.
    static constexpr unsigned kBothSides = 3;
    bool Pump(char* chunk, unsigned ready = kBothSides);
    // Raises ESocketTimeout, after closing both, when the idle time-out has passed.
    void CheckIdle();
    // Closes both connections now.
    void Close();
    // Runs at each Close before the connections close, so that whoever waits on their
    // sockets can stop first.
    void SetBeforeClose(std::function<void()> step) { FBeforeClose = std::move(step); }

    // Whether a pass has something to do before any side is ready: bytes kept back, or a
    // side closed already. Otherwise a wait on WantedEvents finds all that can move.
    bool HasWorkWithoutWait() const;
    // The poll events (POLLIN, POLLOUT) the relay waits for on side 0 (own) or 1 (other).
    std::uint32_t WantedEvents(int side) const;
    TTcpConnection& Side(int side) { return *FSides[side]; }
    bool HasIdleTimeout() const { return FIdleTimeoutMs > 0; }

private:
    // Bytes of From that To has not taken yet.
    struct TDirection {
        TTcpConnection* From;
        TTcpConnection* To;
        std::string Pending;
    };
    bool Move(TDirection& direction, char* chunk);

    TTcpConnection* FSides[2];
    TDirection FDirections[2];
    int FIdleTimeoutMs;
    std::uint32_t FLastMoved;
    std::function<void()> FBeforeClose;
};

// What owns a relayed pair and finishes the session when its relay is over.
class TRelayed {
public:
    virtual ~TRelayed() = default;
    // Runs on a hub thread once the relay is over and both connections are closed;
    // failure: what ended it, null for a side's close or the hub's stop. The hub frees
    // the object afterwards.
    virtual void RelayEnded(std::exception_ptr failure) = 0;
};

class TRelayHub {
public:
    static constexpr std::size_t kThreads = 2;

    TRelayHub();
    ~TRelayHub(); // Stop
    TRelayHub(const TRelayHub&) = delete;
    TRelayHub& operator=(const TRelayHub&) = delete;

    // Starts the hub's threads when they are not running; raises when they cannot start.
    void Prepare();
    // Relays own and other (borrowed from owner, which must keep them until its
    // RelayEnded has run) on one of the hub's threads, started here when needed.
    void Add(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs,
             std::unique_ptr<TRelayed> owner);
    // Ends every relay (both connections closed, each owner's RelayEnded run) and waits
    // for the hub's threads. A later Add starts them again.
    void Stop();
    // Relays whose RelayEnded has not run yet.
    std::size_t Count() const { return FCount.load(); }

private:
    struct TRelay;
    struct TLoop;

    std::mutex FLock; // guards FLoops and FNext
    std::vector<std::unique_ptr<TLoop>> FLoops;
    std::size_t FNext = 0;
    std::atomic<std::size_t> FCount{0};
};

} // namespace pw
