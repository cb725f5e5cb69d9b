// The gateway against nginx's mail proxy and against a direct connection, all three in the
// same run in front of the same scripted forward hosts of the tests, so that the ratios
// come from the same moments of a busy machine: IMAP4 and POP3 logins per second with 16
// clients (warm route cache), the round trip of a small command after login, a 10 MB
// FETCH and RETR through the relay, the resident memory of 4,000 idle logged-in IMAP4
// sessions, and SMTP messages per second to a sink with 16 clients. nginx runs from a
// temporary folder on loopback with free ports; its auth_http step asks a small helper
// here, which names the forward host. Each benchmark adds a row to the table printed at
// the end: figure | direct | nginx | this gateway | goal. PW_BENCH_NO_NGINX set leaves
// nginx out. Below the table, a proxy that only copies bytes shows the ceiling of any proxy
// on the machine for logins and small messages.
#include "CopyingProxy.h"
#include "MailBenchSupport.h"
#include "MailProxySupport.h"

#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"
#include "tests/support/FakeImapHost.h"
#include "tests/support/FakePop3Host.h"
#include "tests/support/FakeSmtpHost.h"
#include "tests/support/GatewayTestRig.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using pw::TTcpConnection;
using pw::bench::TSpread;
using pw::bench::TTableRow;

constexpr int kPatienceMs = 10000;
constexpr std::size_t kClients = 16;
// Rounds per figure. In each round a rate is counted for kSecondsPerPath per path and a
// round trip timed in kRoundTripBlocks blocks of kRoundTripsPerBlock per path; a large
// transfer has kTransferRounds rounds of one per path.
constexpr int kRounds = 5;
constexpr double kSecondsPerPath = 0.6;
constexpr int kRoundTripBlocks = 6;
constexpr int kRoundTripsPerBlock = 100;
constexpr int kTransferRounds = 9;
constexpr std::size_t kMessageBytes = 10u << 20;
constexpr std::size_t kIdleSessions = 4000;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

// Removes the protocol logs the gateways write while the benchmark runs, so that the
// temporary folder stays small.
class TLogSweeper {
public:
    explicit TLogSweeper(std::string folder) : FFolder(std::move(folder)) {
        FThread = std::thread([this] {
            while (!FStop) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                pw::bench::RemoveProtocolLogs(FFolder);
            }
        });
    }
    ~TLogSweeper() {
        FStop = true;
        FThread.join();
    }

private:
    std::string FFolder;
    std::atomic<bool> FStop{false};
    std::thread FThread;
};

// The forward hosts, the three gateways and nginx, made on first use and ended by main.
struct TEnvironment {
    TEnvironment() {
        pw::test::TFakeImapScript imap;
        imap.AcceptAnyone = true;
        imap.RecordLines = false;
        imap.Message = std::string(kMessageBytes, 'm');
        ImapHost = std::make_unique<pw::test::TFakeImapHost>(imap);
        pw::test::TPop3HostScript pop3;
        pop3.Accounts = {{"bench", "pw"}};
        pop3.Message = pw::bench::LinesMessage(kMessageBytes);
        pop3.Record = false;
        Pop3Host = std::make_unique<pw::test::TFakePop3Host>("A", pop3, Journal);
        pw::test::TFakeSmtpScript smtp;
        smtp.Record = false;
        SmtpSink = std::make_unique<pw::test::TFakeSmtpHost>(smtp);
        ImapGateway = Rig.Gateway(pw::CreateImapGateway, "imap4",
                                  pw::test::ForwardList({ImapHost->Address()}));
        Pop3Gateway = Rig.Gateway(pw::CreatePop3Gateway, "pop3",
                                  pw::test::ForwardList({Pop3Host->Address()}));
        SmtpGateway = Rig.Gateway(pw::CreateSmtpGateway, "smtp",
                                  "<hostName>gw.example</hostName>" +
                                      pw::test::ForwardList({SmtpSink->Address()}));
        for (auto* gateway : {ImapGateway.get(), Pop3Gateway.get(), SmtpGateway.get()})
            gateway->Start();
        if (std::getenv("PW_BENCH_NO_NGINX") != nullptr) {
            NginxNote = "nginx left out: PW_BENCH_NO_NGINX is set";
        } else if (!pw::bench::TNginxMailProxy::IsInstalled()) {
            NginxNote = "nginx left out: /usr/sbin/nginx or its mail module is not installed "
                        "(scripts/bench installs them)";
        } else {
            Nginx = std::make_unique<pw::bench::TNginxMailProxy>(
                std::map<std::string, std::uint16_t>{{"imap", ImapHost->Port()},
                                                     {"pop3", Pop3Host->Port()},
                                                     {"smtp", SmtpSink->Port()}},
                2 * kIdleSessions + 1000);
            NginxNote =
                Nginx->Version() + ", worker_processes auto, its mail proxy_buffer at the default";
        }
        ImapCopy = std::make_unique<pw::bench::TCopyingProxy>(ImapHost->Port());
        Pop3Copy = std::make_unique<pw::bench::TCopyingProxy>(Pop3Host->Port());
        SmtpCopy = std::make_unique<pw::bench::TCopyingProxy>(SmtpSink->Port());
    }

