// What the side-by-side benchmark of the gateway, nginx's mail proxy and a direct
// connection builds on: child processes that end with the benchmark (also when it dies),
// the resident memory of a process and its children, nginx's mail proxy on loopback with
// its auth_http helper, and the table of figures printed at the end of a run: each figure
// as the median of the benchmark's runs (--benchmark_repetitions) with their spread.
#pragma once

#include "bench/ResidentMemory.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpConnection.h"
#include "platform/net/TcpServer.h"
#include "platform/svc/OpenFileLimit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/GatewayTestRig.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pw::bench {

// The open files a benchmark of many connections asks for.
inline constexpr rlim_t kOpenFiles = 65536;

// The answer of nginx's auth_http step: every login goes to the forward host of its
// protocol ("Auth-Protocol: imap", "pop3" or "smtp") on 127.0.0.1.
class TAuthHelper {
public:
    explicit TAuthHelper(std::map<std::string, std::uint16_t> ports) : FPorts(std::move(ports)) {
        FServer.SetBinding("127.0.0.1", 0);
        FServer.SetHandler([this](TTcpConnection& connection) { Answer(connection); });
        FServer.Activate();
    }
    std::uint16_t Port() const { return FServer.BoundPort(); }

private:
    static constexpr int kPatienceMs = 10000;

    void Answer(TTcpConnection& connection) {
        connection.SetReadTimeout(kPatienceMs);
        const std::string header = "Auth-Protocol: ";
        std::string protocol;
        try {
            for (std::string line; !(line = connection.ReadLine()).empty();) {
                if (line.rfind(header, 0) == 0)
                    protocol = line.substr(header.size());
            }
            auto port = FPorts.find(protocol);
            if (port == FPorts.end()) {
                connection.Write("HTTP/1.0 200 OK\r\nAuth-Status: no forward host for " + protocol +
                                 "\r\n\r\n");
                return;
            }
            connection.Write("HTTP/1.0 200 OK\r\nAuth-Status: OK\r\nAuth-Server: 127.0.0.1\r\n"
                             "Auth-Port: " +
                             std::to_string(port->second) + "\r\n\r\n");
        } catch (const std::exception&) {
        }
    }

    std::map<std::string, std::uint16_t> FPorts;
    TTcpServer FServer;
};

// nginx's mail proxy on loopback, run from a temporary folder, in front of the forward
// hosts named by port per protocol ("imap", "pop3", "smtp"); stopped with the object.
// SMTP is proxied without authentication and without XCLIENT, so that a plain sink
// can take the mail. Each worker takes up to connections connections (a proxied session
// is two). openFiles > 0: one worker with that limit of open files (and as many
// connections), else a worker per core with the limit this process could raise.
class TNginxMailProxy {
public:
    static constexpr const char* kNginx = "/usr/sbin/nginx";
    static constexpr const char* kMailModule = "/usr/lib/nginx/modules/ngx_mail_module.so";

