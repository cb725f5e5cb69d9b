// The gateway at a site's scale, each figure in the same run as what it is compared with,
// the paths taking turns: IMAP4 logins with 1 to 1,024 clients at once (the gateway, nginx's
// mail proxy and a direct connection to the same forward host: rate, p50, p99 and failed
// logins), cached logins over a route cache of 100 and of 100,000 users, and new
// connections with an empty blacklist and with 100,000 refused addresses. The forward host
// is the tests' scripted IMAP4 host; nginx as in bench_MailProxyBench (PW_BENCH_NO_NGINX set
// leaves it out). PW_BENCH_RUNS runs of each figure (5 unless set); the tables give the
// median of the runs and [lowest..highest], and the machine's load around each figure.
#include "BenchClient.h"
#include "MailBenchSupport.h"
#include "MailProxySupport.h"

#include "platform/net/TcpServer.h"
#include "service/Gateway.h"
#include "service/ImapGateway.h"
#include "service/IpBlacklist.h"
#include "tests/support/FakeImapHost.h"
#include "tests/support/GatewayTestRig.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using pw::bench::TBenchClient;
using pw::bench::TSpread;

// The patience each bench client gets, in milliseconds; kLogins is the number of tries shared by
// all the clients of one figure, not per client, so 1,024 clients at once make about five logins
// each out of 5,000.
constexpr int kPatienceMs = 10000;
constexpr long kLogins = 5000; // per path and run
// Used instead of kLogins when only one client runs, so that row's failed column reads "n of 1000"
// per run.
constexpr long kOneClientLogins = 1000;
// The default client counts, in the order their rows are printed; PW_BENCH_CLIENTS replaces the
// whole list.
constexpr std::size_t kClientCounts[] = {1, 16, 64, 256, 1024};
// The number of clients at once for the cached-login and blacklist figures, which share kLogins
// tries between them.
constexpr std::size_t kCacheClients = 16;
constexpr std::size_t kSmallCache = 100;
constexpr std::size_t kLargeCache = 100000;
constexpr std::size_t kRefusedAddresses = 100000;

// PW_BENCH_CLIENTS="256,1024": only those numbers of clients at once.
std::vector<std::size_t> ClientCounts() {
    const char* wanted = std::getenv("PW_BENCH_CLIENTS");
    if (wanted == nullptr)
        return {std::begin(kClientCounts), std::end(kClientCounts)};
    std::vector<std::size_t> counts;
    // Reads comma-separated decimal counts: "256,1024" gives {256, 1024}, a zero as in "0,16" is
    // dropped, and reading stops at the first piece strtoul cannot read, so "16;64" gives {16} and
    // "abc" an empty list, which runs no client count.
    for (const char* at = wanted; *at != '\0';) {
        char* end = nullptr;
        const unsigned long count = std::strtoul(at, &end, 10);
        if (end == at)
            break;
        if (count > 0)
            counts.push_back(count);
        // Only a comma is stepped over; strtoul itself skips leading blanks, so "16, 64" still
        // gives both counts.
        at = *end == ',' ? end + 1 : end;
    }
    return counts;
}

int Runs() {
    const char* runs = std::getenv("PW_BENCH_RUNS");
    // An unset, non-numeric or non-positive PW_BENCH_RUNS gives 5 runs; "3" gives 3.
    return runs != nullptr && std::atoi(runs) > 0 ? std::atoi(runs) : 5;
}

std::string LoadAverage() {
    std::string load = pw::test::ReadFile("/proc/loadavg");
    // Keeps the text up to the third blank, the 1, 5 and 15 minute averages: "0.52 0.58 0.59 1/345
    // 6789" gives "0.52 0.58 0.59".
    return load.substr(0, load.find(' ', load.find(' ', load.find(' ') + 1) + 1));
}

// What clients at once made of count tries of one: the rate of those that succeeded, the
// p50 and p99 of their times, and how many failed.
struct TFigures {
    // Successful tries per second of the figure's whole wall time, which includes starting and
    // joining the threads; failed tries take time but are not counted.
    double Rate = 0;
    double P50Ms = 0;
    double P99Ms = 0;
    long Failed = 0;
    std::string FirstFailure;
};

