// The gateway against nginx's mail proxy and against a direct connection, all three in the
// same run in front of the same scripted forward hosts of the tests, so that the ratios
// come from the same moments of a busy machine: IMAP4 and POP3 logins per second with 16
// clients (warm route cache), the round trip of a small command after login, a 10 MB
// FETCH and RETR through the relay, and the resident memory of 4,000 idle logged-in IMAP4
// sessions. nginx runs from a temporary folder on loopback with free ports; its auth_http
// step asks a small helper here, which names the forward host. The nginx columns are
// measured only when PW_BENCH_NGINX is set: its login dialogue does not complete yet, so
// without it the figures are gateway against direct.
#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "service/Pop3Gateway.h"
#include "tests/support/FakeImapHost.h"
#include "tests/support/FakePop3Host.h"
#include "tests/support/GatewayTestRig.h"
#include "tests/support/TestEnvironment.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;
using pw::TTcpConnection;

constexpr int kPatienceMs = 10000;
constexpr int kClients = 16;
constexpr std::size_t kMessageBytes = 10u << 20;
constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kMailModule = "/usr/lib/nginx/modules/ngx_mail_module.so";

double SecondsSince(TClock::time_point start) {
    return std::chrono::duration<double>(TClock::now() - start).count();
}

std::uint16_t FreePort() {
    const std::string address = pw::test::UnusedAddress();
    return static_cast<std::uint16_t>(std::stoi(address.substr(address.find(':') + 1)));
}

// The answer of nginx's auth_http step: every login goes to the forward host of its
// protocol.
class TAuthHelper {
public:
    TAuthHelper(std::uint16_t imapPort, std::uint16_t pop3Port)
        : FImapPort(imapPort), FPop3Port(pop3Port) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Answer(connection); });
        FServer.Activate();
    }
    std::uint16_t Port() const { return FServer.BoundPort(); }

private:
    void Answer(TTcpConnection& connection) {
        connection.SetReadTimeout(kPatienceMs);
        std::uint16_t port = FImapPort;
        try {
            for (std::string line; !(line = connection.ReadLine()).empty();) {
                if (line.rfind("Auth-Protocol: pop3", 0) == 0)
                    port = FPop3Port;
            }
            connection.Write("HTTP/1.0 200 OK\r\nAuth-Status: OK\r\nAuth-Server: 127.0.0.1\r\n"
                             "Auth-Port: " +
                             std::to_string(port) + "\r\n\r\n");
        } catch (const std::exception&) {
        }
    }

    std::uint16_t FImapPort;
    std::uint16_t FPop3Port;
    pw::TTcpServer FServer;
};

