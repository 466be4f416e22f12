// Benchmarks of the folder-watcher chain under a burst of 10,000 file events:
//  - the whole chain on the real file system: 10,000 files written into a watched folder, timed from the first
//    write until every file is a pending creation of the folder (inotify → handler → processor → queue), with
//    the watcher's 300 ms quiet period, the processor at the "high" priority (no pause) and the rate limit off, since
//    at 20 events a second the limit alone makes a burst of 10,000 take 500 s by design. The counters give the
//    rate, the files the queue holds (none may be lost: `lost` must be 0) and whether an overflow asked for a walk.
//  - the event handler alone: 10,000 events of distinct paths coalesced and released, with the rate limit on
//    (the handler's 20 events a second, on a synthetic clock: past its 10 s backlog the burst becomes a rescan of
//    the folder) and off; this is the handler's own cost per event.
//  - a burst into an indexed, watched folder, as the program runs it (the rate limit, the 10 s backlog bound, the
//    "normal" priority's pauses, the debounced start of 5 s with its longest wait of 30 s), printed beside a walk
//    of the same files by a new process: N files written at once (N = 10,000 and 100,000), the seconds from the
//    first write to the first stored row, to every row stored and keyword-searchable, to every row embedded; then
//    the same files deleted, to the last row gone. The embedder gives every chunk one unit vector, or, with
//    LUMORA_BURST_MODEL naming a model folder (onnx/model.onnx and the tokenizer, as the program's model cache
//    holds them; build-bench/test-data/e5-small-shape is the generated encoder of the small model's shape), that
//    model runs. The goal: each figure of the burst within the walk's plus the debounce. The load average and the
//    process's peak memory are printed beside.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_pipeline.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/model_pool.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "watch/debounced_run.h"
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
    double lost = 0;
    double rescans = 0;
    for (auto _ : state) {
        lumora::watch::EventCoalescer coalescer(config);
        core::SteadyTime now{std::chrono::hours(1)};
        for (const auto& path : paths) coalescer.add({lumora::watch::PendingChangeKind::Created, path}, now);
        std::int64_t released = 0;
        bool rescanned = false;
        // Jump the synthetic clock to each next release time, as the handler's wait would.
        while (auto wake = coalescer.next_wake(now)) {
            now = std::max(now, *wake);
            while (auto event = coalescer.take_ready(now)) {
                benchmark::DoNotOptimize(event);
                if (event->kind == lumora::watch::PendingChangeKind::Rescan) {
                    rescanned = true;
                    rescans += 1;
                } else {
                    ++released;
                }
            }
        }
        // A rescan walks the folder: what it replaced is not lost.
        if (!rescanned) lost += static_cast<double>(burst - released);
    }
    state.counters["events_per_s"] = benchmark::Counter(burst, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["lost"] = lost;
    state.counters["rescans_per_burst"] = rescans / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EventHandlerBurst)->Arg(20)->Arg(0)->Unit(benchmark::kMillisecond);

// --- The burst into an indexed folder, beside a walk of the same files ---

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string proc_field(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (key == nullptr || line.starts_with(key)) return line;
    }
    return {};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

// The process's peak resident memory in MiB.
double peak_mib() {
    const std::string line = proc_field("/proc/self/status", "VmHWM:");
    return line.empty() ? 0.0 : std::stod(line.substr(6)) / 1024.0;
}

std::int64_t count(lumora::store::DbPool& pool, const std::string& sql) {
    auto connection = pool.acquire().value();
    return connection->fetch_int(sql).value_or(-1);
}

struct Figures {
    std::optional<double> first_row, all_rows, all_embedded, deleted;
};

