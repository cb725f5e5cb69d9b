// The gateway against nginx's mail proxy, a proxy that only copies bytes and a direct
// connection, all four in the same run in front of the same forward hosts, so that the
// ratios come from the same moments of a busy machine: IMAP4 and POP3 logins per second with
// 16 clients (warm route cache), the round trip of a small command after login, a 10 MB
// FETCH and RETR through the relay, the resident memory of 4,000 idle logged-in IMAP4
// sessions, and SMTP messages per second to a sink with 16 clients. The forward hosts are
// the tests' scripted hosts, and for POP3 and IMAP4 also a private Dovecot (the tests'
// fixture; PW_BENCH_NO_DOVECOT set leaves it out). nginx runs from a temporary folder on
// loopback with free ports; its auth_http step asks a small helper here, which names the
// forward host (PW_BENCH_NO_NGINX set leaves it out). The copying proxy (CopyingProxy.h)
// shows the ceiling of any proxy on the machine. Each run of a benchmark adds its figures to
// a row of the table printed at the end (--benchmark_repetitions=5: five runs each);
// PW_BENCH_CLIENT=whole drives every path with a client that waits for whole replies.
#include "BenchClient.h"
#include "CopyingProxy.h"
#include "MailBenchSupport.h"
#include "MailProxySupport.h"

#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "service/Pop3Gateway.h"
#include "service/SmtpGateway.h"
#include "tests/support/DovecotFixture.h"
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
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using pw::bench::TBenchClient;
using pw::bench::TCondition;
using pw::bench::TRunFigures;
using pw::bench::TSpread;
using pw::bench::TTableRow;

constexpr int kPatienceMs = 10000;
constexpr std::size_t kClients = 16;
// Rounds per run of a figure. In each round a rate is counted for kSecondsPerPath per path
// and a round trip timed in kRoundTripBlocks blocks of kRoundTripsPerBlock per path; a large
// transfer has kTransferRounds rounds of one per path.
constexpr int kRounds = 3;
constexpr double kSecondsPerPath = 0.5;
// Dovecot starts processes for each login: its paths are counted longer, so that a round
// sees enough logins.
constexpr double kDovecotSecondsPerPath = 1.5;
constexpr int kRoundTripBlocks = 4;
constexpr int kRoundTripsPerBlock = 100;
constexpr int kTransferRounds = 7;
constexpr std::size_t kMessageBytes = 10u << 20;
constexpr std::size_t kIdleSessions = 4000;
constexpr int kOneClientRoundTrips = 300;
// The limit of open files of the proxies' processes for the sessions they hold at it, and
// how long a client waits for a greeting or an answer there before it counts as refused.
constexpr rlim_t kHeldOpenFiles = 4096;
constexpr int kHeldPatienceMs = 5000;

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

enum class TProtocol { Imap4, Pop3, Smtp };

const char* ProtocolName(TProtocol protocol) {
    return protocol == TProtocol::Imap4 ? "IMAP4" : protocol == TProtocol::Pop3 ? "POP3" : "SMTP";
}

// The protocol's name in nginx's configuration.
const char* NginxProtocol(TProtocol protocol) {
    return protocol == TProtocol::Imap4 ? "imap" : protocol == TProtocol::Pop3 ? "pop3" : "smtp";
}

enum class TBackEnd { Scripted, Dovecot };

// What the figure of a row says of its back end.
std::string OnBackEnd(TBackEnd backEnd) {
    return backEnd == TBackEnd::Dovecot ? ", Dovecot" : "";
}

// The four ways to the same forward host; nginx's only when it runs.
struct TPaths {
    std::uint16_t Direct;
    std::uint16_t Copy;
    std::optional<std::uint16_t> Nginx;
    std::uint16_t Gateway;
};

