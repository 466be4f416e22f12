// How hybrid search grows with the index: 10k, 100k and 1M chunks, each figure beside the raw statements of the
// exact search in the same run (alternated, median of the rounds):
//  - hybrid: HybridSearch::search (no re-ranking, a fixed query vector, limit 10);
//  - raw FTS5: the full OR query of the query's words ranked by bm25 over every match, joined to the chunk rows;
//  - raw vec0: the exact k-nearest-neighbour scan of the float vectors (k = 100: twenty hits with the floor's
//    over-fetch, as the exact search asks);
//  - recall@10 of vector_search against the exact scan's ten nearest;
//  - the in-text scan for CJK words (a query whose CJK word no chunk holds, so the whole index is read).
// Data: chunk texts of 60 words drawn with a skewed (geometric) law from 3,000 made-up Spanish-looking words, so a
// query's words are found in 1 to 45 % of the chunks; vectors are clustered random unit vectors (one random centre
// per 50 chunks, each vector its centre plus Gaussian noise of norm ≈ 0.8, so members of a cluster have a
// similarity near 0.6 and strangers near 0); query vectors are new points of the same clusters. Five source types
// in turn.
// The databases are generated once (bulk inserts in one transaction, the sign index built by the same code as the
// migration) into <build>/search-scale-data/ and reused.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>

#include "bench_data_dir.h"
#include "made_up_words.h"
#include "embeddings/embedding_generator.h"
#include "search/hybrid_search.h"
#include "search/retrieval_stage.h"
#include "store/fts_query.h"
#include "store/init_database.h"
#include "store/sqlite_vec.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;

constexpr std::size_t dimension = 384;
constexpr float noise = 0.8F;

fs::path data_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "search-scale-data";
}

std::vector<float> normalized(std::vector<float> v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    const auto norm = static_cast<float>(std::sqrt(sum));
    for (auto& x : v) x /= norm;
    return v;
}

// One centre per 50 chunks, so a query's ten nearest are members of its cluster at every size.
std::vector<std::vector<float>> cluster_centres(std::size_t chunks) {
    std::mt19937 rng(5);
    std::normal_distribution<float> normal;
    std::vector<std::vector<float>> out;
    for (std::size_t c = 0; c < std::max<std::size_t>(1, chunks / 50); ++c) {
        std::vector<float> v(dimension);
        for (auto& x : v) x = normal(rng);
        out.push_back(normalized(std::move(v)));
    }
    return out;
}

std::vector<float> clustered_vector(const std::vector<std::vector<float>>& centres, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0F, noise / std::sqrt(float(dimension)));
    const auto& centre = centres[rng() % centres.size()];
    std::vector<float> v(centre);
    for (auto& x : v) x += normal(rng);
    return normalized(std::move(v));
}

fs::path database_file(std::size_t chunks) { return data_folder() / fmt::format("chunks-{}.db", chunks); }

