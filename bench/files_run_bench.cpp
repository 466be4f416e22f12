// Figures of a long files run as the program runs it (the pipeline host and its background runs, the folders'
// watchers with the debounced start of 5 s, the settings' removal of a folder), with the embedding model of
// LUMORA_RUN_MODEL (a model folder as the program's cache holds it; build-bench/test-data/e5-small-shape is the
// generated 12-layer encoder of the small model's shape, the default) or, set to "unit", one unit vector a chunk:
//  - changes served while a long run is in progress: a watched 5-file folder gets one line a second while a folder
//    of LUMORA_RUN_FILES files (default 2,000) is indexed for the first time; for each change, the seconds until
//    its row holds it and is keyword-searchable and until it is embedded. The reference is the same changes with
//    the index otherwise idle, measured before. The bound for both is 30 s.
//  - a folder removed while its run is in flight: a folder of LUMORA_REMOVED_FILES files (default 5,000) is added
//    in the settings (or written at once into a watched folder, so the watcher's flood walk is the run) and
//    removed 3 s after its run began storing them; the rows, chunks and keyword hits of it left once that run is
//    over (the goal: 0).
//  - folders served beside a first run: a 20-file folder removed in the settings and added back, a flood of 400
//    files written at once into a watched folder, and a 20-file folder added in the settings; for each, the seconds
//    until all its rows are stored and embedded, while a LUMORA_RUN_FILES-file folder is indexed for the first time
//    (the subject) and with the index otherwise idle (the reference, measured first). The bound is 30 s.
//  - a folder removed and added back at each step of a first run (discovery, storing, embedding, a side serve, the
//    run's end): the seconds until its rows are all back (LUMORA_RUN_ONLY=readd runs this one alone; it is not part
//    of the default set, which it would lengthen by five first runs).
//  - a burst of 40,000 files written over 20 s into a watched folder: rows stored and embedded against time, until
//    all are (LUMORA_RUN_ONLY=burst runs this one alone; not part of the default set either). LUMORA_BURST_RULES
//    lists the rules to run it under, one after the other, "new" (a burst's run stores its own files before what is
//    queued meanwhile) or "old" (everything queued first), e.g. "old,new,old,new"; default "new".
//    LUMORA_BURST_UNTIL=stored ends each once every file is stored, without waiting for the embedding.
//  - a log written a line a second into a watched folder with the index otherwise idle: each line's seconds until
//    stored and embedded, and what the runs it causes cost (LUMORA_RUN_ONLY=log runs this one alone).
// LUMORA_RUN_ONLY=beside runs the folders served beside a first run alone.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "bench_data_dir.h"
#include "bench_pipeline.h"
#include "core/concurrency/task_pool.h"
#include "core/event_sink.h"
#include "embeddings/model_pool.h"
#include "pipeline/folder_removal.h"
#include "pipeline/pipeline_host.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"
#include "watch/debounced_run.h"
#include "watch/watcher_registry.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumora;
using Clock = std::chrono::steady_clock;
using sync::IntegrationKind;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

int env_int(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", one);
    return text;
}

class NoEvents final : public core::EventSink {
public:
    void emit(std::string_view, const core::Json&) override {}
};

struct Embedder {
    std::shared_ptr<embeddings::EmbeddingGenerator> generator;
    std::string name;
};

// The model with two instances (the "normal" background priority), warmed up first.
Embedder make_embedder(const fs::path& root, const std::shared_ptr<core::BlockingPool>& blocking) {
    const char* chosen = std::getenv("LUMORA_RUN_MODEL");
    const std::string model = chosen != nullptr && *chosen != '\0'
                                  ? std::string(chosen)
                                  : (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" /
                                     "e5-small-shape").string();
    if (model == "unit") return {std::make_shared<testing_support::UnitVectorGenerator>(), "unit embedder"};
    const auto data = root / "model-data";
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model, data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto created = embeddings::ModelPool::create(data, 2, blocking);
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().chain().c_str());
        std::abort();
    }
    std::shared_ptr<embeddings::EmbeddingsManager> manager(std::move(*created));
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    for (int i = 0; i < 3; ++i) {
        embeddings::TextChunk warm;
        warm.text = "Informe de calentamiento del modelo.";
        (void)generator->embed_batch({warm}, core::CancellationToken::never());
    }
    return {generator, fs::path(model).filename().string()};
}