// What stands in front of one set of forward hosts (by protocol): a gateway, a copying
// proxy and nginx's server of each.
class TFront {
public:
    TFront(pw::test::TGatewayRig& rig, std::map<TProtocol, std::uint16_t> hosts)
        : FHosts(std::move(hosts)) {
        std::map<std::string, std::uint16_t> nginxHosts;
        for (const auto& [protocol, port] : FHosts) {
            const std::string forward =
                pw::test::ForwardList({"127.0.0.1:" + std::to_string(port)});
            switch (protocol) {
            case TProtocol::Imap4:
                FGateways[protocol] = rig.Gateway(pw::CreateImapGateway, "imap4", forward);
                break;
            case TProtocol::Pop3:
                FGateways[protocol] = rig.Gateway(pw::CreatePop3Gateway, "pop3", forward);
                break;
            case TProtocol::Smtp:
                FGateways[protocol] = rig.Gateway(pw::CreateSmtpGateway, "smtp",
                                                  "<hostName>gw.example</hostName>" + forward);
                break;
            }
            FGateways[protocol]->Start();
            FCopies[protocol] = std::make_unique<pw::bench::TCopyingProxy>(port);
            nginxHosts[NginxProtocol(protocol)] = port;
        }
        if (std::getenv("PW_BENCH_NO_NGINX") != nullptr) {
            FNginxNote = "nginx left out: PW_BENCH_NO_NGINX is set";
        } else if (!pw::bench::TNginxMailProxy::IsInstalled()) {
            FNginxNote = "nginx left out: /usr/sbin/nginx or its mail module is not installed "
                         "(scripts/bench installs them)";
        } else {
            FNginx =
                std::make_unique<pw::bench::TNginxMailProxy>(nginxHosts, 2 * kIdleSessions + 1000);
            FNginxNote = pw::bench::TNginxMailProxy::Version() +
                         ", worker_processes auto, its mail proxy_buffer at the default";
        }
    }

    TPaths Paths(TProtocol protocol) const {
        return {FHosts.at(protocol), FCopies.at(protocol)->Port(),
                FNginx ? std::optional(FNginx->Port(NginxProtocol(protocol))) : std::nullopt,
                FGateways.at(protocol)->Server().BoundPort()};
    }
    pw::bench::TNginxMailProxy* Nginx() const { return FNginx.get(); }
    const std::string& NginxNote() const { return FNginxNote; }

private:
    std::map<TProtocol, std::uint16_t> FHosts;
    std::map<TProtocol, std::unique_ptr<pw::TBaseGateway>> FGateways;
    std::map<TProtocol, std::unique_ptr<pw::bench::TCopyingProxy>> FCopies;
    std::unique_ptr<pw::bench::TNginxMailProxy> FNginx;
    std::string FNginxNote;
};

constexpr const char* kGatewayProcessOption = "--pw-gateway-process";

// A gateway of protocol ("imap4" or "pop3") in front of forward on 127.0.0.1 in this process,
// its port written to portFile; openFiles > 0: the process's limit of open files, else the
// one main raised it to. It serves until the process is ended.
int ServeGateway(const std::string& protocol, const std::string& forward,
                 const std::string& portFile, rlim_t openFiles) {
    if (openFiles > 0) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min(openFiles, limit.rlim_max);
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    pw::test::TGatewayRig rig;
    auto gateway = rig.Gateway(protocol == "pop3" ? pw::CreatePop3Gateway : pw::CreateImapGateway,
                               protocol, pw::test::ForwardList({forward}));
    gateway->Start();
    std::ofstream(portFile + ".new") << gateway->Server().BoundPort() << "\n";
    std::filesystem::rename(portFile + ".new", portFile);
    for (;;)
        pause();
}

