// A gateway's accept rate with a trivial session, and the resident memory that each
// idle relayed connection costs with thousands of them open (the whole process:
// worker thread, session, both connections, and the client's end in this process).
#include "bench/ResidentMemory.h"
#include "common/XmlTools.h"
#include "platform/net/TcpClient.h"
#include "platform/svc/OpenFileLimit.h"
#include "service/Gateway.h"
#include "service/GatewayConfig.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using pw::TTcpConnection;

// Greets and ends.
class TGreetSession : public pw::TBaseSession {
public:
    using TBaseSession::TBaseSession;
    void Run() override { SendLine("+OK"); }
};

// Connects to the forward host named by the element's "forward" and relays to it.
class TRelaySession : public pw::TBaseSession {
public:
    using TBaseSession::TBaseSession;
    void Run() override {
        std::string address;
        {
            pw::TConfigLock lock(pw::ConfigLock());
            address = Element->GetChildValue("forward");
        }
        auto forward = ConnectForwardHost(address);
        SendLine("+OK relaying");
        RelayTo(*forward, Gateway->Timeouts().RelayIdleMs);
    }
};

pw::TXmlElement* GatewayElement(pw::TXmlDocument& doc, const std::string& children) {
    doc.SetValue("<config><gateway type=\"pop3\"><address>127.0.0.1:0</address>" + children +
                 "</gateway></config>");
    return doc.Root()->FindChild("gateway");
}

void BM_GatewayAcceptRate(benchmark::State& state) {
    pw::test::TTempDataFolder data;
    pw::TXmlDocument doc;
    pw::TPop3Gateway gateway(GatewayElement(doc, ""), pw::SessionFactoryOf<TGreetSession>());
    gateway.Start();
    const std::uint16_t port = gateway.Server().BoundPort();
    for (auto _ : state) {
        auto client = pw::ConnectTcp("127.0.0.1", port, 5000);
        client->SetReadTimeout(5000);
        benchmark::DoNotOptimize(client->ReadLine());
        // The gateway closes first, so the closed ports wait on its side.
        try {
            client->ReadLine();
        } catch (const std::exception&) {
        }
    }
    state.counters["connections/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GatewayAcceptRate)->MinTime(1.0)->UseRealTime();

// A forward host that accepts and never answers, without a thread per connection.
class TSilentHost {
public:
    TSilentHost() {
        FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(FFd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(FFd, 4096);
        getsockname(FFd, reinterpret_cast<sockaddr*>(&address), &length);
        FPort = ntohs(address.sin_port);
    }
    ~TSilentHost() {
        for (int fd : FAccepted)
            close(fd);
        close(FFd);
    }
    void AcceptPending() {
        for (int fd; (fd = accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            FAccepted.push_back(fd);
    }
    std::uint16_t Port() const { return FPort; }

private:
    int FFd;
    std::uint16_t FPort = 0;
    std::vector<int> FAccepted;
};

void BM_IdleRelayResidentMemory(benchmark::State& state) {
    // Per relay: the client's end, the gateway's two connections, the host's end and the
    // session's protocol log.
    const std::size_t limit = pw::RaiseOpenFileLimit();
    const std::size_t relays =
        std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), (limit - 100) / 5);
    pw::test::TTempDataFolder data;
    TSilentHost host;
    pw::TXmlDocument doc;
    pw::TPop3Gateway gateway(
        GatewayElement(doc, "<forward>127.0.0.1:" + std::to_string(host.Port()) + "</forward>"),
        pw::SessionFactoryOf<TRelaySession>());
    gateway.Start();
    for (auto _ : state) {
        const std::size_t before = pw::bench::ResidentBytesOf();
        std::vector<std::unique_ptr<TTcpConnection>> clients;
        clients.reserve(relays);
        for (std::size_t i = 0; i < relays; ++i) {
            clients.push_back(pw::ConnectTcp("127.0.0.1", gateway.Server().BoundPort(), 5000));
            clients.back()->SetReadTimeout(5000);
            clients.back()->ReadLine();
            host.AcceptPending();
        }
        // Long enough for every relay to reach its longest pause.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::size_t after = pw::bench::ResidentBytesOf();
        state.counters["relays"] = static_cast<double>(relays);
        state.counters["workers"] = static_cast<double>(gateway.Server().WorkerCount());
        state.counters["rss_per_relay_kB"] =
            static_cast<double>(after - before) / static_cast<double>(relays) / 1024.0;
        state.counters["rss_total_MB"] = static_cast<double>(after) / 1e6;
        clients.clear();
    }
    gateway.Stop();
}
BENCHMARK(BM_IdleRelayResidentMemory)
    ->Arg(3000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