// The program's pipeline host over one database, its settings and its folders' watchers.
class Program {
public:
    Program(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
            const std::shared_ptr<core::BlockingPool>& blocking, bool burst_in_arrival_order = true)
        : tasks_(tasks) {
        fs::create_directories(root);
        pool_ = bench_pipeline::open_database(root / "index.db");
        auto registry = std::make_shared<store::StorageRegistry>();
        registry->register_storage_backend(std::make_shared<store::FilesStorage>(pool_));
        auto tokenizer = embeddings::Cl100kTokenizer::installed().value();
        embeddings::EmbeddingConfig config;
        config.timeout_ms = 0;
        auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
            std::make_shared<store::StorageRegistry>(), pool_, std::make_shared<const embeddings::SmartChunker>(tokenizer),
            embedder.generator, blocking, config);
        pipeline::PipelineSettings settings;
        settings.embedding_workers = 2;  // "normal" background priority
        settings.burst_in_arrival_order = burst_in_arrival_order;
        pipeline::PipelineHostParts parts;
        parts.coordinator =
            std::make_shared<pipeline::PipelineCoordinator>(pool_, registry, processor, &tasks, settings, pool_);
        parts.storage = registry;
        parts.processor = processor;
        parts.pool = pool_;
        parts.pending_changes = queue_;
        parts.processing.extraction.blocking_pool = blocking.get();
        parts.processing.task_pool = &tasks;
        parts.read_config = [this] {
            std::lock_guard lock(mutex_);
            return config_;
        };
        parts.events = std::make_shared<NoEvents>();
        parts.task_pool = &tasks;
        host_ = std::make_shared<pipeline::PipelineHost>(std::move(parts));
        trigger_ = std::make_unique<watch::DebouncedRun>(5s, [this] {
            ++watch_starts_;
            (void)host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Scheduler);
        });
        watch::WatcherServices services;
        services.queue = queue_;
        services.load_settings = [] { return watch::FileFilterSettings{}; };
        services.executor = &tasks;
        services.stop = stop_;
        services.on_recorded = [this] { trigger_->notify(); };
        watchers_ = std::make_unique<watch::WatcherRegistry>(std::move(services));
    }
    ~Program() {
        stop_.cancel();
        for (const auto& folder : watched_) watchers_->stop(folder);
        watchers_->wait_stopped_chains(30s);
        watchers_.reset();
        trigger_.reset();
        wait_idle();
        host_->stop();
    }

    // A folder added in the settings: its watcher, and a background run as the settings' update starts.
    void add_folder(const fs::path& folder) {
        {
            std::lock_guard lock(mutex_);
            config::FolderConfig added;
            added.path = folder.string();
            added.name = folder.filename().string();
            config_.folders.push_back(added);
        }
        if (!watchers_->start(folder.string())) std::abort();
        watched_.push_back(folder.string());
        (void)host_->start_in_background(IntegrationKind::Files, pipeline::PipelineTrigger::Command);
    }
    // As the settings' update does: the folder leaves the settings, its watcher stops, its rows go.
    void remove_folder(const fs::path& folder) {
        std::vector<std::string> remaining;
        {
            std::lock_guard lock(mutex_);
            std::erase_if(config_.folders, [&](const auto& f) { return f.path == folder.string(); });
            for (const auto& f : config_.folders) remaining.push_back(f.path);
        }
        watchers_->stop(folder.string());
        std::erase(watched_, folder.string());
        const std::vector<std::string> removed{folder.string()};
        if (!pipeline::remove_folders_from_index(*pool_, removed, remaining, queue_.get())) std::abort();
    }
    // A user's cancel of the files run in flight (and of the background runs queued behind it).
    void cancel_run() { (void)host_->coordinator().cancel(IntegrationKind::Files); }
    void wait_idle() {
        while (host_->background_active(IntegrationKind::Files)) std::this_thread::sleep_for(20ms);
    }
    bool busy() const { return host_->coordinator().is_running(IntegrationKind::Files); }
    // How many runs the watchers' trigger started so far.
    int watch_starts() const { return watch_starts_.load(); }
    // The rows of `sql` (an id, then a name), as pairs.
    std::vector<std::pair<std::int64_t, std::string>> id_names(const std::string& sql, const std::vector<store::Param>& args) {
        std::vector<std::pair<std::int64_t, std::string>> out;
        auto connection = pool_->acquire().value();
        auto rows = connection->fetch_all(sql, std::span<const store::Param>(args));
        if (!rows) return out;
        for (const auto& row : *rows) {
            out.emplace_back(std::get<std::int64_t>(row.at(0)), std::get<std::string>(row.at(1)));
        }
        return out;
    }
    // The first column of `sql`'s first row, named `n`.
    std::int64_t count(const std::string& sql, const std::vector<std::string>& args = {}) {
        auto connection = pool_->acquire().value();
        std::vector<store::Param> values(args.begin(), args.end());
        auto row = connection->fetch_one(sql, std::span<const store::Param>(values));
        return row ? row->get<std::int64_t>("n").value_or(-1) : -1;
    }

