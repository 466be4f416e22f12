// Benchmarks of the database layer on a generated database of 100k chunks (384-dimension vectors and text):
// sqlite-vec k-nearest-neighbour queries and FTS5 queries as raw prepared statements next to the helpers that run
// the same queries, the start-up check of the retrieval tables, per-item deletes, and the bulk insert rate of
// chunk + vector + full-text rows in one transaction per batch.
//
// The database is generated once into <temp>/lumora-store-bench/ and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include <nlohmann/json.hpp>

#include "html/html_to_text.h"
#include "store/embedding_rows.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/fts_query.h"
#include "store/init_database.h"
#include "store/schema.h"
#include "store/sqlite_vec.h"
#include "store/unified_schema.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "support/temp_dir.h"

namespace {

using namespace lumora::store;

// Measures the database layer and the HTML converter on generated data, mostly by running a
// hand-written SQLite statement and the matching helper on the same input. The shared database is
// built lazily by bench_database(), and RawConnection then opens the same file by path, so the
// pool has to be obtained first. write_rows is the one insert path: it fills the shared database,
// restores items after deletes and is itself the subject of the bulk insert runs. The generators
// use fixed seeds, so runs see repeatable rows and queries. Benchmarks that delete from the shared
// database write the same number of rows back, because its row count decides whether a later run
// can reuse it.
constexpr std::size_t chunk_count = 100'000;
constexpr std::size_t chunks_per_item = 5;
// chunk_count has to stay a multiple of this, since generation writes whole batches. With 100,500
// chunks it would write 101,000 rows, the count would never match and every run would generate
// again.
constexpr std::size_t batch_size = 1'000;
// Items take these in turn, so items 0, 5, 10 are LocalFile and items 1, 6, 11 are Email. A filter
// on those two keeps 2 of 5 items, or 40% of the chunks.
constexpr std::string_view source_types[] = {"LocalFile", "Email", "TeamsMessage", "OneNotePage", "OneDriveFile"};

// Normally distributed components scaled to length 1 give directions spread evenly over the
// sphere, with no preferred axis or cluster.
std::vector<float> random_unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(embedding_dimension);
    float norm = 0;
    for (auto& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    // Up to here norm holds the sum of squares; the root turns it into the length to divide by.
    norm = std::sqrt(norm);
    for (auto& x : v) {
        x /= norm;
    }
    return v;
}

// A vocabulary of pseudo-words with a skewed frequency, so some words are common and some rare.
struct TextMaker {
    std::vector<std::string> words;
    // The fixed seed gives every TextMaker the same vocabulary and the same run of sentences.
    // Query words made by one instance therefore occur in text made by another. The constructor
    // draws from this generator first, so changing the vocabulary also changes all the sentences.
    std::mt19937 rng{7};
    TextMaker() {
        const char* syllables[] = {"ra", "mo", "ven", "tas", "in", "for", "me", "pre", "su", "pues", "to", "cla",
                                   "se", "re", "u", "nion", "pa", "dres", "cur", "so", "plan", "es", "co", "lar"};
        // Both bounds are inclusive: 0 to 23 has to match the 24 syllables above, or the lookup
        // leaves the array.
        std::uniform_int_distribution<int> pick(0, 23);
        std::uniform_int_distribution<int> len(2, 4);
        for (int i = 0; i < 3000; ++i) {
            std::string w;
            // len(rng) is drawn once per word, giving 2 to 4 syllables. Equal words can come up
            // twice, which only makes that word a little more frequent.
            for (int s = len(rng); s > 0; --s) {
                w += syllables[pick(rng)];
            }
            words.push_back(w);
        }
    }
    std::string sentence(std::size_t n) {
        // Index 0 comes up with probability 0.01 and each later index 1% less often than the one
        // before. The mean index is 99, and only about 0.7% of draws reach 500 or more.
        std::geometric_distribution<int> skew(0.01);
        std::string text;
        for (std::size_t i = 0; i < n; ++i) {
            if (i != 0) {
                text += ' ';
            }
            // The distribution has no upper limit, so the modulo folds the very rare draws of 3000
            // and above back into the vocabulary.
            text += words[static_cast<std::size_t>(skew(rng)) % words.size()];
        }
        return text;
    }
};

// One chunk before it is stored. write_rows spreads it over the chunk, vector and full-text
// tables.
struct ChunkRow {
    std::string content_id;
    // A view, not a copy: it has to point at text that outlives the row, as the literals in
    // source_types do.
    std::string_view source_type;
    std::int64_t index;
    std::string text;
    std::vector<float> vector;
};

// Identity depends only on the position, while text and vector come from the generators passed in.
// Calling it again for the same range gives the same content ids, source types and chunk indexes
// with new content, which the delete benchmarks rely on to restore an item. To cover whole items,
// first and count must be multiples of chunks_per_item.
std::vector<ChunkRow> make_rows(std::size_t first, std::size_t count, std::mt19937& rng, TextMaker& text) {
    std::vector<ChunkRow> rows;
    rows.reserve(count);
    for (std::size_t i = first; i < first + count; ++i) {
        // For i = 7 this is item 1, so the row becomes "item-1", source type Email, chunk index 2.
        const std::size_t item = i / chunks_per_item;
        rows.push_back({"item-" + std::to_string(item), source_types[item % std::size(source_types)],
                        static_cast<std::int64_t>(i % chunks_per_item), text.sentence(60), random_unit_vector(rng)});
    }
    return rows;
}

// Writes rows the way the embedding writer does, in one transaction. `json_vectors` hands vectors to vec0 as JSON
// text, otherwise as blobs.
void write_rows(Connection& c, const std::vector<ChunkRow>& rows, bool json_vectors) {
    // BEGIN IMMEDIATE takes SQLite's write lock up front instead of at the first insert, so a
    // competing writer shows up here and not halfway through the batch.
    auto transaction = c.begin_immediate().value();
    for (const auto& row : rows) {
        // The chunk row stores the blob in both modes, so this conversion is paid either way; JSON
        // mode adds its own conversion and differs only in the vec0 insert.
        const Blob blob = vector_to_blob(row.vector);
        // This insert has to come first: the rowid it produces becomes embedding_id in the vector
        // table and rowid in the full-text table. The KNN joins match on that id.
        const auto chunk = c.execute("INSERT INTO unified_embeddings ( content_id, source_type, local_id, chunk_index, "
                                     "chunk_text, start_token, end_token, section_title, page_number, vector ) VALUES "
                                     "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                     {row.content_id, row.source_type, 1, row.index, row.text, 0, 60, nullptr, nullptr,
                                      blob})
                               .value();
        if (json_vectors) {
            const std::string json = vector_to_json(row.vector);
            c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                      {chunk.last_insert_rowid, json, row.source_type})
                .value();
        } else {
            c.execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                      {chunk.last_insert_rowid, blob, row.source_type})
                .value();
        }
        c.execute("INSERT INTO unified_chunks_fts ( rowid, chunk_text, content_id, source_type, section_title ) VALUES "
                  "(?, ?, ?, ?, ?)",
                  {chunk.last_insert_rowid, row.text, row.content_id, row.source_type, nullptr})
            .value();
    }
    // One commit covers all rows of the call: a batch of 1,000 chunks is 3,000 inserts but a
    // single commit.
    transaction.commit().value();
}

