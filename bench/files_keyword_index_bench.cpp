// The files' keyword index beside the program's files run at scale: LUMORA_FTS_FILES rows of `files` (100,000
// unless set) whose excerpts are 5,000 characters of Zipf-distributed made-up words, a watched 5-file folder that
// the program's files run (the coordinator with the local-files provider, one unit vector a chunk) indexes, and
// beside it a writer that writes one small transaction every 20 ms with the program's own busy time-out (30 s, so a
// hold past it shows as a refusal) and records how long each waited. Subject: the index as it is kept now (the
// triggers on `files`). Reference: the same run followed by the rebuild statement that earlier versions ran after
// every run's sync step. Alternating, LUMORA_FTS_ROUNDS rounds (2 unless set) of:
//  - a first run of the 5-file folder, a run with nothing to do, a run after one changed file: the run's time and
//    the writer's longest wait; and, without the writer, whether the run with nothing to do committed anything;
//  - the full repair: the refill in short transactions (as an open that finds an index to repair does it in the
//    background) against the one rebuild statement: its time, its longest transaction and the writer's longest
//    wait.
// LUMORA_FTS_ONLY=1 measures the repair only, 2 the runs only.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_data_dir.h"
#include "bench_pipeline.h"
#include "made_up_words.h"
#include "store/connection.h"
#include "store/db_pool.h"
#include "store/file_queries.h"
#include "store/files_fts.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumora;
using Clock = std::chrono::steady_clock;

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

void must(const core::Result<store::Execution>& done, const char* what) {
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", what, done.error().message().c_str());
        std::abort();
    }
}

// Excerpts of 5,000 characters: Zipf over the made-up words (weight 1/(rank + 2)).
class Excerpts {
public:
    Excerpts() : words_(made_up_words()) {
        std::vector<double> weights;
        for (std::size_t r = 0; r < words_.size(); ++r) weights.push_back(1.0 / static_cast<double>(r + 2));
        zipf_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }
    std::string next() {
        std::string text;
        text.reserve(5100);
        while (text.size() < 5000) {
            if (!text.empty()) text += ' ';
            text += words_[zipf_(rng_)];
        }
        text.resize(5000);
        return text;
    }

private:
    std::vector<std::string> words_;
    std::discrete_distribution<std::size_t> zipf_;
    std::mt19937 rng_{11};
};