    pw::test::TTempDataFolder Data;
    TLogSweeper Sweeper{Data.Path()};
    pw::test::TJournal Journal;
    std::unique_ptr<pw::test::TFakeImapHost> ImapHost;
    std::unique_ptr<pw::test::TFakePop3Host> Pop3Host;
    std::unique_ptr<pw::test::TFakeSmtpHost> SmtpSink;
    pw::test::TGatewayRig Rig;
    std::unique_ptr<pw::TBaseGateway> ImapGateway;
    std::unique_ptr<pw::TBaseGateway> Pop3Gateway;
    std::unique_ptr<pw::TBaseGateway> SmtpGateway;
    std::unique_ptr<pw::bench::TNginxMailProxy> Nginx;
    std::unique_ptr<pw::bench::TCopyingProxy> ImapCopy, Pop3Copy, SmtpCopy;
    // Why nginx's column is empty, or which nginx fills it.
    std::string NginxNote;
};

std::unique_ptr<TEnvironment>& EnvironmentSlot() {
    static std::unique_ptr<TEnvironment> environment;
    return environment;
}

TEnvironment& Environment() {
    auto& environment = EnvironmentSlot();
    if (!environment)
        environment = std::make_unique<TEnvironment>();
    return *environment;
}

enum class TProtocol { Imap4, Pop3, Smtp };

const char* ProtocolName(TProtocol protocol) {
    return protocol == TProtocol::Imap4 ? "IMAP4" : protocol == TProtocol::Pop3 ? "POP3" : "SMTP";
}

// The three ways to the same forward host; nginx's only when it runs.
struct TPaths {
    std::uint16_t Direct;
    std::optional<std::uint16_t> Nginx;
    std::uint16_t Gateway;
};

TPaths Paths(TProtocol protocol) {
    TEnvironment& environment = Environment();
    switch (protocol) {
    case TProtocol::Imap4:
        return {environment.ImapHost->Port(),
                environment.Nginx ? std::optional(environment.Nginx->Port("imap")) : std::nullopt,
                environment.ImapGateway->Server().BoundPort()};
    case TProtocol::Pop3:
        return {environment.Pop3Host->Port(),
                environment.Nginx ? std::optional(environment.Nginx->Port("pop3")) : std::nullopt,
                environment.Pop3Gateway->Server().BoundPort()};
    case TProtocol::Smtp:
        break;
    }
    return {environment.SmtpSink->Port(),
            environment.Nginx ? std::optional(environment.Nginx->Port("smtp")) : std::nullopt,
            environment.SmtpGateway->Server().BoundPort()};
}

// A figure of each path over kRounds rounds, the paths taking turns within a round, and
// the ratio of nginx and gateway to direct per round.
struct TSideBySide {
    TSpread Direct, Nginx, Gateway, NginxRatio, GatewayRatio;
};

TSideBySide MeasureSideBySide(const TPaths& paths, int rounds,
                              const std::function<double(std::uint16_t)>& measure) {
    TSideBySide figures;
    for (int round = 0; round < rounds; ++round) {
        const double direct = measure(paths.Direct);
        figures.Direct.Add(direct);
        if (paths.Nginx) {
            const double nginx = measure(*paths.Nginx);
            figures.Nginx.Add(nginx);
            figures.NginxRatio.Add(nginx / direct);
        }
        const double gateway = measure(paths.Gateway);
        figures.Gateway.Add(gateway);
        figures.GatewayRatio.Add(gateway / direct);
    }
    return figures;
}

