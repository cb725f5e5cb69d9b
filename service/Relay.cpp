#include "service/Relay.h"

#include "platform/clock/TickCount.h"
#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <csignal>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pw {

namespace {

// A splice into a socket whose peer is gone raises SIGPIPE (it has no MSG_NOSIGNAL), so
// the threads that relay hold it blocked, and the one such a failure raised is taken
// back at once.
void BlockBrokenPipeSignal(sigset_t* old) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, old);
}

void TakeBrokenPipeSignal() {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    const timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
}

// The relay's sockets stop blocking once it splices: a splice waits on a socket that
// blocks whatever its flags say.
bool SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && ((flags & O_NONBLOCK) != 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

void ClosePipe(int (&pipe)[2]) {
    for (int& fd : pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

// --- TRelayPair

TRelayPair::TRelayPair(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs)
    : FSides{&own, &other}, FDirections{{&own, &other, own.TakeBuffered()},
                                        {&other, &own, other.TakeBuffered()}},
      FIdleTimeoutMs(idleTimeoutMs), FLastMoved(GetTickCount()) {}

TRelayPair::~TRelayPair() {
    for (TDirection& direction : FDirections)
        ClosePipe(direction.Pipe);
}

void TRelayPair::Notice(int side, std::uint32_t events) {
    if ((events & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0)
        FDirections[side].Readable = true;
    // Its end may wait behind the bytes a short receive takes; no further event tells of it.
    if ((events & (POLLRDHUP | POLLHUP | POLLERR)) != 0)
        FDirections[side].Ending = true;
    if ((events & (POLLOUT | POLLHUP | POLLERR)) != 0)
        FDirections[1 - side].Writable = true;
}

void TRelayPair::MakePipe(TDirection& direction) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the direction goes on through user space
    // A smaller pipe (the system's limit) only means more passes.
    fcntl(fds[1], F_SETPIPE_SZ, kRelayPipeSize);
    if (!FNonBlocking) {
        FNonBlocking =
            SetNonBlocking(FSides[0]->Descriptor()) && SetNonBlocking(FSides[1]->Descriptor());
        if (!FNonBlocking) {
            ClosePipe(fds);
            return;
        }
    }
    direction.Pipe[0] = fds[0];
    direction.Pipe[1] = fds[1];
}

// Sends what waits for To, the bytes received through user space first; notes To full
// when some are left.
bool TRelayPair::SendKeptBack(TDirection& direction) {
    bool moved = false;
    if (!direction.Pending.empty()) {
        const std::size_t sent = direction.To->WriteSome(direction.Pending);
        direction.Pending.erase(0, sent);
        moved = sent > 0;
        if (!direction.Pending.empty()) {
            direction.Writable = false;
            return moved;
        }
        // Bytes kept back once are not a reason to hold their memory for the session's life.
        direction.Pending.shrink_to_fit();
    }
    while (direction.InPipe > 0) {
        const int to = direction.To->Descriptor();
        if (to < 0)
            throw ENotConnected();
        const ssize_t sent = splice(direction.Pipe[0], nullptr, to, nullptr, direction.InPipe,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (sent > 0) {
            direction.InPipe -= static_cast<std::size_t>(sent);
            moved = true;
            continue;
        }
        const int error = sent < 0 ? errno : EAGAIN;
        if (error == EINTR)
            continue;
        if (error == EAGAIN) {
            direction.Writable = false;
            return moved;
        }
        if (error == EPIPE)
            TakeBrokenPipeSignal();
        throw ESocketError(SystemErrorText("Socket error", error), error);
    }
    return moved;
}

// One receive of From into the pipe or chunk; what arrives in chunk goes straight on, and
// what To does not take is kept back. False when nothing came: From has nothing more for
// now (no longer Readable) or has ended.
bool TRelayPair::Receive(TDirection& direction, char* chunk) {
    if (direction.Pipe[0] >= 0) {
        const int from = direction.From->Descriptor();
        for (;;) {
            const ssize_t got = from < 0
                                    ? 0
                                    : splice(from, nullptr, direction.Pipe[1], nullptr,
                                             kRelayPipeSize, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (got > 0) {
                direction.InPipe = static_cast<std::size_t>(got);
                return true;
            }
            if (got < 0 && errno == EINTR)
                continue;
            // The pipe is empty here, so EAGAIN is the socket's; any other failure ends
            // From as its close does.
            if (got < 0 && errno == EAGAIN)
                direction.Readable = false;
            else
                direction.Ended = true;
            return false;
        }
    }
    const std::size_t got = direction.From->ReceiveInto(chunk, kRelayChunkSize);
    if (got == 0) {
        if (direction.From->IsOpen())
            direction.Readable = false;
        else
            direction.Ended = true;
        return false;
    }
    // A short receive emptied the socket, but for its end; a full one starts a burst.
    if (got < kRelayChunkSize)
        direction.Readable = direction.Ending;
    else
        MakePipe(direction);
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
        if (HasKeptBack(direction)) {
            if (!direction.Writable)
                break;
            moved |= SendKeptBack(direction);
            if (HasKeptBack(direction))
                break;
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
    return (direction.Ended || !direction.From->IsOpen()) && !HasKeptBack(direction);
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
    for (TDirection& direction : FDirections) {
        ClosePipe(direction.Pipe);
        direction.InPipe = 0;
    }
}

bool TRelayPair::CanMove() const {
    for (const TDirection& direction : FDirections) {
        if (IsOver(direction))
            return true;
        if (HasKeptBack(direction) ? direction.Writable : direction.Readable && !direction.Ended)
            return true;
    }
    return false;
}

std::uint32_t TRelayPair::WantedEvents(int side) const {
    const TDirection& out = FDirections[side];
    const TDirection& in = FDirections[1 - side];
    std::uint32_t events = 0;
    if (!HasKeptBack(out) && !out.Ended && !out.Readable && FSides[side]->IsOpen())
        events |= POLLIN;
    if (HasKeptBack(in) && !in.Writable)
        events |= POLLOUT;
    return events;
}

bool TRelayPair::HasBeenFull(int side) const {
    return FDirections[1 - side].WasFull;
}

void RelayOnThisThread(TTcpConnection& own, TTcpConnection& other, int idleTimeoutMs) {
    thread_local std::unique_ptr<char[]> chunk(new char[kRelayChunkSize]);
    sigset_t oldSignals;
    BlockBrokenPipeSignal(&oldSignals);
    struct TRestore {
        sigset_t& Signals;
        ~TRestore() { pthread_sigmask(SIG_SETMASK, &Signals, nullptr); }
    } restore{oldSignals};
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
        BlockBrokenPipeSignal(nullptr);
        std::unique_ptr<char[]> chunk(new char[kRelayChunkSize]);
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
