// How search holds up as the index grows: 10k, 100k and 1M chunks, each figure beside the exact reference in the
// same run (subject and reference alternated per query):
//  - vector: UnifiedStore::vector_search (limit 10, no floor), p50/p95, and its recall@10 against the exact
//    sqlite-vec scan (whose own time is printed beside), for three shapes of vectors (below);
//  - keyword: search::keyword_search (20 chunks, as the retrieval stage asks for a limit of 10), p50/p95, and the
//    overlap of its first ten with the first ten of FTS5's own bm25() order over every match (the raw statement,
//    whose time is printed beside), per kind of query (below). The overlap counts a chunk outside the reference's
//    ten as a match when bm25() gives it the same score as the reference's tenth (ties are equally right). Beside
//    them, the one-pass ranking of every match (store::rank_by_bm25, what the search did before word heads). The
//    word heads (store/fts_heads.h) are built when a common word is first searched: each kind's queries run once
//    before the timed rounds, and the slowest of those first runs is printed as "first use";
//  - hybrid: HybridSearch::search (no re-ranking, limit 10) over the sentence-embedding shape, p50;
//  - CJK words inside runs (search::keyword_search, which reads only the chunks the CJK gram index names),
//    p50/p95 beside the scan of every chunk's text that finds the same chunks without the index, and whether the
//    two found the same chunks in the same order, per kind of query: a common word, a rare one, two words, and a
//    word no chunk holds.
//
// Vectors, v = normalize(M·m + S·c + T·z/√384), with m one fixed mean direction, c the centre of the chunk's
// cluster (one per 50 chunks) and z Gaussian noise; a query is a new point of a cluster with more noise:
//  - zero-centred: no common direction (strangers at cosine 0, cluster members near 0.6);
//  - sentence-embedding: a common direction, random pairs at cosine ≈ 0.80 and most coordinates of one sign in
//    nearly every chunk, queries at the distance of a short question from its passages;
//  - anisotropic: the same with twelve coordinates six times as spread as the others (scale kept), so most of
//    the differences sit in a few coordinates.
// The measured random-pair cosine and the queries' mean top-1 cosine are printed with each shape, and beside them
// the sign pass's own time, the share of the true ten among the first N entries of its order, and the load
// average.
// Texts: 20 to 120 words drawn with a skewed (geometric) law from 3,000 made-up Spanish-looking words, so the word
// of rank r is in about 1 − (1 − 0.01·0.99^r)^70 of the chunks: rank 0 in 50 %, rank 370 in about 1.7 %, rank 600
// in about 0.17 %. Query kinds: two rare words (ranks 550-750), five words at 1-2 % (ranks 340-400), two common
// words (ranks 0-12), one rare and two common, and the mix the hybrid figure uses (two words of ranks below 200
// and 400, every fourth query two common ones). Every eighth chunk is Japanese instead: 15 to 60 words drawn with
// the same law from 2,000 made-up words (kanji compounds, one in five in katakana), each followed by a particle,
// with commas and full stops between clauses. Only the sentence-embedding databases hold the texts.
// The databases are generated once (bulk inserts in one transaction, the sign index built by the same code as the
// migration) into <build>/search-scale-data/ and reused; a 1M database takes several gigabytes.
// SEARCH_SCALE_SHAPE=<name> runs one shape only (so the three can be generated side by side).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "embeddings/embedding_generator.h"
#include "made_up_words.h"
#include "search/hybrid_search.h"
#include "search/cjk_words.h"
#include "search/retrieval_stage.h"
#include "store/cjk_grams.h"
#include "store/fts_bm25.h"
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
using Vec = std::vector<float>;

constexpr std::size_t dimension = 384;

struct Shape {
    const char* name;
    float mean_weight;   // M
    float centre_weight; // S
    float noise;         // T, chunks
    float query_noise;   // T, queries
    bool anisotropic;
    bool texts;  // the keyword and hybrid figures run on this shape's databases
};