private:
    core::TaskPool& tasks_;
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<sync::PendingChangeQueue> queue_ = std::make_shared<sync::PendingChangeQueue>();
    std::mutex mutex_;
    config::AppConfig config_;
    std::shared_ptr<pipeline::PipelineHost> host_;
    core::CancellationToken stop_;
    std::atomic<int> watch_starts_{0};
    std::unique_ptr<watch::DebouncedRun> trigger_;
    std::unique_ptr<watch::WatcherRegistry> watchers_;
    std::vector<std::string> watched_;
};

void write_files(const fs::path& folder, int files, const std::string& word, const std::string& name = "doc") {
    fs::create_directories(folder);
    for (int i = 0; i < files; ++i) {
        std::ofstream(folder / (name + std::to_string(i) + ".txt"))
            << word << " numero " << i << " del informe anual de ventas; resumen de las cuentas del trimestre, "
            << "gastos de personal, proveedores y previsiones para el proximo ejercicio.";
    }
}

struct Latencies {
    std::vector<double> stored, embedded;
    int unserved = 0;
};

std::string summary(std::vector<double> values) {
    if (values.empty()) return "none";
    std::sort(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %5.1fs  p90 %5.1fs  max %5.1fs", values[values.size() / 2],
                  values[values.size() * 9 / 10], values.back());
    return text;
}

