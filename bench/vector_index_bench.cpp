// The vector index at 10k, 100k and 1M chunks (VECTOR_INDEX_MAX caps the sizes), each figure beside its reference
// in the same run:
//  - recall@10 of UnifiedStore::vector_search (limit 10, no floor) against the exact sqlite-vec scan, per kind of
//    query, beside the goal 0.95, with the search's p50 and the scan's; and for the same queries the share of the
//    true ten among the first N entries of the sign order (N = 512 … 8192), what a candidate count of N would give;
//  - start-up of the largest database: the open as it was (every check and rebuild before the window) beside the
//    open the program does now (init tables only) and the time until the background work ends, for a database
//    whose indexes are in step, one whose sign centre is stale, and one that has not had the CJK migration; then
//    the stale centre's re-signing with a writer beside it (writer_beside.h: the longest wait for the lock), the
//    background work as it runs now beside the re-signing in one transaction, alternately, twice; and the
//    re-signing where nothing waits for the lock (the open before the window, the migrations), without pauses
//    beside with the background's pause after each batch (as that path ran it before), alternately, twice.
// Vectors share one direction (random pairs at cosine ≈ 0.8, printed) and sit in topics of 2,000 chunks:
// v = normalize(m + 0.4·c + 0.3·z/√384) with m the common direction, c the topic's centre, z Gaussian noise. Query
// kinds: near (a stored chunk moved by 0.1·z/√384), question-like (a new point of a topic with noise 0.54, the
// distance of a short question from its passages) and between-documents (the mean of a topic's chunks, whose ten
// nearest sit within about 0.001 cosine of each other; the spread is printed). A found chunk counts as right when
// it is one of the exact ten or exactly as near as the tenth.
// The databases are generated once into <build>/vector-index-data/ and reused; the 1M one takes about 4 GB.
// VECTOR_INDEX_STARTUP_ONLY=1 prints the start-up figures alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "topic_vectors.h"
#include "writer_beside.h"
#include "store/cjk_grams.h"
#include "store/index_preparation.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;
using Vec = bench_vectors::Vec;

using bench_vectors::dimension;
using bench_vectors::dot;
using bench_vectors::normalize;
using bench_vectors::topic_size;
using Space = bench_vectors::TopicSpace;
constexpr std::size_t queries_per_kind = 60;

fs::path data_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "vector-index-data";
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }
double ms_since(Clock::time_point start) { return seconds_since(start) * 1000.0; }

double percentile(std::vector<double> samples, double share) {
    if (samples.empty()) return 0;
    std::ranges::sort(samples);
    const auto at = static_cast<std::size_t>(std::ceil(share * double(samples.size()))) - 1;
    return samples[std::min(at, samples.size() - 1)];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

// Topic t's chunks are t·2000 … t·2000+1999 (in id order).
std::vector<Vec> stored_vectors(store::Connection& c, std::int64_t from, std::int64_t to) {
    std::vector<Vec> out;
    c.for_each("SELECT vector FROM unified_embeddings WHERE id BETWEEN ? AND ? ORDER BY id",
               std::array<store::Param, 2>{from, to},
               [&](const store::RowView& row) {
                   const auto blob = row.blob(0);
                   Vec v(dimension);
                   std::memcpy(v.data(), blob.data(), blob.size());
                   out.push_back(std::move(v));
                   return true;
               })
        .value();
    return out;
}

fs::path database_file(std::size_t chunks) { return data_folder() / fmt::format("chunks-{}.db", chunks); }

std::shared_ptr<store::DbPool> open_or_generate(std::size_t chunks) {
    fs::create_directories(data_folder());
    store::DbPoolOptions options;
    options.database_file = database_file(chunks);
    auto db = store::init_database(options).value();
    auto c = db->acquire().value();
    if (static_cast<std::size_t>(c->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value()) == chunks) return db;
    std::fprintf(stderr, "generating %zu chunks into %s …\n", chunks, options.database_file.c_str());
    const auto started = Clock::now();
    auto tx = c->begin_immediate().value();
    for (const char* sql : {"DELETE FROM unified_embeddings", "DELETE FROM unified_vec_embeddings",
                            "DELETE FROM unified_vec_signs", "DELETE FROM unified_chunks_cjk"}) {
        c->execute(sql).value();
    }
    const Space space(chunks);
    std::mt19937 rng(42);
    for (std::size_t i = 0; i < chunks; ++i) {
        const auto blob = store::vector_to_blob(space.point(rng, std::min(i / topic_size, space.topics() - 1), 0.3F));
        // Every eighth chunk holds a Japanese phrase, for the CJK gram index's rebuild.
        const std::string text = i % 8 == 7 ? "会議の資料を確認してください" : "informe de ventas del trimestre";
        const auto row = c->execute("INSERT INTO unified_embeddings (id, content_id, source_type, local_id, chunk_index, "
                                    "chunk_text, start_token, end_token, vector) VALUES (?, ?, 'LocalFile', ?, ?, ?, 0, "
                                    "60, ?)",
                                    {std::int64_t(i + 1), "item-" + std::to_string(i / 5), std::int64_t(i / 5),
                                     std::int64_t(i % 5), text, blob})
                             .value();
        c->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, 'LocalFile')",
                   {row.last_insert_rowid, blob})
            .value();
    }
    store::rebuild_vector_signs(*c).value();
    store::rebuild_cjk_grams(*c).value();
    tx.commit().value();
    std::fprintf(stderr, "generated in %.0f s\n", seconds_since(started));
    return db;
}

