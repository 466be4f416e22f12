// What the write counts of the chunk keyword table cost (the triggers that count every row written to or removed
// from `unified_chunks_fts`, so that a writer that did not note its rows is caught), each beside the same work
// without them, alternating in one run:
//  - bulk: 100,000 chunk rows of Zipf-distributed words (about 1,500 characters, as the chunker cuts them) written
//    in transactions of 2,048 rows, as the program's batched writers write them, then removed by one statement of a
//    source type, as the index clearing and a switched-off integration remove them. Three layouts: the counts as
//    the program keeps them, none, and the counts as an earlier version kept them (on the content table), so that
//    a database upgraded at open is compared too.
//  - a real indexing run: LUMORA_COUNTS_FILES files (default 2,000) of office-like prose indexed by the files
//    pipeline with the generated 12-layer encoder of the small model's shape (build-bench/test-data/e5-small-shape,
//    two instances); its seconds and the keyword rows it wrote. The counts' share of it: the run's chunks stored
//    again through the program's own writer (one transaction a file, vectors, signs and keyword rows) into fresh
//    databases with and without the counts, alternating, the difference of the medians over the run's seconds.
// In both, the word heads' state table is dropped first, so that no note is written and the upkeep stays out:
// what is left between the layouts is the counting alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_pipeline.h"
#include "bench_sqlite.h"
#include "embeddings/model_pool.h"
#include "made_up_words.h"
#include "store/fts_heads.h"
#include "store/vector_codec.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