// One line a second into `log` while `going` holds; each change's seconds until stored (keyword-searchable) and
// embedded.
Latencies changes_every_second(Program& program, const fs::path& log, const std::function<bool()>& going,
                               int& next_token) {
    struct Change {
        std::string word;
        Clock::time_point written;
        std::optional<double> stored, embedded;
    };
    std::vector<Change> changes;
    std::string content = "registro de cambios";
    auto last_write = Clock::now() - 1s;
    const auto settle_until = [&] { return Clock::now() + 60s; };
    std::optional<Clock::time_point> settle;
    for (;;) {
        const bool writing = going();
        if (writing && Clock::now() - last_write >= 1s) {
            const std::string word = "cambio" + std::to_string(next_token++);
            content += "\n" + word;
            std::ofstream(log) << content;
            last_write = Clock::now();
            changes.push_back({word, last_write, std::nullopt, std::nullopt});
        }
        for (auto& change : changes) {
            if (!change.stored &&
                program.count("SELECT COUNT(*) AS n FROM files WHERE id IN (SELECT rowid FROM files_fts WHERE files_fts "
                              "MATCH ?) AND path = ?",
                              {change.word, log.string()}) == 1) {
                change.stored = seconds_since(change.written);
            }
            if (!change.embedded &&
                program.count("SELECT COUNT(*) AS n FROM files WHERE path = ? AND has_embeddings = 1 AND instr(text_excerpt, ?) > 0",
                              {log.string(), change.word}) == 1) {
                change.embedded = seconds_since(change.written);
            }
        }
        if (!writing) {
            if (!settle) settle = settle_until();
            bool all = true;
            for (const auto& change : changes) all = all && change.stored && change.embedded;
            if (all || Clock::now() > *settle) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    Latencies out;
    for (const auto& change : changes) {
        if (change.stored) out.stored.push_back(*change.stored);
        // A later line embedded first stands for this one too: what counts is the text it is part of.
        if (change.embedded) out.embedded.push_back(*change.embedded);
        if (!change.stored || !change.embedded) ++out.unserved;
    }
    return out;
}

// A watched 5-file folder under `base` whose fifth file is a log, indexed; the log's path.
fs::path watched_log(Program& program, const fs::path& base) {
    const fs::path folder = base / "activa";
    write_files(folder, 4, "activa");
    const fs::path log = folder / "registro.txt";
    std::ofstream(log) << "registro de cambios";
    program.add_folder(folder);
    program.wait_idle();
    return log;
}

void changes_during_long_run(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                             const std::shared_ptr<core::BlockingPool>& blocking) {
    const int files = env_int("LUMORA_RUN_FILES", 2000);
    const int idle_seconds = env_int("LUMORA_IDLE_SECONDS", 30);
    Program program(root / "changes", embedder, tasks, blocking);
    const fs::path log = watched_log(program, root / "changes");
    int token = 0;

    // The reference: the same changes while the index is otherwise idle.
    const auto idle_start = Clock::now();
    const Latencies idle = changes_every_second(
        program, log, [&] { return seconds_since(idle_start) < idle_seconds; }, token);

    // The subject: a big folder added in the settings, the changes going on until its run is over.
    const fs::path big = root / "changes" / "grande";
    write_files(big, files, "grande");
    const auto start = Clock::now();
    program.add_folder(big);
    while (!program.busy() && seconds_since(start) < 30) std::this_thread::sleep_for(10ms);
    const auto big_done = [&] {
        return program.count("SELECT COUNT(*) AS n FROM files WHERE has_embeddings = 1 AND path LIKE ?",
                             {big.string() + "/%"}) == files;
    };
    std::optional<double> long_run;
    const Latencies during = changes_every_second(
        program, log,
        [&] {
            if (!long_run && big_done()) long_run = seconds_since(start);
            return !long_run;
        },
        token);
    program.wait_idle();
    std::printf("  changes served while a %d-file folder is indexed for the first time (%s, load %s):\n", files,
                embedder.name.c_str(), load_average().c_str());
    std::printf("    the long run took %.1fs\n", long_run.value_or(-1));
    std::printf("    %-34s %s\n", "idle index: stored and searchable", summary(idle.stored).c_str());
    std::printf("    %-34s %s\n", "idle index: embedded", summary(idle.embedded).c_str());
    std::printf("    %-34s %s\n", "during the long run: stored", summary(during.stored).c_str());
    std::printf("    %-34s %s\n", "during the long run: embedded", summary(during.embedded).c_str());
    std::printf("    changes: %zu idle, %zu during the run; never served: %d idle, %d during (goal: every change within 30 s)\n",
                idle.stored.size() + static_cast<std::size_t>(idle.unserved), during.stored.size() + static_cast<std::size_t>(during.unserved),
                idle.unserved, during.unserved);
    std::fflush(stdout);
}

// The process's CPU seconds so far (every thread).
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A folder that changes all the time, the index otherwise idle: a log in a watched 5-file folder gets a line a
// second for LUMORA_IDLE_SECONDS (default 60); each line's seconds until stored and embedded, the runs the watchers'
// trigger started and the CPU the process spent meanwhile, per minute.
void log_being_written(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                       const std::shared_ptr<core::BlockingPool>& blocking) {
    const int seconds = env_int("LUMORA_IDLE_SECONDS", 60);
    Program program(root / "log", embedder, tasks, blocking);
    const fs::path log = watched_log(program, root / "log");
    int token = 0;
    const int starts_before = program.watch_starts();
    const double cpu_before = cpu_seconds();
    const auto start = Clock::now();
    const Latencies lines = changes_every_second(program, log, [&] { return seconds_since(start) < seconds; }, token);
    program.wait_idle();
    const double minutes = seconds_since(start) / 60;
    std::printf("  a log written a line a second for %d s in a watched folder, the index otherwise idle (%s, load %s):\n",
                seconds, embedder.name.c_str(), load_average().c_str());
    std::printf("    %-34s %s\n", "stored and searchable", summary(lines.stored).c_str());
    std::printf("    %-34s %s\n", "embedded", summary(lines.embedded).c_str());
    std::printf("    runs started by the watchers: %.1f a minute; process CPU %.1f s a minute (never served: %d)\n",
                (program.watch_starts() - starts_before) / minutes, (cpu_seconds() - cpu_before) / minutes,
                lines.unserved);
    std::fflush(stdout);
}

void removal_during_run(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                        const std::shared_ptr<core::BlockingPool>& blocking, bool flood) {
    const int files = env_int("LUMORA_REMOVED_FILES", 5000);
    const fs::path base = root / (flood ? "removal-flood" : "removal-settings");
    Program program(base, embedder, tasks, blocking);
    const fs::path kept = base / "queda";
    write_files(kept, 3, "queda");
    program.add_folder(kept);
    const fs::path removed = base / "borrada";
    Clock::time_point start;
    if (flood) {
        // Watched and indexed while small; then the files arrive at once, past what the watcher follows one by one.
        write_files(removed, 1, "inicial");
        program.add_folder(removed);
        program.wait_idle();
        start = Clock::now();
        write_files(removed, files, "borrada");
    } else {
        program.wait_idle();
        write_files(removed, files, "borrada");
        start = Clock::now();
        program.add_folder(removed);
    }
    const auto like = std::vector<std::string>{removed.string() + "/%"};
    // Removed 3 s after its run began storing its files (or once that run is over, when it is quicker).
    const auto stored_of_it = [&] {
        return program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ? AND text_excerpt LIKE 'borrada%'", like);
    };
    while (stored_of_it() == 0 && seconds_since(start) < 120) std::this_thread::sleep_for(10ms);
    const auto storing = Clock::now();
    while (seconds_since(storing) < 3 && program.busy()) std::this_thread::sleep_for(10ms);
    const auto rows_at_removal = program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ?", like);
    const bool in_flight = program.busy();
    program.remove_folder(removed);
    const auto removed_at = Clock::now();
    program.wait_idle();
    const double run_end = seconds_since(removed_at);
    const auto rows = program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ?", like);
    const auto chunks = program.count("SELECT COUNT(*) AS n FROM unified_embeddings WHERE content_id LIKE ?", like);
    const auto hits = program.count("SELECT COUNT(*) AS n FROM files_fts WHERE files_fts MATCH 'borrada'");
    const auto chunk_hits = program.count("SELECT COUNT(*) AS n FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'borrada'");
    std::printf("  a %d-file folder removed 3 s into the run that %s (%s, load %s):\n", files,
                flood ? "the watcher started when they were written into it" : "its addition in the settings started",
                embedder.name.c_str(), load_average().c_str());
    std::printf("    run in flight at the removal: %s, %lld rows stored by then; the runs ended %.1fs later\n",
                in_flight ? "yes" : "no", static_cast<long long>(rows_at_removal), run_end);
    std::printf("    left afterwards: %lld rows, %lld chunks, %lld keyword hits, %lld chunk keyword hits (goal: all 0)\n",
                static_cast<long long>(rows), static_cast<long long>(chunks), static_cast<long long>(hits),
                static_cast<long long>(chunk_hits));
    std::fflush(stdout);
}

struct Served {
    std::optional<double> stored, embedded;
    bool beside = false;  // the long run was still in flight when the last row was embedded
};

// Seconds from `start` until `expected` rows under `folder` whose text begins with `word` are stored, and embedded.
Served serve_time(Program& program, const fs::path& folder, const std::string& word, int expected,
                  Clock::time_point start) {
    const std::vector<std::string> args{folder.string() + "/%", word + "%"};
    Served out;
    while (!out.embedded && seconds_since(start) < 300) {
        if (!out.stored &&
            program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ? AND text_excerpt LIKE ?", args) == expected)
            out.stored = seconds_since(start);
        if (program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ? AND text_excerpt LIKE ? AND has_embeddings = 1",
                          args) == expected) {
            out.embedded = seconds_since(start);
            out.beside = program.busy();
            if (!out.stored) out.stored = out.embedded;
        }
        std::this_thread::sleep_for(50ms);
    }
    return out;
}

std::string served_text(const Served& served) {
    char text[128];
    std::snprintf(text, sizeof text, "stored %6.1fs  embedded %6.1fs", served.stored.value_or(-1),
                  served.embedded.value_or(-1));
    return text;
}

// The 20-file folder that is removed and added back and the watched folder that a flood is written into, indexed.
void index_small_folders(Program& program, const fs::path& again, const fs::path& flooded) {
    write_files(again, 20, "vuelve");
    write_files(flooded, 1, "inicial");
    program.add_folder(again);
    program.add_folder(flooded);
    program.wait_idle();
}

void beside_first_run(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                      const std::shared_ptr<core::BlockingPool>& blocking) {
    const int files = env_int("LUMORA_RUN_FILES", 2000);
    std::printf("  folders served beside a %d-file first run (%s, load %s):\n", files, embedder.name.c_str(),
                load_average().c_str());
    for (const bool beside : {false, true}) {
        const fs::path base = root / (beside ? "beside-run" : "beside-idle");
        Program program(base, embedder, tasks, blocking);
        const fs::path again = base / "vuelve";
        const fs::path flooded = base / "aluvion";
        const fs::path added = base / "nueva";
        index_small_folders(program, again, flooded);
        std::optional<double> long_run;
        Clock::time_point big_start;
        const fs::path big = base / "grande";
        if (beside) {
            write_files(big, files, "grande");
            big_start = Clock::now();
            program.add_folder(big);
            // Well into the first run: storing, then 10 s more.
            while (program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ?", {big.string() + "/%"}) == 0 &&
                   seconds_since(big_start) < 120)
                std::this_thread::sleep_for(20ms);
            std::this_thread::sleep_for(10s);
        }
        auto start = Clock::now();
        program.remove_folder(again);
        program.add_folder(again);
        const Served readded = serve_time(program, again, "vuelve", 20, start);
        start = Clock::now();
        write_files(flooded, 400, "aluvion", "aluvion");
        const Served flood = serve_time(program, flooded, "aluvion", 400, start);
        write_files(added, 20, "nueva");
        start = Clock::now();
        program.add_folder(added);
        const Served fresh = serve_time(program, added, "nueva", 20, start);
        const bool in_flight = program.busy();
        if (beside) {
            while (program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ? AND has_embeddings = 1",
                                 {big.string() + "/%"}) != files &&
                   seconds_since(big_start) < 1800)
                std::this_thread::sleep_for(100ms);
            long_run = seconds_since(big_start);
        }
        program.wait_idle();
        const char* where = beside ? "beside the first run" : "idle index (reference)";
        std::printf("    %-24s re-added 20:  %s%s\n", where, served_text(readded).c_str(),
                    beside ? (readded.beside ? "  (run in flight)" : "  (run over)") : "");
        std::printf("    %-24s flood of 400: %s%s\n", where, served_text(flood).c_str(),
                    beside ? (flood.beside ? "  (run in flight)" : "  (run over)") : "");
        std::printf("    %-24s new folder 20: %s%s\n", where, served_text(fresh).c_str(),
                    beside ? (fresh.beside ? "  (run in flight)" : "  (run over)") : "");
        if (beside) {
            std::printf("    the first run was %s when the last was served; it took %.1fs\n",
                        in_flight ? "still in flight" : "over", long_run.value_or(-1));
        }
        std::fflush(stdout);
    }
}

// A 20-file folder removed in the settings and added back at each step of a LUMORA_RUN_FILES-file first run: its
// discovery (as soon as the run has begun), storing (its first row), embedding (its first chunk), a side serve (a
// flood of 400 written into a watched folder, served beside the run: re-added once its first row is stored) and
// the run's end (at once after it). For each, the seconds from the re-add until all 20 rows are back and embedded
// (ceiling 300 s), and whether the run was still in flight at the re-add. The goal: within 30 s of the re-add or
// of the run's end.
void readd_at_each_step(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                        const std::shared_ptr<core::BlockingPool>& blocking) {
    const int files = env_int("LUMORA_RUN_FILES", 2000);
    std::printf("  a folder removed and added back at each step of a %d-file first run (%s, load %s):\n", files,
                embedder.name.c_str(), load_average().c_str());
    const char* steps[] = {"discovery", "storing", "embedding", "side serve", "run's end"};
    for (int step = 0; step < 5; ++step) {
        const fs::path base = root / ("readd-" + std::to_string(step));
        Program program(base, embedder, tasks, blocking);
        const fs::path again = base / "vuelve";
        const fs::path flooded = base / "aluvion";
        const fs::path big = base / "grande";
        index_small_folders(program, again, flooded);
        write_files(big, files, "grande");
        const auto big_start = Clock::now();
        program.add_folder(big);
        const auto rows_of = [&](const fs::path& folder, const char* extra) {
            return program.count(std::string("SELECT COUNT(*) AS n FROM files WHERE path LIKE ?") + extra,
                                 {folder.string() + "/%"});
        };
        const auto wait_for = [&](const std::function<bool()>& done) {
            while (!done() && seconds_since(big_start) < 1800) std::this_thread::sleep_for(20ms);
        };
        // The run has claimed the files (its discovery is going on) before any step is waited for.
        wait_for([&] { return program.busy(); });
        if (step == 1) wait_for([&] { return rows_of(big, "") > 0; });
        if (step == 2 || step == 3) wait_for([&] { return rows_of(big, " AND has_embeddings = 1") > 0; });
        if (step == 3) {
            write_files(flooded, 400, "aluvion", "aluvion");
            wait_for([&] { return rows_of(flooded, " AND text_excerpt LIKE 'aluvion%'") > 0; });
        }
        if (step == 4) wait_for([&] { return !program.busy(); });
        const bool in_flight = program.busy();
        const double at = seconds_since(big_start);
        const auto start = Clock::now();
        program.remove_folder(again);
        program.add_folder(again);
        const Served readded = serve_time(program, again, "vuelve", 20, start);
        std::printf("    at %-10s (%6.1fs into the run, run %s): %s  rows back %lld/20\n", steps[step], at,
                    in_flight ? "in flight" : "over", served_text(readded).c_str(),
                    static_cast<long long>(rows_of(again, "")));
        std::fflush(stdout);
        program.cancel_run();
        program.wait_idle();
    }
}

// A burst of LUMORA_BURST_FILES files (default 40,000) written over LUMORA_BURST_SECONDS (default 20) into a watched
// folder that holds 20: the rows stored and embedded every 5 s, the seconds from the first write until every file
// is stored and until every file is embedded (ceiling LUMORA_BURST_CEILING seconds, default 1,800), the longest
// stretch in which the stored rows did not grow while some were missing, and each file's seconds from its writing
// until its row is stored (keyword-searchable). The goal: every file stored within 30 s of its writing.
void burst_into_watched_folder(const fs::path& root, const Embedder& embedder, core::TaskPool& tasks,
                               const std::shared_ptr<core::BlockingPool>& blocking, bool new_rule, int round) {
    const int files = env_int("LUMORA_BURST_FILES", 40000);
    const int seconds = env_int("LUMORA_BURST_SECONDS", 20);
    const int ceiling = env_int("LUMORA_BURST_CEILING", 1800);
    const char* until = std::getenv("LUMORA_BURST_UNTIL");
    const bool until_stored = until != nullptr && std::string(until) == "stored";
    std::printf("  a burst of %d files over %d s into a watched folder (%s rule, %s, load %s):\n", files, seconds,
                new_rule ? "new" : "old", embedder.name.c_str(), load_average().c_str());
    const fs::path base = root / ("burst" + std::to_string(round));
    Program program(base, embedder, tasks, blocking, new_rule);
    const fs::path folder = base / "rafaga";
    write_files(folder, 20, "inicial", "inicial");
    program.add_folder(folder);
    program.wait_idle();
    const auto rows_of = [&](const char* extra) {
        return program.count(std::string("SELECT COUNT(*) AS n FROM files WHERE path LIKE ? AND text_excerpt LIKE "
                                         "'rafaga%'") + extra,
                             {folder.string() + "/%"});
    };
    const auto start = Clock::now();
    // Milliseconds from the start until each file was written.
    std::vector<std::atomic<std::int64_t>> written_at(static_cast<std::size_t>(files));
    std::thread writer([&] {
        constexpr int step_ms = 50;
        const int steps = seconds * 1000 / step_ms;
        int written = 0;
        for (int step = 1; step <= steps; ++step) {
            const int until = static_cast<int>(static_cast<long long>(files) * step / steps);
            for (; written < until; ++written) {
                written_at[static_cast<std::size_t>(written)] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                std::ofstream(folder / ("rafaga" + std::to_string(written) + ".txt"))
                    << "rafaga numero " << written << " del informe anual de ventas; resumen de las cuentas del "
                    << "trimestre, gastos de personal, proveedores y previsiones para el proximo ejercicio.";
            }
            std::this_thread::sleep_until(start + std::chrono::milliseconds(step * step_ms));
        }
    });
    std::optional<double> all_stored, all_embedded;
    double last_growth = 0, longest_flat = 0;
    std::int64_t last_stored = 0;
    std::int64_t last_id = 0;
    std::vector<double> store_latency;  // by row, as they appear
    auto next_sample = start;
    while (!all_embedded && !(until_stored && all_stored) && seconds_since(start) < ceiling) {
        const auto stored = rows_of("");
        const double now = seconds_since(start);
        if (!all_stored) {
            // Rows are inserted with growing ids; each file is written once.
            for (const auto& [id, name] : program.id_names(
                     "SELECT id, name FROM files WHERE id > ? AND path LIKE ? AND name LIKE 'rafaga%' ORDER BY id",
                     {last_id, folder.string() + "/%"})) {
                last_id = id;
                const int n = std::atoi(name.c_str() + std::string_view("rafaga").size());
                if (n < 0 || n >= files) continue;
                store_latency.push_back(now - static_cast<double>(written_at[static_cast<std::size_t>(n)].load()) / 1000);
            }
        }
        if (stored > last_stored) {
            last_stored = stored;
            last_growth = now;
        } else if (stored < files) {
            longest_flat = std::max(longest_flat, now - last_growth);
        }
        if (!all_stored && stored == files) all_stored = now;
        if (Clock::now() >= next_sample) {
            std::printf("    %6.0fs  stored %6lld  embedded %6lld\n", now, static_cast<long long>(stored),
                        static_cast<long long>(rows_of(" AND has_embeddings = 1")));
            std::fflush(stdout);
            next_sample += 5s;
        }
        if (all_stored && rows_of(" AND has_embeddings = 1") == files) all_embedded = seconds_since(start);
        std::this_thread::sleep_for(200ms);
    }
    writer.join();
    std::printf("    every file stored after %.1fs, every file embedded after %.1fs (-1: not within %d s); longest "
                "stretch with stored rows flat while some were missing: %.1fs\n",
                all_stored.value_or(-1), all_embedded.value_or(-1), ceiling, longest_flat);
    std::printf("    each file's seconds from its writing until its row was stored (within 0.2 s): %s (%zu rows; load %s "
                "at the end)\n",
                summary(store_latency).c_str(), store_latency.size(), load_average().c_str());
    // Nothing stored twice or lost: one row a file, each file's one chunk once.
    const std::vector<std::string> burst_rows{folder.string() + "/rafaga%"};
    std::printf("    rows %lld for %d files (%lld distinct paths), chunks %lld (goal: each equal to the files%s)\n",
                static_cast<long long>(program.count("SELECT COUNT(*) AS n FROM files WHERE path LIKE ?", burst_rows)),
                files,
                static_cast<long long>(
                    program.count("SELECT COUNT(DISTINCT path) AS n FROM files WHERE path LIKE ?", burst_rows)),
                static_cast<long long>(program.count(
                    "SELECT COUNT(*) AS n FROM unified_embeddings WHERE content_id LIKE ?", burst_rows)),
                until_stored ? "; chunks: not waited for" : "");
    std::fflush(stdout);
    program.cancel_run();
    program.wait_idle();
}

}  // namespace