struct Query {
    Vec vector;
};

struct Kind {
    const char* name;
    std::vector<Vec> queries;
};

std::vector<Kind> query_kinds(store::Connection& c, std::size_t chunks) {
    const Space space(chunks);
    std::mt19937 rng(99);
    std::vector<Kind> kinds = {{"near", {}}, {"question-like", {}}, {"between-documents", {}}};
    for (std::size_t q = 0; q < queries_per_kind; ++q) {
        const std::size_t topic = rng() % space.topics();
        const auto first = static_cast<std::int64_t>(topic * topic_size + 1);
        const auto members = stored_vectors(c, first, first + static_cast<std::int64_t>(topic_size) - 1);
        // near: one stored chunk, moved a little
        Vec near = members[rng() % members.size()];
        std::normal_distribution<float> normal(0.0F, 0.1F / std::sqrt(float(dimension)));
        for (auto& x : near) x += normal(rng);
        normalize(near);
        kinds[0].queries.push_back(std::move(near));
        kinds[1].queries.push_back(space.point(rng, topic, 0.54F));
        Vec between(dimension, 0.0F);
        for (const auto& m : members) {
            for (std::size_t i = 0; i < dimension; ++i) between[i] += m[i];
        }
        normalize(between);
        kinds[2].queries.push_back(std::move(between));
    }
    return kinds;
}

// The exact ten (ids, ascending distance) and their distances, from sqlite-vec's full scan.
std::vector<std::pair<double, std::int64_t>> exact_ten(store::Connection& c, const Vec& query) {
    std::vector<std::pair<double, std::int64_t>> out;
    c.for_each("SELECT embedding_id, distance FROM unified_vec_embeddings WHERE embedding MATCH ? AND k = 10 ORDER BY "
               "distance",
               std::array<store::Param, 1>{store::vector_to_json(query)}, [&](const store::RowView& row) {
                   out.emplace_back(row.real(1), row.int64(0));
                   return true;
               })
        .value();
    return out;
}

double l2(const Vec& a, std::span<const std::uint8_t> blob) {
    float sum = 0;
    for (std::size_t i = 0; i < dimension; ++i) {
        float v = 0;
        std::memcpy(&v, blob.data() + i * 4, 4);
        sum += (a[i] - v) * (a[i] - v);
    }
    return std::sqrt(sum);
}

// Right answers among `found` (ids with their exact distances): one of the exact ten, or as near as the tenth.
double recall(const std::vector<std::pair<double, std::int64_t>>& exact, const std::vector<std::pair<double, std::int64_t>>& found) {
    if (exact.empty()) return 1.0;
    std::set<std::int64_t> truth;
    for (const auto& [d, id] : exact) truth.insert(id);
    const double tenth = exact.back().first;
    std::size_t right = 0;
    for (const auto& [d, id] : found) right += truth.contains(id) || d <= tenth + 1e-6 ? 1 : 0;
    return double(std::min<std::size_t>(right, exact.size())) / double(exact.size());
}