// nginx's mail proxy on loopback, run from a temporary folder; stopped with the object.
class TNginxMailProxy {
public:
    TNginxMailProxy(std::uint16_t imapHost, std::uint16_t pop3Host)
        : FAuth(imapHost, pop3Host), FImapPort(FreePort()), FPop3Port(FreePort()) {
        const std::string dir = FFolder.Path();
        std::ofstream(dir + "/nginx.conf")
            << "load_module " << kMailModule << ";\n"
            << "daemon off;\nmaster_process on;\nworker_processes auto;\n"
            << "worker_rlimit_nofile 40000;\n"
            << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log error;\n"
            << "events { worker_connections 20000; }\n"
            << "mail {\n  server_name bench;\n  auth_http 127.0.0.1:" << FAuth.Port()
            << "/auth;\n  proxy on;\n"
            << "  server { listen 127.0.0.1:" << FImapPort << "; protocol imap; }\n"
            << "  server { listen 127.0.0.1:" << FPop3Port << "; protocol pop3; }\n}\n";
        const std::string conf = dir + "/nginx.conf";
        const std::string errors = dir + "/error.log";
        std::vector<std::string> args = {kNginx, "-p", dir, "-c", conf, "-e", errors};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&FPid, kNginx, nullptr, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start nginx");
        for (int i = 0; i < 200; ++i) {
            try {
                pw::ConnectTcp("127.0.0.1", FImapPort, 1000)->Close();
                pw::ConnectTcp("127.0.0.1", FPop3Port, 1000)->Close();
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        Stop();
        throw std::runtime_error("nginx did not start: " + pw::test::ReadFile(errors));
    }
    ~TNginxMailProxy() { Stop(); }

    static bool IsInstalled() {
        return access(kNginx, X_OK) == 0 && access(kMailModule, R_OK) == 0;
    }
    std::uint16_t ImapPort() const { return FImapPort; }
    std::uint16_t Pop3Port() const { return FPop3Port; }

    // Resident bytes of the master and all its workers.
    std::size_t ResidentBytes() const {
        std::size_t total = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream stat(entry.path() / "stat");
            std::string pid, comm, state;
            long parent = 0;
            stat >> pid >> comm >> state >> parent;
            if (std::stol(pid) == FPid || parent == FPid)
                total += ResidentOf(entry.path() / "statm");
        }
        return total;
    }

    static std::size_t ResidentOf(const std::filesystem::path& statm) {
        std::ifstream in(statm);
        long pages = 0, resident = 0;
        in >> pages >> resident;
        return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }

private:
    void Stop() {
        if (FPid <= 0)
            return;
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
        FPid = -1;
    }

    pw::test::TTempFolder FFolder;
    TAuthHelper FAuth;
    std::uint16_t FImapPort;
    std::uint16_t FPop3Port;
    pid_t FPid = -1;
};

std::string DotStuffedMessage(std::size_t bytes) {
    const std::string line = std::string(76, 'm') + "\r\n";
    std::string message = "Subject: large\r\n\r\n";
    while (message.size() + line.size() <= bytes)
        message += line;
    return message;
}

// The forward hosts, both gateways and nginx, made once per process.
struct TEnvironment {
    TEnvironment() {
        pw::test::TFakeImapScript imap;
        imap.AcceptAnyone = true;
        imap.RecordLines = false;
        imap.Message = std::string(kMessageBytes, 'm');
        ImapHost = std::make_unique<pw::test::TFakeImapHost>(imap);
        pw::test::TPop3HostScript pop3;
        pop3.Accounts = {{"bench", "pw"}};
        pop3.Message = DotStuffedMessage(kMessageBytes);
        pop3.Record = false;
        Pop3Host = std::make_unique<pw::test::TFakePop3Host>("A", pop3, Journal);
        ImapGateway = Rig.Gateway(pw::CreateImapGateway, "imap4",
                                  pw::test::ForwardList({ImapHost->Address()}));
        ImapGateway->Start();
        Pop3Gateway = Rig.Gateway(pw::CreatePop3Gateway, "pop3",
                                  pw::test::ForwardList({Pop3Host->Address()}));
        Pop3Gateway->Start();
        if (std::getenv("PW_BENCH_NGINX") != nullptr && TNginxMailProxy::IsInstalled())
            Nginx = std::make_unique<TNginxMailProxy>(ImapHost->Port(), Pop3Host->Port());
    }

    pw::test::TTempDataFolder Data;
    pw::test::TJournal Journal;
    std::unique_ptr<pw::test::TFakeImapHost> ImapHost;
    std::unique_ptr<pw::test::TFakePop3Host> Pop3Host;
    pw::test::TGatewayRig Rig;
    std::unique_ptr<pw::TBaseGateway> ImapGateway;
    std::unique_ptr<pw::TBaseGateway> Pop3Gateway;
    std::unique_ptr<TNginxMailProxy> Nginx;
};

TEnvironment& Environment() {
    static TEnvironment* environment = new TEnvironment;
    return *environment;
}

// The three ways to the same forward host; nginx only when installed.
struct TPath {
    const char* Name;
    std::uint16_t Port;
};

std::vector<TPath> Paths(bool imap) {
    TEnvironment& environment = Environment();
    std::vector<TPath> paths = {
        {"direct", imap ? environment.ImapHost->Port() : environment.Pop3Host->Port()},
        {"gateway", imap ? environment.ImapGateway->Server().BoundPort()
                         : environment.Pop3Gateway->Server().BoundPort()}};
    if (environment.Nginx)
        paths.push_back(
            {"nginx", imap ? environment.Nginx->ImapPort() : environment.Nginx->Pop3Port()});
    return paths;
}

std::unique_ptr<TTcpConnection> Open(std::uint16_t port) {
    auto connection = pw::ConnectTcp("127.0.0.1", port, kPatienceMs);
    connection->SetReadTimeout(kPatienceMs);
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

std::unique_ptr<TTcpConnection> LoggedIn(bool imap, std::uint16_t port) {
    auto connection = Open(port);
    if (imap) {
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
void OneLogin(bool imap, std::uint16_t port) {
    auto connection = LoggedIn(imap, port);
    if (imap) {
        connection->WriteLine("a2 LOGOUT");
        TaggedReply(*connection, "a2");
    } else {
        connection->WriteLine("QUIT");
        connection->ReadLine();
    }
}

// Logins per second of kClients clients at once for seconds.
double LoginRate(bool imap, std::uint16_t port, double seconds) {
    std::atomic<long> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> clients;
    const auto until = TClock::now() + std::chrono::duration<double>(seconds);
    const auto start = TClock::now();
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            while (TClock::now() < until) {
                try {
                    OneLogin(imap, port);
                    ++done;
                } catch (const std::exception&) {
                    failed = true;
                }
            }
        });
    }
    for (auto& client : clients)
        client.join();
    if (failed)
        std::fprintf(stderr, "some logins failed on port %u\n", port);
    return static_cast<double>(done.load()) / SecondsSince(start);
}

// Rounds of each path in turn; every path's figure is the mean of its rounds.
std::vector<double> SideBySide(const std::vector<TPath>& paths, int rounds,
                               const std::function<double(const TPath&)>& measure) {
    std::vector<double> sums(paths.size(), 0);
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < paths.size(); ++i)
            sums[i] += measure(paths[i]);
    }
    for (double& sum : sums)
        sum /= rounds;
    return sums;
}