DbPoolOptions bench_options(const std::filesystem::path& file) {
    DbPoolOptions options;
    options.database_file = file;
    return options;
}

// The shared 100k-chunk database, generated on first use.
std::shared_ptr<DbPool> bench_database() {
    // A function-local static is initialised once, on the first call, so generation happens at
    // most once per process and later benchmarks share the pool.
    static std::shared_ptr<DbPool> pool = [] {
        const auto folder = std::filesystem::temp_directory_path() / "lumora-store-bench";
        std::filesystem::create_directories(folder);
        // RawConnection spells out the same folder and name, so the two must change together.
        // Reuse is decided by row count alone; a change to the generated text or vectors that
        // keeps the count takes effect only under a new file name.
        const auto file = folder / "chunks-100k-v2.db";
        auto opened = init_database(bench_options(file));
        if (!opened) {
            std::fprintf(stderr, "cannot open %s: %s\n", file.c_str(), opened.error().chain().c_str());
            std::abort();
        }
        auto db = *opened;
        auto c = db->acquire().value();
        const auto have = c->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value();
        // Batches commit one by one, so an interrupted generation leaves a smaller count, say
        // 37,000. That fails this test and the tables are emptied and filled from the start.
        if (static_cast<std::size_t>(have) != chunk_count) {
            std::fprintf(stderr, "generating %zu chunks into %s …\n", chunk_count, file.c_str());
            // All three tables are cleared together because their rows are linked by id; leftovers
            // in one would have no partner or clash with new rows.
            c->execute("DELETE FROM unified_embeddings").value();
            c->execute("DELETE FROM unified_vec_embeddings").value();
            c->execute("DELETE FROM unified_chunks_fts").value();
            // Generator and text maker live outside the loop so that each batch continues their
            // sequences; made anew per batch, they would repeat the same vectors and sentences 100
            // times.
            std::mt19937 rng(42);
            TextMaker text;
            for (std::size_t first = 0; first < chunk_count; first += batch_size) {
                write_rows(*c, make_rows(first, batch_size, rng, text), false);
            }
            // Collects the statistics SQLite's query planner uses, now that the tables have their
            // final size.
            c->execute("ANALYZE").value();
        }
        return db;
    }();
    return pool;
}