std::shared_ptr<store::DbPool> open_database(std::size_t chunks) {
    fs::create_directories(data_folder());
    store::DbPoolOptions options;
    options.database_file = database_file(chunks);
    const auto opening = Clock::now();
    auto db = store::init_database(options).value();
    auto c = db->acquire().value();
    if (static_cast<std::size_t>(c->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value()) == chunks) {
        // Start-up includes comparing the sign index with the vector rows.
        std::printf("%8zu chunks: database opened with its schema checked in %.2f s\n", chunks,
                    std::chrono::duration<double>(Clock::now() - opening).count());
        return db;
    }
    std::fprintf(stderr, "generating %zu chunks into %s …\n", chunks, options.database_file.c_str());
    const auto started = Clock::now();
    auto tx = c->begin_immediate().value();
    for (const char* sql : {"DELETE FROM unified_embeddings", "DELETE FROM unified_vec_embeddings",
                            "DELETE FROM unified_chunks_fts", "DELETE FROM unified_vec_signs"}) {
        c->execute(sql).value();
    }
    std::mt19937 rng(42);
    std::geometric_distribution<int> skew(0.01);
    const auto words = made_up_words();
    const auto centres = cluster_centres(chunks);
    const char* types[] = {"LocalFile", "Email", "TeamsMessage", "OneNotePage", "OneDriveFile"};
    for (std::size_t i = 0; i < chunks; ++i) {
        std::string text;
        for (int w = 0; w < 60; ++w) text += (w ? " " : "") + words[std::size_t(skew(rng)) % words.size()];
        const auto blob = store::vector_to_blob(clustered_vector(centres, rng));
        const std::string content = "item-" + std::to_string(i / 5);
        const char* type = types[(i / 5) % 5];
        const auto row = c->execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, "
                                    "chunk_text, start_token, end_token, vector) VALUES (?, ?, ?, ?, ?, 0, 60, ?)",
                                    {content, type, std::int64_t(i / 5), std::int64_t(i % 5), text, blob})
                             .value();
        c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, ?)",
                   {row.last_insert_rowid, blob, type})
            .value();
        c->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, ?, ?)",
                   {row.last_insert_rowid, text, content, type})
            .value();
    }
    store::rebuild_vector_signs(*c).value();
    tx.commit().value();
    std::fprintf(stderr, "generated in %.0f s\n", std::chrono::duration<double>(Clock::now() - started).count());
    return db;
}

class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    FixedGenerator(std::size_t chunks, std::size_t count) {
        std::mt19937 rng(99);
        const auto centres = cluster_centres(chunks);
        for (std::size_t i = 0; i < count; ++i) vectors.push_back(clustered_vector(centres, rng));
    }
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return core::fail("unused"); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override {
        return vectors[next % vectors.size()];
    }
    std::uint64_t dimension() const override { return 384; }
    std::vector<embeddings::Vector> vectors;
    std::atomic<std::size_t> next{0};
};

// Two words as embed_bench asks (ranks below 200 and below 400), every fourth query of two very common words only.
std::vector<std::string> queries(std::size_t count) {
    const auto words = made_up_words();
    std::vector<std::string> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 4 == 3) {
            out.push_back(words[i % 5] + " " + words[5 + i % 7]);
        } else {
            out.push_back(words[(i * 7) % 200] + " " + words[(i * 13) % 400]);
        }
    }
    return out;
}

