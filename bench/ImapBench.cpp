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

#include <chrono>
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

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Each iteration logs in once straight at the host and once through the gateway, so that
// both figures and their ratio come from the same moments of a busy machine. The
// iteration's time is the gateway's login; "direct_us" is the direct one.
// place: 0 warm (the same user each time, its route cached); 1 or 3 cold (a new user each
// time, its host first or third of the list, the hosts before it refusing).
void BM_Login(benchmark::State& state, int place) {
    TEnvironment& environment = Environment();
    std::vector<const TFakeImapHost*> hosts = {&environment.Holder};
    if (place != 1)
        hosts = {&environment.RefuserA, &environment.RefuserB, &environment.Holder};
    const bool warm = place == 0;
    std::unique_ptr<pw::TBaseGateway> gateway = environment.Gateway(hosts);
    if (warm)
        LogIn(gateway->Server().BoundPort(), "warm"); // caches the route
    const std::uint16_t directPort = environment.Holder.Port();
    double direct = 0;
    double through = 0;
    std::int64_t failures = 0;
    int user = 0;
    for (auto _ : state) {
        if (!warm && ++user % kUsersPerGateway == 0)
            gateway = environment.Gateway(hosts);
        const std::string name = warm ? "warm" : "user" + std::to_string(user);
        auto start = TClock::now();
        failures += !LogIn(directPort, name);
        const double directSeconds = SecondsSince(start);
        start = TClock::now();
        failures += !LogIn(gateway->Server().BoundPort(), name);
        const double throughSeconds = SecondsSince(start);
        state.SetIterationTime(throughSeconds);
        direct += directSeconds;
        through += throughSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["direct_us"] = direct / n * 1e6;
    state.counters["gateway_us"] = through / n * 1e6;
    state.counters["direct_logins/s"] = n / direct;
    state.counters["gateway_logins/s"] = n / through;
    state.counters["gateway/direct"] = through / direct;
    state.counters["failed"] = static_cast<double>(failures);
}
BENCHMARK_CAPTURE(BM_Login, warm, 0)->MinTime(1.0)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Login, cold_host_first_of_1, 1)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Login, cold_host_third_of_3, 3)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Logins per second with eight clients at once, warm route cache; range(0): 1 through the
// gateway, 0 straight at the host.
void BM_ConcurrentLogins(benchmark::State& state) {
    static std::unique_ptr<pw::TBaseGateway> gateway;
    static std::uint16_t port = 0;
    if (state.thread_index() == 0) {
        TEnvironment& environment = Environment();
        port = environment.Holder.Port();
        if (state.range(0) == 1) {
            gateway = environment.Gateway(
                {&environment.RefuserA, &environment.RefuserB, &environment.Holder});
            port = gateway->Server().BoundPort();
            LogIn(port, "warm");
        }
    }
    std::int64_t failures = 0;
    for (auto _ : state)
        failures += !LogIn(port, "warm");
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failures);
    if (state.thread_index() == 0)
        gateway.reset();
}
BENCHMARK(BM_ConcurrentLogins)
    ->ArgName("gateway")
    ->Arg(0)
    ->Arg(1)
    ->Threads(8)
    ->MinTime(1.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// FETCH of the host's whole message on a logged-in connection; the seconds it took.
double Fetch(TTcpConnection& connection, int& tag) {
    const auto start = TClock::now();
    const std::string t = "f" + std::to_string(++tag);
    connection.WriteLine(t + " FETCH 1 BODY[]");
    if (connection.ReadLine() != "* 1 FETCH (BODY[] {" + std::to_string(kMessageBytes) + "}")
        return -1;
    // The message, ")" and the tagged OK, taken as they come and not kept, so that the
    // figure is the path's and not the copying of one large buffer.
    const std::size_t rest = kMessageBytes + 3 + t.size() + 21;
    std::size_t got = 0;
    while (got < rest && connection.IsConnected()) {
        if (connection.IsInputBufferEmpty())
            connection.WaitForInput(kPatienceMs);
        got += connection.TakeBuffered().size();
    }
    return got == rest ? SecondsSince(start) : -1;
}

// One large FETCH straight at the host and one relayed by the gateway per iteration, each
// on a connection logged in before the timing; the iteration's time is the relayed one.
void BM_FetchThroughGatewayAgainstDirect(benchmark::State& state) {
    TEnvironment& environment = Environment();
    auto gateway = environment.Gateway({&environment.Holder});
    auto direct = Open(environment.Holder.Port());
    auto through = Open(gateway->Server().BoundPort());
    for (TTcpConnection* connection : {direct.get(), through.get()}) {
        connection->WriteLine("a1 LOGIN bench pw");
        connection->ReadLine();
    }
    double directSeconds = 0;
    double throughSeconds = 0;
    int tag = 0;
    for (auto _ : state) {
        const double d = Fetch(*direct, tag);
        const double t = Fetch(*through, tag);
        if (d < 0 || t < 0) {
            state.SkipWithError("FETCH answer cut short or unexpected");
            break;
        }
        state.SetIterationTime(t);
        directSeconds += d;
        throughSeconds += t;
    }
    const double megabytes = static_cast<double>(kMessageBytes) * state.iterations() / 1e6;
    state.counters["direct_MB/s"] = megabytes / directSeconds;
    state.counters["gateway_MB/s"] = megabytes / throughSeconds;
    state.counters["gateway/direct"] = directSeconds / throughSeconds;
    direct->Close();
    through->Close();
}
BENCHMARK(BM_FetchThroughGatewayAgainstDirect)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
