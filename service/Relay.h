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
// The most bytes one receive takes, into a buffer that is one per thread: a large receive
// moves a message body in few system calls.
inline constexpr std::size_t kRelayReceiveSize = 1024 * 1024;
// What a relay keeps back for a side that takes less than arrives stays about this small
// per direction: a receive takes no more than this, or, while a burst goes on, no more
// than the destination's socket can still queue (see TRelayPair::Pump).
inline constexpr std::size_t kRelayKeepBack = 64 * 1024;
// The most receives of one side in one pass, so that a busy relay does not keep others of
// its thread waiting.
inline constexpr int kRelayReceivesPerPass = 2;

class TRelayPair {
public:
    // Takes over what the line reads of both connections have buffered already; the
    // connections are borrowed. idleTimeoutMs > 0: CheckIdle ends the relay when no byte
    // has moved for that long. Neither side counts as readable until Notice says so;
    // both count as writable until a send finds one full.
    TRelayPair(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs);

    // What a wait found on side 0 (own) or 1 (other): poll or epoll event bits.
    void Notice(int side, std::uint32_t events);
    // Moves what can move now, without waiting; chunk: kRelayReceiveSize bytes to receive
    // into. A side is read until it has nothing more (or kRelayReceivesPerPass times),
    // and written until it is full. A receive takes kRelayKeepBack bytes at most, unless
    // the one before it took that many (a burst): then as much as the destination's socket
    // can still queue, between kRelayKeepBack and kRelayReceiveSize. True once the relay
    // is over: a side has closed and its last bytes are out, and both connections are
    // closed. A failure (a write to a side that is gone) closes both and is raised.
    bool Pump(char* chunk);
    // Raises ESocketTimeout, after closing both, when the idle time-out has passed.
    void CheckIdle();
    // Closes both connections now.
    void Close();
    // Runs at each Close before the connections close, so that whoever waits on their
    // sockets can stop first.
    void SetBeforeClose(std::function<void()> step) { FBeforeClose = std::move(step); }

    // Whether a Pump can move something without a wait: bytes kept back for a side that
    // may take them, a side known to have more, or a side closed already.
    bool CanMove() const;
    // The poll events (POLLIN, POLLOUT) that would let side 0 or 1 move now.
    std::uint32_t WantedEvents(int side) const;
    // Whether side 0 or 1 has been found full once: a wait for it to take more is needed
    // from then on.
    bool HasBeenFull(int side) const;
    // The bytes received from side 0 or 1 and kept back until the other side takes them.
    std::size_t KeptBack(int side) const {
        return FDirections[side].Pending.size() - FDirections[side].PendingSent;
    }
    TTcpConnection& Side(int side) { return *FSides[side]; }
    bool HasIdleTimeout() const { return FIdleTimeoutMs > 0; }

private:
    // Bytes of From on their way to To, and what each side is known to be ready for.
    struct TDirection {
        TTcpConnection* From;
        TTcpConnection* To;
        std::string Pending; // received, not yet taken by To from PendingSent on
        std::size_t PendingSent = 0;
        bool Readable = false; // From may have bytes or its end for us
        bool Writable = true;  // To may take bytes
        bool Ending = false;   // From's close or failure has been seen by a wait
        bool Ended = false;    // From has closed or failed
        bool WasFull = false;  // To has been found full once
        bool Burst = false;    // the last receive took kRelayKeepBack or more: more may follow
    };
    bool Move(TDirection& direction, char* chunk);
    std::size_t ReceiveSize(const TDirection& direction) const;
    bool Receive(TDirection& direction, char* chunk);
    bool IsOver(const TDirection& direction) const;

    TTcpConnection* FSides[2];
    TDirection FDirections[2];
    int FIdleTimeoutMs;
    std::uint32_t FLastMoved;
    std::function<void()> FBeforeClose;
};

// Relays own and other on the calling thread until the relay is over (see TRelayPair);
// raises what ended it otherwise, both connections closed.
void RelayOnThisThread(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs);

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