std::string Rate(const TSpread& spread, const char* unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f%s", spread.Median(), unit);
    return text;
}

// A row of ratios to direct with the goal "at least goal".
void AddRatioRow(benchmark::State& state, const std::string& figure, const TSideBySide& figures,
                 const char* unit, double goal, const std::string& goalNote = "") {
    TTableRow row;
    row.Figure = figure;
    row.Direct = "1; " + Rate(figures.Direct, unit);
    row.Nginx =
        figures.Nginx.Empty() ? "-" : figures.NginxRatio.Text(2) + "; " + Rate(figures.Nginx, unit);
    row.Gateway = figures.GatewayRatio.Text(2) + "; " + Rate(figures.Gateway, unit);
    char goalText[32];
    std::snprintf(goalText, sizeof goalText, "at least %.2g", goal);
    row.Goal = goalText + goalNote;
    row.Met = figures.GatewayRatio.Median() >= goal;
    pw::bench::AddTableRow(row);
    state.counters["direct"] = figures.Direct.Median();
    state.counters["gateway"] = figures.Gateway.Median();
    state.counters["gateway/direct"] = figures.GatewayRatio.Median();
    if (!figures.Nginx.Empty()) {
        state.counters["nginx"] = figures.Nginx.Median();
        state.counters["nginx/direct"] = figures.NginxRatio.Median();
    }
}

std::unique_ptr<TTcpConnection> Open(std::uint16_t port) {
    auto connection = pw::ConnectTcp("127.0.0.1", port, kPatienceMs);
    connection->SetReadTimeout(kPatienceMs);
    connection->SetWriteTimeout(kPatienceMs);
    connection->SetNoDelay(true);
    connection->ReadLine(); // greeting
    return connection;
}

// The line that answers tag, after any untagged ones.
std::string TaggedReply(TTcpConnection& connection, const std::string& tag) {
    for (;;) {
        std::string line = connection.ReadLine();
        if (line.rfind(tag + " ", 0) == 0)
            return line;
    }
}

std::unique_ptr<TTcpConnection> LoggedIn(TProtocol protocol, std::uint16_t port) {
    auto connection = Open(port);
    if (protocol == TProtocol::Imap4) {
        connection->WriteLine("a1 LOGIN bench pw");
        if (TaggedReply(*connection, "a1").rfind("a1 OK", 0) != 0)
            throw std::runtime_error("IMAP4 login refused");
    } else {
        connection->WriteLine("USER bench");
        connection->ReadLine();
        connection->WriteLine("PASS pw");
        if (connection->ReadLine().rfind("+OK", 0) != 0)
            throw std::runtime_error("POP3 login refused");
    }
    return connection;
}

// One whole login: connect, greeting, login, logout, close.
void OneLogin(TProtocol protocol, std::uint16_t port) {
    auto connection = LoggedIn(protocol, port);
    if (protocol == TProtocol::Imap4) {
        connection->WriteLine("a2 LOGOUT");
        TaggedReply(*connection, "a2");
    } else {
        connection->WriteLine("QUIT");
        connection->ReadLine();
    }
}

