#include "platform/net/TcpServer.h"

#include "platform/net/SocketErrors.h"

#include <cerrno>
#include <fstream>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pw {
namespace {

// How long the listener rests when the process is out of descriptors or memory,
// before it tries to accept again.
constexpr int kAcceptBackoffMs = 100;

bool StartThread(pthread_t& thread, void* (*main)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, kWorkerStackSize);
    bool started = pthread_create(&thread, &attributes, main, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

} // namespace

int TTcpServer::ListenQueue() {
    int queue = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queue;
    return queue > 0 ? queue : SOMAXCONN;
}

TTcpServer::~TTcpServer() {
    Deactivate();
}

void TTcpServer::SetBinding(std::string ip, std::uint16_t port) {
    FIP = std::move(ip);
    FPort = port;
}

void TTcpServer::SetHandler(THandler handler) {
    FHandler = std::move(handler);
}

void TTcpServer::Activate() {
    if (IsActive())
        return;
    std::string ip = FIP.empty() ? "0.0.0.0" : FIP;
    std::string where = ip + ":" + std::to_string(FPort);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(FPort);
    if (getaddrinfo(ip.c_str(), service.c_str(), &hints, &found) != 0)
        throw ESocketError("Cannot bind " + where + ": not a numeric address");
    int fd = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int err = errno;
        freeaddrinfo(found);
        throw ESocketError(SystemErrorText("Cannot create socket", err), err);
    }
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int failed = bind(fd, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (failed == 0)
        failed = listen(fd, ListenQueue());
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (failed == 0)
        failed = getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    int pipeFds[2] = {-1, -1};
    if (failed == 0)
        failed = pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK);
    if (failed != 0) {
        int err = errno;
        ::close(fd);
        throw ESocketError(SystemErrorText("Cannot bind " + where, err), err);
    }

    FListenFd = fd;
    FKeepAliveTimed = SetKeepAliveTiming(fd);
    FNoDelayPassed = FNoDelay && setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
    FWakeRead = pipeFds[0];
    FWakeWrite = pipeFds[1];
    FStopping = false;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FActive = true;
        FBoundPort = bound.ss_family == AF_INET6
                         ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                         : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        for (std::size_t i = 0; i < kPoolSize; ++i)
            StartWorkerLocked();
    }
    FHasListener = StartThread(FListener, ListenerMain, this);
    if (!FHasListener) {
        Deactivate();
        throw ESocketError("Cannot start the listener thread of " + where);
    }
}

void TTcpServer::StopAccepting() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (!FActive)
            return;
        FActive = false;
        FStopDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FStopGraceMs);
    }
    // The shut-down listening socket takes no more connections and ends every accept that
    // waits on it. It stays open until the workers are joined, so that no worker accepts
    // on a descriptor number given to another file meanwhile. A worker that takes a
    // connection from now on finds the server inactive and closes it unserved.
    FStopping = true;
    shutdown(FListenFd, SHUT_RDWR);
    if (FHasListener) {
        WakeListener();
        pthread_join(FListener, nullptr);
        FHasListener = false;
    }
    FStop.Notify();
}

void TTcpServer::Deactivate() {
    StopAccepting();
    if (FListenFd < 0)
        return; // not active, or deactivated already
    // Only the listener changed the list of workers, so it can be walked without the lock
    // from here.
    {
        std::unique_lock<std::mutex> lock(FLock);
        FServed.wait_until(lock, FStopDeadline, [this] {
            for (auto& worker : FWorkers) {
                if (worker->Connection)
                    return false;
            }
            return true;
        });
        // The grace is over: every wait of the connections still open ends.
        FStop.Force();
        for (auto& worker : FWorkers) {
            if (worker->Connection)
                worker->Connection->Interrupt();
        }
    }
    for (auto& worker : FWorkers)
        pthread_join(worker->Thread, nullptr);
    {
        std::lock_guard<std::mutex> lock(FLock);
        FWorkers.clear();
        FIdle = 0;
        FEnded.clear();
    }
    CloseListener();
    FStop.Reset();
}

std::unique_ptr<TTcpConnection> TTcpServer::Detach(TTcpConnection& connection) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& worker : FWorkers) {
        if (worker->Connection.get() == &connection) {
            // Its owner ends it; the server's stop no longer reaches it.
            worker->Connection->SetStopSignal(nullptr);
            std::unique_ptr<TTcpConnection> detached = std::move(worker->Connection);
            FServed.notify_all();
            return detached;
        }
    }
    return nullptr;
}

bool TTcpServer::IsActive() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FActive;
}

std::uint16_t TTcpServer::BoundPort() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FBoundPort;
}

std::size_t TTcpServer::IdleWorkerCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FIdle;
}

