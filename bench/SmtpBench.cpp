// Messages per second through the SMTP gateway to one and to two scripted forward hosts
// (1 and 5 recipients, 2 KB and 100 KB messages), against the same client sending the
// same message straight to a forward host in the same run; and how many forward-host
// connections the gateway opens per message. Each message is one client connection
// (greeting, EHLO, MAIL, RCPT per recipient, DATA, the message, QUIT); the gateway writes
// its protocol logs as in service, into a temporary folder.
#include "MailBenchSupport.h"

#include "common/XmlTools.h"
#include "service/Gateway.h"
#include "service/SmtpGateway.h"
#include "tests/support/FakeSmtpHost.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using pw::test::TFakeSmtpHost;
using pw::test::TFakeSmtpScript;

constexpr int kPatienceMs = 20000;
// Protocol logs are removed after this many messages, so the folder stays small.
constexpr int kLogCleanupEvery = 50;

// One message on a new connection to port; the seconds it took.
double SendMessage(std::uint16_t port, int recipients, const std::string& message) {
    auto start = TClock::now();
    pw::bench::SendSmtpMessage(port, recipients, message, kPatienceMs);
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Args: forward hosts (1 or 2), recipients per message, message size in bytes. With two
// hosts the first refuses the odd recipients, which the route cache then sends straight
// to the second.
void BM_SmtpGatewayAgainstDirect(benchmark::State& state) {
    const int hostCount = static_cast<int>(state.range(0));
    const int recipients = static_cast<int>(state.range(1));
    const std::string message = pw::bench::LinesMessage(static_cast<std::size_t>(state.range(2)));

    pw::test::TTempDataFolder data;
    const std::string logFolder = data.Path() + "/VeltraneGateway";
    TFakeSmtpScript script;
    script.Record = false;
    TFakeSmtpScript first = script;
    if (hostCount > 1) {
        for (int i = 1; i < recipients; i += 2)
            first.RcptReplies["r" + std::to_string(i) + "@x.example"] = "550 not here";
    }
    std::vector<std::unique_ptr<TFakeSmtpHost>> hosts;
    hosts.push_back(std::make_unique<TFakeSmtpHost>(first));
    if (hostCount > 1)
        hosts.push_back(std::make_unique<TFakeSmtpHost>(script));
    TFakeSmtpHost direct(script);

    std::string forwardList = "<forwardList>";
    for (auto& host : hosts)
        forwardList += "<server><address>" + host->Address() + "</address></server>";
    forwardList += "</forwardList>";
    pw::TXmlDocument doc;
    doc.SetValue("<config><gateway type=\"smtp\"><address>127.0.0.1:0</address>"
                 "<hostName>gw.example</hostName>" +
                 forwardList + "</gateway></config>");
    auto gateway = pw::CreateSmtpGateway(doc.Root()->FindChild("gateway"));
    gateway->Start();
    const std::uint16_t port = gateway->Server().BoundPort();

    SendMessage(port, recipients, message); // fills the route cache
    std::size_t connectionsBefore = 0;
    for (auto& host : hosts)
        connectionsBefore += host->ConnectionCount();
    const std::size_t directBefore = direct.ConnectionCount();

    double gatewaySeconds = 0;
    double directSeconds = 0;
    int sent = 0;
    for (auto _ : state) {
        directSeconds += SendMessage(direct.Port(), recipients, message);
        gatewaySeconds += SendMessage(port, recipients, message);
        if (++sent % kLogCleanupEvery == 0)
            pw::bench::RemoveProtocolLogs(logFolder);
    }
    gateway.reset();
    std::size_t connections = 0;
    for (auto& host : hosts)
        connections += host->ConnectionCount();
    const double messages = static_cast<double>(state.iterations());
    state.counters["gateway_msg/s"] = messages / gatewaySeconds;
    state.counters["direct_msg/s"] = messages / directSeconds;
    state.counters["gateway/direct"] = directSeconds / gatewaySeconds;
    state.counters["fwd_conns/msg"] =
        static_cast<double>(connections - connectionsBefore) / messages;
    state.counters["direct_conns/msg"] =
        static_cast<double>(direct.ConnectionCount() - directBefore) / messages;
}
BENCHMARK(BM_SmtpGatewayAgainstDirect)
    ->ArgNames({"hosts", "rcpts", "bytes"})
    ->Args({1, 1, 2048})
    ->Args({1, 5, 2048})
    ->Args({2, 5, 2048})
    ->Args({1, 1, 102400})
    ->Args({1, 5, 102400})
    ->Args({2, 5, 102400})
    ->MinTime(0.3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
