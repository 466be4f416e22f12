// Benchmarks of the folder-watcher chain under a burst of 10,000 file events:
//  - the whole chain on the real file system: 10,000 files written into a watched folder, timed from the first
//    write until every file is a pending creation of the folder (inotify → handler → processor → queue), with
//    the watcher's 300 ms quiet period, the processor at the "high" priority (no pause) and the rate limit off, since
//    at 20 events a second the limit alone makes a burst of 10,000 take 500 s by design. The counters give the
//    rate, the files the queue holds (none may be lost: `lost` must be 0) and whether an overflow asked for a walk.
//  - the event handler alone: 10,000 events of distinct paths coalesced and released, with the rate limit on
//    (the handler's 20 events a second, on a synthetic clock) and off; this is the handler's own cost per event.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/concurrency/task_pool.h"
#include "support/temp_dir.h"
#include "watch/watch_event_handler.h"
#include "watch/watcher_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int burst = 10'000;

void BM_WatcherChainBurst(benchmark::State& state) {
    testing_support::TempDir dir("lumora-watcher-bench");
    core::TaskPool tasks(16);
    core::CancellationToken stop;
    double last_lost = 0;
    double rescans = 0;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path folder = dir.path() / ("round" + std::to_string(round++));
        fs::create_directories(folder);
        auto queue = std::make_shared<lumora::sync::PendingChangeQueue>();
        queue->mark_walked(folder);
        queue->commit_taken();
        lumora::watch::WatcherServices services;
        services.queue = queue;
        services.load_settings = [] {
            lumora::watch::FileFilterSettings settings;
            settings.background_priority = lumora::config::BackgroundPriority::High;
            return settings;
        };
        services.executor = &tasks;
        services.stop = stop;
        services.handler.max_events_per_second = 0;
        lumora::watch::WatcherRegistry registry(std::move(services));
        if (!registry.start(folder.string())) {
            state.SkipWithError("the watcher did not start");
            return;
        }
        state.ResumeTiming();
        for (int i = 0; i < burst; ++i) {
            std::ofstream(folder / ("file" + std::to_string(i) + ".txt")) << "x";
        }
        const auto until = std::chrono::steady_clock::now() + 120s;
        while (queue->count_for_folder(folder) < static_cast<std::size_t>(burst) && queue->needs_full_walk(folder) == false &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
        state.PauseTiming();
        const auto recorded = queue->count_for_folder(folder);
        const bool rescan = queue->needs_full_walk(folder);
        rescans += rescan ? 1 : 0;
        last_lost = rescan ? 0 : static_cast<double>(burst) - static_cast<double>(recorded);
        registry.stop(folder.string());
        registry.wait_stopped_chains(10s);
        fs::remove_all(folder);
        state.ResumeTiming();
    }
    stop.cancel();
    state.counters["events_per_s"] = benchmark::Counter(burst, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lost"] = last_lost;
    state.counters["rescans"] = rescans;
}
BENCHMARK(BM_WatcherChainBurst)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_EventHandlerBurst(benchmark::State& state) {
    lumora::watch::EventHandlerConfig config;
    config.max_events_per_second = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::string> paths;
    for (int i = 0; i < burst; ++i) paths.push_back("/data/docs/file" + std::to_string(i) + ".txt");
    std::int64_t released = 0;
    for (auto _ : state) {
        lumora::watch::EventCoalescer coalescer(config);
        core::SteadyTime now{std::chrono::hours(1)};
        for (const auto& path : paths) coalescer.add({lumora::watch::PendingChangeKind::Created, path}, now);
        // Jump the synthetic clock to each next release time, as the handler's wait would.
        while (auto wake = coalescer.next_wake(now)) {
            now = std::max(now, *wake);
            while (auto event = coalescer.take_ready(now)) {
                benchmark::DoNotOptimize(event);
                ++released;
            }
        }
    }
    state.counters["events_per_s"] = benchmark::Counter(burst, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lost"] = static_cast<double>(burst) * static_cast<double>(state.iterations()) -
                             static_cast<double>(released);
}
BENCHMARK(BM_EventHandlerBurst)->Arg(20)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
