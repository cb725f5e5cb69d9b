// A TCP listener with one binding and a pool of worker threads; each accepted connection
// runs a handler once on a worker. Idle workers wait in accept on the listening socket
// themselves, so that the system hands each new connection straight to one of them. The
// pool keeps up to kPoolSize idle workers for reuse; while none is idle, a listener thread
// starts a new worker for each connection that waits, so the number of connections served
// at once has no limit. Activate, Deactivate and the destructor belong to one controlling
// thread, never to a handler.
#pragma once

#include "platform/net/TcpConnection.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pw {

// Stack of each worker and listener thread: small, so that thousands of connections
// fit, yet enough for a session with a receive buffer on the stack. The sanitizers
// enlarge every frame, so their builds get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kWorkerStackSize = 1024 * 1024;
#else
inline constexpr std::size_t kWorkerStackSize = 256 * 1024;
#endif

class TTcpServer {
public:
    // Runs on a worker with the accepted connection; the server closes the connection
    // when it returns. A handler that raises ends its worker (the exception goes no
    // further).
    using THandler = std::function<void(TTcpConnection&)>;

    static constexpr std::size_t kPoolSize = 30;
    // The queue of connections the system completes before a worker accepts them: the
    // system's maximum (net.core.somaxconn, SOMAXCONN when it cannot be read), so that
    // hundreds of clients connecting at once wait in it instead of being dropped and
    // sending their SYN again a second or more later.
    static int ListenQueue();

    TTcpServer() = default;
    ~TTcpServer(); // deactivates
    TTcpServer(const TTcpServer&) = delete;
    TTcpServer& operator=(const TTcpServer&) = delete;

    // ip: a numeric address ("127.0.0.1"), empty for every IPv4 interface; port 0
    // picks a free port (BoundPort tells which). Takes effect at the next Activate.
    void SetBinding(std::string ip, std::uint16_t port);
    void SetHandler(THandler handler);
    // Whether accepted connections send small writes at once (no Nagle delay) from their
    // start: the listening socket passes it on, so that SetNoDelay(true) on one of them
    // costs nothing. Takes effect at the next Activate.
    void SetNoDelay(bool enabled) { FNoDelay = enabled; }

    // How long Deactivate lets the connections being served end by themselves after the
    // stop notice (0, the default: they are interrupted at once). Takes effect at the next
    // Activate.
    void SetStopGrace(int ms) { FStopGraceMs = ms; }

    // Binds and listens, fills the pool and starts the listener thread. Raises
    // ESocketError when the address cannot be bound (in use, not this machine's).
    void Activate();
    // Stops accepting (connections not yet accepted are refused) and gives the connections
    // being served the stop notice (TStopSignal): the stop grace counts from now. Does
    // nothing when the server is not active.
    void StopAccepting();
    // StopAccepting, then waits until every connection being served has ended or the stop
    // grace has passed; then the stop is forced: every connection still open is
    // interrupted (its blocked reads and writes, and those of the connections that share
    // its stop signal, return with ENotConnected). Returns when every worker has ended.
    void Deactivate();
    // The stop signal of the connections this server serves, for connections that serve
    // them (a session's forward hosts) to end with them when the stop is forced.
    const TStopSignal& StopSignal() const { return FStop; }

    // Takes the connection a handler is serving away from the server: the server no
    // longer counts, interrupts or closes it; the caller owns it. Null when connection is
    // not one the server serves. Called by the handler, before it returns.
    std::unique_ptr<TTcpConnection> Detach(TTcpConnection& connection);

    bool IsActive() const;
    std::uint16_t BoundPort() const;
    std::size_t IdleWorkerCount() const;
    // Worker threads alive, idle or serving.
    std::size_t WorkerCount() const;
    // Connections being served.
    std::size_t ConnectionCount() const;

private:
    struct TWorker {
        TTcpServer* Server = nullptr;
        pthread_t Thread{};
        std::unique_ptr<TTcpConnection> Connection; // the one it serves, if any
        std::list<std::unique_ptr<TWorker>>::iterator Self;
    };

    static void* ListenerMain(void* server);
    static void* WorkerMain(void* worker);
    void RunListener();
    void RunWorker(TWorker& worker);
    // Waits for the next connection; null once the server stops.
    std::unique_ptr<TTcpConnection> Accept();
    // Rests a little (or until stopped) when the process is out of resources.
    void BackOff();
    bool StartWorkerLocked();
    void ReapEnded();
    void WakeListener();
    void CloseListener();

    std::string FIP;
    std::uint16_t FPort = 0;
    THandler FHandler;
    bool FNoDelay = false;
    int FStopGraceMs = 0;
    TStopSignal FStop;

    mutable std::mutex FLock;        // guards everything below but the descriptors
    std::condition_variable FServed; // a connection has been served to its end
    std::chrono::steady_clock::time_point FStopDeadline; // the end of the stop grace
    bool FActive = false;
    std::uint16_t FBoundPort = 0;
    std::list<std::unique_ptr<TWorker>> FWorkers; // every worker not yet joined
    std::size_t FIdle = 0;                        // workers waiting for a connection
    std::vector<TWorker*> FEnded;                 // finished, to be joined

    int FListenFd = -1;           // blocking: each accept waits in the system
    bool FKeepAliveTimed = false; // the listening socket passes on the keep-alive timing
    bool FNoDelayPassed = false;  // and no-delay
    int FWakeRead = -1;
    int FWakeWrite = -1;
    pthread_t FListener{};
    bool FHasListener = false;
    std::atomic<bool> FStopping{false};
};

} // namespace pw
