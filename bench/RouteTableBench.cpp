// A route cache's lookup of a cached user under the table's lock, with 100 and with
// 100,000 users cached, each looked up with other capitals than it was added with.
#include "service/RouteTable.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace pw {
namespace {

void BM_LookupWithRoutes(benchmark::State& state) {
    TXmlDocument doc;
    doc.SetValue("<gateway type=\"imap4\"><cache>3600</cache></gateway>");
    TRouteTable table(doc.Root());
    const auto routes = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < routes; ++i) {
        table.AddRoute("user" + std::to_string(i), "127.0.0.1:1143");
        keys.push_back("USER" + std::to_string((i * 7919) % routes));
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Lookup(keys[next]));
        next = next + 1 == routes ? 0 : next + 1;
    }
}
BENCHMARK(BM_LookupWithRoutes)->ArgName("routes")->Arg(100)->Arg(100000);

} // namespace
} // namespace pw
