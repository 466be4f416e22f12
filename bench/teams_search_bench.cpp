// The Teams search service over 100,000 stored messages (one chunk each, 384-dimension vectors, keyword rows):
// the hybrid search the Teams view and the agent use, and the keyword-only search with a common word. Each
// benchmark reports the median of its searches as `p50_ms`, with `p95_ms` and the load average. The keyword search's
// first run builds its word's head (store/fts_heads.h); it is timed apart as BM_TeamsKeywordSearchFirstUse_100k.
//
// The database is generated into a temporary folder at the first benchmark and shared by both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "embeddings/embedding_generator.h"
#include "search/hybrid_search.h"
#include "store/connection.h"
#include "store/indexer_columns.h"
#include "store/init_database.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "support/temp_dir.h"
#include "teams/teams_search.h"

namespace {

using namespace lumora;

// Must stay a multiple of the batch size in fill(), whose inner loop writes whole batches without
// checking this bound: 100,000 / 2,000 gives 50 transactions.
constexpr std::size_t message_count = 100'000;
// Messages are dealt out by `i % chat_count`, so each chat holds 100,000 / 500 = 200 of them.
constexpr std::size_t chat_count = 500;

// Normal draws divided by their common length give a direction with no preferred axis. The length
// of 384 has to agree with FixedGenerator::dimension().
std::vector<float> random_unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(384);
    float norm = 0;
    for (auto& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    for (auto& x : v) x /= std::sqrt(norm);
    return v;
}

// Every query gets the same vector: the benchmark measures the search, not the model.
class FixedGenerator final : public embeddings::EmbeddingGenerator {
public:
    // The seed differs from the one in fill(), so the query vector does not replay the stream the
    // stored vectors come from.
    FixedGenerator() {
        std::mt19937 rng(99);
        vector_ = random_unit_vector(rng);
    }
    // fill() writes the chunk vectors itself, so batch embedding has no use here; a search that
    // did call it would get an error instead of invented vectors.
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                     const core::CancellationToken&) override {
        return core::fail("unused");
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return vector_; }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return vector_; }
    std::uint64_t dimension() const override { return 384; }

private:
    embeddings::Vector vector_;
};

// Members are destroyed in reverse order, so `hybrid` and `pool` let go of the database before
// `dir` goes. Keep `dir` declared first.
struct TeamsIndex {
    testing_support::TempDir dir{"lumora-teams-bench"};
    std::shared_ptr<store::DbPool> pool;
    std::shared_ptr<search::HybridSearch> hybrid;

    // The order matters: the tables must exist before fill() inserts into them, and the search
    // object is made over a database that is already complete. A failed open throws from
    // `.value()`.
    TeamsIndex() {
        store::DbPoolOptions options;
        options.database_file = dir.path() / "lumora.db";
        pool = store::init_database(options).value();
        (void)store::ensure_pipeline_schema(*pool);
        fill();
        hybrid = std::make_shared<search::HybridSearch>(pool, std::make_shared<store::UnifiedStore>(pool),
                                                        std::make_shared<FixedGenerator>(), nullptr);
    }

    void fill() {
        const char* words[] = {"informe", "ventas", "reunión", "cliente", "presupuesto", "entrega", "revisión",
                               "equipo", "proyecto", "factura", "viernes", "contrato", "pedido", "objetivo"};
        // One seeded stream feeds both the words and the vectors, so changing the number of words
        // per message also changes every vector after it.
        std::mt19937 rng(7);
        // The bounds are inclusive, hence the minus one: 14 words give indexes 0 to 13.
        std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
        auto connection = pool->acquire().value();
        for (std::size_t c = 0; c < chat_count; ++c) {
            (void)connection->execute("INSERT INTO teams_chats (id, chat_type, topic) VALUES (?, 'group', ?)",
                                      {fmt::format("chat-{}", c), fmt::format("Chat {}", c)});
        }
        // Grouping 2,000 messages in a transaction avoids a commit for each insert while keeping
        // any single transaction moderate in size.
        constexpr std::size_t batch = 2'000;
        for (std::size_t start = 0; start < message_count; start += batch) {
            auto transaction = connection->begin_immediate().value();
            for (std::size_t i = start; i < start + batch; ++i) {
                std::string text;
                // With 30 draws from 14 words, a given word is missing from a message with
                // probability (13/14)^30, about 0.11. Roughly 89,000 messages therefore contain
                // "presupuesto", which makes it the common word of the keyword benchmarks.
                for (int w = 0; w < 30; ++w) {
                    if (w) text += ' ';
                    text += words[pick(rng)];
                }
                // The same id becomes the `content_id` of the chunk and of its keyword row, which
                // ties both back to the message.
                const std::string id = fmt::format("msg-{}", i);
                const auto message = connection->execute(
                    "INSERT INTO teams_messages (id, source_type, source_id, from_user_name, body_content, body_preview, "
                    "created_date_time, has_embeddings) VALUES (?, 'chat', ?, 'Ana', ?, ?, '2024-05-01T10:00:00Z', 1)",
                    {id, fmt::format("chat-{}", i % chat_count), text, text.substr(0, 40)});
                const auto vector = random_unit_vector(rng);
                const auto blob = store::vector_to_blob(vector);
                // `local_id` is the rowid of the message just inserted, so that insert must come
                // first. If it failed, `.value()` throws and the fill stops.
                const auto chunk = connection->execute(
                    "INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) "
                    "VALUES (?, 'TeamsMessage', ?, 0, ?, ?)",
                    {id, message.value().last_insert_rowid, text, blob});
                // The vector row and the keyword row both take this id, so a hit from either kind
                // of search leads to the same chunk.
                const std::int64_t chunk_id = chunk.value().last_insert_rowid;
                (void)connection->execute(
                    "INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, 'TeamsMessage')",
                    {chunk_id, store::vector_to_json(vector)});
                (void)connection->execute(
                    "INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, ?, 'TeamsMessage')",
                    {chunk_id, text, id});
            }
            (void)transaction.commit();
        }
        // The sign index the product keeps beside the vectors, built as the migration builds it.
        auto transaction = connection->begin_immediate().value();
        // Runs after the last batch because the signs are derived from the vectors stored by then.
        store::rebuild_vector_signs(*connection).value();
        transaction.commit().value();
    }
};

