// What the side-by-side benchmark of the gateway, nginx's mail proxy and a direct
// connection builds on: child processes that end with the benchmark (also when it dies),
// the resident memory of a process and its children, nginx's mail proxy on loopback with
// its auth_http helper, and the table of figures printed at the end of a run.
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
// is two).
class TNginxMailProxy {
public:
    static constexpr const char* kNginx = "/usr/sbin/nginx";
    static constexpr const char* kMailModule = "/usr/lib/nginx/modules/ngx_mail_module.so";

    TNginxMailProxy(const std::map<std::string, std::uint16_t>& hosts, rlim_t connections)
        : FAuth(hosts) {
        const std::string dir = FFolder.Path();
        const rlim_t files = RaiseOpenFileLimit(kOpenFiles);
        std::ofstream conf(dir + "/nginx.conf");
        conf << "load_module " << kMailModule << ";\n"
             << "daemon off;\nmaster_process on;\nworker_processes auto;\n"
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
            std::snprintf(text, sizeof text, "%s%.*f", prefix, digits, value);
            return std::string(text);
        };
        std::string text = format(Median());
        if (Values.size() > 1)
            text += " [" + format(Min()) + ".." + format(Max()) + "]";
        return text;
    }
};

// One row of the table: figure | direct | nginx mail proxy | this gateway | goal.
struct TTableRow {
    std::string Figure;
    std::string Direct;
    std::string Nginx;
    std::string Gateway;
    std::string Goal;
    bool Met = false;
};

// The rows made during the run, printed at its end.
inline std::vector<TTableRow>& TableRows() {
    static std::vector<TTableRow> rows;
    return rows;
}

inline void AddTableRow(TTableRow row) {
    TableRows().push_back(std::move(row));
}

inline void PrintTable(const std::string& note) {
    if (TableRows().empty())
        return;
    std::printf("\n| figure | direct | nginx mail proxy | this gateway | goal |\n"
                "|---|---|---|---|---|\n");
    for (const TTableRow& row : TableRows()) {
        std::printf("| %s | %s | %s | %s | %s: %s |\n", row.Figure.c_str(), row.Direct.c_str(),
                    row.Nginx.c_str(), row.Gateway.c_str(), row.Goal.c_str(),
                    row.Met ? "met" : "not met");
    }
    if (!note.empty())
        std::printf("\n%s\n", note.c_str());
    std::fflush(stdout);
}

} // namespace pw::bench