constexpr Shape shapes[] = {
    {"zero-centred", 0.0F, 1.0F, 0.8F, 0.8F, false, false},
    {"sentence-embedding", 1.0F, 0.4F, 0.3F, 0.54F, false, true},
    {"anisotropic", 1.0F, 0.4F, 0.3F, 0.54F, true, false},
};

fs::path data_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "search-scale-data";
}

void normalize(Vec& v) {
    double sum = 0;
    for (float x : v) sum += double(x) * x;
    const auto norm = static_cast<float>(std::sqrt(sum));
    for (auto& x : v) x /= norm;
}

// The vectors of one shape and size: its mean direction, per-coordinate spread and cluster centres.
class VectorSpace {
public:
    VectorSpace(const Shape& shape, std::size_t chunks) : shape_(shape), scale_(dimension, 1.0F), mean_(dimension) {
        std::mt19937 rng(5);
        std::normal_distribution<float> normal;
        if (shape.anisotropic) {
            for (std::size_t i = 0; i < 12; ++i) scale_[i * 31 % dimension] = 6.0F;
            double sum = 0;
            for (float s : scale_) sum += double(s) * s;
            for (auto& s : scale_) s /= static_cast<float>(std::sqrt(sum / dimension));
        }
        for (auto& x : mean_) x = normal(rng);
        normalize(mean_);
        for (std::size_t c = 0; c < std::max<std::size_t>(1, chunks / 50); ++c) {
            Vec v(dimension);
            for (std::size_t i = 0; i < dimension; ++i) v[i] = normal(rng) * scale_[i];
            normalize(v);
            centres_.push_back(std::move(v));
        }
    }
    Vec chunk(std::mt19937& rng) const { return point(rng, shape_.noise); }
    Vec query(std::mt19937& rng) const { return point(rng, shape_.query_noise); }

private:
    Vec point(std::mt19937& rng, float noise) const {
        std::normal_distribution<float> normal(0.0F, noise / std::sqrt(float(dimension)));
        const auto& centre = centres_[rng() % centres_.size()];
        Vec v(dimension);
        for (std::size_t i = 0; i < dimension; ++i) {
            v[i] = shape_.mean_weight * mean_[i] + shape_.centre_weight * centre[i] + normal(rng) * scale_[i];
        }
        normalize(v);
        return v;
    }
    Shape shape_;
    Vec scale_;
    Vec mean_;
    std::vector<Vec> centres_;
};

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
    } else {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
    }
    out += char(0x80 | (c & 0x3F));
    return out;
}

// 2,000 made-up Japanese words from a fixed seed: two or three kanji of the first 2,000 of the block (so 会議, say,
// never occurs), every fifth word three or four katakana.
std::vector<std::string> made_up_cjk_words() {
    std::mt19937 rng(11);
    std::vector<std::string> words;
    for (int i = 0; i < 2000; ++i) {
        std::string w;
        if (i % 5 == 4) {
            for (int s = 3 + int(rng() % 2); s > 0; --s) w += utf8(0x30A2 + rng() % 82);
        } else {
            for (int s = 2 + int(rng() % 2); s > 0; --s) w += utf8(0x4E00 + rng() % 2000);
        }
        words.push_back(std::move(w));
    }
    return words;
}

std::string japanese_text(std::mt19937& rng, const std::vector<std::string>& words) {
    static const char* particles[] = {"の", "を", "に", "は", "が", "と", "で"};
    std::geometric_distribution<int> skew(0.01);
    std::uniform_int_distribution<int> length(15, 60);
    std::string text;
    for (int w = length(rng); w > 0; --w) {
        text += words[std::size_t(skew(rng)) % words.size()];
        text += particles[rng() % 7];
        if (rng() % 4 == 0) text += rng() % 2 ? "、" : "。";
    }
    return text;
}