    TNginxMailProxy(const std::map<std::string, std::uint16_t>& hosts, rlim_t connections,
                    rlim_t openFiles = 0)
        : FAuth(hosts) {
        const std::string dir = FFolder.Path();
        const rlim_t raised = RaiseOpenFileLimit(kOpenFiles);
        const rlim_t files = openFiles > 0 ? openFiles : raised;
        if (openFiles > 0)
            connections = openFiles;
        std::ofstream conf(dir + "/nginx.conf");
        conf << "load_module " << kMailModule << ";\n"
             << "daemon off;\nmaster_process on;\nworker_processes "
             << (openFiles > 0 ? "1" : "auto") << ";\n"
             << "worker_rlimit_nofile " << files << ";\n"
             << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log error;\n"
             << "events { worker_connections " << std::min(files, connections) << "; }\n"
             << "mail {\n  server_name bench.example;\n  auth_http 127.0.0.1:" << FAuth.Port()
             << "/auth;\n  proxy on;\n  smtp_auth none;\n  xclient off;\n";
        for (const auto& [protocol, port] : hosts) {
            FPorts[protocol] = pw::test::FreeLoopbackPort();
            conf << "  server { listen 127.0.0.1:" << FPorts[protocol] << "; protocol " << protocol
                 << "; }\n";
        }
        conf << "}\n";
        conf.close();
        FErrors = dir + "/error.log";
        FProcess = std::make_unique<pw::test::TChildProcess>(pw::test::TChildProcess::TOptions{
            .Args = {kNginx, "-p", dir, "-c", dir + "/nginx.conf", "-e", FErrors},
            .OutputPath = dir + "/output.log"});
        for (int i = 0; i < 500 && FProcess->IsRunning(); ++i) {
            if (AllListening())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FProcess->Stop();
        throw std::runtime_error("nginx did not start: " + pw::test::ReadFile(FErrors) +
                                 pw::test::ReadFile(dir + "/output.log"));
    }

    static bool IsInstalled() {
        return access(kNginx, X_OK) == 0 && access(kMailModule, R_OK) == 0;
    }
    // "nginx/1.22.1"
    static std::string Version() {
        std::string version = pw::test::CommandOutput(std::string(kNginx) + " -v 2>&1");
        version = version.substr(0, version.find('\n'));
        return version.substr(version.find(':') == std::string::npos ? 0 : version.find(':') + 2);
    }
    std::uint16_t Port(const std::string& protocol) const { return FPorts.at(protocol); }
    // Resident bytes of the master and all its workers.
    std::size_t ResidentBytes() const { return ResidentBytesWithChildren(FProcess->Pid()); }
    // What nginx logged (errors only).
    std::string Errors() const { return pw::test::ReadFile(FErrors); }

private:
    bool AllListening() const {
        for (const auto& [protocol, port] : FPorts) {
            try {
                pw::ConnectTcp("127.0.0.1", port, 1000)->Close();
            } catch (const std::exception&) {
                return false;
            }
        }
        return true;
    }

    pw::test::TTempFolder FFolder;
    TAuthHelper FAuth;
    std::map<std::string, std::uint16_t> FPorts;
    std::string FErrors;
    std::unique_ptr<pw::test::TChildProcess> FProcess;
};

// Figures of one measurement over several rounds: their median (which one disturbed round
// of a busy machine does not move) and their spread.
struct TSpread {
    std::vector<double> Values;