double median(std::vector<double> samples) {
    if (samples.empty()) return 0;
    std::nth_element(samples.begin(), samples.begin() + long(samples.size() / 2), samples.end());
    return samples[samples.size() / 2];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void BM_SearchScale(benchmark::State& state) {
    const auto chunks = static_cast<std::size_t>(state.range(0));
    const std::size_t rounds = chunks >= 1'000'000 ? 15 : chunks >= 100'000 ? 31 : 61;
    auto pool = open_database(chunks);
    auto generator = std::make_shared<FixedGenerator>(chunks, rounds);
    auto unified = std::make_shared<store::UnifiedStore>(pool);
    search::HybridSearch service(pool, unified, generator, nullptr);
    sqlite3* db = nullptr;
    sqlite3_open_v2(database_file(chunks).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    store::load_sqlite_vec(db, store::default_vec0_path().value()).value();
    const char* fts_sql =
        "SELECT e.content_id, e.source_type, e.local_id, e.chunk_text, e.section_title, e.page_number, "
        "bm25(unified_chunks_fts) as score FROM unified_chunks_fts f JOIN unified_embeddings e ON f.rowid = e.id "
        "WHERE unified_chunks_fts MATCH ? ORDER BY score LIMIT ?";
    const char* knn_sql =
        "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_text, v.distance FROM unified_vec_embeddings v "
        "JOIN unified_embeddings e ON v.embedding_id = e.id WHERE v.embedding MATCH ? AND k = ? ORDER BY v.distance";
    sqlite3_stmt* fts = nullptr;
    sqlite3_stmt* knn = nullptr;
    sqlite3_prepare_v2(db, fts_sql, -1, &fts, nullptr);
    sqlite3_prepare_v2(db, knn_sql, -1, &knn, nullptr);
    const auto texts = queries(rounds);
    const std::int64_t limit = 10;
    std::vector<double> hybrid_ms, fts_ms, knn_ms, recall;
    auto raw_fts = [&](const std::string& text) {
        const auto start = Clock::now();
        const std::string expression = store::build_fts_or_query(text);
        sqlite3_bind_text(fts, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(fts, 2, limit * 2);
        while (sqlite3_step(fts) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_bytes(fts, 3));
        sqlite3_reset(fts);
        fts_ms.push_back(ms_since(start));
    };
    auto exact_knn = [&](const std::vector<float>& vector, std::int64_t k) {
        std::vector<std::int64_t> ids;
        sqlite3_bind_blob(knn, 1, vector.data(), int(dimension * 4), SQLITE_STATIC);
        sqlite3_bind_int64(knn, 2, k);
        while (sqlite3_step(knn) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(knn, 0));
        sqlite3_reset(knn);
        return ids;
    };
    auto hybrid = [&](std::size_t q) {
        generator->next = q;
        const auto start = Clock::now();
        auto outcome = service.search(texts[q], std::nullopt, limit);
        hybrid_ms.push_back(ms_since(start));
        if (!outcome) state.SkipWithError("search failed");
        benchmark::DoNotOptimize(outcome);
    };
    for (auto _ : state) {
        for (std::size_t q = 0; q < rounds; ++q) {
            const auto& vector = generator->vectors[q];
            auto references = [&] {
                raw_fts(texts[q]);
                const auto start = Clock::now();
                benchmark::DoNotOptimize(
                    exact_knn(vector, std::int64_t(store::UnifiedStore::neighbour_count(limit * 2, false, true))));
                knn_ms.push_back(ms_since(start));
            };
            if (q % 2 == 0) {
                hybrid(q);
                references();
            } else {
                references();
                hybrid(q);
            }
            // Recall of the ten nearest, no floor, against the exact scan.
            const auto exact = exact_knn(vector, 10);
            const auto found = unified->vector_search(vector, std::nullopt, 10, std::nullopt).value();
            std::set<std::int64_t> truth(exact.begin(), exact.end());
            std::size_t hits = 0;
            for (const auto& hit : found) hits += truth.count(hit.id);
            recall.push_back(double(hits) / double(std::max<std::size_t>(1, truth.size())));
        }
    }
    double mean_recall = 0, min_recall = 1;
    for (double r : recall) {
        mean_recall += r / double(recall.size());
        min_recall = std::min(min_recall, r);
    }
    // The CJK in-text scan on its own: no chunk holds the word, so every chunk text is read.
    std::vector<double> cjk_ms;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(search::keyword_search(*pool, "会議室予約", std::nullopt, 20));
        cjk_ms.push_back(ms_since(start));
    }
    state.counters["hybrid_p50_ms"] = median(hybrid_ms);
    state.counters["raw_fts_p50_ms"] = median(fts_ms);
    state.counters["raw_vec0_p50_ms"] = median(knn_ms);
    state.counters["recall_at_10"] = mean_recall;
    state.counters["recall_at_10_min"] = min_recall;
    state.counters["cjk_scan_p50_ms"] = median(cjk_ms);
    std::printf("%8zu chunks: hybrid p50 %8.1f ms | raw FTS5 p50 %8.1f ms | raw vec0 p50 %8.1f ms | recall@10 %.3f "
                "(min %.2f) | CJK scan %8.1f ms\n",
                chunks, median(hybrid_ms), median(fts_ms), median(knn_ms), mean_recall, min_recall, median(cjk_ms));
    std::fflush(stdout);
    sqlite3_finalize(fts);
    sqlite3_finalize(knn);
    sqlite3_close_v2(db);
}

}  // namespace

BENCHMARK(BM_SearchScale)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-search-scale-bench");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