// Another writer of the same database: a small transaction every 20 ms; the longest wait since the last reset.
class Writer {
public:
    explicit Writer(const fs::path& file)
        : connection_(store::Connection::open(file, store::DbPoolOptions{}.busy_timeout).value()) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Writer() {
        stop_ = true;
        thread_.join();
    }
    void reset() {
        longest_us_ = 0;
        failures_ = 0;
    }
    // Waits for two more writes, so that one that waited behind the work just measured is counted.
    void settle() {
        const int seen = writes_.load();
        while (writes_.load() < seen + 2) std::this_thread::sleep_for(5ms);
    }
    double longest_seconds() const { return static_cast<double>(longest_us_.load()) / 1e6; }
    int failures() const { return failures_.load(); }

private:
    void loop() {
        while (!stop_) {
            const auto start = Clock::now();
            auto transaction = connection_->begin_immediate();
            bool ok = transaction.has_value();
            if (ok) {
                ok = connection_->execute("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('x', 1, 1)")
                         .has_value();
                ok = ok && transaction->commit().has_value();
            }
            const auto waited = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            if (!ok) ++failures_;
            ++writes_;
            std::int64_t seen = longest_us_.load();
            while (waited > seen && !longest_us_.compare_exchange_weak(seen, waited)) {
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    std::unique_ptr<store::Connection> connection_;
    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> longest_us_{0};
    std::atomic<int> failures_{0};
    std::atomic<int> writes_{0};
    std::thread thread_;
};

class Bench {
public:
    Bench(const fs::path& root, int files) : root_(root), files_(files) {
        fs::create_directories(folder());
        pool_ = bench_pipeline::open_database(root / "index.db");
        populate();
        blocking_ = std::make_shared<core::BlockingPool>(4);
        pipeline_ = bench_pipeline::make_pipeline(pool_, std::make_shared<testing_support::UnitVectorGenerator>(),
                                                  blocking_, tasks_, folder());
        for (int i = 0; i < 5; ++i) write_doc(i, 0);
        // A first run warms up what the program loads once (the tokenizer, the statements).
        (void)run(false);
    }

    fs::path folder() const { return root_ / "docs"; }
    fs::path database() const { return root_ / "index.db"; }
    double populate_seconds = 0;
    int refill_transactions = 0;

    struct Figure {
        double seconds = 0;
        double longest_wait = 0;
    };

    // One files run, followed by the rebuild statement for the reference.
    double run(bool reference) {
        const auto start = Clock::now();
        auto done = pipeline_.coordinator->coordinator_run(sync::IntegrationKind::Files);
        if (!done) {
            std::fprintf(stderr, "run: %s\n", done.error().message().c_str());
            std::abort();
        }
        if (reference) rebuild();
        return seconds_since(start);
    }
    void rebuild() {
        auto c = pool_->acquire().value();
        must(c->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"), "rebuild");
    }
    // The 5-file folder as before its first run.
    void forget_folder() {
        std::vector<std::int64_t> ids;
        {
            auto c = pool_->acquire().value();
            const auto rows = c->fetch_all("SELECT id FROM files WHERE path LIKE ?", {folder().string() + "/%"}).value();
            for (const auto& row : rows) ids.push_back(row.get<std::int64_t>("id").value());
            must(c->execute("DELETE FROM sync_metadata"), "forget state");
        }
        (void)store::delete_local_files(*pool_, ids).value();
    }
    // Written as the watcher reports it.
    void write_doc(int i, int version) {
        const auto path = folder() / ("doc" + std::to_string(i) + ".txt");
        std::ofstream(path) << "documento " << i << " version " << version << " "
                            << std::string(static_cast<std::size_t>(version % 7), 'x');
        pipeline_.queue->queue_modified(folder(), path);
    }
    // Marks every row for the refill the open starts when the index must be repaired.
    void mark_for_refill() {
        auto c = pool_->acquire().value();
        mark_for_refill(*c);
    }
    static void mark_for_refill(store::Connection& c) {
        auto transaction = c.begin_immediate().value();
        if (!store::start_files_fts_refill(c) || !transaction.commit()) std::abort();
    }
    // The refill with the program's options; returns its longest transaction (from one commit to the next, less
    // the pause between them: the writer's turn is in there too).
    double refill() {
        auto c = pool_->acquire().value();
        store::FilesFtsRefillOptions options;
        auto last = Clock::now();
        double longest = 0;
        refill_transactions = 0;
        options.after_batch = [&](std::int64_t) {
            const auto now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double>(now - last).count());
            last = now + options.pause;
            ++refill_transactions;
        };
        if (!store::continue_files_fts_refill(*c, options)) std::abort();
        return longest;
    }
    std::int64_t data_version() { return observer_->fetch_int("PRAGMA data_version").value(); }
    std::string index_fingerprint() {
        return observer_
            ->fetch_one("SELECT COUNT(*) || ':' || SUM(id) || ':' || SUM(length(block)) AS f FROM files_fts_data")
            .value()
            .get<std::string>("f")
            .value();
    }
    std::string sync_state() {
        return observer_->fetch_one("SELECT group_concat(updated_at) AS s FROM sync_metadata").value()
            .get<std::optional<std::string>>("s").value().value_or("");
    }
    void open_observer() { observer_ = store::Connection::open(database(), 10s).value(); }

private:
    void populate() {
        Excerpts excerpts;
        const auto start = Clock::now();
        auto c = pool_->acquire().value();
        const auto insert_rows = [&](int from, int to) {
            auto transaction = c->begin_immediate().value();
            for (int i = from; i < to; ++i) {
                // Embedded long ago: only the 5-file folder is the runs' work.
                must(c->execute("INSERT INTO files (path, name, ext, folder, size_bytes, modified_at, text_excerpt, "
                                "excerpt_method, has_embeddings, needs_embedding) VALUES (?, ?, 'txt', '/corpus', "
                                "5000, 1, ?, 'plain-text', 1, 0)",
                                {"/corpus/f" + std::to_string(i) + ".txt", "f" + std::to_string(i) + ".txt",
                                 excerpts.next()}),
                     "insert");
            }
            if (!transaction.commit()) std::abort();
        };
        // The first rows are indexed as they are written; the rest is left to the refill measured below.
        const int first = static_cast<int>(store::files_fts_refill_chunk_rows) + 1;
        insert_rows(0, std::min(first, files_));
        mark_for_refill(*c);
        for (int from = first; from < files_; from += 5000) insert_rows(from, std::min(files_, from + 5000));
        populate_seconds = seconds_since(start);
    }

    fs::path root_;
    int files_;
    std::shared_ptr<store::DbPool> pool_;
    core::TaskPool tasks_{8};
    std::shared_ptr<core::BlockingPool> blocking_;
    bench_pipeline::Pipeline pipeline_;
    std::unique_ptr<store::Connection> observer_;
};

}  // namespace

int main() {
    BenchDataDir data("lumora-files-keyword-index-bench-data");
    testing_support::TempDir dir("lumora-files-keyword-index-bench");
    const int files = env_int("LUMORA_FTS_FILES", 100000);
    const int rounds = env_int("LUMORA_FTS_ROUNDS", 2);
    // 1: the repair only, 2: the runs only, anything else: both.
    const int only = env_int("LUMORA_FTS_ONLY", 0);
    Bench bench(dir.path(), files);
    std::printf("The files' keyword index beside %d files of 5,000-character excerpts (written in %.1fs, load %s):\n",
                files, bench.populate_seconds, load_average().c_str());
    std::fflush(stdout);

    const char* names[] = {"kept by the triggers", "rebuilt after the run"};
    if (only == 2) {
        bench.refill();
    } else {
        // The repair first: the rows written above wait for it.
        Writer writer(bench.database());
        for (int round = 0; round < rounds; ++round) {
            for (int reference = 0; reference < 2; ++reference) {
                if (round > 0 || reference > 0) bench.mark_for_refill();
                writer.reset();
                const auto start = Clock::now();
                double longest_transaction = 0;
                if (reference) {
                    bench.rebuild();
                } else {
                    longest_transaction = bench.refill();
                }
                const double seconds = seconds_since(start);
                if (reference) longest_transaction = seconds;
                writer.settle();
                const int transactions = reference ? 1 : bench.refill_transactions;
                std::printf("  full %-28s %7.1fs, %5d transactions, longest %6.2fs, writer's longest wait %6.2fs, "
                            "writes failed %d (load %s)\n",
                            reference ? "rebuild (one statement)" : "refill in short transactions", seconds,
                            transactions, longest_transaction, writer.longest_seconds(), writer.failures(),
                            load_average().c_str());
                std::fflush(stdout);
            }
        }
    }
    if (only == 1) return 0;
    {
        Writer writer(bench.database());
        int version = 1;
        for (int round = 0; round < rounds; ++round) {
            for (int reference = 0; reference < 2; ++reference) {
                bench.forget_folder();
                writer.reset();
                const double first = bench.run(reference != 0);
                writer.settle();
                const double first_wait = writer.longest_seconds();
                writer.reset();
                const double idle = bench.run(reference != 0);
                writer.settle();
                const double idle_wait = writer.longest_seconds();
                bench.write_doc(2, version++);
                writer.reset();
                const double changed = bench.run(reference != 0);
                writer.settle();
                const double changed_wait = writer.longest_seconds();
                std::printf("  %-22s first run %6.2fs (longest wait %6.2fs), nothing to do %6.2fs (%6.2fs), one "
                            "changed file %6.2fs (%6.2fs), writes failed %d (load %s)\n",
                            names[reference], first, first_wait, idle, idle_wait, changed, changed_wait,
                            writer.failures(), load_average().c_str());
                std::fflush(stdout);
            }
        }
    }
    // Without the writer: whether a run with nothing to do commits anything at all.
    bench.open_observer();
    // (The reference's rebuild writes the same pages again, which this fingerprint cannot tell: only the subject.)
    for (int reference = 0; reference < 1; ++reference) {
        (void)bench.run(reference != 0);
        std::this_thread::sleep_for(1100ms);  // the sync state's time is kept to the second
        const auto before = bench.data_version();
        const auto index = bench.index_fingerprint();
        const auto state = bench.sync_state();
        (void)bench.run(reference != 0);
        std::printf("  %-22s a run with nothing to do: committed %s; the keyword index %s; the sync state %s\n",
                    names[reference], bench.data_version() != before ? "something" : "nothing",
                    bench.index_fingerprint() != index ? "rewritten" : "untouched",
                    bench.sync_state() != state ? "saved" : "untouched");
    }
    return 0;
}