// The seed differs from the one used for the stored vectors, so queries are not copies of stored
// rows. Cycling through 64 of them keeps one lucky or cached query from setting the result.
std::vector<std::vector<float>> query_vectors() {
    std::mt19937 rng(99);
    std::vector<std::vector<float>> queries;
    for (int i = 0; i < 64; ++i) {
        queries.push_back(random_unit_vector(rng));
    }
    return queries;
}

// Times every iteration and reports the median in microseconds.
class Latencies {
public:
    void add(std::chrono::steady_clock::duration d) {
        samples_.push_back(std::chrono::duration<double, std::micro>(d).count());
    }
    // nth_element puts only the middle value in place, which is cheaper than a full sort but
    // reorders the samples. With an even count the upper middle is taken: of 4 samples, the third
    // smallest. Without samples the result is 0.
    double median() {
        if (samples_.empty()) {
            return 0;
        }
        std::ranges::nth_element(samples_, samples_.begin() + static_cast<std::ptrdiff_t>(samples_.size() / 2));
        return samples_[samples_.size() / 2];
    }
    void report(benchmark::State& state) { state.counters["p50_us"] = median(); }

private:
    std::vector<double> samples_;
};

// vec0 takes the number of neighbours from the "k = ?" constraint, not from a LIMIT. Parameter 1
// is the vector and parameter 2 is k, the order run_raw_knn binds them in.
constexpr std::string_view knn_join_sql =
    "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_index, e.chunk_text, e.section_title, "
    "e.page_number, v.distance FROM unified_vec_embeddings v JOIN unified_embeddings e ON v.embedding_id = e.id "
    "WHERE v.embedding MATCH ? AND k = ? ORDER BY v.distance ASC";
// The filter names the vector table's own source_type. A condition on e.source_type would apply
// only after the k nearest were chosen and could leave fewer than k rows. The two placeholders are
// parameters 3 and 4.
constexpr std::string_view knn_join_filtered_sql =
    "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_index, e.chunk_text, e.section_title, "
    "e.page_number, v.distance FROM unified_vec_embeddings v JOIN unified_embeddings e ON v.embedding_id = e.id "
    "WHERE v.embedding MATCH ? AND k = ? AND v.source_type IN (?,?) ORDER BY v.distance ASC";

