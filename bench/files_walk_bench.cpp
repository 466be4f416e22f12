// Discovery of the local files over 5,000 indexed, unchanged files in 50 folders (a Git tree with a .gitignore):
// "Sincronizar" (a walk asked for: every file examined, compared by its stored stamp, then the stale check) against
// the run that only looks at what the watcher queued (nothing), the same walk over rows written before stamps were
// kept (size and whole second), and 5,000 queued creations checked against the folder's one rule. Then 100,000
// unchanged files in 1,000 folders walked by "Sincronizar" and, alternately in the same loop, listed and stat-ed by
// `find -printf` over the same tree (the floor a walk of unchanged files is measured against).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

constexpr int kFolders = 50;
constexpr int kPerFolder = 100;

struct Corpus {
    testing_support::TempDir dir{"lumora-walk-bench"};
    fs::path root = dir.path() / "Documentos";
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<sync::PendingChangeQueue> queue = std::make_shared<sync::PendingChangeQueue>();
    std::vector<fs::path> files;

    explicit Corpus(bool stamped, int folders = kFolders) {
        fs::create_directories(root / ".git" / "objects");
        write(root / ".gitignore", "*.o\nbuild/\n");
        for (int f = 0; f < folders; ++f) {
            for (int i = 0; i < kPerFolder; ++i) {
                const auto path = root / fmt::format("carpeta{:04}", f) / fmt::format("nota_{:03}.txt", i);
                write(path, fmt::format("Nota {} de la carpeta {}.", i, f));
                files.push_back(path);
            }
        }
        pool = store::DbPool::open({.database_file = dir.path() / "lumora.db"}).value();
        (void)store::initialize_schema(*pool).value();
        (void)store::ensure_pipeline_schema(*pool).value();
        auto c = pool->acquire().value();
        auto t = c->begin_immediate().value();
        const auto read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() + 10'000'000'000;
        for (const auto& path : files) {
            auto stamp = sync::file_stamp(path).value();
            stamp.read_ns = read_ns;
            (void)c->execute("INSERT INTO files (path, name, folder, size_bytes, modified_at, hash, excerpt_method) "
                             "VALUES (?, ?, ?, ?, ?, ?, 'text')",
                             {path.string(), path.filename().string(), root.string(), stamp.size,
                              stamp.modified_ns / 1'000'000'000, stamped ? sync::stamp_text(stamp) : std::string()})
                .value();
        }
        (void)t.commit().value();
    }
    static void write(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::shared_ptr<sync::FilesProvider> provider() {
        auto provider = std::make_shared<sync::FilesProvider>(pool, queue, sync::FileProcessing{});
        config::FolderConfig folder;
        folder.path = root.string();
        folder.name = "Documentos";
        provider->folders.push_back(folder);
        return provider;
    }
    sync::SyncState synced() const {
        auto state = sync::SyncState::fresh(sync::IntegrationKind::Files);
        state.last_sync_at = std::chrono::system_clock::now();
        return state;
    }
};

Corpus& stamped() {
    static Corpus corpus(true);
    return corpus;
}
Corpus& large() {
    static Corpus corpus(true, 1000);
    return corpus;
}
Corpus& legacy() {
    static Corpus corpus(false);
    return corpus;
}

void run_discovery(benchmark::State& state, Corpus& corpus, const std::function<void()>& before) {
    auto provider = corpus.provider();
    // The walk of a first run, so that an unasked run has nothing to walk.
    (void)provider->next_sync_state({}, provider->discover(sync::SyncState::fresh(sync::IntegrationKind::Files),
                                                           core::CancellationToken()).value());
    std::size_t listed = 0;
    std::size_t unchanged = 0;
    for (auto _ : state) {
        before();
        auto result = provider->discover(corpus.synced(), core::CancellationToken()).value();
        listed = result.new_items.size() + result.updated_items.size() + result.deleted_items.size();
        unchanged = result.unchanged_count;
        (void)provider->next_sync_state({}, result);
        benchmark::DoNotOptimize(result);
    }
    state.counters["listed"] = static_cast<double>(listed);
    state.counters["unchanged"] = static_cast<double>(unchanged);
}

void BM_SincronizarWalks5000Unchanged(benchmark::State& state) {
    auto& corpus = stamped();
    run_discovery(state, corpus, [&] { corpus.queue->request_full_walk_of_all(); });
}
BENCHMARK(BM_SincronizarWalks5000Unchanged)->Unit(benchmark::kMillisecond);

void BM_QueuedOnlyNothingQueued(benchmark::State& state) {
    run_discovery(state, stamped(), [] {});
}
BENCHMARK(BM_QueuedOnlyNothingQueued)->Unit(benchmark::kMillisecond);

void BM_SincronizarWalks5000LegacyRows(benchmark::State& state) {
    auto& corpus = legacy();
    run_discovery(state, corpus, [&] { corpus.queue->request_full_walk_of_all(); });
}
BENCHMARK(BM_SincronizarWalks5000LegacyRows)->Unit(benchmark::kMillisecond);

void BM_5000QueuedChangesUnderTheRule(benchmark::State& state) {
    auto& corpus = stamped();
    run_discovery(state, corpus, [&] {
        for (const auto& path : corpus.files) corpus.queue->queue_modified(corpus.root, path);
    });
}
BENCHMARK(BM_5000QueuedChangesUnderTheRule)->Unit(benchmark::kMillisecond);

// Each iteration walks the tree once by discovery and once by `find`, so both meet the same page cache and load.
void BM_Sincronizar100000UnchangedBesideFind(benchmark::State& state) {
    auto& corpus = large();
    auto provider = corpus.provider();
    (void)provider->next_sync_state({}, provider->discover(sync::SyncState::fresh(sync::IntegrationKind::Files),
                                                           core::CancellationToken()).value());
    const std::string find = fmt::format("find '{}' -printf '%p %s %T@ %C@ %i %D\n' > /dev/null", corpus.root.string());
    using Clock = std::chrono::steady_clock;
    Clock::duration walking{}, finding{};
    std::size_t unchanged = 0;
    for (auto _ : state) {
        corpus.queue->request_full_walk_of_all();
        auto began = Clock::now();
        auto result = provider->discover(corpus.synced(), core::CancellationToken()).value();
        walking += Clock::now() - began;
        unchanged = result.unchanged_count;
        (void)provider->next_sync_state({}, result);
        began = Clock::now();
        if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
        finding += Clock::now() - began;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["walk_ms"] = ms(walking);
    state.counters["find_ms"] = ms(finding);
    state.counters["walk_per_find"] = ms(walking) / ms(finding);
    state.counters["unchanged"] = static_cast<double>(unchanged);
}
BENCHMARK(BM_Sincronizar100000UnchangedBesideFind)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-walk-bench-data");
    return run_registered_benchmarks(argc, argv);
}