std::size_t TTcpServer::WorkerCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FWorkers.size() - FEnded.size();
}

std::size_t TTcpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    std::size_t count = 0;
    for (const auto& worker : FWorkers)
        count += worker->Connection ? 1 : 0;
    return count;
}

void* TTcpServer::ListenerMain(void* server) {
    pthread_setname_np(pthread_self(), "pw-listener");
    static_cast<TTcpServer*>(server)->RunListener();
    return nullptr;
}

void* TTcpServer::WorkerMain(void* worker) {
    pthread_setname_np(pthread_self(), "pw-worker");
    auto* self = static_cast<TWorker*>(worker);
    self->Server->RunWorker(*self);
    return nullptr;
}

// The listener joins the workers that have ended and, while no worker is idle, watches
// the listening socket: a connection that waits there gets a new worker to accept it.
void TTcpServer::RunListener() {
    for (;;) {
        bool watch = false;
        {
            std::lock_guard<std::mutex> lock(FLock);
            watch = FIdle == 0;
        }
        pollfd entries[2] = {{FWakeRead, POLLIN, 0}, {watch ? FListenFd : -1, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0)
            continue; // EINTR
        if (entries[0].revents != 0) {
            char drain[64];
            while (read(FWakeRead, drain, sizeof drain) > 0) {
            }
            if (FStopping)
                return;
            ReapEnded();
        }
        if (FStopping)
            return;
        if (entries[1].revents != 0) {
            std::unique_lock<std::mutex> lock(FLock);
            // A worker that became idle meanwhile takes the connection itself.
            if (FIdle == 0 && FActive && !StartWorkerLocked()) {
                lock.unlock();
                BackOff();
            }
        }
    }
}

std::unique_ptr<TTcpConnection> TTcpServer::Accept() {
    while (!FStopping) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        int fd = accept4(FListenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                         SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            auto connection =
                std::make_unique<TTcpConnection>(fd, *reinterpret_cast<sockaddr*>(&peer));
            connection->FKeepAliveTimed = FKeepAliveTimed;
            connection->FNoDelay = FNoDelayPassed;
            connection->FStop = &FStop;
            return connection;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue;
        case EINVAL: // the socket was shut down: the server stops
            return nullptr;
        default:
            // Out of descriptors or memory: rest instead of spinning.
            BackOff();
            break;
        }
    }
    return nullptr;
}

void TTcpServer::BackOff() {
    pollfd wake{FWakeRead, POLLIN, 0};
    poll(&wake, 1, kAcceptBackoffMs);
}

// A new worker counts as idle from the start: it goes straight to accepting.
bool TTcpServer::StartWorkerLocked() {
    auto worker = std::make_unique<TWorker>();
    worker->Server = this;
    TWorker* raw = worker.get();
    if (!StartThread(raw->Thread, WorkerMain, raw))
        return false;
    raw->Self = FWorkers.insert(FWorkers.end(), std::move(worker));
    ++FIdle;
    return true;
}

void TTcpServer::RunWorker(TWorker& worker) {
    for (;;) {
        std::unique_ptr<TTcpConnection> connection = Accept();
        std::unique_lock<std::mutex> lock(FLock);
        --FIdle;
        if (!connection || !FActive)
            break; // a connection taken while stopping closes unserved
        worker.Connection = std::move(connection);
        const bool lastIdle = FIdle == 0;
        TTcpConnection& served = *worker.Connection;
        lock.unlock();
        if (lastIdle)
            WakeListener(); // it watches for the next connection meanwhile
        bool clean = true;
        try {
            if (FHandler)
                FHandler(served);
        } catch (...) {
            clean = false;
        }
        lock.lock();
        std::unique_ptr<TTcpConnection> done = std::move(worker.Connection);
        lock.unlock();
        done.reset(); // closes the socket
        lock.lock();
        FServed.notify_all();
        if (!clean || !FActive || FIdle >= kPoolSize)
            break;
        ++FIdle;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FEnded.push_back(&worker);
    WakeListener();
}

// Joins the workers that have ended.
void TTcpServer::ReapEnded() {
    std::vector<std::unique_ptr<TWorker>> ended;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (TWorker* worker : FEnded) {
            ended.push_back(std::move(*worker->Self));
            FWorkers.erase(worker->Self);
        }
        FEnded.clear();
    }
    for (auto& worker : ended)
        pthread_join(worker->Thread, nullptr);
}

void TTcpServer::WakeListener() {
    char byte = 1;
    [[maybe_unused]] ssize_t ignored = write(FWakeWrite, &byte, 1);
}

void TTcpServer::CloseListener() {
    for (int* fd : {&FListenFd, &FWakeRead, &FWakeWrite}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

} // namespace pw