// A plain SQLite connection of its own with sqlite-vec loaded, for the raw statements (so the helpers can borrow
// pool connections on the same thread meanwhile).
class RawConnection {
public:
    RawConnection() {
        const auto file = std::filesystem::temp_directory_path() / "lumora-store-bench" / "chunks-100k-v2.db";
        // Without SQLITE_OPEN_CREATE a missing file is not created, so bench_database() has to
        // have run before this.
        sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        // Extensions are loaded per connection; without this, statements on the vec0 table cannot
        // be prepared here, even though the pool's connections can use it.
        load_sqlite_vec(db_, default_vec0_path().value()).value();
    }
    ~RawConnection() { sqlite3_close_v2(db_); }
    // The length is passed because a string_view need not end in a zero byte. The caller owns the
    // statement and finalizes it before the connection closes.
    sqlite3_stmt* prepare(std::string_view sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
        return stmt;
    }

private:
    sqlite3* db_ = nullptr;
};

// Runs a prepared KNN statement once and reads every column of every row.
std::size_t run_raw_knn(sqlite3_stmt* stmt, const std::vector<float>& query, std::int64_t k, bool filtered) {
    // SQLITE_STATIC means SQLite keeps the pointer and does not copy, so query must stay unchanged
    // until the statement is done. Floats are 4 bytes, so 384 dimensions bind 1,536 bytes.
    sqlite3_bind_blob(stmt, 1, query.data(), static_cast<int>(query.size() * 4), SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 2, k);
    if (filtered) {
        sqlite3_bind_text(stmt, 3, "LocalFile", -1, SQLITE_STATIC);
        sqlite3_bind_text(stmt, 4, "Email", -1, SQLITE_STATIC);
    }
    std::size_t rows = 0;
    const int columns = sqlite3_column_count(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        for (int i = 0; i < columns; ++i) {
            // Text is read by its length, since asking for an integer would make SQLite parse the
            // string. DoNotOptimize keeps the otherwise unused reads from being removed.
            benchmark::DoNotOptimize(sqlite3_column_type(stmt, i) == SQLITE_TEXT ? sqlite3_column_bytes(stmt, i)
                                                                                   : sqlite3_column_int64(stmt, i));
        }
        ++rows;
    }
    // Makes the statement ready for the next call. Bindings survive a reset, but each call binds
    // its parameters again.
    sqlite3_reset(stmt);
    return rows;
}

void BM_KnnVec0Only_Raw(benchmark::State& state) {
    // Called for its effect: the file must exist and be filled before RawConnection opens it.
    // Being outside the loop, a first-time generation is not timed.
    bench_database();
    RawConnection raw;
    // No join to the chunk table, so this shows the vector search alone; the gap to the joined
    // statement is the cost of fetching the chunk rows.
    sqlite3_stmt* stmt = raw.prepare(
        "SELECT embedding_id, distance FROM unified_vec_embeddings WHERE embedding MATCH ? AND k = ? ORDER BY "
        "distance");
    const auto queries = query_vectors();
    Latencies latencies;
    std::size_t q = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(run_raw_knn(stmt, queries[q++ % queries.size()], state.range(0), false));
        latencies.add(std::chrono::steady_clock::now() - start);
    }
    sqlite3_finalize(stmt);
    latencies.report(state);
}