    void Add(double value) { Values.push_back(value); }
    bool Empty() const { return Values.empty(); }
    double Median() const {
        if (Values.empty())
            return 0;
        std::vector<double> sorted = Values;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    double Min() const { return *std::min_element(Values.begin(), Values.end()); }
    double Max() const { return *std::max_element(Values.begin(), Values.end()); }
    // "0.53 [0.51..0.55]" with digits decimals; the range only for more than one value.
    std::string Text(int digits, const char* prefix = "") const {
        if (Values.empty())
            return "-";
        auto format = [&](double value) {
            char text[32];
            std::snprintf(text, sizeof text, "%s%.*f", value < 0 ? "" : prefix, digits, value);
            return std::string(text);
        };
        std::string text = format(Median());
        if (Values.size() > 1)
            text += " [" + format(Min()) + ".." + format(Max()) + "]";
        return text;
    }
};

// One run's figures of a row by name: each path's figure ("direct", "copy", "nginx",
// "gateway"; the median of the run's rounds) and the comparisons its goal looks at
// ("gateway/direct", "gateway/copy", "gateway/nginx": medians of the rounds' ratios;
// "gateway-nginx": a difference).
using TRunFigures = std::map<std::string, double>;

// What a goal asks of one comparison, in the median of the runs.
struct TCondition {
    std::string Name;
    bool AtLeast; // else at most
    double Bound;
};

// What a row of the table shows: a figure over every run of the benchmark that measures it.
struct TTableRow {
    std::string Figure;
    std::string Unit;   // of the paths' figures: "/s", " MB/s", " ms", " kB"
    int Digits = 0;     // of the paths' figures
    bool Added = false; // the proxies' figures are what they add to direct's
    std::string Goal;   // "at least nginx's and 0.8 of the copying proxy's"
    std::vector<TCondition> Conditions;
};

// A row with what the runs measured.
struct TTableEntry {
    TTableRow Row;
    std::vector<TRunFigures> Runs;
    std::string Failure; // why a run measured nothing
};

// The rows made during the run, printed at its end.
inline std::vector<TTableEntry>& TableRows() {
    static std::vector<TTableEntry> rows;
    return rows;
}

// The entry of row's figure, made the first time.
inline TTableEntry& TableEntry(const TTableRow& row) {
    for (TTableEntry& known : TableRows()) {
        if (known.Row.Figure == row.Figure)
            return known;
    }
    TableRows().push_back({row, {}, {}});
    return TableRows().back();
}

inline void AddTableRun(const TTableRow& row, TRunFigures figures) {
    TableEntry(row).Runs.push_back(std::move(figures));
}

inline void AddTableFailure(const std::string& figure, const std::string& failure) {
    TTableRow row;
    row.Figure = figure;
    TableEntry(row).Failure = failure;
}

// The runs' figures of name; empty when no run has one.
inline TSpread RunsOf(const TTableEntry& entry, const std::string& name) {
    TSpread spread;
    for (const TRunFigures& run : entry.Runs) {
        auto figure = run.find(name);
        if (figure != run.end())
            spread.Add(figure->second);
    }
    return spread;
}

inline std::string RowCell(const TTableEntry& entry, const std::string& path) {
    const TTableRow& row = entry.Row;
    const TSpread spread = RunsOf(entry, path);
    if (spread.Empty())
        return "-";
    if (!row.Added)
        return spread.Text(row.Digits) + row.Unit;
    if (path == "direct")
        return "p50 " + spread.Text(row.Digits) + row.Unit;
    return spread.Text(row.Digits, "+") + row.Unit;
}

// The gateway against direct, the copying proxy and nginx.
inline std::string ComparisonCell(const TTableEntry& entry) {
    const std::pair<const char*, const char*> comparisons[] = {
        {"gateway/direct", " of direct"},
        {"gateway/copy", " of the copying proxy"},
        {"gateway/nginx", " of nginx"},
    };
    std::string cell;
    for (const auto& [name, text] : comparisons) {
        const TSpread spread = RunsOf(entry, name);
        if (spread.Empty())
            continue;
        cell += (cell.empty() ? "" : "; ") + spread.Text(2) + text;
    }
    const TSpread difference = RunsOf(entry, "gateway-nginx");
    if (!difference.Empty())
        cell += (cell.empty() ? "" : "; ") + difference.Text(3, "+") + entry.Row.Unit +
                " against nginx";
    return cell.empty() ? "-" : cell;
}

inline std::string GoalCell(const TTableEntry& entry) {
    const TTableRow& row = entry.Row;
    if (entry.Runs.empty())
        return "not measured";
    bool met = true;
    for (const TCondition& condition : row.Conditions) {
        const TSpread spread = RunsOf(entry, condition.Name);
        if (spread.Empty())
            return row.Goal + ": not measured";
        met = met && (condition.AtLeast ? spread.Median() >= condition.Bound
                                        : spread.Median() <= condition.Bound);
    }
    return row.Goal + (met ? ": met" : ": not met");
}

inline void PrintTable(const std::string& note) {
    if (TableRows().empty())
        return;
    std::printf("\n| figure | direct | copying proxy | nginx mail proxy | this gateway | "
                "the gateway against the others | goal |\n"
                "|---|---|---|---|---|---|---|\n");
    for (const TTableEntry& entry : TableRows()) {
        if (entry.Runs.empty()) {
            std::printf("| %s | failed: %s | | | | | not measured |\n", entry.Row.Figure.c_str(),
                        entry.Failure.c_str());
            continue;
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", entry.Row.Figure.c_str(),
                    RowCell(entry, "direct").c_str(), RowCell(entry, "copy").c_str(),
                    RowCell(entry, "nginx").c_str(), RowCell(entry, "gateway").c_str(),
                    ComparisonCell(entry).c_str(), GoalCell(entry).c_str());
    }
    if (!note.empty())
        std::printf("\n%s\n", note.c_str());
    std::fflush(stdout);
}

} // namespace pw::bench