// How many times per second kClients clients at once complete one, for seconds.
double RateOfClients(double seconds, const std::function<void()>& one) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    const auto start = TClock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            while (TClock::now() < until) {
                try {
                    one();
                    ++done;
                } catch (const std::exception&) {
                    ++failed;
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    if (failed > 0)
        throw std::runtime_error(std::to_string(failed.load()) + " of " +
                                 std::to_string(done + failed) + " failed");
    return static_cast<double>(done.load()) / SecondsSince(start);
}

// Runs measure; a failure ends the benchmark with the error and nginx's log, and its row
// of the table says so.
template <typename Measure>
void Guarded(benchmark::State& state, const std::string& figure, Measure measure) {
    try {
        measure();
    } catch (const std::exception& e) {
        std::string error = e.what();
        if (Environment().Nginx)
            error += "; nginx's error log: " + Environment().Nginx->Errors();
        state.SkipWithError(error.c_str());
        TTableRow row;
        row.Figure = figure;
        row.Direct = "failed: " + error;
        row.Goal = "not measured";
        pw::bench::AddTableRow(row);
    }
}

void BM_Logins(benchmark::State& state, TProtocol protocol) {
    for (auto _ : state) {
        Guarded(state, std::string(ProtocolName(protocol)) + " logins/s", [&] {
            const TPaths paths = Paths(protocol);
            OneLogin(protocol, paths.Direct); // warms every path and the route cache
            OneLogin(protocol, paths.Gateway);
            if (paths.Nginx)
                OneLogin(protocol, *paths.Nginx);
            const TSideBySide figures = MeasureSideBySide(paths, kRounds, [&](std::uint16_t port) {
                return RateOfClients(kSecondsPerPath, [&] { OneLogin(protocol, port); });
            });
            AddRatioRow(state,
                        std::string(ProtocolName(protocol)) +
                            " logins/s, warm route cache, 16 clients (ratio to direct)",
                        figures, "/s", 0.7);
        });
    }
}
BENCHMARK_CAPTURE(BM_Logins, imap4, TProtocol::Imap4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Logins, pop3, TProtocol::Pop3)->Iterations(1)->Unit(benchmark::kSecond);

// The median round trip of a small command on a logged-in connection per round, each
// round blocks of 100 on each path in turn; what nginx and the gateway add to direct.
void BM_RoundTrip(benchmark::State& state, TProtocol protocol) {
    for (auto _ : state) {
        Guarded(state, std::string("round trip (") + ProtocolName(protocol) + ")", [&] {
            const TPaths paths = Paths(protocol);
            std::vector<std::uint16_t> ports = {paths.Direct, paths.Gateway};
            if (paths.Nginx)
                ports.push_back(*paths.Nginx);
            std::vector<std::unique_ptr<TTcpConnection>> connections;
            for (std::uint16_t port : ports)
                connections.push_back(LoggedIn(protocol, port));
            TSpread direct, gatewayAdded, nginxAdded;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::vector<double>> samples(ports.size());
                for (int block = 0; block < kRoundTripBlocks; ++block) {
                    for (std::size_t i = 0; i < ports.size(); ++i) {
                        TTcpConnection& connection = *connections[i];
                        for (int n = 0; n < kRoundTripsPerBlock; ++n) {
                            const auto start = TClock::now();
                            if (protocol == TProtocol::Imap4) {
                                connection.WriteLine("n1 NOOP");
                                TaggedReply(connection, "n1");
                            } else {
                                connection.WriteLine("NOOP");
                                connection.ReadLine();
                            }
                            samples[i].push_back(SecondsSince(start) * 1e3);
                        }
                    }
                }
                const double directMedian = TSpread{samples[0]}.Median();
                direct.Add(directMedian);
                gatewayAdded.Add(TSpread{samples[1]}.Median() - directMedian);
                if (paths.Nginx)
                    nginxAdded.Add(TSpread{samples[2]}.Median() - directMedian);
            }
            TTableRow row;
            row.Figure = std::string("round trip of NOOP after login, added to direct (p50, ") +
                         ProtocolName(protocol) + ")";
            row.Direct = "0; p50 " + direct.Text(3) + " ms";
            row.Nginx = nginxAdded.Empty() ? "-" : nginxAdded.Text(3, "+") + " ms";
            row.Gateway = gatewayAdded.Text(3, "+") + " ms";
            row.Goal =
                nginxAdded.Empty() ? "no more than nginx's (not measured)" : "no more than nginx's";
            row.Met = !nginxAdded.Empty() && gatewayAdded.Median() <= nginxAdded.Median();
            pw::bench::AddTableRow(row);
            state.counters["direct_p50_ms"] = direct.Median();
            state.counters["gateway_added_ms"] = gatewayAdded.Median();
            if (!nginxAdded.Empty())
                state.counters["nginx_added_ms"] = nginxAdded.Median();
        });
    }
}
BENCHMARK_CAPTURE(BM_RoundTrip, imap4, TProtocol::Imap4)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pop3, TProtocol::Pop3)->Iterations(1)->Unit(benchmark::kSecond);