// Polls the index every 20 ms until `done`, recording when each figure is first reached; `ceiling` seconds at most.
void watch_index(lumora::store::DbPool& pool, Clock::time_point start, std::int64_t base, int files, Figures& f,
                 double ceiling) {
    while (seconds_since(start) < ceiling) {
        const auto rows = count(pool, "SELECT COUNT(*) FROM files") - base;
        if (!f.first_row && rows > 0) f.first_row = seconds_since(start);
        if (!f.all_rows && rows == files &&
            count(pool, "SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'rafaga'") == files) {
            f.all_rows = seconds_since(start);
        }
        if (f.all_rows && count(pool, "SELECT COUNT(*) FROM files WHERE has_embeddings = 1") == files + base) {
            f.all_embedded = seconds_since(start);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
}

void write_burst(const fs::path& folder, int files) {
    for (int i = 0; i < files; ++i) {
        std::ofstream(folder / ("lote" + std::to_string(i) + ".txt"))
            << "rafaga numero " << i << " informe de ventas del trimestre";
    }
}

std::string shown(const std::optional<double>& value) {
    if (!value) return "   never";
    char text[32];
    std::snprintf(text, sizeof text, "%7.1fs", *value);
    return text;
}

// The embedder of both sides: the unit vector, or the model of LUMORA_BURST_MODEL with two instances (the
// "normal" background priority), warmed up so that its first calls count in neither figure.
struct Embedder {
    std::shared_ptr<lumora::embeddings::EmbeddingGenerator> generator;
    std::string name = "unit embedder";
};

Embedder make_embedder(const fs::path& root, const std::shared_ptr<core::BlockingPool>& blocking) {
    const char* model = std::getenv("LUMORA_BURST_MODEL");
    if (model == nullptr || *model == '\0') return {std::make_shared<testing_support::UnitVectorGenerator>()};
    const auto data = root / "model-data";
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model, data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto created = lumora::embeddings::ModelPool::create(data, 2, blocking);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().chain().c_str());
        std::abort();
    }
    std::shared_ptr<lumora::embeddings::EmbeddingsManager> manager(std::move(*created));
    auto generator =
        std::make_shared<lumora::embeddings::FastEmbedGenerator>(manager, lumora::embeddings::EmbeddingConfig{});
    for (int i = 0; i < 3; ++i) {
        lumora::embeddings::TextChunk warm;
        warm.text = "Informe de calentamiento del modelo.";
        (void)generator->embed_batch({warm}, core::CancellationToken::never());
    }
    return {generator, fs::path(model).filename().string()};
}

// A walk by a new process: the pipeline's first run over the folder as it is.
Figures walk_reference(const fs::path& root, int files, core::TaskPool& tasks,
                       const std::shared_ptr<core::BlockingPool>& blocking, const Embedder& embedder) {
    const fs::path folder = root / "walked";
    fs::create_directories(folder);
    write_burst(folder, files);
    Figures f;
    auto pool = bench_pipeline::open_database(root / "walk.db");
    {
        auto p = bench_pipeline::make_pipeline(pool, embedder.generator, blocking, tasks, folder);
        // The index is watched the way the burst's is, while the run goes on.
        const auto start = Clock::now();
        std::thread run([&] {
            if (!p.coordinator->coordinator_run(lumora::sync::IntegrationKind::Files)) std::abort();
        });
        watch_index(*pool, start, 0, files, f, 3600);
        run.join();
    }
    fs::remove_all(folder);
    fs::create_directories(folder);
    {
        // The files gone while no process ran: the next process's walk removes their rows.
        auto p = bench_pipeline::make_pipeline(pool, embedder.generator, blocking, tasks, folder);
        const auto start = Clock::now();
        if (!p.coordinator->coordinator_run(lumora::sync::IntegrationKind::Files)) std::abort();
        f.deleted = seconds_since(start);
        if (count(*pool, "SELECT COUNT(*) FROM files") != 0) std::abort();
    }
    pool.reset();
    fs::remove(root / "walk.db");
    return f;
}

