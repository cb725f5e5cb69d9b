#include "service/Relay.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

#include <linux/sock_diag.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw {

// --- TRelayPair

TRelayPair::TRelayPair(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs)
    : FSides{&own, &other}, FDirections{{&own, &other, own.TakeBuffered()},
                                        {&other, &own, other.TakeBuffered()}},
      FIdleTimeoutMs(idleTimeoutMs), FLastMoved(GetTickCount()) {}

void TRelayPair::Notice(int side, std::uint32_t events) {
    if ((events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0)
        FDirections[side].Readable = true;
    if ((events & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        FDirections[side].Ending = true;
    if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0)
        FDirections[1 - side].Writable = true;
}

namespace {

// About how many bytes the socket fd can still queue for sending: its send buffer less
// what its queue holds, both as the kernel counts them (with their overhead, a little
// more than the bytes), less a sixteenth for the overhead of what is to come; 0 when the
// socket cannot tell.
std::size_t SendRoom(int fd) {
    std::uint32_t memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof memory;
    if (getsockopt(fd, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 || length < sizeof memory ||
        memory[SK_MEMINFO_SNDBUF] <= memory[SK_MEMINFO_WMEM_QUEUED])
        return 0;
    const std::size_t room = memory[SK_MEMINFO_SNDBUF] - memory[SK_MEMINFO_WMEM_QUEUED];
    return room - room / 16;
}

} // namespace

// A small receive costs no more system calls than a message needs; within a burst, each
// receive takes what To can queue now, so that it goes on whole and little is kept back
// however slowly To reads.
std::size_t TRelayPair::ReceiveSize(const TDirection& direction) const {
    if (!direction.Burst)
        return kRelayKeepBack;
    return std::clamp(SendRoom(direction.To->Descriptor()), kRelayKeepBack, kRelayReceiveSize);
}

// One receive of From into chunk, which goes straight on; what To does not take is kept
// back. False when nothing came: From has nothing more for now (no longer Readable) or
// has ended.
bool TRelayPair::Receive(TDirection& direction, char* chunk) {
    const std::size_t size = ReceiveSize(direction);
    const std::size_t got = direction.From->ReceiveInto(chunk, size);
    if (got == 0) {
        if (direction.From->IsOpen())
            direction.Readable = false;
        else
            direction.Ended = true;
        return false;
    }
    direction.Burst = got >= kRelayKeepBack;
    // A short receive emptied the socket, but for its end: no further event may tell of
    // an end that arrived with the bytes.
    if (got < size)
        direction.Readable = direction.Ending;
    const std::size_t sent = direction.To->WriteSome(std::string_view(chunk, got));
    if (sent < got) {
        direction.Pending.assign(chunk + sent, got - sent);
        direction.Writable = false;
    }
    return true;
}

bool TRelayPair::Move(TDirection& direction, char* chunk) {
    bool moved = false;
    // What arrives goes straight on; what the other side cannot take yet waits, and
    // this side is not read again until it is gone.
    for (int receives = 0;; ++receives) {
        if (!direction.Pending.empty()) {
            if (!direction.Writable)
                break;
            const std::size_t sent = direction.To->WriteSome(
                std::string_view(direction.Pending).substr(direction.PendingSent));
            direction.PendingSent += sent;
            moved |= sent > 0;
            if (direction.PendingSent < direction.Pending.size()) {
                direction.Writable = false;
                break;
            }
            // Bytes kept back once are not a reason to hold their memory for the session's life.
            direction.Pending.clear();
            direction.Pending.shrink_to_fit();
            direction.PendingSent = 0;
        }
        if (direction.Ended || !direction.Readable || receives == kRelayReceivesPerPass ||
            !Receive(direction, chunk))
            break;
        moved = true;
    }
    if (!direction.Writable)
        direction.WasFull = true;
    return moved;
}

bool TRelayPair::IsOver(const TDirection& direction) const {
    return (direction.Ended || !direction.From->IsOpen()) && direction.Pending.empty();
}

bool TRelayPair::Pump(char* chunk) {
    try {
        bool moved = false;
        for (TDirection& direction : FDirections)
            moved |= Move(direction, chunk);
        if (moved)
            FLastMoved = GetTickCount();
        // A side that has closed ends the relay once its last bytes are out.
        for (const TDirection& direction : FDirections) {
            if (IsOver(direction)) {
                Close();
                return true;
            }
        }
        return false;
    } catch (...) {
        Close();
        throw;
    }
}

void TRelayPair::CheckIdle() {
    if (FIdleTimeoutMs <= 0 ||
        static_cast<std::int64_t>(GetTickCount() - FLastMoved) < FIdleTimeoutMs)
        return;
    Close();
    throw ESocketTimeout("Relay idle timeout.");
}

void TRelayPair::Close() {
    if (FBeforeClose)
        FBeforeClose();
    FSides[0]->Close();
    FSides[1]->Close();
}

bool TRelayPair::CanMove() const {
    for (const TDirection& direction : FDirections) {
        if (IsOver(direction))
            return true;
        if (!direction.Pending.empty() ? direction.Writable
                                       : direction.Readable && !direction.Ended)
            return true;
    }
    return false;
}

std::uint32_t TRelayPair::WantedEvents(int side) const {
    const TDirection& out = FDirections[side];
    const TDirection& in = FDirections[1 - side];
    std::uint32_t events = 0;
    if (out.Pending.empty() && !out.Ended && !out.Readable && FSides[side]->IsOpen())
        events |= POLLIN;
    if (!in.Pending.empty() && !in.Writable)
        events |= POLLOUT;
    return events;
}

bool TRelayPair::HasBeenFull(int side) const {
    return FDirections[1 - side].WasFull;
}

void RelayOnThisThread(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs) {
    thread_local std::unique_ptr<char[]> chunk(new char[kRelayReceiveSize]);
    TRelayPair pair(own, other, idleTimeoutMs);
    // Without an idle time-out the relay sleeps until a side has something for it; with
    // one it also looks at the clock now and then.
    while (!pair.Pump(chunk.get())) {
        if (pair.CanMove())
            continue;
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
        for (int side = 0; side < 2; ++side)
            pair.Notice(side, static_cast<std::uint16_t>(entries[side].revents));
        pair.CheckIdle();
    }
}

// --- TRelayHub

struct TRelayHub::TRelay {
    TRelay(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs,
           std::unique_ptr<TRelayed> owner)
        : Pair(own, other, idleTimeoutMs), Owner(std::move(owner)) {}

    // Held by whoever works on the relay: the loop's thread, or the thread that registers
    // it with the loop's wait, so that no event is served before the registration is whole.
    std::mutex Lock;
    TRelayPair Pair;
    std::unique_ptr<TRelayed> Owner;
    int Fds[2] = {-1, -1};
    std::uint32_t Registered[2] = {0, 0};
    bool Ended = false;
    bool Queued = false; // in the loop's Busy list
    // Set when the registering thread could not register it: the loop ends it with this.
    std::exception_ptr Failure;
};

// One thread with its epoll set and the relays it drives.
struct TRelayHub::TLoop {
    explicit TLoop(std::atomic<std::size_t>& count) : Count(count) {
        Epoll = epoll_create1(EPOLL_CLOEXEC);
        Wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (Epoll < 0 || Wake < 0)
            throw ESocketError(SystemErrorText("Cannot start the relay", errno), errno);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = 0;
        epoll_ctl(Epoll, EPOLL_CTL_ADD, Wake, &event);
        Thread = std::thread([this] { Run(); });
    }
    ~TLoop() {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Stopping = true;
        }
        Signal();
        Thread.join();
        ::close(Wake);
        ::close(Epoll);
    }

    // A relay with nothing to do before a side is ready is registered by the calling
    // thread, so that the loop's thread wakes only for its bytes; any other goes to the
    // loop's thread for a first pass.
    void Add(std::unique_ptr<TRelay> relay) {
        TRelay* raw = relay.get();
        raw->Pair.SetBeforeClose([this, raw] { Unregister(*raw); });
        if (raw->Pair.CanMove()) {
            Hand(std::move(relay));
            return;
        }
        std::lock_guard<std::mutex> hold(raw->Lock);
        bool firstIdle = false;
        {
            std::lock_guard<std::mutex> lock(Lock);
            Relays.emplace(raw, std::move(relay));
            if (raw->Pair.HasIdleTimeout())
                firstIdle = IdleRelays++ == 0;
        }
        // A loop that waits without a time-out starts to look at the clock.
        if (firstIdle)
            Signal();
        try {
            Register(*raw);
        } catch (...) {
            raw->Failure = std::current_exception();
            std::unique_ptr<TRelay> failed;
            {
                std::lock_guard<std::mutex> lock(Lock);
                auto node = Relays.extract(raw);
                failed = std::move(node.mapped());
                if (raw->Pair.HasIdleTimeout())
                    --IdleRelays;
            }
            Hand(std::move(failed));
        }
    }

    // Gives a relay to the loop's thread.
    void Hand(std::unique_ptr<TRelay> relay) {
        {
            std::lock_guard<std::mutex> lock(Lock);
            Incoming.push_back(std::move(relay));
        }
        Signal();
    }

    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(Wake, &one, sizeof one);
    }

    void Run() {
        pthread_setname_np(pthread_self(), "pw-relay");
        std::unique_ptr<char[]> chunk(new char[kRelayReceiveSize]);
        epoll_event events[64];
        for (;;) {
            const int timeoutMs = !Busy.empty() ? 0 : IdleRelays > 0 ? kRelayIdleCheckMs : -1;
            const int count = epoll_wait(Epoll, events, 64, timeoutMs);
            for (int i = 0; i < count; ++i) {
                if (events[i].data.u64 == 0) {
                    std::uint64_t drained = 0;
                    [[maybe_unused]] ssize_t ignored = ::read(Wake, &drained, sizeof drained);
                    continue;
                }
                auto* relay = reinterpret_cast<TRelay*>(events[i].data.u64 & ~std::uint64_t{1});
                Serve(*relay, chunk.get(), static_cast<int>(events[i].data.u64 & 1),
                      events[i].events);
            }
            // Relays that stopped at their receives per pass go on after the others.
            std::vector<TRelay*> busy;
            busy.swap(Busy);
            for (TRelay* relay : busy) {
                std::lock_guard<std::mutex> hold(relay->Lock);
                relay->Queued = false;
                Pass(*relay, chunk.get());
            }
            // The idle time-outs are looked at every kRelayIdleCheckMs, not at every wake.
            if (IdleRelays > 0 &&
                static_cast<std::int64_t>(GetTickCount() - LastIdleCheck) >= kRelayIdleCheckMs) {
                LastIdleCheck = GetTickCount();
                for (TRelay* relay : Snapshot()) {
                    std::lock_guard<std::mutex> hold(relay->Lock);
                    if (!relay->Ended && relay->Pair.HasIdleTimeout())
                        Guarded(*relay, [&] { relay->Pair.CheckIdle(); });
                }
            }
            std::vector<std::unique_ptr<TRelay>> incoming;
            bool stopping = false;
            {
                std::lock_guard<std::mutex> lock(Lock);
                incoming.swap(Incoming);
                stopping = Stopping;
            }
            for (auto& relay : incoming)
                Take(std::move(relay), chunk.get());
            if (stopping) {
                for (TRelay* relay : Snapshot()) {
                    std::lock_guard<std::mutex> hold(relay->Lock);
                    if (!relay->Ended) {
                        relay->Pair.Close();
                        End(*relay, nullptr);
                    }
                }
            }
            Reap();
            if (stopping)
                return;
        }
    }

    // A relay handed to this thread: its first pass, or its end when it could not be
    // registered.
    void Take(std::unique_ptr<TRelay> relay, char* chunk) {
        TRelay* raw = relay.get();
        {
            std::lock_guard<std::mutex> lock(Lock);
            Relays.emplace(raw, std::move(relay));
            if (raw->Pair.HasIdleTimeout())
                ++IdleRelays;
        }
        std::lock_guard<std::mutex> hold(raw->Lock);
        if (raw->Failure)
            End(*raw, raw->Failure);
        else
            Pass(*raw, chunk);
    }

    // The relays of this loop now; they stay valid until this thread's next Reap.
    std::vector<TRelay*> Snapshot() {
        std::vector<TRelay*> relays;
        std::lock_guard<std::mutex> lock(Lock);
        relays.reserve(Relays.size());
        for (auto& [raw, relay] : Relays)
            relays.push_back(raw);
        return relays;
    }

    template <typename Step>
    void Guarded(TRelay& relay, Step step) {
        try {
            step();
        } catch (...) {
            End(relay, std::current_exception());
        }
    }

    void Serve(TRelay& relay, char* chunk, int side, std::uint32_t events) {
        std::lock_guard<std::mutex> hold(relay.Lock);
        // A relay that could not be registered is ended when its hand-over arrives.
        if (relay.Failure || relay.Ended)
            return;
        relay.Pair.Notice(side, events);
        Pass(relay, chunk);
    }

    // One pass of a relay whose lock is held.
    void Pass(TRelay& relay, char* chunk) {
        if (relay.Ended)
            return;
        Guarded(relay, [&] {
            if (relay.Pair.Pump(chunk)) {
                End(relay, nullptr);
                return;
            }
            Register(relay);
            if (relay.Pair.CanMove() && !relay.Queued) {
                relay.Queued = true;
                Busy.push_back(&relay);
            }
        });
    }

    // Edge-triggered: a side is registered once for its input, and once more with its
    // room to write when it has been found full; the pair keeps what each side is known
    // to be ready for until a receive or send finds otherwise.
    void Register(TRelay& relay) {
        for (int side = 0; side < 2; ++side) {
            const int fd = relay.Pair.Side(side).Descriptor();
            const std::uint32_t wanted =
                EPOLLIN | EPOLLRDHUP | EPOLLET | (relay.Pair.HasBeenFull(side) ? EPOLLOUT : 0u);
            if (fd == relay.Fds[side] && wanted == relay.Registered[side])
                continue;
            epoll_event event{};
            event.events = wanted;
            event.data.u64 = reinterpret_cast<std::uint64_t>(&relay) | static_cast<unsigned>(side);
            if (relay.Fds[side] < 0) {
                if (epoll_ctl(Epoll, EPOLL_CTL_ADD, fd, &event) != 0)
                    throw ESocketError(SystemErrorText("Cannot wait for the relay", errno), errno);
            } else if (epoll_ctl(Epoll, EPOLL_CTL_MOD, fd, &event) != 0) {
                throw ESocketError(SystemErrorText("Cannot wait for the relay", errno), errno);
            }
            relay.Fds[side] = fd;
            relay.Registered[side] = wanted;
        }
    }

    // Takes the relay's sockets out of the wait; before they close, as the relay closes
    // them. Their close alone takes them out only when no other descriptor of them is open
    // anywhere: a child process forked meanwhile holds a copy of each until its exec, and
    // their events would name the relay after it is freed.
    void Unregister(TRelay& relay) {
        for (int side = 0; side < 2; ++side) {
            if (relay.Fds[side] >= 0 && relay.Fds[side] == relay.Pair.Side(side).Descriptor())
                epoll_ctl(Epoll, EPOLL_CTL_DEL, relay.Fds[side], nullptr);
            relay.Fds[side] = -1;
            relay.Registered[side] = 0;
        }
    }

    // On this loop's thread, with the relay's lock held.
    void End(TRelay& relay, std::exception_ptr failure) {
        if (relay.Ended)
            return;
        relay.Ended = true;
        relay.Pair.Close(); // out of the epoll set, then closed
        if (relay.Pair.HasIdleTimeout())
            --IdleRelays;
        try {
            relay.Owner->RelayEnded(failure);
        } catch (...) {
            // The session's end has nowhere to go from here.
        }
        relay.Owner.reset();
        --Count;
        Ended.push_back(&relay);
    }

    // Frees the relays ended in this pass, once no event of the pass can name them.
    void Reap() {
        if (Ended.empty())
            return;
        std::erase_if(Busy, [](const TRelay* relay) { return relay->Ended; });
        std::lock_guard<std::mutex> lock(Lock);
        for (TRelay* relay : Ended)
            Relays.erase(relay);
        Ended.clear();
    }

    std::atomic<std::size_t>& Count;
    int Epoll = -1;
    int Wake = -1;
    std::thread Thread;
    std::mutex Lock; // guards Incoming, Stopping and Relays
    std::vector<std::unique_ptr<TRelay>> Incoming;
    bool Stopping = false;
    std::unordered_map<TRelay*, std::unique_ptr<TRelay>> Relays;
    std::atomic<std::size_t> IdleRelays{0};
    // The loop thread's own:
    std::vector<TRelay*> Ended;
    std::vector<TRelay*> Busy; // could move more without a wait
    std::uint32_t LastIdleCheck = 0;
};

TRelayHub::TRelayHub() = default;

TRelayHub::~TRelayHub() {
    Stop();
}

void TRelayHub::Prepare() {
    std::lock_guard<std::mutex> lock(FLock);
    while (FLoops.size() < kThreads)
        FLoops.push_back(std::make_unique<TLoop>(FCount));
}

void TRelayHub::Add(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs,
                    std::unique_ptr<TRelayed> owner) {
    Prepare();
    auto relay = std::make_unique<TRelay>(own, other, idleTimeoutMs, std::move(owner));
    std::lock_guard<std::mutex> lock(FLock);
    ++FCount;
    FLoops[FNext++ % FLoops.size()]->Add(std::move(relay));
}

void TRelayHub::Stop() {
    std::vector<std::unique_ptr<TLoop>> loops;
    {
        std::lock_guard<std::mutex> lock(FLock);
        loops.swap(FLoops);
    }
    loops.clear(); // each loop ends its relays and its thread
}

} // namespace pw
