/*
 * Tests TTcpServer through real loopback clients: a pool of worker threads serving accepted
 * connections with a handler, the pool's counts while busy and afterwards, binding choices and
 * errors, deactivation and reactivation. Each test sets the binding and the handler before
 * Activate, which binds and fills the pool, and then talks to the server through Connect, which
 * opens a client with long time-outs. Handlers report their progress through TGate, so tests wait
 * for events instead of sleeping. When a handler returns, the server closes the connection, and
 * the client sees this as EConnClosedGracefully.
 */
#include "platform/net/TcpServer.h"

#include "platform/net/SocketErrors.h"
#include "platform/net/TcpClient.h"

#include "support/NetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pw {
namespace {

using test::Eventually;
using test::Failure;

constexpr int kPatienceMs = 10000;

// The servers bind port 0, so Connect asks BoundPort for the port actually assigned.
std::unique_ptr<TTcpConnection> Connect(const TTcpServer& server) {
    auto conn = ConnectTcp("127.0.0.1", server.BoundPort(), kPatienceMs);
    conn->SetReadTimeout(kPatienceMs);
    return conn;
}

// Whether the next read finds the connection closed by the server.
bool SeesTheClose(TTcpConnection& client) {
    try {
        client.ReadLine();
    } catch (const EConnClosedGracefully&) {
        return true;
    }
    return false;
}

// Counts handlers that have started, so a test can wait for them.
class TGate {
public:
    void Enter() {
        std::lock_guard<std::mutex> lock(FLock);
        ++FEntered;
        FChanged.notify_all();
    }
    // Waits up to kPatienceMs for at least count handlers in all. A false result means the
    // patience ran out.
    bool WaitFor(int count) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                                 [&] { return FEntered >= count; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FEntered = 0;
};

// Every handler answers "all here" only if the gate reaches allEntered while it waits, so the
// answer proves that all 40 handlers ran at the same time. After QUIT each handler returns, the
// server closes the connection, and the pool must go back to kPoolSize workers, all idle and all
// alive, with no connections left.
TEST(TcpServerConcurrency, FortyClientsAreServedAtOnceThenThirtyWorkersWait) {
    constexpr int kClients = 40;
    TGate gate;
    std::atomic<int> allEntered{0}; // handlers entered once every client of a round has come
    TTcpServer server;
    server.SetBinding("127.0.0.1", 0);
    server.SetHandler([&](TTcpConnection& conn) {
        gate.Enter();
        // Every client is answered only once all of them are being served at once.
        conn.WriteLine(gate.WaitFor(allEntered.load()) ? "all here" : "alone");
        conn.SetReadTimeout(kPatienceMs);
        conn.ReadLine(); // until the client says it is done
    });
    server.Activate();
    ASSERT_NE(server.BoundPort(), 0);
    EXPECT_EQ(server.IdleWorkerCount(), TTcpServer::kPoolSize) << "filled when activated";
    EXPECT_EQ(server.WorkerCount(), TTcpServer::kPoolSize);

    // The second round runs on the pool the first one left.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        // The gate is never reset and counts across rounds, so the second round waits for 2 * 40 =
        // 80 entries.
        allEntered = round * kClients;
        std::vector<std::unique_ptr<TTcpConnection>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(Connect(server));
        for (auto& client : clients)
            EXPECT_EQ(client->ReadLine(), "all here");
        EXPECT_EQ(server.ConnectionCount(), static_cast<std::size_t>(kClients));
        // Every handler is blocked in its read, so no worker is idle.
        EXPECT_EQ(server.IdleWorkerCount(), 0u);

        for (auto& client : clients)
            client->WriteLine("QUIT");
        for (auto& client : clients)
            EXPECT_TRUE(SeesTheClose(*client)) << "the server closes after the handler";
        // Workers become idle only after closing their connections, which can happen after the
        // clients have read the close, so the count is polled.
        EXPECT_TRUE(Eventually([&] {
            return server.IdleWorkerCount() == TTcpServer::kPoolSize &&
                   server.WorkerCount() == TTcpServer::kPoolSize;
        })) << "idle "
            << server.IdleWorkerCount() << ", alive " << server.WorkerCount();
        EXPECT_EQ(server.ConnectionCount(), 0u);
    }
}

// Binding to "" accepts on every interface. An accepted connection has no Host and port 0, so the
// line ends in "[]:0".
TEST(TcpServerConcurrency, HandlerSeesTheClientAsDottedAddress) {
    TTcpServer server;
    server.SetBinding("", 0); // every interface
    server.SetHandler([](TTcpConnection& conn) {
        conn.WriteLine(conn.PeerIP() + " " + std::to_string(conn.PeerPort()) + " [" + conn.Host() +
                       "]:" + std::to_string(conn.Port()));
    });
    server.Activate();
    auto client = Connect(server);
    EXPECT_EQ(client->ReadLine(), "127.0.0.1 " + std::to_string(client->LocalPort()) + " []:0");
}

// Each handler reports three option states: at first, after asking for keep-alive and no-delay,
// and after switching no-delay off. Only the server's own no-delay setting changes the first
// state.
TEST(TcpServerConcurrency, AcceptedConnectionsInheritKeepAliveTimingAndNoDelayAsSet) {
    // The options each accepted socket has at first, after keep-alive and no-delay are
    // asked for, and after no-delay is switched off again: a connection that wrongly
    // believes it inherited an option skips the system call and the socket shows it.
    struct Case {
        bool serverNoDelay;
        const char* want;
    } cases[] = {
        {false, "off, on 120 20 6 nodelay, on 120 20 6"},
        {true, "off nodelay, on 120 20 6 nodelay, on 120 20 6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serverNoDelay ? "server with no-delay" : "plain server");
        TTcpServer server;
        server.SetBinding("127.0.0.1", 0);
        server.SetNoDelay(c.serverNoDelay);
        server.SetHandler([](TTcpConnection& conn) {
            const std::string before = test::TcpOptionsOf(conn.Descriptor());
            conn.SetKeepAlive(true);
            conn.SetNoDelay(true);
            const std::string asked = test::TcpOptionsOf(conn.Descriptor());
            conn.SetNoDelay(false);
            conn.WriteLine(before + ", " + asked + ", " + test::TcpOptionsOf(conn.Descriptor()));
        });
        server.Activate();
        EXPECT_EQ(Connect(server)->ReadLine(), c.want);
    }
}

// The test is skipped when "::" cannot be activated, or when the IPv4 client is refused. Otherwise
// the peer must be reported in dotted IPv4 form.
TEST(TcpServerConcurrency, IPv4MappedClientsAreReportedAsDottedAddresses) {
    TTcpServer server;
    server.SetBinding("::", 0); // dual stack where the system allows it
    server.SetHandler([](TTcpConnection& conn) { conn.WriteLine(conn.PeerIP()); });
    try {
        server.Activate();
    } catch (const ESocketError& e) {
        GTEST_SKIP() << "no IPv6 here: " << e.what();
    }
    std::unique_ptr<TTcpConnection> client;
    try {
        client = Connect(server);
    } catch (const EConnectError& e) {
        GTEST_SKIP() << "IPv6 sockets here take no IPv4 clients: " << e.what();
    }
    EXPECT_EQ(client->ReadLine(), "127.0.0.1");
}

// A second server on the first server's port fails with EADDRINUSE and is left inactive with no
// workers. A host name is rejected as well.
TEST(TcpServerConcurrency, APortInUseMakesActivateRaise) {
    TTcpServer first;
    first.SetBinding("127.0.0.1", 0);
    first.Activate();
    TTcpServer second;
    second.SetBinding("127.0.0.1", first.BoundPort());
    try {
        second.Activate();
        FAIL() << "bound a port in use";
    } catch (const ESocketError& e) {
        EXPECT_EQ(e.ErrorCode(), EADDRINUSE) << e.what();
    }
    EXPECT_FALSE(second.IsActive());
    EXPECT_EQ(second.WorkerCount(), 0u);

    TTcpServer bad;
    bad.SetBinding("no.such.address", 0);
    EXPECT_THROW(bad.Activate(), ESocketError) << "only numeric addresses are bound";
}

// The 35 handlers block in reads that have no time-out. Deactivate must interrupt each one
// (ENotConnected) and return only after each has run its code after the read. Then new connects
// are refused.
TEST(TcpServerConcurrency, DeactivateDisconnectsOpenConnectionsAndWaitsForTheirWorkers) {
    constexpr int kClients = 35; // more than the pool holds idle
    TGate gate;
    std::atomic<int> interrupted{0};
    std::atomic<int> finished{0};
    TTcpServer server;
    server.SetBinding("127.0.0.1", 0);
    server.SetHandler([&](TTcpConnection& conn) {
        gate.Enter();
        try {
            conn.ReadLine(); // no time-out: only the deactivation ends it
        } catch (const ENotConnected&) {
            ++interrupted;
        }
        std::this_thread::yield(); // some work after the read: still waited for
        ++finished;
    });
    server.Activate();
    std::vector<std::unique_ptr<TTcpConnection>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.push_back(Connect(server));
    ASSERT_TRUE(gate.WaitFor(kClients));

    server.Deactivate();
    EXPECT_EQ(finished.load(), kClients) << "returned before every worker had ended";
    EXPECT_EQ(interrupted.load(), kClients);
    EXPECT_FALSE(server.IsActive());
    EXPECT_EQ(server.WorkerCount(), 0u);
    for (auto& client : clients)
        EXPECT_FALSE(client->WaitForInput(kPatienceMs) && client->IsConnected());
    EXPECT_THROW(Connect(server), EConnectError) << "still accepting";
}

// Only the first call throws. Its connection is still closed and its worker ends without a
// replacement, leaving kPoolSize - 1 workers, which go on serving the next client.
TEST(TcpServerConcurrency, AHandlerThatRaisesEndsItsWorker) {
    TTcpServer server;
    server.SetBinding("127.0.0.1", 0);
    std::atomic<int> calls{0};
    server.SetHandler([&](TTcpConnection& conn) {
        if (calls++ == 0)
            throw ESocketError("session failed");
        conn.WriteLine("served");
    });
    server.Activate();
    auto client = Connect(server);
    EXPECT_TRUE(SeesTheClose(*client)) << "the connection is closed";
    EXPECT_TRUE(Eventually([&] { return server.WorkerCount() == TTcpServer::kPoolSize - 1; }))
        << "alive " << server.WorkerCount();
    EXPECT_EQ(server.IdleWorkerCount(), TTcpServer::kPoolSize - 1);
    EXPECT_EQ(Connect(server)->ReadLine(), "served") << "the pool serves on";
}

// The same object binds and serves again after each Deactivate.
TEST(TcpServerConcurrency, ActivatesAgainAfterDeactivation) {
    TTcpServer server;
    server.SetBinding("127.0.0.1", 0);
    server.SetHandler([](TTcpConnection& conn) { conn.WriteLine("hello"); });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        server.Activate();
        EXPECT_EQ(Connect(server)->ReadLine(), "hello");
        server.Deactivate();
    }
}

} // namespace
} // namespace pw