// The large message on a logged-in connection; megabytes per second.
double FetchRate(TProtocol protocol, TTcpConnection& connection) {
    const auto start = TClock::now();
    std::size_t want = 0;
    if (protocol == TProtocol::Imap4) {
        connection.WriteLine("f1 FETCH 1 BODY[]");
        connection.ReadLine(); // "* 1 FETCH (BODY[] {n}"
        want = kMessageBytes + std::string(")\r\nf1 OK FETCH completed\r\n").size();
    } else {
        connection.WriteLine("RETR 1");
        connection.ReadLine(); // "+OK n octets"
        want = pw::bench::LinesMessage(kMessageBytes).size() + 3;
    }
    std::size_t got = connection.TakeBuffered().size();
    while (got < want) {
        connection.WaitForInput(kPatienceMs);
        if (!connection.IsConnected())
            throw std::runtime_error("closed during the fetch");
        got += connection.TakeBuffered().size();
    }
    if (got != want)
        throw std::runtime_error("more than the message came");
    return static_cast<double>(kMessageBytes) / 1e6 / SecondsSince(start);
}

void BM_LargeFetch(benchmark::State& state, TProtocol protocol) {
    for (auto _ : state) {
        Guarded(state, std::string("10 MB through the relay (") + ProtocolName(protocol) + ")",
                [&] {
                    const TPaths paths = Paths(protocol);
                    std::map<std::uint16_t, std::unique_ptr<TTcpConnection>> connections;
                    connections[paths.Direct] = LoggedIn(protocol, paths.Direct);
                    connections[paths.Gateway] = LoggedIn(protocol, paths.Gateway);
                    if (paths.Nginx)
                        connections[*paths.Nginx] = LoggedIn(protocol, *paths.Nginx);
                    for (auto& [port, connection] : connections)
                        FetchRate(protocol, *connection); // the first one warms the buffers
                    const TSideBySide figures =
                        MeasureSideBySide(paths, kTransferRounds, [&](std::uint16_t port) {
                            return FetchRate(protocol, *connections[port]);
                        });
                    AddRatioRow(state,
                                protocol == TProtocol::Imap4
                                    ? "10 MB FETCH through the relay (ratio to direct)"
                                    : "10 MB RETR through the relay (ratio to direct)",
                                figures, " MB/s", 0.9);
                });
    }
}
BENCHMARK_CAPTURE(BM_LargeFetch, imap4_FETCH_10MB, TProtocol::Imap4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeFetch, pop3_RETR_10MB, TProtocol::Pop3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

constexpr const char* kGatewayProcessOption = "--pw-imap-gateway-process";

// An IMAP4 gateway in front of forward on 127.0.0.1 in this process, its port written to
// portFile; it serves until the process is ended.
int ServeImapGateway(const std::string& forward, const std::string& portFile) {
    pw::test::TGatewayRig rig;
    auto gateway = rig.Gateway(pw::CreateImapGateway, "imap4", pw::test::ForwardList({forward}));
    gateway->Start();
    std::ofstream(portFile + ".new") << gateway->Server().BoundPort() << "\n";
    std::filesystem::rename(portFile + ".new", portFile);
    for (;;)
        pause();
}

// This benchmark's program run again as a process that only holds an IMAP4 gateway, so
// that its resident memory is the gateway's alone (as nginx's is nginx's).
class TImapGatewayProcess {
public:
    explicit TImapGatewayProcess(const std::string& forward) {
        const std::string portFile = FFolder.Path() + "/port";
        FProcess = std::make_unique<pw::test::TChildProcess>(pw::test::TChildProcess::TOptions{
            .Args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     kGatewayProcessOption, forward, portFile},
            .OutputPath = FFolder.Path() + "/output.log"});
        pw::test::Eventually([&] { return std::filesystem::exists(portFile); });
        const std::string port = pw::test::ReadFile(portFile);
        if (port.empty())
            throw std::runtime_error("the gateway process did not start: " +
                                     pw::test::ReadFile(FFolder.Path() + "/output.log"));
        FPort = static_cast<std::uint16_t>(std::stoi(port));
    }
    std::uint16_t Port() const { return FPort; }
    std::size_t ResidentBytes() const {
        return pw::bench::ResidentBytesWithChildren(FProcess->Pid());
    }

private:
    pw::test::TTempFolder FFolder;
    std::unique_ptr<pw::test::TChildProcess> FProcess;
    std::uint16_t FPort = 0;
};

