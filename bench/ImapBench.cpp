// The IMAP4 gateway against a direct connection to its forward host: logins per second and
// the time of one login (connect, greeting, LOGIN, answer, close) with a warm route cache
// and a cold one (the user's host first or third of the list, the others refusing), and
// the throughput of a large FETCH relayed after login. Forward hosts are the scripted
// fakes of the tests; protocol and day logs go to a temporary folder.
#include "platform/net/TcpClient.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "tests/support/FakeImapHost.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using pw::TTcpConnection;
using pw::test::TFakeImapHost;
using pw::test::TFakeImapScript;

constexpr int kPatienceMs = 10000;
constexpr std::size_t kMessageBytes = 16u << 20;
// Cold runs make a new gateway (outside the timing) after this many users, so that the
// route cache does not grow with the run.
constexpr int kUsersPerGateway = 256;

TFakeImapScript HostScript(bool acceptsAnyone) {
    TFakeImapScript script;
    script.AcceptAnyone = acceptsAnyone;
    script.RecordLines = false;
    script.Message = std::string(kMessageBytes, 'm');
    return script;
}

// Two hosts that refuse everyone and one that accepts anyone, made once per process.
struct TEnvironment {
    pw::test::TTempDataFolder Data;
    TFakeImapHost RefuserA{HostScript(false)};
    TFakeImapHost RefuserB{HostScript(false)};
    TFakeImapHost Holder{HostScript(true)};
    std::vector<std::unique_ptr<pw::TXmlDocument>> Docs;

    // A started gateway whose forward list is these hosts, in this order.
    std::unique_ptr<pw::TBaseGateway> Gateway(const std::vector<const TFakeImapHost*>& hosts) {
        std::string list;
        for (const TFakeImapHost* host : hosts)
            list += "<server><address>" + host->Address() + "</address></server>";
        auto doc = std::make_unique<pw::TXmlDocument>();
        doc->SetValue("<config><gateways><gateway type=\"imap4\"><address>127.0.0.1:0</address>"
                      "<hostName>bench</hostName><forwardList>" +
                      list + "</forwardList></gateway></gateways></config>");
        auto gateway = pw::CreateImapGateway(doc->Root()->FindChild("gateways")->Child(0));
        Docs.push_back(std::move(doc));
        gateway->Start();
        return gateway;
    }
};

TEnvironment& Environment() {
    static TEnvironment* environment = new TEnvironment;
    return *environment;
}

std::unique_ptr<TTcpConnection> Open(std::uint16_t port) {
    auto connection = pw::ConnectTcp("127.0.0.1", port, kPatienceMs);
    connection->SetReadTimeout(kPatienceMs);
    connection->SetNoDelay(true);
    connection->ReadLine(); // greeting
    return connection;
}

// One whole login; false when it was not accepted.
bool LogIn(std::uint16_t port, const std::string& user) {
    auto connection = Open(port);
    connection->WriteLine("a1 LOGIN " + user + " pw");
    const std::string reply = connection->ReadLine();
    connection->Close();
    return reply.compare(0, 5, "a1 OK") == 0;
}

void CountLogins(benchmark::State& state, std::int64_t failures) {
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failures);
}

void BM_LoginDirect(benchmark::State& state) {
    const std::uint16_t port = Environment().Holder.Port();
    std::int64_t failures = 0;
    for (auto _ : state)
        failures += !LogIn(port, "warm");
    CountLogins(state, failures);
}
BENCHMARK(BM_LoginDirect)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginDirect)->MinTime(0.5)->UseRealTime()->Threads(8)->Unit(benchmark::kMicrosecond);

// Every login of the same user: the route cache names the host at once.
void BM_LoginThroughGatewayWarm(benchmark::State& state) {
    static std::unique_ptr<pw::TBaseGateway> gateway;
    if (state.thread_index() == 0) {
        TEnvironment& environment = Environment();
        gateway = environment.Gateway(
            {&environment.RefuserA, &environment.RefuserB, &environment.Holder});
        LogIn(gateway->Server().BoundPort(), "warm"); // caches the route
    }
    std::int64_t failures = 0;
    for (auto _ : state)
        failures += !LogIn(gateway->Server().BoundPort(), "warm");
    CountLogins(state, failures);
    if (state.thread_index() == 0)
        gateway.reset();
}
BENCHMARK(BM_LoginThroughGatewayWarm)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoginThroughGatewayWarm)
    ->MinTime(0.5)
    ->UseRealTime()
    ->Threads(8)
    ->Unit(benchmark::kMicrosecond);

// A new user each time: the list is walked; range(0) is the user's host's place in it.
void BM_LoginThroughGatewayCold(benchmark::State& state) {
    TEnvironment& environment = Environment();
    std::vector<const TFakeImapHost*> hosts = {&environment.Holder};
    if (state.range(0) == 3)
        hosts = {&environment.RefuserA, &environment.RefuserB, &environment.Holder};
    std::unique_ptr<pw::TBaseGateway> gateway = environment.Gateway(hosts);
    std::int64_t failures = 0;
    int user = 0;
    for (auto _ : state) {
        if (++user % kUsersPerGateway == 0) {
            state.PauseTiming();
            gateway = environment.Gateway(hosts);
            state.ResumeTiming();
        }
        failures += !LogIn(gateway->Server().BoundPort(), "user" + std::to_string(user));
    }
    CountLogins(state, failures);
}
BENCHMARK(BM_LoginThroughGatewayCold)
    ->Arg(1)
    ->Arg(3)
    ->MinTime(0.5)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// FETCH of the host's whole message on one logged-in connection.
void Fetches(benchmark::State& state, TTcpConnection& connection) {
    const std::string header = "* 1 FETCH (BODY[] {" + std::to_string(kMessageBytes) + "}";
    int tag = 0;
    for (auto _ : state) {
        const std::string t = "f" + std::to_string(++tag);
        connection.WriteLine(t + " FETCH 1 BODY[]");
        if (connection.ReadLine() != header) {
            state.SkipWithError("unexpected FETCH answer");
            break;
        }
        // The message, ")" and the tagged OK, taken as they come and not kept, so that
        // the figure is the path's and not the copying of one large buffer.
        const std::size_t rest = kMessageBytes + 3 + t.size() + 21;
        std::size_t got = 0;
        while (got < rest && connection.IsConnected()) {
            if (connection.IsInputBufferEmpty())
                connection.WaitForInput(kPatienceMs);
            got += connection.TakeBuffered().size();
        }
        if (got != rest) {
            state.SkipWithError("FETCH answer cut short or too long");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(kMessageBytes));
}

void BM_FetchDirect(benchmark::State& state) {
    auto connection = Open(Environment().Holder.Port());
    connection->WriteLine("a1 LOGIN bench pw");
    connection->ReadLine();
    Fetches(state, *connection);
    connection->Close();
}
BENCHMARK(BM_FetchDirect)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_FetchThroughGateway(benchmark::State& state) {
    TEnvironment& environment = Environment();
    auto gateway = environment.Gateway({&environment.Holder});
    auto connection = Open(gateway->Server().BoundPort());
    connection->WriteLine("a1 LOGIN bench pw");
    connection->ReadLine();
    Fetches(state, *connection);
    connection->Close();
}
BENCHMARK(BM_FetchThroughGateway)->MinTime(0.5)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
