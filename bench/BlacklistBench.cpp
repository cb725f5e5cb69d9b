// The blacklist under a dictionary attack: the admission test that each accepted
// connection makes under the process's one lock, with no refusal recorded and with one
// refusal of each of 100,000 addresses, and a refusal's recording against a whitelist.
#include "service/IpBlacklist.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pw {
namespace {

void BM_IsAllowedWithRefusedAddresses(benchmark::State& state) {
    TIpBlacklist list;
    TXmlDocument doc;
    doc.SetValue("<dictionaryAttack><cacheFor>999999</cacheFor><failCount>10</failCount>"
                 "</dictionaryAttack>");
    list.LoadSettings(doc.Root());
    for (int64_t i = 0; i < state.range(0); ++i)
        list.RecordFailure("10." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) +
                           "." + std::to_string(i & 255));
    for (auto _ : state)
        benchmark::DoNotOptimize(list.IsAllowed("198.51.100.77"));
}
BENCHMARK(BM_IsAllowedWithRefusedAddresses)->ArgName("refused")->Arg(0)->Arg(100000);

void BM_RecordFailureWithWhitelist(benchmark::State& state) {
    TIpBlacklist list;
    TXmlDocument doc;
    std::string element = "<dictionaryAttack><cacheFor>-1</cacheFor><whitelist>";
    for (int i = 0; i < 100; ++i)
        element += "<address>10." + std::to_string(i) + ".0.0/16</address>";
    element += "</whitelist></dictionaryAttack>";
    doc.SetValue(element);
    list.LoadSettings(doc.Root());
    for (auto _ : state) {
        list.RecordFailure("198.51.100.77");
        state.PauseTiming();
        list.IsAllowed("0.0.0.0"); // a negative cacheFor empties the list
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RecordFailureWithWhitelist);

} // namespace
} // namespace pw
