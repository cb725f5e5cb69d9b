// The two-way relay against a direct loopback connection: throughput of one large
// transfer (both figures and their ratio from one run) and the round trip of a small
// command and its answer.
#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "service/ProtocolStream.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
using pw::TTcpConnection;

constexpr std::size_t kTransferBytes = 64u << 20;
constexpr std::size_t kBlock = 256u << 10;

// Client <-> Own ==relay== Other <-> Host, the relay on a thread of its own.
class TRelayPath {
public:
    TRelayPath() {
        auto clientSide = pw::ConnectLoopbackPair();
        Client = std::move(clientSide.first);
        Own = std::move(clientSide.second);
        auto hostSide = pw::ConnectLoopbackPair();
        Other = std::move(hostSide.first);
        Host = std::move(hostSide.second);
        FRelay = std::thread([this] {
            pw::TProtocolStream stream(Own.get());
            try {
                stream.RelayTo(*Other);
            } catch (const std::exception&) {
            }
        });
    }
    ~TRelayPath() {
        Client->Close();
        Host->Close();
        FRelay.join();
    }

    std::unique_ptr<TTcpConnection> Client, Own, Other, Host;

private:
    std::thread FRelay;
};

// Sends bytes from one end and takes them at the other; the elapsed seconds.
double Transfer(TTcpConnection& from, TTcpConnection& to, std::size_t bytes) {
    const std::string block(kBlock, 'm');
    auto start = TClock::now();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < bytes; sent += kBlock)
            from.Write(block);
    });
    std::size_t got = 0;
    while (got < bytes) {
        to.WaitForInput(1000);
        if (!to.IsConnected())
            break;
        got += to.TakeBuffered().size();
    }
    writer.join();
    return std::chrono::duration<double>(TClock::now() - start).count();
}

void BM_RelayThroughputAgainstDirect(benchmark::State& state) {
    TRelayPath relay;
    auto direct = pw::ConnectLoopbackPair();
    double relaySeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        directSeconds += Transfer(*direct.first, *direct.second, kTransferBytes);
        relaySeconds += Transfer(*relay.Client, *relay.Host, kTransferBytes);
    }
    const double megabytes = static_cast<double>(kTransferBytes) * state.iterations() / 1e6;
    state.counters["direct_MB/s"] = megabytes / directSeconds;
    state.counters["relay_MB/s"] = megabytes / relaySeconds;
    state.counters["relay/direct"] = directSeconds / relaySeconds;
}
BENCHMARK(BM_RelayThroughputAgainstDirect)->Iterations(3)->Unit(benchmark::kMillisecond);

// A host that answers every line with "+OK", on a thread of its own, until closed.
class TEchoHost {
public:
    explicit TEchoHost(TTcpConnection& connection) : FConnection(connection) {
        FThread = std::thread([this] {
            try {
                for (;;) {
                    FConnection.ReadLine();
                    FConnection.WriteLine("+OK");
                }
            } catch (const std::exception&) {
            }
        });
    }
    ~TEchoHost() { FThread.join(); }

private:
    TTcpConnection& FConnection;
    std::thread FThread;
};

void RoundTrips(benchmark::State& state, TTcpConnection& client) {
    client.SetNoDelay(true);
    for (auto _ : state) {
        client.WriteLine("NOOP");
        benchmark::DoNotOptimize(client.ReadLine());
    }
}

void BM_RoundTripDirect(benchmark::State& state) {
    auto pair = pw::ConnectLoopbackPair();
    pair.second->SetNoDelay(true);
    {
        TEchoHost host(*pair.second);
        RoundTrips(state, *pair.first);
        pair.first->Close();
    }
}
BENCHMARK(BM_RoundTripDirect)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RoundTripThroughRelay(benchmark::State& state) {
    TRelayPath relay;
    relay.Host->SetNoDelay(true);
    TEchoHost host(*relay.Host);
    RoundTrips(state, *relay.Client);
    relay.Client->Close(); // the relay passes the end on and the host stops
}
BENCHMARK(BM_RoundTripThroughRelay)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same after the relay has been idle long enough for its pause to reach its longest:
// a relay that slept blindly would add up to that pause.
void BM_RoundTripThroughRelayAfterIdle(benchmark::State& state) {
    TRelayPath relay;
    relay.Host->SetNoDelay(true);
    relay.Client->SetNoDelay(true);
    TEchoHost host(*relay.Host);
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto start = TClock::now();
        relay.Client->WriteLine("NOOP");
        benchmark::DoNotOptimize(relay.Client->ReadLine());
        state.SetIterationTime(std::chrono::duration<double>(TClock::now() - start).count());
    }
    relay.Client->Close();
}
BENCHMARK(BM_RoundTripThroughRelayAfterIdle)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