// This benchmark's program run again as a process that only holds a gateway of protocol
// (IMAP4 or POP3), so that its resident memory, its descriptors and its answers are the
// gateway's alone (as nginx's are nginx's); openFiles > 0: its limit of open files.
class TGatewayProcess {
public:
    TGatewayProcess(TProtocol protocol, const std::string& forward, rlim_t openFiles = 0) {
        const std::string portFile = FFolder.Path() + "/port";
        FProcess = std::make_unique<pw::test::TChildProcess>(pw::test::TChildProcess::TOptions{
            .Args = {std::filesystem::read_symlink("/proc/self/exe").string(),
                     kGatewayProcessOption, protocol == TProtocol::Pop3 ? "pop3" : "imap4", forward,
                     portFile, std::to_string(openFiles)},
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

// The scripted forward hosts and what stands in front of them, made on first use; Dovecot
// and what stands in front of it, made when a benchmark first asks for it. Ended by main.
struct TEnvironment {
    TEnvironment() {
        pw::test::TFakeImapScript imap;
        imap.AcceptAnyone = true;
        imap.RecordLines = false;
        imap.PatienceMs = 0; // idle sessions are held for as long as a benchmark needs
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
        Scripted = std::make_unique<TFront>(
            Rig, std::map<TProtocol, std::uint16_t>{{TProtocol::Imap4, ImapHost->Port()},
                                                    {TProtocol::Pop3, Pop3Host->Port()},
                                                    {TProtocol::Smtp, SmtpSink->Port()}});
    }

    // Null, with DovecotNote saying why, when Dovecot is left out.
    TFront* DovecotFront() {
        if (DovecotTried)
            return Dovecot.get();
        DovecotTried = true;
        if (std::getenv("PW_BENCH_NO_DOVECOT") != nullptr) {
            DovecotNote = "Dovecot left out: PW_BENCH_NO_DOVECOT is set";
            return nullptr;
        }
        if (!pw::test::TDovecotInstance::IsInstalled()) {
            DovecotNote = std::string("Dovecot left out: ") + pw::test::kDovecotProgram +
                          " is not installed (scripts/setup installs it)";
            return nullptr;
        }
        DovecotHost = std::make_unique<pw::test::TDovecotInstance>(pw::test::TDovecotOptions{
            "bench", {{"bench", "pw", pw::bench::LinesMessage(kMessageBytes)}}});
        Dovecot = std::make_unique<TFront>(
            Rig, std::map<TProtocol, std::uint16_t>{{TProtocol::Imap4, DovecotHost->ImapPort()},
                                                    {TProtocol::Pop3, DovecotHost->Pop3Port()}});
        DovecotNote = "Dovecot: " + pw::test::CommandOutput(std::string(pw::test::kDovecotProgram) +
                                                            " --version 2>&1");
        DovecotNote = DovecotNote.substr(0, DovecotNote.find('\n')) +
                      " as the forward host of the rows marked Dovecot, the tests' fixture "
                      "(maildir, passwd-file, one 10 MB message)";
        return Dovecot.get();
    }

    // A gateway in a process of its own in front of the scripted host of protocol (IMAP4 or
    // POP3), made on first use.
    TGatewayProcess& GatewayProcess(TProtocol protocol) {
        std::unique_ptr<TGatewayProcess>& process = GatewayProcesses[protocol];
        if (!process)
            process = std::make_unique<TGatewayProcess>(
                protocol, protocol == TProtocol::Pop3 ? Pop3Host->Address() : ImapHost->Address());
        return *process;
    }

    TFront& Front(TBackEnd backEnd) {
        TFront* front = backEnd == TBackEnd::Dovecot ? DovecotFront() : Scripted.get();
        if (front == nullptr)
            throw std::runtime_error(DovecotNote);
        return *front;
    }

    pw::test::TTempDataFolder Data;
    pw::test::TJournal Journal;
    std::unique_ptr<pw::test::TFakeImapHost> ImapHost;
    std::unique_ptr<pw::test::TFakePop3Host> Pop3Host;
    std::unique_ptr<pw::test::TFakeSmtpHost> SmtpSink;
    pw::test::TGatewayRig Rig;
    std::unique_ptr<TFront> Scripted;
    bool DovecotTried = false;
    std::unique_ptr<pw::test::TDovecotInstance> DovecotHost;
    std::unique_ptr<TFront> Dovecot;
    std::string DovecotNote;
    std::map<TProtocol, std::unique_ptr<TGatewayProcess>> GatewayProcesses;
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

// A figure of each path over rounds, the paths taking turns within a round, and the
// gateway's ratio to the others per round.
struct TSideBySide {
    TSpread Direct, Copy, Nginx, Gateway;
    TSpread GatewayToDirect, GatewayToCopy, GatewayToNginx;
};

// The protocol logs the gateways have written are removed before each path's figure, so that
// the temporary folder stays small; not while a figure is measured, where the removals
// would take turns with the gateway's own creation of logs in the folder.
TSideBySide MeasureSideBySide(const TPaths& paths, int rounds,
                              const std::function<double(std::uint16_t)>& measure) {
    auto measureAfterSweep = [&](std::uint16_t port) {
        pw::bench::RemoveProtocolLogs(Environment().Data.Path());
        return measure(port);
    };
    TSideBySide figures;
    for (int round = 0; round < rounds; ++round) {
        const double direct = measureAfterSweep(paths.Direct);
        const double copy = measureAfterSweep(paths.Copy);
        const double nginx = paths.Nginx ? measureAfterSweep(*paths.Nginx) : 0;
        const double gateway = measureAfterSweep(paths.Gateway);
        figures.Direct.Add(direct);
        figures.Copy.Add(copy);
        figures.Gateway.Add(gateway);
        figures.GatewayToDirect.Add(gateway / direct);
        figures.GatewayToCopy.Add(gateway / copy);
        if (paths.Nginx) {
            figures.Nginx.Add(nginx);
            figures.GatewayToNginx.Add(gateway / nginx);
        }
    }
    return figures;
}

// One run's figures of a row of rates or transfers.
TRunFigures RunFigures(const TSideBySide& figures) {
    TRunFigures run = {{"direct", figures.Direct.Median()},
                       {"copy", figures.Copy.Median()},
                       {"gateway", figures.Gateway.Median()},
                       {"gateway/direct", figures.GatewayToDirect.Median()},
                       {"gateway/copy", figures.GatewayToCopy.Median()}};
    if (!figures.Nginx.Empty()) {
        run["nginx"] = figures.Nginx.Median();
        run["gateway/nginx"] = figures.GatewayToNginx.Median();
    }
    return run;
}

void SetCounters(benchmark::State& state, const TRunFigures& run) {
    for (const auto& [name, value] : run)
        state.counters[name] = value;
}

pw::bench::TClientManner Manner() {
    static const pw::bench::TClientManner manner = pw::bench::ClientMannerOfRun();
    return manner;
}

std::unique_ptr<TBenchClient> Open(std::uint16_t port, int patienceMs = kPatienceMs) {
    auto client = std::make_unique<TBenchClient>(port, Manner(), patienceMs);
    client->Line("greeting");
    return client;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

std::unique_ptr<TBenchClient> LoggedIn(TProtocol protocol, std::uint16_t port,
                                       int patienceMs = kPatienceMs) {
    auto client = Open(port, patienceMs);
    if (protocol == TProtocol::Imap4) {
        client->SendLine("a1 LOGIN bench pw");
        if (!StartsWith(client->Tagged("a1"), "a1 OK"))
            throw std::runtime_error("IMAP4 login refused");
    } else {
        client->SendLine("USER bench");
        client->Line("USER");
        client->SendLine("PASS pw");
        if (!StartsWith(client->Line("PASS"), "+OK"))
            throw std::runtime_error("POP3 login refused");
    }
    return client;
}

// One whole login: connect, greeting, login, logout, close.
void OneLogin(TProtocol protocol, std::uint16_t port) {
    auto client = LoggedIn(protocol, port);
    if (protocol == TProtocol::Imap4) {
        client->SendLine("a2 LOGOUT");
        client->Tagged("a2");
    } else {
        client->SendLine("QUIT");
        client->Line("QUIT");
    }
}

// One message on a new connection: greeting, EHLO, MAIL, RCPT per recipient, DATA, the
// message, QUIT; raises when an answer is not the expected one.
void OneMessage(std::uint16_t port, int recipients, const std::string& message) {
    TBenchClient client(port, Manner(), kPatienceMs);
    auto reply = [&](const std::string& kind, const char* code) {
        const std::string last = client.Reply(
            kind, [](std::string_view line) { return line.size() < 4 || line[3] != '-'; });
        if (!StartsWith(last, code))
            throw std::runtime_error(kind + " answered " + last);
    };
    reply("greeting", "220");
    client.SendLine("EHLO bench.example");
    reply("EHLO", "250");
    client.SendLine("MAIL FROM:<s@x.example>");
    reply("MAIL", "250");
    for (int i = 0; i < recipients; ++i) {
        client.SendLine("RCPT TO:<r" + std::to_string(i) + "@x.example>");
        reply("RCPT", "250");
    }
    client.SendLine("DATA");
    reply("DATA", "354");
    client.Send(message + ".\r\n");
    reply("the final dot", "250");
    client.SendLine("QUIT");
    reply("QUIT", "221");
}

// How many times per second kClients clients at once complete one, for seconds.
double RateOfClients(double seconds, const std::function<void()>& one) {
    std::atomic<long> done{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> clients;
    const auto start = TClock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::string firstFailure;
    std::mutex failureLock;
    for (std::size_t i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            while (TClock::now() < until) {
                try {
                    one();
                    ++done;
                } catch (const std::exception& e) {
                    if (failed++ == 0) {
                        std::lock_guard<std::mutex> lock(failureLock);
                        firstFailure = e.what();
                    }
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    if (failed > 0)
        throw std::runtime_error(std::to_string(failed.load()) + " of " +
                                 std::to_string(done + failed) +
                                 " failed, the first: " + firstFailure);
    return static_cast<double>(done.load()) / SecondsSince(start);
}

// Runs measure; a failure ends the benchmark with the error and nginx's log, and its row
// of the table says so.
template <typename Measure>
void Guarded(benchmark::State& state, const std::string& figure, TBackEnd backEnd,
             Measure measure) {
    try {
        measure(Environment().Front(backEnd));
    } catch (const std::exception& e) {
        std::string error = e.what();
        TFront* front = backEnd == TBackEnd::Dovecot ? Environment().Dovecot.get()
                                                     : Environment().Scripted.get();
        if (front != nullptr && front->Nginx() != nullptr)
            error += "; nginx's error log: " + front->Nginx()->Errors();
        state.SkipWithError(error.c_str());
        pw::bench::AddTableFailure(figure, error);
    }
}

// The goals of the rows of rates: ahead of nginx, and near what copying bytes reaches.
const std::vector<TCondition> kRateConditions = {{"gateway/nginx", true, 1.0},
                                                 {"gateway/copy", true, 0.8}};
constexpr const char* kRateGoal = "at least nginx's and 0.8 of the copying proxy's";

void BM_Logins(benchmark::State& state, TProtocol protocol, TBackEnd backEnd) {
    const std::string figure = std::string(ProtocolName(protocol)) +
                               " logins/s, warm route cache, 16 clients" + OnBackEnd(backEnd);
    for (auto _ : state) {
        Guarded(state, figure, backEnd, [&](TFront& front) {
            const TPaths paths = front.Paths(protocol);
            // Warms every path and the route cache.
            for (std::uint16_t port : {paths.Direct, paths.Copy, paths.Gateway})
                OneLogin(protocol, port);
            if (paths.Nginx)
                OneLogin(protocol, *paths.Nginx);
            const double seconds =
                backEnd == TBackEnd::Dovecot ? kDovecotSecondsPerPath : kSecondsPerPath;
            const TSideBySide figures = MeasureSideBySide(paths, kRounds, [&](std::uint16_t port) {
                return RateOfClients(seconds, [&] { OneLogin(protocol, port); });
            });
            const TRunFigures run = RunFigures(figures);
            pw::bench::AddTableRun({figure, "/s", 0, false, kRateGoal, kRateConditions}, run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK_CAPTURE(BM_Logins, imap4, TProtocol::Imap4, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Logins, pop3, TProtocol::Pop3, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Logins, imap4_dovecot, TProtocol::Imap4, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Logins, pop3_dovecot, TProtocol::Pop3, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The median round trip of a small command on a logged-in connection per round, each
// round blocks of 100 on each path in turn; what each proxy adds to direct.
void BM_RoundTrip(benchmark::State& state, TProtocol protocol, TBackEnd backEnd) {
    const std::string figure =
        std::string("round trip of NOOP after login, added to direct (p50, ") +
        ProtocolName(protocol) + OnBackEnd(backEnd) + ")";
    for (auto _ : state) {
        Guarded(state, figure, backEnd, [&](TFront& front) {
            const TPaths paths = front.Paths(protocol);
            std::vector<std::uint16_t> ports = {paths.Direct, paths.Copy, paths.Gateway};
            if (paths.Nginx)
                ports.push_back(*paths.Nginx);
            std::vector<std::unique_ptr<TBenchClient>> clients;
            for (std::uint16_t port : ports)
                clients.push_back(LoggedIn(protocol, port));
            std::vector<TSpread> added(ports.size());
            TSpread direct;
            for (int round = 0; round < kRounds; ++round) {
                std::vector<std::vector<double>> samples(ports.size());
                for (int block = 0; block < kRoundTripBlocks; ++block) {
                    for (std::size_t i = 0; i < ports.size(); ++i) {
                        TBenchClient& client = *clients[i];
                        for (int n = 0; n < kRoundTripsPerBlock; ++n) {
                            const auto start = TClock::now();
                            if (protocol == TProtocol::Imap4) {
                                client.SendLine("n1 NOOP");
                                client.Tagged("n1");
                            } else {
                                client.SendLine("NOOP");
                                client.Line("NOOP");
                            }
                            samples[i].push_back(SecondsSince(start) * 1e3);
                        }
                    }
                }
                const double directMedian = TSpread{samples[0]}.Median();
                direct.Add(directMedian);
                for (std::size_t i = 1; i < ports.size(); ++i)
                    added[i].Add(TSpread{samples[i]}.Median() - directMedian);
            }
            TRunFigures run = {{"direct", direct.Median()},
                               {"copy", added[1].Median()},
                               {"gateway", added[2].Median()}};
            if (paths.Nginx) {
                run["nginx"] = added[3].Median();
                run["gateway-nginx"] = added[2].Median() - added[3].Median();
            }
            pw::bench::AddTableRun({figure,
                                    " ms",
                                    3,
                                    true,
                                    "no more added than nginx's",
                                    {{"gateway-nginx", false, 0}}},
                                   run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK_CAPTURE(BM_RoundTrip, imap4, TProtocol::Imap4, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pop3, TProtocol::Pop3, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RoundTrip, imap4_dovecot, TProtocol::Imap4, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pop3_dovecot, TProtocol::Pop3, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The round trip of a client that sends one command and waits for its answer, on a path
// of its own: one connection, a login, then kOneClientRoundTrips NOOPs one after another;
// the median in ms.
double OneClientRoundTrip(TProtocol protocol, std::uint16_t port) {
    auto client = LoggedIn(protocol, port);
    std::vector<double> samples;
    for (int n = 0; n < kOneClientRoundTrips; ++n) {
        const auto start = TClock::now();
        if (protocol == TProtocol::Imap4) {
            client->SendLine("n1 NOOP");
            client->Tagged("n1");
        } else {
            client->SendLine("NOOP");
            client->Line("NOOP");
        }
        samples.push_back(SecondsSince(start) * 1e3);
    }
    return TSpread{samples}.Median();
}

// What nginx and the gateway add to such a client's round trip: in each run direct, then
// nginx, then the gateway, each on a new connection, the gateway in a process of its own
// as nginx is.
void BM_OneClientRoundTrip(benchmark::State& state, TProtocol protocol) {
    const std::string figure = std::string("round trip of NOOP, one client (a login, then ") +
                               std::to_string(kOneClientRoundTrips) +
                               " NOOPs), added to direct (p50, " + ProtocolName(protocol) +
                               ", the gateway in a process of its own)";
    for (auto _ : state) {
        Guarded(state, figure, TBackEnd::Scripted, [&](TFront& front) {
            const TPaths paths = front.Paths(protocol);
            const std::uint16_t gatewayPort = Environment().GatewayProcess(protocol).Port();
            auto measure = [&](std::uint16_t port) {
                pw::bench::RemoveProtocolLogs(Environment().Data.Path());
                return OneClientRoundTrip(protocol, port);
            };
            const double direct = measure(paths.Direct);
            const double nginx = paths.Nginx ? measure(*paths.Nginx) : 0;
            const double gateway = measure(gatewayPort);
            TRunFigures run = {{"direct", direct}, {"gateway", gateway - direct}};
            if (paths.Nginx) {
                run["nginx"] = nginx - direct;
                run["gateway-nginx"] = gateway - nginx;
            }
            pw::bench::AddTableRun({figure,
                                    " ms",
                                    3,
                                    true,
                                    "no more added than nginx's",
                                    {{"gateway-nginx", false, 0}}},
                                   run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK_CAPTURE(BM_OneClientRoundTrip, imap4, TProtocol::Imap4)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_OneClientRoundTrip, pop3, TProtocol::Pop3)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// The number in the last "{n}" of line; 0 when there is none.
std::size_t LiteralSize(std::string_view line) {
    const std::size_t open = line.rfind('{');
    return open == std::string_view::npos ? 0 : std::strtoull(line.data() + open + 1, nullptr, 10);
}

// The large message on a logged-in connection (IMAP4: with INBOX selected); megabytes per
// second.
double FetchRate(TProtocol protocol, TBenchClient& client) {
    const auto start = TClock::now();
    if (protocol == TProtocol::Imap4) {
        client.SendLine("f1 FETCH 1 BODY.PEEK[]");
        const std::string first = client.Line("FETCH"); // "* 1 FETCH (BODY[] {n}"
        const std::size_t size = LiteralSize(first);
        if (size < kMessageBytes / 2)
            throw std::runtime_error("FETCH answered " + first);
        client.Skip(size);
        if (!StartsWith(client.Tagged("f1"), "f1 OK"))
            throw std::runtime_error("FETCH failed");
    } else {
        client.SendLine("RETR 1");
        const std::string first = client.Line("RETR"); // "+OK n octets"
        const std::size_t size =
            std::strtoull(first.c_str() + std::min<std::size_t>(first.size(), 4), nullptr, 10);
        if (!StartsWith(first, "+OK") || size < kMessageBytes / 2)
            throw std::runtime_error("RETR answered " + first);
        client.Skip(size);
        client.Reply("RETR end", [](std::string_view line) { return line == "."; });
    }
    return static_cast<double>(kMessageBytes) / 1e6 / SecondsSince(start);
}

void BM_LargeFetch(benchmark::State& state, TProtocol protocol, TBackEnd backEnd) {
    const std::string figure =
        std::string(protocol == TProtocol::Imap4 ? "10 MB FETCH" : "10 MB RETR") +
        " through the relay" + OnBackEnd(backEnd);
    for (auto _ : state) {
        Guarded(state, figure, backEnd, [&](TFront& front) {
            const TPaths paths = front.Paths(protocol);
            std::map<std::uint16_t, std::unique_ptr<TBenchClient>> clients;
            for (std::uint16_t port : {paths.Direct, paths.Copy, paths.Gateway})
                clients[port] = LoggedIn(protocol, port);
            if (paths.Nginx)
                clients[*paths.Nginx] = LoggedIn(protocol, *paths.Nginx);
            for (auto& [port, client] : clients) {
                if (protocol == TProtocol::Imap4) {
                    client->SendLine("s1 SELECT INBOX");
                    client->Tagged("s1");
                }
                FetchRate(protocol, *client); // the first one warms the buffers
            }
            const TSideBySide figures =
                MeasureSideBySide(paths, kTransferRounds, [&](std::uint16_t port) {
                    return FetchRate(protocol, *clients[port]);
                });
            const TRunFigures run = RunFigures(figures);
            pw::bench::AddTableRun({figure,
                                    " MB/s",
                                    0,
                                    false,
                                    "at least nginx's and 0.9 of direct",
                                    {{"gateway/nginx", true, 1.0}, {"gateway/direct", true, 0.9}}},
                                   run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK_CAPTURE(BM_LargeFetch, imap4_FETCH_10MB, TProtocol::Imap4, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeFetch, pop3_RETR_10MB, TProtocol::Pop3, TBackEnd::Scripted)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeFetch, imap4_FETCH_10MB_dovecot, TProtocol::Imap4, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeFetch, pop3_RETR_10MB_dovecot, TProtocol::Pop3, TBackEnd::Dovecot)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// Opens count logged-in IMAP4 connections to port, kClients clients at once.
std::vector<std::unique_ptr<TBenchClient>> LoggedInMany(std::uint16_t port, std::size_t count) {
    std::vector<std::vector<std::unique_ptr<TBenchClient>>> opened(kClients);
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
    std::vector<std::unique_ptr<TBenchClient>> all;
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
    const std::string figure =
        "resident memory per idle logged-in IMAP4 session, " + std::to_string(sessions) + " held";
    auto hold = [&](std::uint16_t port, const std::function<std::size_t()>& resident) {
        LoggedIn(TProtocol::Imap4, port); // warms the path
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        const std::size_t before = resident();
        std::vector<std::unique_ptr<TBenchClient>> held = LoggedInMany(port, sessions);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t after = resident();
        held.clear();
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        return (static_cast<double>(after) - static_cast<double>(before)) /
               static_cast<double>(sessions) / 1024.0;
    };
    for (auto _ : state) {
        Guarded(state, figure, TBackEnd::Scripted, [&](TFront& front) {
            if (sessions == 0)
                throw std::runtime_error("the open-file limit leaves no room for idle sessions");
            TGatewayProcess gatewayProcess(TProtocol::Imap4, Environment().ImapHost->Address());
            TRunFigures run = {{"gateway", hold(gatewayProcess.Port(),
                                                [&] { return gatewayProcess.ResidentBytes(); })}};
            if (front.Nginx() != nullptr) {
                run["nginx"] = hold(front.Paths(TProtocol::Imap4).Nginx.value(),
                                    [&] { return front.Nginx()->ResidentBytes(); });
                run["gateway/nginx"] = run["gateway"] / run["nginx"];
            }
            pw::bench::AddTableRun({figure,
                                    " kB",
                                    1,
                                    false,
                                    "no more than nginx's (its master and workers)",
                                    {{"gateway/nginx", false, 1.0}}},
                                   run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK(BM_IdleSessionMemory)->Iterations(1)->Unit(benchmark::kSecond);

// The logged-in IMAP4 sessions that port holds: kClients clients open sessions until each
// has one refused (no greeting or answer within kHeldPatienceMs, a refusal, a close); once
// all have, the sessions that answer a NOOP count. A client's sessions are used on its own
// thread only (they keep what they learn of replies per thread).
std::size_t SessionsHeld(std::uint16_t port) {
    std::atomic<std::size_t> held{0};
    std::latch full(static_cast<std::ptrdiff_t>(kClients));
    std::vector<std::thread> clients;
    for (std::size_t client = 0; client < kClients; ++client) {
        clients.emplace_back([&] {
            std::vector<std::unique_ptr<TBenchClient>> sessions;
            for (;;) {
                try {
                    sessions.push_back(LoggedIn(TProtocol::Imap4, port, kHeldPatienceMs));
                } catch (const std::exception&) {
                    break;
                }
            }
            full.arrive_and_wait();
            for (auto& session : sessions) {
                try {
                    session->SendLine("n1 NOOP");
                    held += StartsWith(session->Tagged("n1"), "n1 OK");
                } catch (const std::exception&) {
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    return held.load();
}

// The logged-in IMAP4 sessions a proxy holds within kHeldOpenFiles open files: the gateway
// in a process of its own with that limit, nginx with one worker with that limit.
void BM_SessionsAtFileLimit(benchmark::State& state) {
    const std::string figure = "logged-in IMAP4 sessions held with " +
                               std::to_string(kHeldOpenFiles) + " open files a process";
    auto hold = [&](std::uint16_t port) {
        LoggedIn(TProtocol::Imap4, port); // warms the path
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        pw::bench::RemoveProtocolLogs(Environment().Data.Path());
        const std::size_t held = SessionsHeld(port);
        pw::test::Eventually([&] { return Environment().ImapHost->OpenConnections() == 0; });
        return static_cast<double>(held);
    };
    for (auto _ : state) {
        Guarded(state, figure, TBackEnd::Scripted, [&](TFront& front) {
            const std::string host = Environment().ImapHost->Address();
            TRunFigures run;
            {
                TGatewayProcess gateway(TProtocol::Imap4, host, kHeldOpenFiles);
                run["gateway"] = hold(gateway.Port());
            }
            if (front.Nginx() != nullptr) {
                pw::bench::TNginxMailProxy nginx({{"imap", Environment().ImapHost->Port()}}, 0,
                                                 kHeldOpenFiles);
                run["nginx"] = hold(nginx.Port("imap"));
                run["gateway/nginx"] = run["gateway"] / run["nginx"];
            }
            pw::bench::AddTableRun({figure,
                                    "",
                                    0,
                                    false,
                                    "two descriptors a session, as nginx: at least 0.99 of nginx's",
                                    {{"gateway/nginx", true, 0.99}}},
                                   run);
            SetCounters(state, run);
        });
    }
}
BENCHMARK(BM_SessionsAtFileLimit)->Iterations(1)->Unit(benchmark::kSecond);

void BM_SmtpMessages(benchmark::State& state) {
    const int recipients = static_cast<int>(state.range(0));
    const std::size_t bytes = static_cast<std::size_t>(state.range(1));
    const std::string message = pw::bench::LinesMessage(bytes);
    const bool one = recipients == 1;
    const std::string figure = "SMTP messages/s to a sink, " + std::to_string(recipients) +
                               (one ? " recipient, " : " recipients, ") +
                               std::to_string(bytes / 1024) + " KB, 16 clients";
    for (auto _ : state) {
        Guarded(state, figure, TBackEnd::Scripted, [&](TFront& front) {
            const TPaths paths = front.Paths(TProtocol::Smtp);
            // Warms every path and fills the route cache.
            for (std::uint16_t port : {paths.Direct, paths.Copy, paths.Gateway})
                OneMessage(port, recipients, message);
            if (paths.Nginx)
                OneMessage(*paths.Nginx, recipients, message);
            const TSideBySide figures = MeasureSideBySide(paths, kRounds, [&](std::uint16_t port) {
                return RateOfClients(kSecondsPerPath,
                                     [&] { OneMessage(port, recipients, message); });
            });
            const TRunFigures run = RunFigures(figures);
            if (one) {
                pw::bench::AddTableRun({figure, "/s", 0, false, kRateGoal, kRateConditions}, run);
            } else {
                pw::bench::AddTableRun({figure,
                                        "/s",
                                        0,
                                        false,
                                        "at least 1.2 times nginx's (which sends one copy where "
                                        "the gateway sends one per recipient)",
                                        {{"gateway/nginx", true, 1.2}}},
                                       run);
            }
            SetCounters(state, run);
        });
    }
}
BENCHMARK(BM_SmtpMessages)
    ->ArgNames({"rcpts", "bytes"})
    ->Args({1, 2048})
    ->Args({5, 102400})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

std::string LoadAverage() {
    std::string load = pw::test::ReadFile("/proc/loadavg");
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

} // namespace

int main(int argc, char** argv) {
    pw::RaiseOpenFileLimit(pw::bench::kOpenFiles);
    if (argc == 6 && std::string(argv[1]) == kGatewayProcessOption)
        return ServeGateway(argv[2], argv[3], argv[4], std::stoul(argv[5]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const std::string loadBefore = LoadAverage();
    benchmark::RunSpecifiedBenchmarks();
    std::string note =
        "Machine load (1, 5, 15 min) before: " + loadBefore + "; after: " + LoadAverage() +
        ". Each figure is the median of the runs (--benchmark_repetitions), [lowest..highest] "
        "of them; a run's figure is the median of its rounds (" +
        std::to_string(kRounds) + " rounds, " + std::to_string(kTransferRounds) +
        " for a 10 MB transfer), the paths taking turns within a round. A ratio is the median "
        "of the rounds' ratios. Client: " +
        pw::bench::ClientMannerText(Manner()) +
        ". The copying proxy connects to the back end at once and copies bytes (no logs, no "
        "parsing): the ceiling of any proxy here.";
    if (EnvironmentSlot()) {
        note += "\n" + EnvironmentSlot()->Scripted->NginxNote();
        if (!EnvironmentSlot()->DovecotNote.empty())
            note += "\n" + EnvironmentSlot()->DovecotNote;
    }
    EnvironmentSlot().reset();
    pw::bench::PrintTable(note);
    benchmark::Shutdown();
    return 0;
}