int env_int(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

// Words with a Zipf law over the made-up vocabulary, the commonest in most texts.
class ZipfWords {
public:
    ZipfWords() : words_(made_up_words()) {
        double total = 0;
        for (std::size_t i = 0; i < words_.size(); ++i) cumulative_.push_back(total += 1.0 / double(i + 1));
    }
    std::string text(std::mt19937& rng, std::size_t size) const {
        std::uniform_real_distribution<double> pick(0, cumulative_.back());
        std::string out;
        while (out.size() < size) {
            const auto at = std::ranges::lower_bound(cumulative_, pick(rng)) - cumulative_.begin();
            if (!out.empty()) out += ' ';
            out += words_[static_cast<std::size_t>(at)];
        }
        return out;
    }

private:
    std::vector<std::string> words_;
    std::vector<double> cumulative_;
};

enum class Counts { Kept, None, Earlier };
const char* name_of(Counts counts) {
    return counts == Counts::Kept ? "kept" : counts == Counts::None ? "none" : "earlier";
}

void wait_upkeep_idle(store::DbPool& pool) {
    const auto deadline = Clock::now() + 60s;
    while (Clock::now() < deadline) {
        auto connection = pool.acquire().value();
        if (store::fts_upkeep_idle(*connection).value_or(false)) return;
        std::this_thread::sleep_for(20ms);
    }
}

// A database as the program makes it, then given the layout of counts asked for (no heads state: no note, no
// upkeep).
std::shared_ptr<store::DbPool> database(const fs::path& file, Counts counts) {
    auto pool = bench_pipeline::open_database(file);
    wait_upkeep_idle(*pool);
    auto connection = pool->acquire().value();
    auto run = [&](const std::string& sql) {
        if (!connection->execute(sql)) {
            std::fprintf(stderr, "%s failed\n", sql.c_str());
            std::abort();
        }
    };
    run("DROP TABLE unified_chunks_heads_state");
    if (counts != Counts::Kept) {
        for (const char* name :
             {"unified_chunks_fts_count_written", "unified_chunks_fts_count_removed",
              "unified_chunks_fts_count_rewritten"}) {
            run(std::string("DROP TRIGGER IF EXISTS ") + name);
        }
    }
    if (counts == Counts::Earlier) {
        run("DROP TABLE unified_chunks_write_counts");
        run("CREATE TABLE unified_chunks_write_counts (id INTEGER PRIMARY KEY CHECK (id = 1), written INTEGER NOT "
            "NULL, removed INTEGER NOT NULL, seen_written INTEGER NOT NULL, seen_removed INTEGER NOT NULL, drops "
            "INTEGER NOT NULL)");
        run("INSERT INTO unified_chunks_write_counts VALUES (1, 0, 0, 0, 0, 0)");
        run("CREATE TRIGGER unified_chunks_fts_count_written AFTER INSERT ON unified_chunks_fts_content BEGIN UPDATE "
            "unified_chunks_write_counts SET written = written + 1 WHERE id = 1; END");
        run("CREATE TRIGGER unified_chunks_fts_count_removed AFTER DELETE ON unified_chunks_fts_content BEGIN UPDATE "
            "unified_chunks_write_counts SET removed = removed + 1 WHERE id = 1; END");
        run("CREATE TRIGGER unified_chunks_fts_count_rewritten AFTER UPDATE ON unified_chunks_fts_content BEGIN "
            "UPDATE unified_chunks_write_counts SET written = written + 1, removed = removed + 1 WHERE id = 1; END");
    }
    return pool;
}

std::int64_t counted_rows(store::DbPool& pool) {
    auto connection = pool.acquire().value();
    return connection->fetch_int("SELECT written + removed FROM unified_chunks_write_counts WHERE id = 1").value_or(-1);
}

void BM_BulkKeywordRows(benchmark::State& state) {
    constexpr int kRows = 100'000;
    constexpr int kBatch = 2048;
    constexpr int kRounds = 3;
    testing_support::TempDir dir("lumora-keyword-counts-bench");
    ZipfWords words;
    std::mt19937 rng(11);
    std::vector<std::string> texts;
    for (int i = 0; i < 4096; ++i) texts.push_back(words.text(rng, 1500));
    const Counts layouts[] = {Counts::Kept, Counts::None, Counts::Earlier};
    std::map<Counts, std::vector<double>> written;
    std::map<Counts, std::vector<double>> removed;
    std::map<Counts, std::int64_t> counted;
    int made = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const Counts counts : layouts) {
                const auto file = dir.path() / ("bulk" + std::to_string(made++) + ".db");
                auto pool = database(file, counts);
                sqlite3* db = nullptr;
                sqlite3_open(file.c_str(), &db);
                sqlite3_busy_timeout(db, 30000);
                exec(db, "PRAGMA synchronous = NORMAL");
                {
                    Statement insert(db, "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, "
                                         "section_title) VALUES (?, ?, ?, 'LocalFile', NULL)");
                    const auto start = Clock::now();
                    for (int i = 1; i <= kRows; ++i) {
                        if ((i - 1) % kBatch == 0) exec(db, "BEGIN IMMEDIATE");
                        insert.integer(1, i).text(2, texts[static_cast<std::size_t>(i) % texts.size()]).text(
                            3, "file-" + std::to_string(i / 3));
                        insert.run(db);
                        if (i % kBatch == 0 || i == kRows) exec(db, "COMMIT");
                    }
                    written[counts].push_back(seconds_since(start));
                }
                const auto start = Clock::now();
                exec(db, "DELETE FROM unified_chunks_fts WHERE source_type = 'LocalFile'");
                removed[counts].push_back(seconds_since(start));
                sqlite3_close(db);
                counted[counts] = counted_rows(*pool);
                pool.reset();
                fs::remove(file);
            }
        }
    }
    for (const Counts counts : layouts) {
        const std::string name = name_of(counts);
        state.counters["write_s_" + name] = median(written[counts]);
        state.counters["remove_s_" + name] = median(removed[counts]);
        state.counters["rows_counted_" + name] = static_cast<double>(counted[counts]);
    }
    for (const Counts counts : {Counts::Kept, Counts::Earlier}) {
        const std::string name = name_of(counts);
        state.counters["write_us_per_row_" + name] =
            (median(written[counts]) - median(written[Counts::None])) * 1e6 / kRows;
        state.counters["remove_us_per_row_" + name] =
            (median(removed[counts]) - median(removed[Counts::None])) * 1e6 / kRows;
    }
}

