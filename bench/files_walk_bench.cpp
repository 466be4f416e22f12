// Discovery of the local files over 5,000 indexed, unchanged files in 50 folders (a Git tree with a .gitignore):
// "Sincronizar" (a walk asked for: every file examined, compared by its stored stamp, then the stale check) against
// the run that only looks at what the watcher queued (nothing), the same walk over rows written before stamps were
// kept (size and whole second), and 5,000 queued creations checked against the folder's one rule. Then 100,000
// unchanged files in 1,000 folders walked by "Sincronizar" and, alternately in the same loop, listed and stat-ed by
// `find -printf` over the same tree (the floor a walk of unchanged files is measured against).
// Last, what the user waits for: the files view's "Sincronizar" as the program answers it (a walk of every folder
// asked for, then the run the pipeline host makes of it: discovery, the unchanged count, the run's state saved,
// the folders' counts followed into the settings), over a database in the state a first run of the program leaves,
// for 5,000 and 100,000 unchanged files, alternately with `find -printf` over the same tree.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_pipeline.h"
#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "core/event_sink.h"
#include "startup/core_services.h"
#include "startup/pipeline_services.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

constexpr int kFolders = 50;
const BenchDataDir* bench_data = nullptr;
constexpr int kPerFolder = 100;

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A Git tree with a .gitignore and `folders` folders of kPerFolder notes; the notes' paths.
std::vector<fs::path> write_tree(const fs::path& root, int folders) {
    std::vector<fs::path> files;
    fs::create_directories(root / ".git" / "objects");
    write(root / ".gitignore", "*.o\nbuild/\n");
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < kPerFolder; ++i) {
            const auto path = root / fmt::format("carpeta{:04}", f) / fmt::format("nota_{:03}.txt", i);
            write(path, fmt::format("Nota {} de la carpeta {}.", i, f));
            files.push_back(path);
        }
    }
    return files;
}

struct Corpus {
    testing_support::TempDir dir{"lumora-walk-bench"};
    fs::path root = dir.path() / "Documentos";
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<sync::PendingChangeQueue> queue = std::make_shared<sync::PendingChangeQueue>();
    std::vector<fs::path> files;

    explicit Corpus(bool stamped, int folders = kFolders) {
        files = write_tree(root, folders);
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

class NoEvents final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

// The program's pipeline services over a tree of `folders` folders configured as one folder, with a database in
// the state the program's first run of it leaves. For 5,000 files that run is the program's own (embedded by one
// unit vector a chunk: the walk of unchanged files does not embed); for 100,000 it would take minutes, so the rows
// are written as that run writes them (stamp, excerpt, embedded), without their chunks, which no walk reads. With
// LUMORA_SYNC_BENCH_KEEP set to a folder the trees are kept there and a later run of the bench starts from them.
fs::path kept_corpus_folder(int folders) {
    const char* keep = std::getenv("LUMORA_SYNC_BENCH_KEEP");
    if (keep == nullptr || *keep == '\0') return {};
    return fs::path(keep) / fmt::format("tree-{}", folders);
}

enum class Filled { ByFirstRun, AsFirstRunWrites };

// The rows a first run of the program stores for unchanged text files.
void write_first_run_rows(store::DbPool& pool, const fs::path& root, int folders) {
    auto c = pool.acquire().value();
    auto t = c->begin_immediate().value();
    const auto read_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < kPerFolder; ++i) {
            const auto path = root / fmt::format("carpeta{:04}", f) / fmt::format("nota_{:03}.txt", i);
            auto stamp = sync::file_stamp(path).value();
            stamp.read_ns = read_ns;
            const std::string text = fmt::format("Nota {} de la carpeta {}.", i, f);
            (void)c->execute(
                   "INSERT INTO files (path, name, ext, size_bytes, mime, folder, modified_at, created_at, hash, "
                   "text_excerpt, excerpt_method, has_embeddings, ignored, needs_embedding, embedding_content, "
                   "deleted_locally, sync_state) VALUES (?, ?, 'txt', ?, 'text/plain', ?, ?, ?, ?, ?, "
                   "'plain-text-v2', 1, 0, 0, ?, 0, 'synced')",
                   {path.string(), path.filename().string(), stamp.size, root.string(),
                    stamp.modified_ns / 1'000'000'000, stamp.modified_ns / 1'000'000'000, sync::stamp_text(stamp),
                    text, text})
                .value();
        }
    }
    (void)t.commit().value();
}

struct ProgramCorpus {
    testing_support::TempDir temp{"lumora-sync-bench"};
    fs::path dir;
    fs::path root;
    core::TaskPool tasks{8};
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(4);
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<app::SharedConfig> config;
    std::shared_ptr<pipeline::PipelineHost> host;
    std::size_t files = 0;