int main() {
    BenchDataDir data("lumora-files-run-bench-data");
    testing_support::TempDir dir("lumora-files-run-bench");
    core::TaskPool tasks(32);
    auto blocking = std::make_shared<core::BlockingPool>(4);
    const Embedder embedder = make_embedder(dir.path(), blocking);
    std::printf("A long files run as the program runs it:\n");
    const char* only = std::getenv("LUMORA_RUN_ONLY");
    if (only != nullptr && std::string(only) == "burst") {
        const char* listed = std::getenv("LUMORA_BURST_RULES");
        std::string rules = listed != nullptr && *listed != '\0' ? listed : "new";
        int round = 0;
        for (std::size_t from = 0; from <= rules.size();) {
            const auto comma = std::min(rules.find(',', from), rules.size());
            const std::string rule = rules.substr(from, comma - from);
            if (rule != "new" && rule != "old") {
                std::fprintf(stderr, "LUMORA_BURST_RULES: \"%s\" is neither new nor old\n", rule.c_str());
                return 2;
            }
            burst_into_watched_folder(dir.path(), embedder, tasks, blocking, rule == "new", round++);
            from = comma + 1;
        }
        return 0;
    }
    if (only != nullptr && std::string(only) == "log") {
        log_being_written(dir.path(), embedder, tasks, blocking);
        return 0;
    }
    if (only != nullptr && std::string(only) == "readd") {
        readd_at_each_step(dir.path(), embedder, tasks, blocking);
        return 0;
    }
    beside_first_run(dir.path(), embedder, tasks, blocking);
    if (only != nullptr && std::string(only) == "beside") return 0;
    removal_during_run(dir.path(), embedder, tasks, blocking, false);
    removal_during_run(dir.path(), embedder, tasks, blocking, true);
    changes_during_long_run(dir.path(), embedder, tasks, blocking);
    return 0;
}
