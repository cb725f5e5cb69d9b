// IsAllowed under a dictionary attack: the walk over every recorded refusal that each
// accepted connection makes while holding the global lock.
#include "service/IpBlacklist.h"

#include <benchmark/benchmark.h>

#include <string>

namespace pw {
namespace {

void BM_IsAllowedWith10000Failures(benchmark::State& state) {
    TIpBlacklist list;
    TXmlDocument doc;
    doc.SetValue("<dictionaryAttack><cacheFor>999999</cacheFor><failCount>10</failCount>"
                 "</dictionaryAttack>");
    list.LoadSettings(doc.Root());
    for (int i = 0; i < 10000; ++i)
        list.RecordFailure("203.0.113." + std::to_string(i % 250));
    for (auto _ : state)
        benchmark::DoNotOptimize(list.IsAllowed("198.51.100.77"));
}
BENCHMARK(BM_IsAllowedWith10000Failures);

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