// Raw statement and helper call alternate on the same queries, so a busy machine slows both alike; the counters are
// the medians of each and their ratio.
void knn_paired(benchmark::State& state, bool filtered) {
    UnifiedStore store(bench_database());
    RawConnection raw;
    sqlite3_stmt* stmt = raw.prepare(filtered ? knn_join_filtered_sql : knn_join_sql);
    const auto queries = query_vectors();
    // These have to match the two names run_raw_knn binds, or the two sides would answer different
    // questions.
    const std::optional<std::vector<SourceType>> types =
        filtered ? std::optional(std::vector{SourceType::LocalFile, SourceType::Email}) : std::nullopt;
    Latencies raw_latencies;
    Latencies helper_latencies;
    std::size_t q = 0;
    for (auto _ : state) {
        const auto& query = queries[q++ % queries.size()];
        auto start = std::chrono::steady_clock::now();
        const std::size_t raw_rows = run_raw_knn(stmt, query, state.range(0), filtered);
        // The benchmark's own time covers both calls together, so only these separate samples tell
        // the raw statement and the helper apart.
        raw_latencies.add(std::chrono::steady_clock::now() - start);
        start = std::chrono::steady_clock::now();
        auto hits = store.vector_search(query, types, static_cast<std::size_t>(state.range(0)), std::nullopt);
        helper_latencies.add(std::chrono::steady_clock::now() - start);
        // Compares the number of rows, not their contents. It catches a helper that fails or drops
        // rows, which would otherwise look fast.
        if (!hits || hits->size() != raw_rows) {
            state.SkipWithError("vector_search failed or differs from the raw statement");
            break;
        }
    }
    sqlite3_finalize(stmt);
    const double raw_p50 = raw_latencies.median();
    const double helper_p50 = helper_latencies.median();
    state.counters["raw_p50_us"] = raw_p50;
    state.counters["helper_p50_us"] = helper_p50;
    // A raw median of 2,000 µs and a helper median of 2,100 µs give 1.05, that is 5% overhead. A
    // raw median of 0 reports 0 instead of dividing by it.
    state.counters["helper_vs_raw"] = raw_p50 > 0 ? helper_p50 / raw_p50 : 0;
}

void BM_Knn_RawVsHelper(benchmark::State& state) { knn_paired(state, false); }
void BM_KnnFiltered_RawVsHelper(benchmark::State& state) { knn_paired(state, true); }

// FTS5: the same ranked query, raw (expression built beforehand) versus built and run through the helpers.
const std::vector<std::string>& fts_inputs() {
    static const std::vector<std::string> inputs = [] {
        TextMaker text;
        std::vector<std::string> out;
        for (int i = 0; i < 32; ++i) {
            // The words come from the same vocabulary as the stored text, so the queries find
            // matches; the question marks give build_fts_or_query punctuation to deal with.
            out.push_back("¿" + text.sentence(3) + "?");
        }
        return out;
    }();
    return inputs;
}

// Used by both sides, so they differ only in how the statement is run. Ordering by rank puts the
// best matches first, and the limit caps both results at 20 rows.
constexpr std::string_view fts_sql =
    "SELECT rowid, content_id, source_type, chunk_text FROM unified_chunks_fts WHERE unified_chunks_fts MATCH ? "
    "ORDER BY rank LIMIT 20";

void BM_Fts_RawVsHelper(benchmark::State& state) {
    auto pool = bench_database();
    RawConnection raw;
    sqlite3_stmt* stmt = raw.prepare(fts_sql);
    std::vector<std::string> expressions;
    for (const auto& input : fts_inputs()) {
        // Built before the loop so that the raw side is charged for the query alone. The helper
        // side builds its expression inside its timed part.
        expressions.push_back(build_fts_or_query(input));
    }
    Latencies raw_latencies;
    Latencies helper_latencies;
    std::size_t q = 0;
    for (auto _ : state) {
        const std::size_t index = q++ % expressions.size();
        auto start = std::chrono::steady_clock::now();
        const auto& expression = expressions[index];
        sqlite3_bind_text(stmt, 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
        std::size_t raw_rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
            benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, 1));
            benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, 2));
            benchmark::DoNotOptimize(sqlite3_column_bytes(stmt, 3));
            ++raw_rows;
        }
        sqlite3_reset(stmt);
        raw_latencies.add(std::chrono::steady_clock::now() - start);

        start = std::chrono::steady_clock::now();
        // The helper's time includes building the expression, borrowing a connection and
        // collecting the rows, as a real search would.
        const std::string built = build_fts_or_query(fts_inputs()[index]);
        auto connection = pool->acquire().value();
        auto rows = connection->fetch_all(fts_sql, {built});
        helper_latencies.add(std::chrono::steady_clock::now() - start);
        if (!rows || rows->size() != raw_rows) {
            state.SkipWithError("fts query failed or differs from the raw statement");
            break;
        }
    }
    sqlite3_finalize(stmt);
    const double raw_p50 = raw_latencies.median();
    const double helper_p50 = helper_latencies.median();
    state.counters["raw_p50_us"] = raw_p50;
    state.counters["helper_p50_us"] = helper_p50;
    state.counters["helper_vs_raw"] = raw_p50 > 0 ? helper_p50 / raw_p50 : 0;
}