// Office-like prose of Zipf words: most files one or two chunks, every tenth several.
void write_corpus(const fs::path& folder, int files) {
    ZipfWords words;
    std::mt19937 rng(5);
    for (int i = 0; i < files; ++i) {
        const std::size_t size = i % 10 == 0 ? 12000 : 1500 + static_cast<std::size_t>(i % 7) * 700;
        const std::string text = "Informe " + std::to_string(i) + "\n\n" + words.text(rng, size);
        const auto path = folder / ("carpeta" + std::to_string(i % 20)) / ("doc" + std::to_string(i) + ".txt");
        fs::create_directories(path.parent_path());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

struct StoredItem {
    std::string content_id;
    std::int64_t local_id = 0;
    std::vector<embeddings::EmbeddedChunk> chunks;
};

std::vector<StoredItem> stored_items(store::DbPool& pool) {
    std::map<std::string, StoredItem> items;
    auto connection = pool.acquire().value();
    auto rows = connection->fetch_all("SELECT content_id, local_id, chunk_index, chunk_text, start_token, end_token, "
                                      "section_title, vector FROM unified_embeddings ORDER BY content_id, chunk_index")
                    .value();
    for (const auto& row : rows) {
        auto& item = items[row.get<std::string>("content_id").value()];
        item.content_id = row.get<std::string>("content_id").value();
        item.local_id = row.get<std::int64_t>("local_id").value();
        embeddings::EmbeddedChunk chunk;
        chunk.text = row.get<std::string>("chunk_text").value();
        chunk.chunk_index = static_cast<std::uint64_t>(row.get<std::int64_t>("chunk_index").value());
        chunk.start_token = static_cast<std::uint64_t>(row.get<std::int64_t>("start_token").value());
        chunk.end_token = static_cast<std::uint64_t>(row.get<std::int64_t>("end_token").value());
        chunk.section_title = row.get<std::optional<std::string>>("section_title").value();
        const auto blob = row.get<store::Blob>("vector").value();
        chunk.embedding = store::vector_from_blob(blob).value();
        item.chunks.push_back(std::move(chunk));
    }
    std::vector<StoredItem> out;
    for (auto& [id, item] : items) out.push_back(std::move(item));
    return out;
}

fs::path model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "e5-small-shape";
}

void BM_FilesRunShareOfCounts(benchmark::State& state) {
    constexpr int kRounds = 5;
    const int files = env_int("LUMORA_COUNTS_FILES", 2000);
    testing_support::TempDir dir("lumora-keyword-counts-run");
    write_corpus(dir.path() / "corpus", files);
    auto blocking = std::make_shared<core::BlockingPool>();
    core::TaskPool tasks(64);
    const auto data = dir.path() / "model-data";
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model_folder(), data / "fastembed_cache",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto created = embeddings::ModelPool::create(data, 2, blocking);
    if (!created) {
        state.SkipWithError(created.error().chain().c_str());
        return;
    }
    std::shared_ptr<embeddings::EmbeddingsManager> manager(std::move(*created));
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    for (int i = 0; i < 3; ++i) {
        embeddings::TextChunk warm;
        warm.text = "Informe de calentamiento del modelo.";
        (void)generator->embed_batch({warm}, core::CancellationToken::never());
    }
    double run_s = 0;
    std::int64_t run_rows = 0;
    std::map<Counts, std::vector<double>> replayed;
    std::size_t chunks = 0;
    for (auto _ : state) {
        // The run as the program runs it, with its counts.
        auto pool = bench_pipeline::open_database(dir.path() / "run.db");
        {
            auto p = bench_pipeline::make_pipeline(pool, generator, blocking, tasks, dir.path() / "corpus");
            const auto start = Clock::now();
            auto result = p.coordinator->coordinator_run(sync::IntegrationKind::Files);
            run_s = seconds_since(start);
            if (!result || result->items_embedded != static_cast<std::uint64_t>(files)) {
                state.SkipWithError("the run did not embed every file");
                return;
            }
        }
        run_rows = counted_rows(*pool);
        const auto items = stored_items(*pool);
        pool.reset();
        for (const auto& item : items) chunks += item.chunks.size();
        int made = 0;
        for (int round = 0; round < kRounds; ++round) {
            for (const Counts counts : {Counts::Kept, Counts::None, Counts::Earlier}) {
                const auto file = dir.path() / ("replay" + std::to_string(made++) + ".db");
                auto replay = database(file, counts);
                const auto start = Clock::now();
                for (const auto& item : items) {
                    if (!embeddings::replace_item_rows(*replay, item.content_id, store::SourceType::LocalFile,
                                                       item.local_id, item.chunks, 384)) {
                        state.SkipWithError("storing the run's chunks again failed");
                        return;
                    }
                }
                replayed[counts].push_back(seconds_since(start));
                replay.reset();
                fs::remove(file);
            }
        }
    }
    const double none = median(replayed[Counts::None]);
    state.counters["files"] = files;
    state.counters["chunks"] = static_cast<double>(chunks);
    state.counters["run_s"] = run_s;
    state.counters["run_rows_counted"] = static_cast<double>(run_rows);
    state.counters["store_s_none"] = none;
    for (const Counts counts : {Counts::Kept, Counts::Earlier}) {
        const std::string name = name_of(counts);
        const double cost = median(replayed[counts]) - none;
        state.counters["store_s_" + name] = median(replayed[counts]);
        state.counters["counts_s_" + name] = cost;
        state.counters["share_pct_" + name] = run_s > 0 ? 100 * cost / run_s : 0;
    }
}

BENCHMARK(BM_BulkKeywordRows)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_FilesRunShareOfCounts)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-keyword-counts-bench-data");
    return run_registered_benchmarks(argc, argv);
}
