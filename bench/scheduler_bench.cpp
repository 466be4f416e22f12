// Next-run computation of scheduled prompts: the zone lookup, the five-field rewrite, the parse and the search,
// over a table of 1,000 expressions of the shapes users and the model write (daily, weekday, hourly, stepped,
// monthly, named, six-field, shorthands) in five zones, two of them around a clock change. The figure to read is
// the time per expression. A second benchmark times an expression that can never match (31 April), which searches
// every remaining year up to 2100.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/text/time_format.h"
#include "scheduler/next_run.h"

namespace {

struct Entry {
    std::string expr;
    std::string zone;
};

std::vector<Entry> expression_table() {
    const char* zones[] = {"America/Mexico_City", "America/New_York", "Europe/Madrid", "UTC", "Australia/Sydney"};
    const char* weekday_sets[] = {"1-5", "0,6", "1", "5-7", "*", "MON-FRI", "1-5/2", "3"};
    std::vector<Entry> table;
    table.reserve(1000);
    for (int i = 0; table.size() < 1000; ++i) {
        const int minute = (i * 7) % 60;
        const int hour = (i * 5) % 24;
        const char* zone = zones[i % 5];
        std::string expr;
        switch (i % 10) {
            case 0: expr = fmt::format("{} {} * * *", minute, hour); break;
            case 1: expr = fmt::format("{} {} * * {}", minute, hour, weekday_sets[i % 8]); break;
            case 2: expr = fmt::format("*/{} * * * *", 5 + i % 25); break;
            case 3: expr = fmt::format("{} */{} * * *", minute, 1 + i % 6); break;
            case 4: expr = fmt::format("{} {} {} * *", minute, hour, 1 + i % 28); break;
            case 5: expr = fmt::format("{} {} 1 * 1", minute, hour); break;  // a 1st that is a Monday
            case 6: expr = fmt::format("{} {} * JAN,JUL {}", minute, hour, weekday_sets[i % 8]); break;
            case 7: expr = fmt::format("0 {} {} * * 2-6", minute, hour); break;
            case 8: expr = (i % 20 == 8) ? "@daily" : "@hourly"; break;
            default: expr = fmt::format("{},{} {}-{} * * *", minute, (minute + 30) % 60, hour % 12, hour % 12 + 8); break;
        }
        table.push_back({std::move(expr), zone});
    }
    return table;
}

// Just before the spring clock changes of New York and Madrid, so part of the table searches across them.
const auto kNow = *core::parse_rfc3339("2025-03-08T20:00:00Z");

void BM_NextRunOverTable(benchmark::State& state) {
    const auto table = expression_table();
    for (auto _ : state) {
        for (const auto& entry : table) {
            auto next = lumora::scheduler::compute_next_run_at(entry.expr, entry.zone, kNow);
            if (!next) state.SkipWithError(next.error().message().c_str());
            benchmark::DoNotOptimize(next);
        }
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(table.size()));
    // Seconds per expression (printed with an SI prefix: "1.5u" is 1.5 microseconds).
    state.counters["per_expression"] = benchmark::Counter(
        double(table.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NextRunOverTable)->Unit(benchmark::kMillisecond);

void BM_NextRunThatNeverMatches(benchmark::State& state) {
    for (auto _ : state) {
        auto next = lumora::scheduler::compute_next_run_at("0 0 31 4 *", "Europe/Madrid", kNow);
        benchmark::DoNotOptimize(next);
    }
}
BENCHMARK(BM_NextRunThatNeverMatches)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