// Start-up check of the retrieval tables on the full database (orphans and missing vectors looked for, none found).
void BM_EnsureUnifiedSchema_100k(benchmark::State& state) {
    auto pool = bench_database();
    for (auto _ : state) {
        if (!ensure_unified_embeddings_schema(*pool)) {
            state.SkipWithError("ensure failed");
            break;
        }
    }
}

// The whole schema set-up of a start on the full database (ANALYZE and the retrieval-table checks included).
void BM_InitializeSchema_100k(benchmark::State& state) {
    auto pool = bench_database();
    for (auto _ : state) {
        if (!initialize_schema(*pool)) {
            state.SkipWithError("initialize_schema failed");
            break;
        }
    }
}

// Removing one item's rows (5 chunks) and writing them back, on the full database.
void BM_DeleteAndRewriteItem_100k(benchmark::State& state) {
    auto pool = bench_database();
    std::mt19937 rng(5);
    TextMaker text;
    std::size_t item = 0;
    for (auto _ : state) {
        // Walks through all 20,000 items and starts over: item 3 begins at chunk 15, item 20,000
        // is item 0 again.
        const std::size_t first = (item++ % (chunk_count / chunks_per_item)) * chunks_per_item;
        // Same ids as the stored item, new text and vectors. This runs inside the timed loop, so
        // the reported time includes making the five rows.
        auto rows = make_rows(first, chunks_per_item, rng, text);
        if (!delete_content_embeddings(*pool, rows[0].content_id, rows[0].source_type)) {
            state.SkipWithError("delete failed");
            break;
        }
        // The connection is borrowed only after the delete, which takes the pool itself, and the
        // rewrite brings the table back to its full count.
        auto c = pool->acquire().value();
        write_rows(*c, rows, false);
    }
}

// Removing one item's retrieval rows (5 chunks: vectors, full-text rows, chunk rows) on the full database; only
// the removal is timed, the rows are written back untimed. Reports the median.
void BM_DeleteItemRows_100k(benchmark::State& state) {
    auto pool = bench_database();
    std::mt19937 rng(11);
    TextMaker text;
    std::size_t item = 7;
    std::vector<double> millis;
    for (auto _ : state) {
        state.PauseTiming();
        // Steps of 97 scatter the deletes over the table instead of hitting neighbouring rows. 97
        // and 20,000 share no factor, so no item repeats before all have been visited. Item 7
        // gives 679, first chunk 3,395; the next gives 776, first chunk 3,880.
        const std::size_t first = (item++ * 97 % (chunk_count / chunks_per_item)) * chunks_per_item;
        auto rows = make_rows(first, chunks_per_item, rng, text);
        state.ResumeTiming();
        // A clock of its own gives one sample per delete for the median; the benchmark timer only
        // yields an average.
        const auto start = std::chrono::steady_clock::now();
        if (!delete_content_embeddings(*pool, rows[0].content_id, rows[0].source_type)) {
            state.SkipWithError("delete failed");
            break;
        }
        millis.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        state.PauseTiming();
        {
            // The inner block ends the connection's scope before timing resumes and the next
            // delete uses the pool.
            auto c = pool->acquire().value();
            write_rows(*c, rows, false);
        }
        state.ResumeTiming();
    }
    if (!millis.empty()) {
        std::ranges::nth_element(millis, millis.begin() + static_cast<std::ptrdiff_t>(millis.size() / 2));
        state.counters["p50_ms"] = millis[millis.size() / 2];
    }
}