Figures watched_burst(const fs::path& root, int files, core::TaskPool& tasks,
                      const std::shared_ptr<core::BlockingPool>& blocking, const Embedder& embedder) {
    const fs::path folder = root / "watched";
    fs::create_directories(folder);
    std::ofstream(folder / "existing.txt") << "un archivo que ya estaba";
    auto pool = bench_pipeline::open_database(root / "watched.db");
    auto p = bench_pipeline::make_pipeline(pool, embedder.generator, blocking, tasks, folder);
    if (!p.coordinator->coordinator_run(lumora::sync::IntegrationKind::Files)) std::abort();
    const auto base = count(*pool, "SELECT COUNT(*) FROM files");
    Figures f;
    {
        core::CancellationToken stop;
        lumora::watch::DebouncedRun trigger(5s, [&] { (void)p.coordinator->coordinator_run(lumora::sync::IntegrationKind::Files); });
        lumora::watch::WatcherServices services;
        services.queue = p.queue;
        services.load_settings = [] { return lumora::watch::FileFilterSettings{}; };
        services.executor = &tasks;
        services.stop = stop;
        services.on_recorded = [&trigger] { trigger.notify(); };
        auto registry = std::make_unique<lumora::watch::WatcherRegistry>(std::move(services));
        if (!registry->start(folder.string())) std::abort();

        auto start = Clock::now();
        write_burst(folder, files);
        const double written = seconds_since(start);
        watch_index(*pool, start, base, files, f, 3600);
        std::printf("    (the burst took %.1fs to write)\n", written);

        start = Clock::now();
        for (int i = 0; i < files; ++i) fs::remove(folder / ("lote" + std::to_string(i) + ".txt"));
        const double removed = seconds_since(start);
        while (seconds_since(start) < 3600 && count(*pool, "SELECT COUNT(*) FROM files") != base) {
            std::this_thread::sleep_for(20ms);
        }
        f.deleted = seconds_since(start);
        std::printf("    (the deletion took %.1fs)\n", removed);
        // Let a last run that the tail of the deletions armed go by before the chain goes.
        while (p.coordinator->is_running(lumora::sync::IntegrationKind::Files)) std::this_thread::sleep_for(20ms);
        stop.cancel();
        registry->stop(folder.string());
        registry->wait_stopped_chains(30s);
        registry.reset();
    }
    fs::remove_all(folder);
    return f;
}

void burst_beside_walk(int files) {
    testing_support::TempDir dir("lumora-burst-bench");
    core::TaskPool tasks(32);
    auto blocking = std::make_shared<core::BlockingPool>(4);
    const Embedder embedder = make_embedder(dir.path(), blocking);
    const std::string load_before = load_average();
    const Figures walk = walk_reference(dir.path(), files, tasks, blocking, embedder);
    const double walk_peak = peak_mib();
    const Figures burst = watched_burst(dir.path(), files, tasks, blocking, embedder);
    const double burst_peak = peak_mib();
    std::printf("  %d files (load %s before, %s after; %s)\n", files, load_before.c_str(), load_average().c_str(),
                embedder.name.c_str());
    std::printf("    %-28s %10s %10s\n", "", "burst", "walk");
    std::printf("    %-28s %10s %10s\n", "first row", shown(burst.first_row).c_str(), shown(walk.first_row).c_str());
    std::printf("    %-28s %10s %10s\n", "all rows, keyword-searchable", shown(burst.all_rows).c_str(),
                shown(walk.all_rows).c_str());
    std::printf("    %-28s %10s %10s\n", "all embedded", shown(burst.all_embedded).c_str(),
                shown(walk.all_embedded).c_str());
    std::printf("    %-28s %10s %10s\n", "all deleted", shown(burst.deleted).c_str(), shown(walk.deleted).c_str());
    std::printf("    peak memory of the process: %.0f MiB after the walk, %.0f MiB after the burst\n", walk_peak,
                burst_peak);
    std::printf("    goal: the burst's figures within the walk's plus the writing (or deleting) time and the 5 s debounce; "
                "the walk's clock starts once the files are in place\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-watcher-bench-data");
    if (const int failed = run_registered_benchmarks(argc, argv); failed != 0) return failed;
    std::printf("Burst into a watched folder beside a walk of the same files:\n");
    const char* sizes = std::getenv("LUMORA_BURST_SIZES");
    std::string list = sizes != nullptr ? sizes : "10000,100000";
    for (std::size_t at = 0; at < list.size();) {
        const auto comma = list.find(',', at);
        burst_beside_walk(std::stoi(list.substr(at, comma - at)));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    std::fflush(stdout);
    return 0;
}
