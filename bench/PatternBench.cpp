// The pattern test as the dictionary-attack whitelist uses it: one client address against
// every entry of a 100-entry whitelist, and long values against patterns that would make a
// plain backtracker run for ever.
#include "common/wildcards.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// A realistic mix of entries, none of which admits the benchmarked client, so that every
// call walks the whole list as a refused client does.
std::vector<std::string> Whitelist() {
    std::vector<std::string> list = {"10.0.0.0/8", "172.16/12", "192.168/16", "127/8",
                                     "100.64.0.0/10"};
    for (int k = 0; k < 37; ++k)
        list.push_back("198.18." + std::to_string(k) + ".0/24");
    for (int k = 0; k < 25; ++k)
        list.push_back("198.51." + std::to_string(k) + ".*");
    for (int k = 0; k < 15; ++k)
        list.push_back("=^198.19." + std::to_string(k) + ".[0-9]*");
    for (int k = 0; k < 8; ++k)
        list.push_back("=~^192\\.0\\.2\\." + std::to_string(k) + "[0-9]*$");
    const char* negations[] = {"~203.0.113.0/24", "~203.0.*", "~=~^203\\.", "~=^203.0.1[0-9]*",
                               "~*.*.*.*",        "~203/8",   "~=~113",     "~203.0.113.77"};
    list.insert(list.end(), std::begin(negations), std::end(negations));
    list.push_back("::1");
    list.push_back("");
    return list;
}

void BM_MatchPatternWhitelist(benchmark::State& state) {
    const std::vector<std::string> list = Whitelist();
    const std::string client = "203.0.113.77";
    for (auto _ : state) {
        int matched = 0;
        for (const std::string& pattern : list)
            matched += pw::MatchPattern(client, pattern);
        benchmark::DoNotOptimize(matched);
        if (matched != 0)
            state.SkipWithError("the client should match no entry");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(list.size()));
    state.SetLabel(std::to_string(list.size()) + " entries");
}
BENCHMARK(BM_MatchPatternWhitelist);

void BM_MatchPatternLongWildcard(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'a');
    const std::string pattern = "*a*a*a*a*a*a*a*a*b";
    for (auto _ : state)
        benchmark::DoNotOptimize(pw::MatchPattern(value, pattern));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MatchPatternLongWildcard)->RangeMultiplier(8)->Range(16, 8192);

void BM_MatchPatternLongRegExp(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'a');
    const std::string pattern = "=~a*a*a*a*a*a*a*a*b";
    for (auto _ : state)
        benchmark::DoNotOptimize(pw::MatchPattern(value, pattern));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_MatchPatternLongRegExp)->RangeMultiplier(8)->Range(16, 8192);

} // namespace