// Bulk insert rate: batches of 1000 chunks (chunk + vector + full-text row each) into a fresh database.
void bulk_insert(benchmark::State& state, bool json_vectors) {
    // Declared before the pool so that it is destroyed after it: the database is closed before its
    // folder goes away.
    testing_support::TempDir dir("lumora-store-bench-insert");
    auto pool = init_database(bench_options(dir / "lumora.db")).value();
    std::mt19937 rng(1);
    TextMaker text;
    std::vector<std::vector<ChunkRow>> batches;
    // Ten batches are made ahead, so random text and vectors cost nothing in the timed part.
    for (std::size_t b = 0; b < 10; ++b) {
        batches.push_back(make_rows(b * batch_size, batch_size, rng, text));
    }
    std::size_t b = 0;
    std::size_t offset = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A copy, because the ids are changed below and the original batch may be needed again.
        auto rows = batches[b++ % batches.size()];
        for (auto& row : rows) {
            // The suffix is the iteration number: "item-3" becomes "item-3-0" in the first
            // iteration. Even a batch used twice gets new content ids.
            row.content_id += "-" + std::to_string(offset);  // every batch adds new items
        }
        ++offset;
        // Borrowed while the timer is paused, so only the inserts and the commit are measured.
        auto c = pool->acquire().value();
        state.ResumeTiming();
        write_rows(*c, rows, json_vectors);
    }
    const auto chunks = static_cast<double>(state.iterations() * batch_size);
    state.counters["chunks_per_s"] = benchmark::Counter(chunks, benchmark::Counter::kIsRate);
    // Each chunk is three rows: chunk, vector and full text. kIsRate divides the total by the
    // elapsed time.
    state.counters["rows_per_s"] = benchmark::Counter(3 * chunks, benchmark::Counter::kIsRate);
}

void BM_BulkInsert_JsonVectors(benchmark::State& state) { bulk_insert(state, true); }
void BM_BulkInsert_BlobVectors(benchmark::State& state) { bulk_insert(state, false); }

// A local file as the files provider hands it over.
class BenchFileItem final : public SyncItem {
public:
    BenchFileItem(std::string path, std::string text) : text_(std::move(text)) {
        common_.key = std::move(path);
        common_.parent = "/bench/docs";
        // One clock reading sets both fields, so the file counts as never modified since its
        // creation.
        common_.created_at = common_.modified_at = std::chrono::system_clock::now();
    }
    SourceType source_type() const override { return SourceType::LocalFile; }
    std::optional<std::string> embedding_text() const override { return text_; }
    const SyncItemCommon& common() const override { return common_; }
    core::Json metadata_json() const override {
        // The name is what follows the last slash: "/bench/docs/0/12.txt" gives "12.txt". Without
        // a slash, rfind returns npos, adding 1 wraps to 0 and the whole key is used. Cutting the
        // excerpt at 200 bytes cannot split a character, as the generated text is ASCII.
        return core::Json{{"path", common_.key}, {"name", common_.key.substr(common_.key.rfind('/') + 1)},
                          {"ext", "txt"},        {"size_bytes", 2048},
                          {"mime", "text/plain"}, {"folder", common_.parent},
                          {"hash", "0123456789abcdef"}, {"text_excerpt", text_.substr(0, 200)},
                          {"excerpt_method", "plain"}, {"indexing_time_ms", 3}};
    }
    std::string_view title() const override { return "archivo.txt"; }
    std::string source_ref() const override { return "file:" + common_.key; }

private:
    SyncItemCommon common_;
    std::string text_;
};