void Report(benchmark::State& state, const std::vector<TPath>& paths,
            const std::vector<double>& figures, const char* unit, bool ratios) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        state.counters[std::string(paths[i].Name) + unit] = figures[i];
        if (ratios && i > 0)
            state.counters[std::string(paths[i].Name) + "/direct"] = figures[i] / figures[0];
    }
}

void BM_Logins(benchmark::State& state, bool imap) {
    const std::vector<TPath> paths = Paths(imap);
    for (const TPath& path : paths)
        OneLogin(imap, path.Port); // warms the route cache and every path
    for (auto _ : state) {
        const auto rates = SideBySide(
            paths, 3, [&](const TPath& path) { return LoginRate(imap, path.Port, 1.0); });
        Report(state, paths, rates, "_logins/s", true);
    }
}
BENCHMARK_CAPTURE(BM_Logins, imap4_16_clients, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_Logins, pop3_16_clients, false)->Iterations(1)->Unit(benchmark::kSecond);

// The median round trip of a small command on a logged-in connection, in milliseconds.
void BM_RoundTrip(benchmark::State& state, bool imap) {
    const std::vector<TPath> paths = Paths(imap);
    std::vector<std::unique_ptr<TTcpConnection>> connections;
    for (const TPath& path : paths)
        connections.push_back(LoggedIn(imap, path.Port));
    std::vector<std::vector<double>> samples(paths.size());
    for (auto _ : state) {
        for (int block = 0; block < 30; ++block) {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                TTcpConnection& connection = *connections[i];
                for (int n = 0; n < 100; ++n) {
                    const auto start = TClock::now();
                    if (imap) {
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
    }
    std::vector<double> medians;
    for (auto& sample : samples) {
        std::nth_element(sample.begin(), sample.begin() + sample.size() / 2, sample.end());
        medians.push_back(sample[sample.size() / 2]);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        state.counters[std::string(paths[i].Name) + "_p50_ms"] = medians[i];
        if (i > 0)
            state.counters[std::string(paths[i].Name) + "_added_ms"] = medians[i] - medians[0];
    }
}
BENCHMARK_CAPTURE(BM_RoundTrip, imap4, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_RoundTrip, pop3, false)->Iterations(1)->Unit(benchmark::kSecond);

// The large message on a logged-in connection; megabytes per second.
double FetchRate(bool imap, TTcpConnection& connection) {
    const auto start = TClock::now();
    std::size_t want = 0;
    if (imap) {
        connection.WriteLine("f1 FETCH 1 BODY[]");
        connection.ReadLine(); // "* 1 FETCH (BODY[] {n}"
        want = kMessageBytes + std::string(")\r\nf1 OK FETCH completed\r\n").size();
    } else {
        connection.WriteLine("RETR 1");
        connection.ReadLine(); // "+OK n octets"
        want = DotStuffedMessage(kMessageBytes).size() + 3;
    }
    std::size_t got = connection.TakeBuffered().size();
    while (got < want) {
        connection.WaitForInput(kPatienceMs);
        if (!connection.IsConnected())
            throw std::runtime_error("closed during the fetch");
        got += connection.TakeBuffered().size();
    }
    return static_cast<double>(kMessageBytes) / 1e6 / SecondsSince(start);
}

void BM_LargeFetch(benchmark::State& state, bool imap) {
    const std::vector<TPath> paths = Paths(imap);
    std::vector<std::unique_ptr<TTcpConnection>> connections;
    for (const TPath& path : paths)
        connections.push_back(LoggedIn(imap, path.Port));
    for (auto _ : state) {
        std::size_t index = 0;
        std::vector<double> rates(paths.size(), 0);
        for (int round = 0; round < 5; ++round) {
            for (index = 0; index < paths.size(); ++index)
                rates[index] += FetchRate(imap, *connections[index]) / 5;
        }
        Report(state, paths, rates, "_MB/s", true);
    }
}
BENCHMARK_CAPTURE(BM_LargeFetch, imap4_FETCH_10MB, true)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_LargeFetch, pop3_RETR_10MB, false)->Iterations(1)->Unit(benchmark::kSecond);

std::size_t OwnResidentBytes() {
    return TNginxMailProxy::ResidentOf("/proc/self/statm");
}

// The IMAP4 gateway alone in a process of its own, so that what its resident memory grows
// by is its own, as nginx's is: this program started again with kGatewayChild naming the
// forward host runs only BM_GatewayChild, which prints the gateway's port and serves until
// its standard input closes.
constexpr const char* kGatewayChild = "PW_BENCH_GATEWAY_CHILD";

void BM_GatewayChild(benchmark::State& state) {
    for (auto _ : state) {
        pw::test::TGatewayRig rig;
        auto gateway = rig.Gateway(pw::CreateImapGateway, "imap4",
                                   pw::test::ForwardList({std::getenv(kGatewayChild)}));
        gateway->Start();
        std::printf("%u\n", static_cast<unsigned>(gateway->Server().BoundPort()));
        std::fflush(stdout);
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        std::_Exit(0);
    }
}
const bool kGatewayChildRegistered =
    std::getenv(kGatewayChild) != nullptr &&
    benchmark::RegisterBenchmark("BM_GatewayChild", BM_GatewayChild) != nullptr;

class TGatewayProcess {
public:
    explicit TGatewayProcess(const std::string& forwardHost) {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make the gateway's pipes");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> environment = {std::string(kGatewayChild) + "=" + forwardHost};
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
        std::vector<char*> envp;
        for (auto& entry : environment)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string filter = "--benchmark_filter=^BM_GatewayChild$";
        char* argv[] = {self.data(), filter.data(), nullptr};
        const int spawned = posix_spawn(&FPid, self.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        FInput = input[1];
        if (spawned != 0) {
            ::close(output[0]);
            throw std::runtime_error("cannot start the gateway's process");
        }
        std::string line;
        char c = 0;
        while (read(output[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(output[0]);
        FPort = static_cast<std::uint16_t>(std::stoi(line));
    }
    ~TGatewayProcess() {
        ::close(FInput);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
    std::uint16_t Port() const { return FPort; }
    std::size_t ResidentBytes() const {
        return TNginxMailProxy::ResidentOf("/proc/" + std::to_string(FPid) + "/statm");
    }

private:
    pid_t FPid = -1;
    int FInput = -1;
    std::uint16_t FPort = 0;
};

// Resident memory per idle logged-in IMAP4 session with 4,000 held. Direct is what this
// process (clients and forward host) grows by; the gateway's and nginx's are what their
// own processes grow by.
void BM_IdleSessionMemory(benchmark::State& state) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    const std::size_t sessions =
        std::min<std::size_t>(static_cast<std::size_t>(state.range(0)), (limit.rlim_cur - 200) / 4);
    TEnvironment& environment = Environment();
    const std::vector<TPath> paths = Paths(true);
    auto hold = [&](const TPath& path, const std::function<std::size_t()>& resident) {
        std::vector<std::unique_ptr<TTcpConnection>> held;
        const std::size_t before = resident();
        for (std::size_t i = 0; i < sessions; ++i)
            held.push_back(LoggedIn(true, path.Port));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::size_t after = resident();
        held.clear();
        pw::test::Eventually([&] { return environment.ImapHost->OpenConnections() == 0; });
        return static_cast<double>(after - before) / static_cast<double>(sessions) / 1024.0;
    };
    for (auto _ : state) {
        const double direct = hold(paths[0], OwnResidentBytes);
        TGatewayProcess gatewayProcess(environment.ImapHost->Address());
        const double gateway = hold({"gateway", gatewayProcess.Port()},
                                    [&] { return gatewayProcess.ResidentBytes(); });
        state.counters["sessions"] = static_cast<double>(sessions);
        state.counters["direct_kB"] = direct;
        state.counters["gateway_kB"] = gateway;
        if (environment.Nginx) {
            state.counters["nginx_kB"] =
                hold(paths[2], [&] { return environment.Nginx->ResidentBytes(); });
        }
    }
}
BENCHMARK(BM_IdleSessionMemory)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