// Takes the sample at index fraction × (size - 1), rounded down: of 100 samples the p99 is index
// 98 (0.99 × 99 = 98.01) and the p50 index 49; an empty set gives 0. nth_element reorders the
// caller's vector in place, and a second call on it still works since it needs no prior order.
double Percentile(std::vector<double>& samples, double fraction) {
    if (samples.empty())
        return 0;
    const auto at = samples.begin() +
                    static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}

// clients threads share count tries of one (given the try's number); each try is timed.
TFigures Measure(std::size_t clients, long count, const std::function<void(long)>& one) {
    // Each thread claims the next try number from this counter until count is reached, so faster
    // threads make more tries, the total is count whatever the number of threads, and threads
    // beyond count make none.
    std::atomic<long> next{0};
    // Per-thread slots, each written only by its own thread, so a successful try takes no lock;
    // they are read only after every thread is joined.
    std::vector<std::vector<double>> times(clients);
    std::vector<long> failed(clients, 0);
    std::string firstFailure;
    std::mutex failureLock;
    std::vector<std::thread> threads;
    const auto start = TClock::now();
    for (std::size_t client = 0; client < clients; ++client) {
        // client is captured by value since the loop variable moves on while threads run; the rest
        // is shared by reference and outlives the threads, which are joined before Measure
        // returns.
        threads.emplace_back([&, client] {
            for (long i; (i = next++) < count;) {
                const auto begun = TClock::now();
                try {
                    one(i);
                    times[client].push_back(
                        std::chrono::duration<double, std::milli>(TClock::now() - begun).count());
                } catch (const std::exception& e) {
                    // The lock is taken only on a thread's first failure; the message kept is that
                    // of whichever thread gets there first.
                    if (failed[client]++ == 0) {
                        std::lock_guard<std::mutex> lock(failureLock);
                        if (firstFailure.empty())
                            firstFailure = e.what();
                    }
                }
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(TClock::now() - start).count();
    std::vector<double> all;
    TFigures figures;
    for (std::size_t client = 0; client < clients; ++client) {
        all.insert(all.end(), times[client].begin(), times[client].end());
        figures.Failed += failed[client];
    }
    // When every try fails, all is empty and the rate and both percentiles are 0.
    figures.Rate = static_cast<double>(all.size()) / seconds;
    figures.P50Ms = Percentile(all, 0.50);
    figures.P99Ms = Percentile(all, 0.99);
    figures.FirstFailure = firstFailure;
    return figures;
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// One whole IMAP4 login of user: connect, greeting, LOGIN, LOGOUT, close.
void Login(std::uint16_t port, const std::string& user) {
    // Each step waits at most kPatienceMs; a LOGIN answered with anything but "a1 OK" throws,
    // which Measure counts as a failed try. The LOGOUT answer is awaited but not checked.
    TBenchClient client(port, pw::bench::TClientManner::EachPiece, kPatienceMs);
    client.Line("greeting");
    client.SendLine("a1 LOGIN " + user + " pw");
    if (!StartsWith(client.Tagged("a1"), "a1 OK"))
        throw std::runtime_error("LOGIN refused");
    client.SendLine("a2 LOGOUT");
    client.Tagged("a2");
}

// A new connection that is greeted, then closed.
void Greeted(std::uint16_t port) {
    TBenchClient client(port, pw::bench::TClientManner::EachPiece, kPatienceMs);
    // A greeting not starting with "* OK" throws and counts as a failure.
    if (!StartsWith(client.Line("greeting"), "* OK"))
        throw std::runtime_error("no greeting");
}

// The forward host, the gateways in front of it and nginx.
struct TEnvironment {
    TEnvironment() {
        pw::test::TFakeImapScript script;
        // The fake host lets any user log in, so "bench" and every cached user are accepted.
        script.AcceptAnyone = true;
        script.RecordLines = false;
        Host = std::make_unique<pw::test::TFakeImapHost>(script);
        const std::string forward = pw::test::ForwardList({Host->Address()});
        // The three gateways are built alike with the same forward list; SmallCache and LargeCache
        // differ only by the routes CachedLogins adds later.
        for (auto* gateway : {&Gateway, &SmallCache, &LargeCache}) {
            *gateway = Rig.Gateway(pw::CreateImapGateway, "imap4", forward);
            (*gateway)->Start();
        }
        // When nginx is absent, Nginx stays null, its path is skipped in every figure and
        // NginxNote gives the reason in the summary.
        if (std::getenv("PW_BENCH_NO_NGINX") != nullptr) {
            NginxNote = "nginx left out: PW_BENCH_NO_NGINX is set";
        } else if (!pw::bench::TNginxMailProxy::IsInstalled()) {
            NginxNote = "nginx left out: /usr/sbin/nginx or its mail module is not installed "
                        "(scripts/bench installs them)";
        } else {
            Nginx = std::make_unique<pw::bench::TNginxMailProxy>(
                std::map<std::string, std::uint16_t>{{"imap", Host->Port()}}, 8192);
            NginxNote = pw::bench::TNginxMailProxy::Version() +
                        ", worker_processes auto, its listen queue at its default (511)";
        }
    }

    std::uint16_t PortOf(pw::TBaseGateway& gateway) const { return gateway.Server().BoundPort(); }

    // Members are destroyed in reverse order, so nginx and the gateways go before the host they
    // forward to, and the rig and data folder last.
    pw::test::TTempDataFolder Data;
    pw::test::TGatewayRig Rig;
    std::unique_ptr<pw::test::TFakeImapHost> Host;
    std::unique_ptr<pw::TBaseGateway> Gateway;    // "bench" routed once
    std::unique_ptr<pw::TBaseGateway> SmallCache; // kSmallCache users routed
    std::unique_ptr<pw::TBaseGateway> LargeCache; // kLargeCache users routed
    std::unique_ptr<pw::bench::TNginxMailProxy> Nginx;
    std::string NginxNote;
};

// A figure of several runs: its spread and what the runs' failures were.
struct TSeries {
    // Rate, P50 and P99 each take one value per run; Failed and Tried sum over the runs.
    TSpread Rate, P50, P99;
    long Failed = 0;
    long Tried = 0;
    std::string FirstFailure;

    void Add(const TFigures& figures, long tried) {
        Rate.Add(figures.Rate);
        P50.Add(figures.P50Ms);
        P99.Add(figures.P99Ms);
        Failed += figures.Failed;
        Tried += tried;
        if (FirstFailure.empty())
            FirstFailure = figures.FirstFailure;
    }
    std::string FailedText() const {
        // Reads like "3 of 25000", with the first failure message in parentheses when any try
        // failed.
        std::string text = std::to_string(Failed) + " of " + std::to_string(Tried);
        if (!FirstFailure.empty())
            text += " (" + FirstFailure + ")";
        return text;
    }
};

void LoginsAtScale(TEnvironment& environment, int runs) {
    std::printf("\n## IMAP4 logins with many clients at once (the gateway's listen queue %d)\n\n"
                "| clients | path | logins/s | p50 | p99 | failed | the gateway against nginx | "
                "load before; after |\n|---|---|---|---|---|---|---|---|\n",
                pw::TTcpServer::ListenQueue());
    std::fflush(stdout);
    for (std::size_t clients : ClientCounts()) {
        const std::string load = LoadAverage();
        // With 5 runs and 16 clients, each path makes 25,000 logins in all.
        const long count = clients == 1 ? kOneClientLogins : kLogins;
        // The gateway comes after nginx so the ratio can pair it with nginx's rate from the same
        // run; without nginx its Port is empty.
        struct TPath {
            const char* Name;
            std::optional<std::uint16_t> Port;
            TSeries Series;
        } paths[] = {
            {"direct", environment.Host->Port(), {}},
            {"nginx",
             environment.Nginx ? std::optional(environment.Nginx->Port("imap")) : std::nullopt,
             {}},
            {"gateway", environment.PortOf(*environment.Gateway), {}},
        };
        // One gateway-to-nginx rate ratio per run; without nginx it gets none.
        TSpread ratio;
        for (int run = 0; run < runs; ++run) {
            std::optional<double> nginx;
            for (TPath& path : paths) {
                if (!path.Port)
                    continue;
                // Logs are cleared before every measurement, so each starts with an empty log
                // folder.
                pw::bench::RemoveProtocolLogs(environment.Data.Path());
                const std::uint16_t port = *path.Port;
                const TFigures figures =
                    Measure(clients, count, [port](long) { Login(port, "bench"); });
                path.Series.Add(figures, count);
                // Name is a plain char pointer, so it is compared as a string_view, not by
                // address.
                if (std::string_view(path.Name) == "nginx")
                    nginx = figures.Rate;
                else if (std::string_view(path.Name) == "gateway" && nginx)
                    ratio.Add(figures.Rate / *nginx);
            }
        }
        for (const TPath& path : paths) {
            if (!path.Port)
                continue;
            const bool gateway = std::string_view(path.Name) == "gateway";
            // The ratio and load pair are printed on the gateway's row only; load was read before
            // this client count's first run, the second value after its last.
            std::printf("| %zu | %s | %s | %s ms | %s ms | %s | %s | %s |\n", clients, path.Name,
                        path.Series.Rate.Text(0).c_str(), path.Series.P50.Text(2).c_str(),
                        path.Series.P99.Text(2).c_str(), path.Series.FailedText().c_str(),
                        gateway ? ratio.Text(2).c_str() : "",
                        gateway ? (load + "; " + LoadAverage()).c_str() : "");
        }
        std::fflush(stdout);
    }
}

void CachedLogins(TEnvironment& environment, int runs) {
    const std::string host = environment.Host->Address();
    // Routes user0 to user99 in the small cache and user0 to user99999 in the large one, all to
    // the fake host.
    for (std::size_t i = 0; i < kSmallCache; ++i)
        environment.SmallCache->RouteTable().AddRoute("user" + std::to_string(i), host);
    for (std::size_t i = 0; i < kLargeCache; ++i)
        environment.LargeCache->RouteTable().AddRoute("user" + std::to_string(i), host);
    const std::string load = LoadAverage();
    // Each login's user is one of the table's, spread over all of it.
    auto measure = [&](pw::TBaseGateway& gateway, std::size_t users) {
        pw::bench::RemoveProtocolLogs(environment.Data.Path());
        const std::uint16_t port = environment.PortOf(gateway);
        return Measure(kCacheClients, kLogins, [port, users](long i) {
            // 7919 shares no factor with 100 or 100,000, so the logins walk the table without
            // repeats: with 100 users login 1 is user19 and each 100 logins visit all of them;
            // with 100,000 users the 5,000 logins reach 5,000 different users, login 1 being
            // user7919.
            Login(port, "user" + std::to_string((static_cast<std::size_t>(i) * 7919) % users));
        });
    };
    TSeries small, large;
    TSpread ratio;
    for (int run = 0; run < runs; ++run) {
        // Small and large take turns within each run, and the goal check below uses the median of
        // the per-run ratios.
        const TFigures smallFigures = measure(*environment.SmallCache, kSmallCache);
        const TFigures largeFigures = measure(*environment.LargeCache, kLargeCache);
        small.Add(smallFigures, kLogins);
        large.Add(largeFigures, kLogins);
        ratio.Add(largeFigures.Rate / smallFigures.Rate);
    }
    std::printf("\n## Cached IMAP4 logins, %zu clients, each user's route in the cache\n\n"
                "| route cache | logins/s | p50 | p99 | failed | over 100,000 against over 100 "
                "| load before; after |\n|---|---|---|---|---|---|---|\n",
                kCacheClients);
    std::printf("| %zu users | %s | %s ms | %s ms | %s | | |\n", kSmallCache,
                small.Rate.Text(0).c_str(), small.P50.Text(2).c_str(), small.P99.Text(2).c_str(),
                small.FailedText().c_str());
    std::printf("| %zu users | %s | %s ms | %s ms | %s | %s (goal 0.9: %s) | %s; %s |\n",
                kLargeCache, large.Rate.Text(0).c_str(), large.P50.Text(2).c_str(),
                large.P99.Text(2).c_str(), large.FailedText().c_str(), ratio.Text(2).c_str(),
                ratio.Median() >= 0.9 ? "met" : "not met", load.c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

// The blacklist's settings: cacheFor in seconds, the defaults' failCount.
void ApplyBlacklist(int cacheForSeconds) {
    pw::TXmlDocument doc;
    doc.SetValue("<dictionaryAttack><cacheFor>" + std::to_string(cacheForSeconds) +
                 "</cacheFor></dictionaryAttack>");
    pw::IpBlacklist().LoadSettings(doc.Root());
}

void EmptyBlacklist() {
    ApplyBlacklist(-1); // every refusal expires at the next test
    pw::IpBlacklist().IsAllowed("0.0.0.0");
    // Restores the default expiry, so refusals recorded afterwards, as by FillBlacklist, stay for
    // the measurement.
    ApplyBlacklist(pw::TIpBlacklist::kDefaultCacheForSeconds);
}

// kRefusedAddresses addresses of a dictionary attack, one refusal each (none is loopback).
void FillBlacklist() {
    for (std::size_t i = 0; i < kRefusedAddresses; ++i)
        pw::IpBlacklist().RecordFailure("10." + std::to_string(i >> 16) + "." +
                                        std::to_string((i >> 8) & 255) + "." +
                                        std::to_string(i & 255));
}

void ConnectionsUnderAttack(TEnvironment& environment, int runs) {
    const std::uint16_t port = environment.PortOf(*environment.Gateway);
    const std::string load = LoadAverage();
    auto measure = [&] {
        pw::bench::RemoveProtocolLogs(environment.Data.Path());
        return Measure(kCacheClients, kLogins, [port](long) { Greeted(port); });
    };
    TSeries empty, attacked;
    TSpread ratio;
    for (int run = 0; run < runs; ++run) {
        // Each run measures with an empty blacklist, then fills it and measures again; the next
        // run empties it before its own empty figure.
        EmptyBlacklist();
        const TFigures emptyFigures = measure();
        FillBlacklist();
        const TFigures attackedFigures = measure();
        empty.Add(emptyFigures, kLogins);
        attacked.Add(attackedFigures, kLogins);
        ratio.Add(attackedFigures.Rate / emptyFigures.Rate);
    }
    // Leaves the blacklist empty so no refusal outlives this figure.
    EmptyBlacklist();
    std::printf("\n## New IMAP4 connections to the greeting, %zu clients\n\n"
                "| blacklist | connections/s | p50 | p99 | failed | attacked against empty | "
                "load before; after |\n|---|---|---|---|---|---|---|\n",
                kCacheClients);
    std::printf("| empty | %s | %s ms | %s ms | %s | | |\n", empty.Rate.Text(0).c_str(),
                empty.P50.Text(2).c_str(), empty.P99.Text(2).c_str(), empty.FailedText().c_str());
    std::printf("| %zu refused addresses | %s | %s ms | %s ms | %s | %s (goal 0.8: %s) | %s; %s "
                "|\n",
                kRefusedAddresses, attacked.Rate.Text(0).c_str(), attacked.P50.Text(2).c_str(),
                attacked.P99.Text(2).c_str(), attacked.FailedText().c_str(), ratio.Text(2).c_str(),
                ratio.Median() >= 0.8 ? "met" : "not met", load.c_str(), LoadAverage().c_str());
    std::fflush(stdout);
}

} // namespace

// Runs every figure; arguments name the figures to run ("scale", "cache", "blacklist"),
// none runs all. Options ("--...", those scripts/bench gives every benchmark) are ignored.
int main(int argc, char** argv) {
    // Raised before the environment opens any listener; the figures hold up to 1,024 client
    // connections at once in this process.
    pw::RaiseOpenFileLimit(pw::bench::kOpenFiles);
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        // Arguments beginning with "--" are dropped; any other is a figure name, so an unknown
        // name alone, such as "foo", runs no figure yet still prints the summary.
        if (!StartsWith(argv[i], "--"))
            wanted.emplace_back(argv[i]);
    }
    auto runs = [&](const char* name) {
        return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end();
    };
    const int count = Runs();
    const std::string loadBefore = LoadAverage();
    TEnvironment environment;
    // Starts from an empty blacklist before the first login.
    EmptyBlacklist();
    for (std::uint16_t port : {environment.Host->Port(), environment.PortOf(*environment.Gateway)})
        Login(port, "bench"); // warms the path and the route cache
    if (environment.Nginx)
        Login(environment.Nginx->Port("imap"), "bench");
    if (runs("scale"))
        LoginsAtScale(environment, count);
    if (runs("cache"))
        CachedLogins(environment, count);
    if (runs("blacklist"))
        ConnectionsUnderAttack(environment, count);
    std::printf("\n%d runs of each figure, the paths taking turns within a run; medians "
                "[lowest..highest] of the runs, failures summed. %s. Machine load (1, 5, 15 "
                "min) before: %s; after: %s.\n",
                count, environment.NginxNote.c_str(), loadBefore.c_str(), LoadAverage().c_str());
    return 0;
}