// `store` of 1,000 new local files (two statements each, as the back-end runs them) into a database that already
// holds the earlier iterations' files.
void BM_StoreLocalFiles_1000(benchmark::State& state) {
    testing_support::TempDir dir("lumora-store-bench-files");
    auto pool = init_database(bench_options(dir / "lumora.db")).value();
    ensure_pipeline_schema(*pool).value();
    const FilesStorage files(pool);
    TextMaker text;
    std::size_t round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<SyncItem>> items;
        for (std::size_t i = 0; i < 1000; ++i) {
            // The round number in the path makes every key new, so each iteration adds files
            // instead of updating those of the one before.
            items.push_back(std::make_unique<BenchFileItem>(
                "/bench/docs/" + std::to_string(round) + "/" + std::to_string(i) + ".txt", text.sentence(300)));
        }
        ++round;
        state.ResumeTiming();
        const auto result = files.store(items);
        if (!result.failed.empty()) {
            state.SkipWithError(result.failed.front().error.c_str());
            break;
        }
    }
    state.counters["items_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * 1000), benchmark::Counter::kIsRate);
}

// A OneNote-like page of about 1 MB: absolutely positioned outlines holding paragraphs with inline styles,
// lists, tables and entities.
std::string onenote_like_page(std::size_t bytes) {
    TextMaker text;
    std::string html = "<html lang=\"es-ES\"><head><title>Cuaderno de clase</title><meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=utf-8\" /><meta name=\"created\" "
                       "content=\"2024-01-10T09:00:00.0000000\" /></head><body data-absolute-enabled=\"true\" "
                       "style=\"font-family:Calibri;font-size:11pt\">";
    // The size is checked before each block, so the page ends up at least the requested size, over
    // by up to one block plus the closing tags.
    for (int block = 0; html.size() < bytes; ++block) {
        html += "<div id=\"div:{" + std::to_string(block) +
                "}\" data-id=\"_default\" style=\"position:absolute;left:48px;top:115px;width:624px\">";
        html += "<h2 style=\"font-size:14pt;color:#1e4e79\">" + text.sentence(4) + "</h2>";
        for (int p = 0; p < 4; ++p) {
            // The &amp; and &nbsp; entities and the bold span inside a sentence make the converter
            // decode entities and cross inline tags in every paragraph.
            html += "<p id=\"p:{" + std::to_string(p) + "}\" style=\"margin-top:0pt;margin-bottom:0pt\">" +
                    text.sentence(25) + " &amp; <span style=\"font-weight:bold\">" + text.sentence(3) +
                    "</span>&nbsp;" + text.sentence(10) + "</p>";
        }
        html += "<ul><li>" + text.sentence(6) + "</li><li>" + text.sentence(8) + "</li></ul>";
        html += "<table style=\"border:1px solid;border-collapse:collapse\"><tr><td style=\"border:1px solid\">" +
                text.sentence(3) + "</td><td style=\"border:1px solid\">" + text.sentence(3) + "</td></tr></table>";
        html += "</div>";
    }
    return html + "</body></html>";
}

void BM_HtmlToText_OneNotePage_1MB(benchmark::State& state) {
    const std::string page = onenote_like_page(1 << 20);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumora::html::html_to_text(page));
    }
    // Uses the real page size, which is slightly above 1 MiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace

// A fixed count makes the database end at the same 5,000 files in every run, which matters because
// it grows as it is measured. Real time also counts waiting for the disk, and items_per_s is then
// based on it.
BENCHMARK(BM_StoreLocalFiles_1000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_HtmlToText_OneNotePage_1MB)->Unit(benchmark::kMillisecond);
// The argument is k, the number of neighbours asked for.
BENCHMARK(BM_KnnVec0Only_Raw)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Knn_RawVsHelper)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KnnFiltered_RawVsHelper)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fts_RawVsHelper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnsureUnifiedSchema_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InitializeSchema_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteAndRewriteItem_100k)->Unit(benchmark::kMillisecond);
// Fixed at 200, since every timed delete brings an untimed rewrite that the library would not
// count when choosing a number of iterations.
BENCHMARK(BM_DeleteItemRows_100k)->Unit(benchmark::kMillisecond)->Iterations(200);
// Ten iterations use each prepared batch once, so the JSON and blob runs both insert the same
// 10,000 chunks.
BENCHMARK(BM_BulkInsert_JsonVectors)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_BulkInsert_BlobVectors)->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
