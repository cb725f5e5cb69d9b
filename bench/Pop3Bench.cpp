// The POP3 gateway against a direct connection to its forward host: the latency and rate
// of whole logins (connect, greeting, USER, PASS, QUIT), through the gateway with a cold
// route cache (every user new: the first host of the list refuses, the second accepts)
// and a warm one (the cached host accepts at once); and the throughput of fetching one
// large message through the gateway's relay compared with a direct fetch in the same run.
#include "MailBenchSupport.h"

#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "service/Gateway.h"
#include "service/Pop3Gateway.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using pw::TTcpConnection;

constexpr int kPatienceMs = 10000;
constexpr std::size_t kMessageBytes = 32u << 20;

// A POP3 forward host that names the product; it holds every mailbox or none. After a
// login, RETR sends the large message and its terminating line.
class TBenchHost {
public:
    explicit TBenchHost(bool holdsMailboxes, const std::string* message = nullptr)
        : FHoldsMailboxes(holdsMailboxes), FMessage(message) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Serve(connection); });
        FServer.Activate();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(FServer.BoundPort()); }
    std::uint16_t Port() const { return FServer.BoundPort(); }

private:
    void Serve(TTcpConnection& connection) {
        connection.SetNoDelay(true);
        connection.WriteLine("+OK Veltrane bench host");
        for (;;) {
            const std::string line = connection.ReadLine();
            if (line.rfind("USER ", 0) == 0) {
                connection.WriteLine("+OK");
            } else if (line.rfind("PASS ", 0) == 0) {
                connection.WriteLine(FHoldsMailboxes ? "+OK logged in" : "-ERR no mailbox");
            } else if (line == "RETR 1" && FMessage) {
                connection.Write("+OK " + std::to_string(FMessage->size()) + " octets\r\n");
                connection.Write(*FMessage);
                connection.Write(".\r\n");
            } else if (line == "QUIT") {
                connection.WriteLine("+OK bye");
                return;
            } else {
                connection.WriteLine("-ERR");
            }
        }
    }

    bool FHoldsMailboxes;
    const std::string* FMessage;
    pw::TTcpServer FServer;
};

// A started POP3 gateway in front of the given forward list.
class TBenchGateway {
public:
    explicit TBenchGateway(const std::vector<std::string>& forwardHosts) {
        std::string list;
        for (const std::string& address : forwardHosts)
            list += "<server><address>" + address + "</address></server>";
        FDoc.SetValue("<config><gateways><gateway type=\"pop3\"><address>127.0.0.1:0</address>"
                      "<forwardList>" +
                      list + "</forwardList></gateway></gateways></config>");
        FGateway = pw::CreatePop3Gateway(FDoc.Root()->FindChild("gateways")->Child(0));
        FGateway->Start();
    }
    std::uint16_t Port() { return FGateway->Server().BoundPort(); }

private:
    pw::TXmlDocument FDoc;
    std::unique_ptr<pw::TBaseGateway> FGateway;
};

std::unique_ptr<TTcpConnection> LoggedIn(std::uint16_t port, const std::string& user) {
    auto client = pw::ConnectTcp("127.0.0.1", port, kPatienceMs);
    client->SetReadTimeout(kPatienceMs);
    client->SetNoDelay(true);
    client->ReadLine();
    client->WriteLine("USER " + user);
    client->ReadLine();
    client->WriteLine("PASS pw");
    if (client->ReadLine().rfind("+OK", 0) != 0)
        throw std::runtime_error("login refused");
    return client;
}

void Logout(TTcpConnection& client) {
    client.WriteLine("QUIT");
    client.ReadLine();
}

void Logins(benchmark::State& state, std::uint16_t port, bool newUserEachTime) {
    int serial = 0;
    for (auto _ : state) {
        auto client = LoggedIn(port, newUserEachTime ? "u" + std::to_string(serial++) : "anna");
        Logout(*client);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Pop3LoginDirect(benchmark::State& state) {
    TBenchHost host(true);
    Logins(state, host.Port(), false);
}
BENCHMARK(BM_Pop3LoginDirect)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Pop3LoginGatewayColdCache(benchmark::State& state) {
    pw::test::TTempDataFolder data;
    TBenchHost refusing(false);
    TBenchHost holding(true);
    TBenchGateway gateway({refusing.Address(), holding.Address()});
    Logins(state, gateway.Port(), true);
}
BENCHMARK(BM_Pop3LoginGatewayColdCache)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Pop3LoginGatewayWarmCache(benchmark::State& state) {
    pw::test::TTempDataFolder data;
    TBenchHost refusing(false);
    TBenchHost holding(true);
    TBenchGateway gateway({refusing.Address(), holding.Address()});
    Logout(*LoggedIn(gateway.Port(), "anna")); // caches anna's host
    Logins(state, gateway.Port(), false);
}
BENCHMARK(BM_Pop3LoginGatewayWarmCache)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);

// RETR 1 of the large message on a logged-in client; the seconds until its last byte.
double Fetch(TTcpConnection& client, std::size_t messageBytes) {
    const std::size_t want =
        ("+OK " + std::to_string(messageBytes) + " octets\r\n").size() + messageBytes + 3;
    const auto start = TClock::now();
    client.WriteLine("RETR 1");
    std::size_t got = 0;
    while (got < want) {
        client.WaitForInput(kPatienceMs);
        if (!client.IsConnected())
            throw std::runtime_error("closed during the fetch");
        got += client.TakeBuffered().size();
    }
    return std::chrono::duration<double>(TClock::now() - start).count();
}

void BM_Pop3FetchGatewayAgainstDirect(benchmark::State& state) {
    pw::test::TTempDataFolder data;
    const std::string message = pw::bench::LinesMessage(kMessageBytes);
    TBenchHost host(true, &message);
    TBenchGateway gateway({host.Address()});
    auto direct = LoggedIn(host.Port(), "anna");
    auto relayed = LoggedIn(gateway.Port(), "anna");
    double directSeconds = 0;
    double gatewaySeconds = 0;
    for (auto _ : state) {
        directSeconds += Fetch(*direct, message.size());
        gatewaySeconds += Fetch(*relayed, message.size());
    }
    Logout(*direct);
    Logout(*relayed);
    const double megabytes = static_cast<double>(message.size()) * state.iterations() / 1e6;
    state.counters["direct_MB/s"] = megabytes / directSeconds;
    state.counters["gateway_MB/s"] = megabytes / gatewaySeconds;
    state.counters["gateway/direct"] = directSeconds / gatewaySeconds;
}
BENCHMARK(BM_Pop3FetchGatewayAgainstDirect)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