// Opens count logged-in IMAP4 connections to port, kClients clients at once.
std::vector<std::unique_ptr<TTcpConnection>> LoggedInMany(std::uint16_t port, std::size_t count) {
    std::vector<std::vector<std::unique_ptr<TTcpConnection>>> opened(kClients);
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < kClients; ++client) {
        clients.emplace_back([&, client] {
            try {
                for (std::size_t i = client; i < count; i += kClients)
                    opened[client].push_back(LoggedIn(TProtocol::Imap4, port));
            } catch (const std::exception& e) {
                failures[client] = "session " + std::to_string(opened[client].size() + 1) +
                                   " of a client on port " + std::to_string(port) + ": " + e.what();
            }
        });
    }
    for (auto& client : clients)
        client.join();
    std::vector<std::unique_ptr<TTcpConnection>> all;
    for (std::size_t client = 0; client < kClients; ++client) {
        if (!failures[client].empty())
            throw std::runtime_error(failures[client]);
        for (auto& connection : opened[client])
            all.push_back(std::move(connection));
    }
    return all;
}

// Resident memory per idle logged-in IMAP4 session with 4,000 held: what the proxy's
// processes grow by, divided by the sessions; the gateway runs in a process of its own
// for this, like nginx.
void BM_IdleSessionMemory(benchmark::State& state) {
    const rlim_t files = pw::RaiseOpenFileLimit(pw::bench::kOpenFiles);
    // Each session is a client socket and a forward-host socket here.
    const std::size_t sessions = std::min<std::size_t>(
        kIdleSessions, files > 200 ? static_cast<std::size_t>(files - 200) / 2 : 0);
    auto hold = [&](std::uint16_t port, const std::function<std::size_t()>& resident) {
        LoggedIn(TProtocol::Imap4, port); // warms the path
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        const std::size_t before = resident();
        std::vector<std::unique_ptr<TTcpConnection>> held = LoggedInMany(port, sessions);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t after = resident();
        held.clear();
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        return (static_cast<double>(after) - static_cast<double>(before)) /
               static_cast<double>(sessions) / 1024.0;
    };
    for (auto _ : state) {
        Guarded(state, "idle session memory", [&] {
            if (sessions == 0)
                throw std::runtime_error("the open-file limit leaves no room for idle sessions");
            TEnvironment& environment = Environment();
            TImapGatewayProcess gatewayProcess(environment.ImapHost->Address());
            const double gateway =
                hold(gatewayProcess.Port(), [&] { return gatewayProcess.ResidentBytes(); });
            std::optional<double> nginx;
            if (environment.Nginx) {
                nginx = hold(environment.Nginx->Port("imap"),
                             [&] { return environment.Nginx->ResidentBytes(); });
            }
            auto kB = [](double value) {
                char text[32];
                std::snprintf(text, sizeof text, "%.1f kB", value);
                return std::string(text);
            };
            TTableRow row;
            row.Figure = "resident memory per idle logged-in IMAP4 session, " +
                         std::to_string(sessions) + " held";
            row.Direct = "-";
            row.Nginx = nginx ? kB(*nginx) + " (master and workers)" : "-";
            row.Gateway = kB(gateway);
            row.Goal = nginx ? "no more than nginx's" : "no more than nginx's (not measured)";
            row.Met = nginx && gateway <= *nginx;
            pw::bench::AddTableRow(row);
            state.counters["sessions"] = static_cast<double>(sessions);
            state.counters["gateway_kB"] = gateway;
            if (nginx)
                state.counters["nginx_kB"] = *nginx;
        });
    }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SmtpMessages(benchmark::State& state) {
    const int recipients = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(state.range(1));
    const std::string message = pw::bench::LinesMessage(bytes);
    for (auto _ : state) {
        Guarded(state, "SMTP messages/s", [&] {
            const TPaths paths = Paths(TProtocol::Smtp);
            pw::bench::SendSmtpMessage(paths.Direct, recipients, message, kPatienceMs);
            pw::bench::SendSmtpMessage(paths.Gateway, recipients, message,
                                       kPatienceMs); // fills the route cache
            if (paths.Nginx)
                pw::bench::SendSmtpMessage(*paths.Nginx, recipients, message, kPatienceMs);
            const TSideBySide figures = MeasureSideBySide(paths, kRounds, [&](std::uint16_t port) {
                return RateOfClients(kSecondsPerPath, [&] {
                    pw::bench::SendSmtpMessage(port, recipients, message, kPatienceMs);
                });
            });
            const bool one = recipients == 1;
            AddRatioRow(state,
                        "SMTP messages/s to a sink, " + std::to_string(recipients) +
                            (one ? " recipient, " : " recipients, ") +
                            std::to_string(bytes / 1024) + " KB, 16 clients (ratio to direct)",
                        figures, "/s", one ? 0.8 : 0.16,
                        one ? "" : " (a copy per recipient on its own connection: 0.2 at most)");
        });
    }
}
BENCHMARK(BM_SmtpMessages)
    ->ArgNames({"rcpts", "bytes"})
    ->Args({1, 2048})
    ->Args({5, 102400})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Lines under the table: what a proxy that only copies bytes reaches.
std::vector<std::string>& CeilingLines() {
    static std::vector<std::string> lines;
    return lines;
}

void BM_ProxyCeiling(benchmark::State& state) {
    const std::string message = pw::bench::LinesMessage(2048);
    for (auto _ : state) {
        Guarded(state, "ceiling of any proxy", [&] {
            TEnvironment& environment = Environment();
            struct TCase {
                const char* Figure;
                std::uint16_t Direct;
                std::uint16_t Copy;
                std::function<void(std::uint16_t)> One;
            };
            const std::vector<TCase> cases = {
                {"IMAP4 logins/s", environment.ImapHost->Port(), environment.ImapCopy->Port(),
                 [](std::uint16_t port) { OneLogin(TProtocol::Imap4, port); }},
                {"POP3 logins/s", environment.Pop3Host->Port(), environment.Pop3Copy->Port(),
                 [](std::uint16_t port) { OneLogin(TProtocol::Pop3, port); }},
                {"SMTP messages/s, 1 recipient, 2 KB", environment.SmtpSink->Port(),
                 environment.SmtpCopy->Port(),
                 [&](std::uint16_t port) {
                     pw::bench::SendSmtpMessage(port, 1, message, kPatienceMs);
                 }},
            };
            for (const TCase& one : cases) {
                one.One(one.Copy); // warms the path
                const TSideBySide figures = MeasureSideBySide(
                    {one.Direct, std::nullopt, one.Copy}, kRounds, [&](std::uint16_t port) {
                        return RateOfClients(kSecondsPerPath, [&] { one.One(port); });
                    });
                CeilingLines().push_back(
                    std::string(one.Figure) + ": " + figures.GatewayRatio.Text(2) + " of direct (" +
                    Rate(figures.Gateway, "/s") + " against " + Rate(figures.Direct, "/s") + ")");
                state.counters[one.Figure] = figures.GatewayRatio.Median();
            }
        });
    }
}
BENCHMARK(BM_ProxyCeiling)->Iterations(1)->Unit(benchmark::kSecond);

std::string LoadAverage() {
    std::string load = pw::test::ReadFile("/proc/loadavg");
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

} // namespace

int main(int argc, char** argv) {
    pw::RaiseOpenFileLimit(pw::bench::kOpenFiles);
    if (argc == 4 && std::string(argv[1]) == kGatewayProcessOption)
        return ServeImapGateway(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    std::string note = "Machine load (1, 5, 15 min) before: " + loadBefore +
                       "; after: " + LoadAverage() +
                       ". Each figure is the median of its rounds, [lowest..highest] of them "
                       "(" +
                       std::to_string(kRounds) + " rounds, " + std::to_string(kTransferRounds) +
                       " for a 10 MB transfer); the paths take turns within a round.";
    if (EnvironmentSlot())
        note += "\n" + EnvironmentSlot()->NginxNote;
    if (!CeilingLines().empty()) {
        note += "\nThe ceiling of any proxy here: a proxy that only copies bytes (connects to the "
                "back end at once; no logs, no parsing), 16 clients, ratio to direct:";
        for (const std::string& line : CeilingLines())
            note += "\n- " + line;
    }
    EnvironmentSlot().reset();
    pw::bench::PrintTable(note);
    benchmark::Shutdown();
    return 0;
}