fs::path database_file(std::size_t chunks, const Shape& shape) {
    return data_folder() / fmt::format("chunks-{}-{}.db", chunks, shape.name);
}

std::shared_ptr<store::DbPool> open_database(std::size_t chunks, const Shape& shape) {
    fs::create_directories(data_folder());
    store::DbPoolOptions options;
    options.database_file = database_file(chunks, shape);
    const auto opening = Clock::now();
    auto db = store::init_database(options).value();
    auto c = db->acquire().value();
    if (static_cast<std::size_t>(c->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value()) == chunks) {
        // Start-up includes comparing the sign index with the vector rows.
        std::printf("%8zu chunks, %s: database opened with its schema checked in %.2f s\n", chunks, shape.name,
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
    std::uniform_int_distribution<int> length(20, 120);
    const auto words = made_up_words();
    const auto cjk_words = made_up_cjk_words();
    const VectorSpace space(shape, chunks);
    const char* types[] = {"LocalFile", "Email", "TeamsMessage", "OneNotePage", "OneDriveFile"};
    for (std::size_t i = 0; i < chunks; ++i) {
        std::string text = "x";
        if (shape.texts && i % 8 == 7) {
            text = japanese_text(rng, cjk_words);
        } else if (shape.texts) {
            text.clear();
            for (int w = length(rng); w > 0; --w) {
                text += (text.empty() ? "" : " ") + words[std::size_t(skew(rng)) % words.size()];
            }
        }
        const auto blob = store::vector_to_blob(space.chunk(rng));
        const std::string content = "item-" + std::to_string(i);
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
    const auto signing = Clock::now();
    store::rebuild_vector_signs(*c).value();
    const double signing_s = std::chrono::duration<double>(Clock::now() - signing).count();
    store::rebuild_cjk_grams(*c).value();
    tx.commit().value();
    std::fprintf(stderr, "generated in %.0f s (sign index built in %.1f s)\n",
                 std::chrono::duration<double>(Clock::now() - started).count(), signing_s);
    return db;
}

class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    explicit FixedGenerator(std::vector<Vec> vectors) : vectors(std::move(vectors)) {}
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return core::fail("unused"); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override {
        return vectors[next % vectors.size()];
    }
    std::uint64_t dimension() const override { return 384; }
    std::vector<Vec> vectors;
    std::atomic<std::size_t> next{0};
};

struct QueryKind {
    const char* name;
    std::vector<std::string> texts;
};

// `count` queries of each kind, the words picked by rank from the fixed word list.
std::vector<QueryKind> query_kinds(std::size_t count) {
    const auto words = made_up_words();
    auto pick = [&](std::size_t low, std::size_t high, std::size_t n) { return words[low + (n * 37) % (high - low)]; };
    std::vector<QueryKind> kinds = {{"2 rare words", {}},  {"5 words at 1-2 %", {}},
                                    {"2 common words", {}}, {"1 rare + 2 common", {}},
                                    {"the hybrid mix", {}}};
    for (std::size_t i = 0; i < count; ++i) {
        kinds[0].texts.push_back(pick(550, 750, i) + " " + pick(550, 750, i + 101));
        std::string five;
        for (std::size_t w = 0; w < 5; ++w) five += (w ? " " : "") + pick(340, 400, i * 5 + w);
        kinds[1].texts.push_back(five);
        kinds[2].texts.push_back(pick(0, 12, i) + " " + pick(0, 12, i + 5));
        kinds[3].texts.push_back(pick(550, 750, i) + " " + pick(0, 12, i) + " " + pick(0, 12, i + 5));
        kinds[4].texts.push_back(i % 4 == 3 ? words[i % 5] + " " + words[5 + i % 7]
                                            : words[(i * 7) % 200] + " " + words[(i * 13) % 400]);
    }
    return kinds;
}

double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::ranges::sort(samples);
    const auto at = static_cast<std::size_t>(std::ceil(share * double(samples.size()))) - 1;
    return samples[std::min(at, samples.size() - 1)];
}

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

struct RawDatabase {
    explicit RawDatabase(const fs::path& file) {
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        store::load_sqlite_vec(db, store::default_vec0_path().value()).value();
    }
    ~RawDatabase() {
        for (auto* stmt : statements) sqlite3_finalize(stmt);
        sqlite3_close_v2(db);
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        statements.push_back(stmt);
        return stmt;
    }
    sqlite3* db = nullptr;
    std::vector<sqlite3_stmt*> statements;
};

void BM_SearchScale(benchmark::State& state) {
    const auto chunks = static_cast<std::size_t>(state.range(0));
    const std::size_t rounds = chunks >= 1'000'000 ? 15 : chunks >= 100'000 ? 31 : 61;
    for (auto _ : state) {
        const char* only = std::getenv("SEARCH_SCALE_SHAPE");
        for (const auto& shape : shapes) {
            if (only != nullptr && std::string_view(only) != shape.name) continue;
            auto pool = open_database(chunks, shape);
            auto unified = std::make_shared<store::UnifiedStore>(pool);
            RawDatabase raw(database_file(chunks, shape));
            auto* knn = raw.prepare(
                "SELECT v.embedding_id, v.distance FROM unified_vec_embeddings v WHERE v.embedding MATCH ? AND k = ? "
                "ORDER BY v.distance");
            auto exact_knn = [&](const Vec& vector, std::int64_t k) {
                std::vector<std::pair<std::int64_t, double>> out;
                sqlite3_bind_blob(knn, 1, vector.data(), int(dimension * 4), SQLITE_STATIC);
                sqlite3_bind_int64(knn, 2, k);
                while (sqlite3_step(knn) == SQLITE_ROW) {
                    out.emplace_back(sqlite3_column_int64(knn, 0), sqlite3_column_double(knn, 1));
                }
                sqlite3_reset(knn);
                return out;
            };
            // Query vectors, and the shape's figures: random-pair cosine, queries' top-1 cosine.
            const VectorSpace space(shape, chunks);
            std::mt19937 rng(99);
            std::vector<Vec> queries;
            for (std::size_t q = 0; q < rounds; ++q) queries.push_back(space.query(rng));
            double pair_cosine = 0;
            for (int p = 0; p < 500; ++p) {
                const auto a = space.chunk(rng), b = space.chunk(rng);
                double dot = 0;
                for (std::size_t i = 0; i < dimension; ++i) dot += double(a[i]) * b[i];
                pair_cosine += dot / 500;
            }
            std::vector<double> search_ms, exact_ms, recall, top1, sign_ms;
            // Where the time goes and how deep the sign order must be read: the sign pass alone, and how many of
            // the true ten sit among its first N entries (an exact re-ranking of those N finds exactly them).
            constexpr std::size_t depths[] = {128, 256, 512, 1024, 2048, 4096, 8192};
            std::vector<double> within(std::size(depths), 0.0);
            for (std::size_t q = 0; q < rounds; ++q) {
                auto subject = [&] {
                    const auto start = Clock::now();
                    auto found = unified->vector_search(queries[q], std::nullopt, 10, std::nullopt);
                    search_ms.push_back(ms_since(start));
                    if (!found) {
                        std::fprintf(stderr, "vector search failed: %s\n", found.error().message().c_str());
                        state.SkipWithError("vector search failed");
                    }
                    return found.value_or(std::vector<store::VectorSearchHit>{});
                };
                auto reference = [&] {
                    const auto start = Clock::now();
                    auto exact = exact_knn(queries[q], 10);
                    exact_ms.push_back(ms_since(start));
                    return exact;
                };
                std::vector<store::VectorSearchHit> found;
                std::vector<std::pair<std::int64_t, double>> exact;
                if (q % 2 == 0) {
                    found = subject();
                    exact = reference();
                } else {
                    exact = reference();
                    found = subject();
                }
                std::set<std::int64_t> truth;
                for (const auto& [id, distance] : exact) truth.insert(id);
                if (chunks >= store::UnifiedStore::sign_search_min_rows) {
                    auto connection = pool->acquire().value();
                    const auto start = Clock::now();
                    const auto scan = store::nearest_by_signs(*connection, queries[q], std::nullopt,
                                                              store::UnifiedStore::sign_candidate_max)
                                          .value();
                    sign_ms.push_back(ms_since(start));
                    for (std::size_t d = 0; d < std::size(depths); ++d) {
                        std::size_t in = 0;
                        for (std::size_t i = 0; i < std::min(depths[d], scan.nearest.size()); ++i) {
                            in += truth.count(scan.nearest[i].id);
                        }
                        within[d] += double(in) / double(std::max<std::size_t>(1, truth.size())) / double(rounds);
                    }
                }
                std::size_t hits = 0;
                for (const auto& hit : found) hits += truth.count(hit.id);
                recall.push_back(double(hits) / double(std::max<std::size_t>(1, truth.size())));
                if (!exact.empty()) top1.push_back(1.0 - exact[0].second * exact[0].second / 2);
            }
            std::printf("%8zu chunks | vector %-18s | p50 %7.1f ms p95 %7.1f ms | recall@10 %.3f (min %.2f) | exact "
                        "scan p50 %7.1f ms | pair cos %.2f, top-1 cos %.2f\n",
                        chunks, shape.name, percentile(search_ms, 0.5), percentile(search_ms, 0.95), mean(recall),
                        *std::ranges::min_element(recall), percentile(exact_ms, 0.5), pair_cosine, mean(top1));
            std::printf("%8zu chunks | vector %-18s | sign pass p50 %7.1f ms | true ten within the first", chunks,
                        shape.name, percentile(sign_ms, 0.5));
            for (std::size_t d = 0; d < std::size(depths); ++d) std::printf(" %zu: %.3f", depths[d], within[d]);
            double load[1] = {0};
            getloadavg(load, 1);
            std::printf(" | load average %.1f\n", load[0]);
            std::fflush(stdout);
            state.counters[fmt::format("{}_recall", shape.name)] = mean(recall);
            if (!shape.texts) continue;

            // Keyword kinds against FTS5's own order over every match.
            auto* fts = raw.prepare(
                "SELECT e.content_id, bm25(unified_chunks_fts) AS score FROM unified_chunks_fts f JOIN "
                "unified_embeddings e ON f.rowid = e.id WHERE unified_chunks_fts MATCH ? ORDER BY score LIMIT 40");
            for (const auto& kind : query_kinds(rounds)) {
                std::vector<double> keyword_ms, raw_ms, one_pass_ms, overlap;
                double first_use_ms = 0;
                for (const auto& text : kind.texts) {
                    const auto start = Clock::now();
                    benchmark::DoNotOptimize(search::keyword_search(*pool, text, std::nullopt, 20));
                    first_use_ms = std::max(first_use_ms, ms_since(start));
                }
                for (std::size_t q = 0; q < kind.texts.size(); ++q) {
                    const auto& text = kind.texts[q];
                    auto subject = [&] {
                        const auto start = Clock::now();
                        auto hits = search::keyword_search(*pool, text, std::nullopt, 20);
                        keyword_ms.push_back(ms_since(start));
                        if (!hits) {
                            std::fprintf(stderr, "keyword search failed: %s\n", hits.error().message().c_str());
                            state.SkipWithError("keyword search failed");
                        }
                        return hits.value_or(std::vector<search::RankedChunk>{});
                    };
                    auto reference = [&] {
                        std::vector<std::pair<std::string, double>> out;
                        const auto start = Clock::now();
                        const std::string expression = store::build_fts_or_query(text);
                        sqlite3_bind_text(fts, 1, expression.c_str(), -1, SQLITE_TRANSIENT);
                        while (sqlite3_step(fts) == SQLITE_ROW) {
                            out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(fts, 0)),
                                             sqlite3_column_double(fts, 1));
                        }
                        sqlite3_reset(fts);
                        raw_ms.push_back(ms_since(start));
                        return out;
                    };
                    auto one_pass = [&] {
                        auto c = pool->acquire().value();
                        const auto start = Clock::now();
                        auto ranking = store::rank_by_bm25(*c, "unified_chunks_fts", store::build_fts_or_query(text));
                        if (ranking) benchmark::DoNotOptimize(ranking->next(40));
                        one_pass_ms.push_back(ms_since(start));
                    };
                    std::vector<search::RankedChunk> hits;
                    std::vector<std::pair<std::string, double>> best;
                    if (q % 2 == 0) {
                        hits = subject();
                        best = reference();
                        one_pass();
                    } else {
                        one_pass();
                        best = reference();
                        hits = subject();
                    }
                    const std::size_t top = std::min<std::size_t>(10, best.size());
                    if (top == 0) continue;
                    const double tenth = best[top - 1].second;
                    std::size_t matched = 0;
                    for (std::size_t i = 0; i < std::min<std::size_t>(10, hits.size()); ++i) {
                        const auto at = std::ranges::find(best, hits[i].content_id,
                                                          &std::pair<std::string, double>::first);
                        if (at == best.end()) continue;
                        if (at - best.begin() < std::ptrdiff_t(top) ||
                            std::abs(at->second - tenth) <= 1e-9 * std::abs(tenth)) {
                            ++matched;
                        }
                    }
                    overlap.push_back(double(matched) / double(top));
                }
                double load[1] = {0};
                getloadavg(load, 1);
                std::printf("%8zu chunks | keyword %-17s | p50 %7.1f ms p95 %7.1f ms | top-10 overlap %.3f (min "
                            "%.2f) | raw FTS5 p50 %7.1f ms p95 %7.1f ms | one-pass p50 %7.1f ms | first use max "
                            "%7.1f ms | load %.1f\n",
                            chunks, kind.name, percentile(keyword_ms, 0.5), percentile(keyword_ms, 0.95),
                            mean(overlap), overlap.empty() ? 0.0 : *std::ranges::min_element(overlap),
                            percentile(raw_ms, 0.5), percentile(raw_ms, 0.95), percentile(one_pass_ms, 0.5),
                            first_use_ms, load[0]);
                std::fflush(stdout);
                state.counters[fmt::format("{}_overlap", kind.name)] = mean(overlap);
            }

            // The hybrid search and the CJK scan.
            auto generator = std::make_shared<FixedGenerator>(queries);
            search::HybridSearch service(pool, unified, generator, nullptr);
            const auto mix = query_kinds(rounds).back().texts;
            std::vector<double> hybrid_ms;
            for (std::size_t q = 0; q < rounds; ++q) {
                generator->next = q;
                const auto start = Clock::now();
                auto outcome = service.search(mix[q], std::nullopt, 10);
                hybrid_ms.push_back(ms_since(start));
                if (!outcome) state.SkipWithError("search failed");
            }
            std::printf("%8zu chunks | hybrid p50 %7.1f ms p95 %7.1f ms\n", chunks, percentile(hybrid_ms, 0.5),
                        percentile(hybrid_ms, 0.95));
            std::fflush(stdout);

            // CJK words: keyword_search against the scan of every chunk's text with the same tests.
            const auto cjk = made_up_cjk_words();
            auto cjk_pick = [&](std::size_t low, std::size_t high, std::size_t n) {
                return cjk[low + (n * 37) % (high - low)];
            };
            const std::size_t cjk_rounds = chunks >= 1'000'000 ? 9 : 21;
            std::vector<QueryKind> cjk_kinds = {{"common word", {}}, {"rare word", {}}, {"two words", {}},
                                                {"absent word", {}}};
            for (std::size_t i = 0; i < cjk_rounds; ++i) {
                cjk_kinds[0].texts.push_back(cjk_pick(0, 10, i));
                cjk_kinds[1].texts.push_back(cjk_pick(300, 600, i));
                cjk_kinds[2].texts.push_back(cjk_pick(0, 50, i) + " " + cjk_pick(100, 300, i));
                cjk_kinds[3].texts.push_back("会議室予約");
            }
            for (const auto& kind : cjk_kinds) {
                std::vector<double> subject_ms, scan_ms;
                std::size_t same = 0, found = 0;
                for (std::size_t q = 0; q < kind.texts.size(); ++q) {
                    const auto& text = kind.texts[q];
                    const auto words = search::cjk_query_words(text);
                    auto subject = [&] {
                        const auto start = Clock::now();
                        auto hits = search::keyword_search(*pool, text, std::nullopt, 20);
                        subject_ms.push_back(ms_since(start));
                        if (!hits) {
                            std::fprintf(stderr, "keyword search failed: %s\n", hits.error().message().c_str());
                            state.SkipWithError("keyword search failed");
                        }
                        return hits.value_or(std::vector<search::RankedChunk>{});
                    };
                    auto scan = [&] {
                        std::string tests;
                        for (std::size_t w = 0; w < words.size(); ++w) {
                            tests += fmt::format("{}(instr(chunk_text, ?{}) > 0 OR instr(COALESCE(section_title, ''), "
                                                 "?{}) > 0)",
                                                 w ? " + " : "", w + 1, w + 1);
                        }
                        const std::string sql = fmt::format(
                            "SELECT content_id FROM (SELECT id, content_id, {} AS found FROM unified_embeddings) WHERE "
                            "found > 0 ORDER BY found DESC, id LIMIT 20",
                            tests);
                        const auto start = Clock::now();
                        sqlite3_stmt* stmt = nullptr;
                        sqlite3_prepare_v2(raw.db, sql.c_str(), -1, &stmt, nullptr);
                        for (std::size_t w = 0; w < words.size(); ++w) {
                            sqlite3_bind_text(stmt, int(w + 1), words[w].c_str(), -1, SQLITE_TRANSIENT);
                        }
                        std::vector<std::string> ids;
                        while (sqlite3_step(stmt) == SQLITE_ROW) {
                            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
                        }
                        sqlite3_finalize(stmt);
                        scan_ms.push_back(ms_since(start));
                        return ids;
                    };
                    std::vector<search::RankedChunk> hits;
                    std::vector<std::string> scanned;
                    if (q % 2 == 0) {
                        hits = subject();
                        scanned = scan();
                    } else {
                        scanned = scan();
                        hits = subject();
                    }
                    // The scan's chunks follow the keyword index's own hits, those already taken left out.
                    std::vector<std::string> indexed, from_scan;
                    for (const auto& hit : hits) (hit.score == 0.0F ? from_scan : indexed).push_back(hit.content_id);
                    std::erase_if(scanned, [&](const std::string& id) { return std::ranges::count(indexed, id) > 0; });
                    scanned.resize(std::min(scanned.size(), 20 - indexed.size()));
                    same += scanned == from_scan ? 1 : 0;
                    found += from_scan.size();
                }
                std::printf("%8zu chunks | CJK %-21s | p50 %7.1f ms p95 %7.1f ms | same chunks as the scan %zu/%zu "
                            "(%.1f found) | scan of every text p50 %7.1f ms p95 %7.1f ms\n",
                            chunks, kind.name, percentile(subject_ms, 0.5), percentile(subject_ms, 0.95), same,
                            kind.texts.size(), double(found) / double(kind.texts.size()), percentile(scan_ms, 0.5),
                            percentile(scan_ms, 0.95));
                std::fflush(stdout);
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_SearchScale)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-search-scale-bench");
    return run_registered_benchmarks(argc, argv);
}