void recall_figures(std::size_t chunks, const std::shared_ptr<store::DbPool>& db) {
    // The pool lends one connection per thread at a time: the search takes its own between the reference's.
    const auto kinds = query_kinds(*db->acquire().value(), chunks);
    const store::UnifiedStore unified(db);
    const std::size_t counts[] = {512, 1024, 2048, 4096, 8192};
    std::printf("%8zu chunks: candidates per block %zu (before: %zu in one block), load %s\n", chunks,
                store::UnifiedStore::sign_candidate_count(10, chunks),
                std::clamp<std::size_t>(std::max<std::size_t>(160, chunks / 1000), 512, 8192), load_average().c_str());
    {
        // The shape: the mean cosine of random pairs.
        auto c = db->acquire().value();
        std::mt19937 pick(3);
        double sum = 0;
        const int pairs = 200;
        for (int p = 0; p < pairs; ++p) {
            const auto a = static_cast<std::int64_t>(pick() % chunks + 1), b = static_cast<std::int64_t>(pick() % chunks + 1);
            sum += dot(stored_vectors(*c, a, a).front(), stored_vectors(*c, b, b).front());
        }
        std::printf("  random pairs at cosine %.3f\n", sum / pairs);
    }
    for (const auto& kind : kinds) {
        std::vector<double> recalls, search_ms, scan_ms, spread;
        std::vector<std::vector<double>> by_count(std::size(counts));
        for (const auto& q : kind.queries) {
            // Subject and reference alternate per query.
            auto started = Clock::now();
            const auto exact = exact_ten(*db->acquire().value(), q);
            scan_ms.push_back(ms_since(started));
            started = Clock::now();
            const auto hits = unified.vector_search(q, std::nullopt, 10, std::nullopt).value();
            search_ms.push_back(ms_since(started));
            auto c = db->acquire().value();
            std::vector<std::pair<double, std::int64_t>> found;
            for (const auto& hit : hits) found.emplace_back(std::sqrt(std::max(0.0, 2.0 * (1.0 - hit.similarity))), hit.id);
            // Distances from the floats for the check (the similarity is rounded).
            std::vector<std::int64_t> ids;
            for (const auto& [d, id] : found) ids.push_back(id);
            found.clear();
            for (auto id : ids) {
                const auto row = c->fetch_one("SELECT vector FROM unified_embeddings WHERE id = ?", {id}).value();
                found.emplace_back(l2(q, row.get<store::Blob>("vector").value()), id);
            }
            recalls.push_back(recall(exact, found));
            if (!exact.empty()) spread.push_back((exact.back().first * exact.back().first - exact.front().first * exact.front().first) / 2.0);
            // The sign order's first N, ranked exactly.
            const auto scan = store::nearest_by_signs(*c, q, std::nullopt, 8192).value();
            std::vector<std::pair<double, std::int64_t>> ordered;
            std::map<std::int64_t, double> distance;
            std::string list = "[";
            for (const auto& n : scan.nearest) list += (list.size() > 1 ? "," : "") + std::to_string(n.id);
            list += "]";
            c->for_each("SELECT id, vector FROM unified_embeddings WHERE id IN (SELECT value FROM json_each(?))",
                        std::array<store::Param, 1>{list},
                        [&](const store::RowView& row) {
                            distance[row.int64(0)] = l2(q, row.blob(1));
                            return true;
                        })
                .value();
            for (std::size_t n = 0; n < std::size(counts); ++n) {
                std::vector<std::pair<double, std::int64_t>> first;
                for (std::size_t i = 0; i < std::min(counts[n], scan.nearest.size()); ++i) {
                    first.emplace_back(distance[scan.nearest[i].id], scan.nearest[i].id);
                }
                std::ranges::sort(first);
                if (first.size() > 10) first.resize(10);
                by_count[n].push_back(recall(exact, first));
            }
        }
        auto mean = [](const std::vector<double>& v) {
            double s = 0;
            for (double x : v) s += x;
            return v.empty() ? 0.0 : s / double(v.size());
        };
        std::printf("  %-18s recall@10 %.3f (goal >= 0.95)  search p50 %.1f ms, exact scan p50 %.1f ms; cosine spread "
                    "of the true ten %.4f; sign order's first N:",
                    kind.name, mean(recalls), percentile(search_ms, 0.5), percentile(scan_ms, 0.5), mean(spread));
        for (std::size_t n = 0; n < std::size(counts); ++n) std::printf(" %zu: %.3f", counts[n], mean(by_count[n]));
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Puts the database into `state` for a start-up figure.
void set_state(store::Connection& c, std::string_view state) {
    if (state == "stale centre") {
        c.execute("UPDATE unified_vec_signs_centre SET changes = vectors * 2 + 2000").value();
    } else if (state == "before the CJK migration") {
        c.execute("DROP TABLE IF EXISTS unified_chunks_cjk").value();
        c.execute("PRAGMA user_version = 8").value();
    }
}

void startup_figures(std::size_t chunks) {
    std::printf("start-up of %zu chunks (load %s):\n", chunks, load_average().c_str());
    for (std::string_view state : {"in step", "stale centre", "before the CJK migration"}) {
        store::DbPoolOptions options;
        options.database_file = database_file(chunks);
        double before = 0, open = 0, background = 0;
        {
            { auto db = store::init_database(options).value(); set_state(*db->acquire().value(), state); }
            const auto started = Clock::now();
            auto db = store::init_database(options).value();
            before = seconds_since(started);
        }
        {
            { auto db = store::init_database(options).value(); set_state(*db->acquire().value(), state); }
            auto started = Clock::now();
            auto db = store::open_database(options).value();
            open = seconds_since(started);
            started = Clock::now();
            store::prepare_search_indexes(*db).value();
            background = seconds_since(started);
        }
        std::printf("  %-26s open before %.2f s; now the window waits %.2f s, the background work ends %.2f s later\n",
                    std::string(state).c_str(), before, open, background);
        std::fflush(stdout);
    }
    // The stale centre's re-signing with a writer beside it asking every 200 ms, alternately: the background work
    // as the program runs it now (a batch of blocks a transaction) and the re-signing in one transaction as it was.
    store::DbPoolOptions options;
    options.database_file = database_file(chunks);
    for (int round = 0; round < 2; ++round) {
        for (const bool batched : {true, false}) {
            { auto db = store::init_database(options).value(); set_state(*db->acquire().value(), "stale centre"); }
            auto db = store::open_database(options).value();
            WriterBeside writer(options.database_file);
            const auto started = Clock::now();
            if (batched) {
                store::prepare_search_indexes(*db).value();
            } else {
                auto c = db->acquire().value();
                auto transaction = c->begin_immediate().value();
                store::rebuild_vector_signs(*c).value();
                transaction.commit().value();
            }
            const double took = seconds_since(started);
            writer.stop();
            std::printf("  stale centre, writer beside: %-38s %.2f s | writer %d transactions, %d refused, longest "
                        "wait %.0f ms | load %s\n",
                        batched ? "background work (batches)" : "re-signing in one transaction (as it was)", took,
                        writer.transactions(), writer.failures(), writer.longest_ms(), load_average().c_str());
            std::fflush(stdout);
        }
    }
    for (int round = 0; round < 2; ++round) {
        for (const bool paused : {false, true}) {
            { auto db = store::init_database(options).value(); set_state(*db->acquire().value(), "stale centre"); }
            auto db = store::open_database(options).value();
            auto c = db->acquire().value();
            store::ResignOptions signing;
            if (paused) signing.pause = store::background_batch_pause;
            const auto started = Clock::now();
            const auto signed_count = store::resign_vector_signs(*c, signing).value();
            std::printf("  stale centre, nothing waiting: %-44s %.2f s (%zu vectors) | load %s\n",
                        paused ? "re-signing with the background's pauses (as it was)" : "re-signing without pauses",
                        seconds_since(started), signed_count, load_average().c_str());
            std::fflush(stdout);
        }
    }
}

void BM_VectorIndex(benchmark::State& state) {
    const auto chunks = static_cast<std::size_t>(state.range(0));
    const char* cap = std::getenv("VECTOR_INDEX_MAX");
    const std::size_t max = cap != nullptr ? std::strtoull(cap, nullptr, 10) : 1'000'000;
    for (auto _ : state) {
        if (chunks > max) {
            std::printf("%8zu chunks: left out (VECTOR_INDEX_MAX=%zu)\n", chunks, max);
            continue;
        }
        try {
            auto db = open_or_generate(chunks);
            if (std::getenv("VECTOR_INDEX_STARTUP_ONLY") == nullptr) recall_figures(chunks, db);
            const bool largest = chunks == std::min<std::size_t>(max, 1'000'000) || (chunks * 10 > max);
            db.reset();
            if (largest) startup_figures(chunks);
        } catch (const std::bad_expected_access<core::Error>& failure) {
            state.SkipWithError(failure.error().chain().c_str());
        }
    }
}

}  // namespace

BENCHMARK(BM_VectorIndex)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-vector-index-bench");
    return run_registered_benchmarks(argc, argv);
}