    ProgramCorpus(int folders, Filled filled) {
        const fs::path kept = kept_corpus_folder(folders);
        dir = kept.empty() ? temp.path() : kept;
        root = dir / "Documentos";
        files = static_cast<std::size_t>(folders) * kPerFolder;
        // A kept tree is whole once its marker is written; its database too when the first run filled it.
        const bool tree_kept = !kept.empty() && fs::exists(dir / "tree-written");
        const bool database_kept = tree_kept && filled == Filled::ByFirstRun && fs::exists(dir / "first-run-done");
        if (!tree_kept) {
            fs::remove_all(dir);
            (void)write_tree(root, folders);
            if (!kept.empty()) std::ofstream(dir / "tree-written") << "done\n";
        }
        if (!database_kept) {
            for (const char* name : {"lumora.db", "lumora.db-wal", "lumora.db-shm", "first-run-done"}) {
                fs::remove(dir / name);
            }
        }
        pool = bench_pipeline::open_database(dir / "lumora.db");
        if (filled == Filled::AsFirstRunWrites) write_first_run_rows(*pool, root, folders);
        auto tokenizer = embeddings::Cl100kTokenizer::installed().value();
        embeddings::EmbeddingConfig embedding;
        embedding.timeout_ms = 0;
        auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
            std::make_shared<store::StorageRegistry>(), pool,
            std::make_shared<const embeddings::SmartChunker>(tokenizer),
            std::make_shared<testing_support::UnitVectorGenerator>(), blocking, embedding);
        config::AppConfig app = config::AppConfig::defaults();
        config::FolderConfig folder;
        folder.path = root.string();
        folder.name = "Documentos";
        // As the first run's end leaves them in the settings.
        folder.file_count = files;
        folder.index_status = config::IndexStatus::Completed;
        app.folders = {folder};
        config = std::make_shared<app::SharedConfig>(app);
        const auto services = app::start_pipeline_services(app::PipelineServiceInputs{
            .pool = pool,
            .processor = processor,
            .config = config,
            .events = std::make_shared<NoEvents>(),
            .task_pool = &tasks,
            .blocking_pool = blocking,
            .data_dir = dir,
            .after_files_run = [this] { app::follow_folder_counts(bench_data->folders(), *config, *pool); },
        });
        host = services.host;
        if (database_kept || filled == Filled::AsFirstRunWrites) return;
        const auto began = std::chrono::steady_clock::now();
        auto first = host->run(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        if (!first) {
            std::fprintf(stderr, "first run failed: %s\n", first.error().message().c_str());
            std::abort();
        }
        std::fprintf(stderr, "first run of %zu files: %.1f s\n", files,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
        if (!kept.empty()) std::ofstream(dir / "first-run-done") << "done\n";
    }
    ~ProgramCorpus() { host->stop(); }
};

// Each iteration answers "Sincronizar" once as the command does and walks the tree once by `find`, so both meet
// the same page cache and load.
void sincronizar_beside_find(benchmark::State& state, ProgramCorpus& corpus) {
    const std::string find = fmt::format("find '{}' -printf '%p %s %T@ %C@ %i %D\n' > /dev/null", corpus.root.string());
    using Clock = std::chrono::steady_clock;
    Clock::duration syncing{}, finding{};
    core::Json answer;
    for (auto _ : state) {
        auto began = Clock::now();
        corpus.host->pending_changes()->request_full_walk_of_all();
        auto outcome = corpus.host->run_asked(sync::IntegrationKind::Files, pipeline::PipelineTrigger::Command);
        syncing += Clock::now() - began;
        if (!outcome) {
            state.SkipWithError(outcome.error().message().c_str());
            break;
        }
        answer = std::move(*outcome);
        began = Clock::now();
        if (std::system(find.c_str()) != 0) state.SkipWithError("find failed");
        finding += Clock::now() - began;
    }
    const auto ms = [&](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count() / static_cast<double>(state.iterations());
    };
    state.counters["sync_ms"] = ms(syncing);
    state.counters["find_ms"] = ms(finding);
    state.counters["sync_per_find"] = ms(syncing) / ms(finding);
    state.counters["files"] = static_cast<double>(corpus.files);
    state.counters["rows"] = static_cast<double>(
        corpus.pool->acquire().value()->fetch_int("SELECT COUNT(*) FROM files").value());
    std::fprintf(stderr, "answer: %s\n", answer.dump().c_str());
}

void BM_SincronizarCommand5000BesideFind(benchmark::State& state) {
    static ProgramCorpus corpus(kFolders, Filled::ByFirstRun);
    sincronizar_beside_find(state, corpus);
}
BENCHMARK(BM_SincronizarCommand5000BesideFind)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SincronizarCommand100000BesideFind(benchmark::State& state) {
    static ProgramCorpus corpus(1000, Filled::AsFirstRunWrites);
    sincronizar_beside_find(state, corpus);
}
BENCHMARK(BM_SincronizarCommand100000BesideFind)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-walk-bench-data");
    bench_data = &data;
    return run_registered_benchmarks(argc, argv);
}