// The static is built on the first call, which the benchmarks make before their timed loop, so
// generation stays out of the figures. If construction throws, the next call tries again.
TeamsIndex& index() {
    static TeamsIndex shared;
    return shared;
}

// Takes its own sample per search because the library's mean would not give percentiles. `run`
// must return a result that tests false on failure and otherwise points to a container.
template <class Search>
void measure(benchmark::State& state, Search&& run, bool may_be_empty = false) {
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto hits = run();
        // The clock is read while `hits` is still alive, so freeing the results is not part of the
        // sample.
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The failure test comes first because a failed result has no list to ask for emptiness.
        if (!hits || (hits->empty() && !may_be_empty)) state.SkipWithError("no hits");
        benchmark::DoNotOptimize(hits);
    }
    std::ranges::sort(times);
    if (!times.empty()) {
        // With 50 samples this is index 25, the upper of the two middle values; with a single
        // sample it is that sample.
        state.counters["p50_ms"] = times[times.size() / 2];
        // 50 samples give index 47, and 20 give index 19, which is the slowest search.
        state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    }
    // Starts at zero so that a failed getloadavg call reports 0.
    double load[1] = {0};
    getloadavg(load, 1);
    state.counters["load"] = load[0];
}

void BM_TeamsHybridSearch_100k(benchmark::State& state) {
    auto& teams_index = index();
    teams::TeamsSearchService service(teams_index.pool, teams_index.hybrid, std::nullopt, 20);
    measure(state, [&] { return service.search("informe de ventas del cliente"); });
}

// "chat-7" owns messages 7, 507, 1007 and so on, 0.2% of the total. An empty answer is therefore
// an expected outcome, and `measure` is told to accept it.
void BM_TeamsHybridSearchInOneChat_100k(benchmark::State& state) {
    auto& teams_index = index();
    // One chat of 500 rarely holds any of the over-fetched chunks: this measures the filter's extra statement.
    teams::TeamsSearchService service(teams_index.pool, teams_index.hybrid, std::string("chat-7"), 20);
    measure(state, [&] { return service.search("informe de ventas del cliente"); }, true);
}

void BM_TeamsKeywordSearchFirstUse_100k(benchmark::State& state) {
    auto& teams_index = index();
    teams::TeamsSearchService service(teams_index.pool, nullptr, std::nullopt, 100);
    measure(state, [&] { return service.fts_only_search("presupuesto"); });
}

// Relies on the first-use benchmark having run before it. When a filter selects this one alone,
// its first sample includes building the head: the median of 20 hides that, but `p95_ms` is the
// slowest sample and shows it.
void BM_TeamsKeywordSearch_100k(benchmark::State& state) {
    auto& teams_index = index();
    teams::TeamsSearchService service(teams_index.pool, nullptr, std::nullopt, 100);
    measure(state, [&] { return service.fts_only_search("presupuesto"); });
}

BENCHMARK(BM_TeamsHybridSearch_100k)->Unit(benchmark::kMillisecond)->Iterations(50);
BENCHMARK(BM_TeamsHybridSearchInOneChat_100k)->Unit(benchmark::kMillisecond)->Iterations(50);
// One iteration only, since a second search would find the head already built. It must stay
// registered ahead of the benchmark below, which searches for the same word.
BENCHMARK(BM_TeamsKeywordSearchFirstUse_100k)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_TeamsKeywordSearch_100k)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-teams-search-bench");
    return run_registered_benchmarks(argc, argv);
}
