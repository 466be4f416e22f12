// The mail search over a mirror of 50,000 e-mails, each with one chunk in the retrieval tables (chunk row, vector
// row, keyword row, as the index writes them): the hybrid search of the mail search service (keyword and vector
// retrieval, fusion, one hit per e-mail, the e-mails' rows looked up) and, for comparison, the mail view's
// meaning search, which scores every stored mail vector. The figure to read is the median time per search.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <random>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "mail/email_search_service.h"
#include "mail/mail_retrieval_search.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "store/unified_store.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace {

using namespace lumora;

// Has to stay above 4242, the row whose vector becomes the query; with fewer mails the query would
// stay empty. The 50k in the benchmarks' names is written by hand and does not follow this value.
constexpr int kEmails = 50'000;

// Independent normal draws scaled to length 1 give directions spread evenly over the sphere, so no
// region of the vector space is denser than another. Each call advances the caller's generator, so
// the order of calls decides which vector a mail gets.
std::vector<float> random_unit(std::mt19937& random) {
    std::normal_distribution<float> normal;
    std::vector<float> v(384);
    float sum = 0;
    for (auto& x : v) {
        x = normal(random);
        sum += x * x;
    }
    const float length = std::sqrt(sum);
    for (auto& x : v) x /= length;
    return v;
}

// A query embedder that leans towards one stored vector, so the vector stage has real neighbours.
class FixedQueryGenerator final : public embeddings::EmbeddingGenerator {
public:
    explicit FixedQueryGenerator(std::vector<float> query) : query_(std::move(query)) {}
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>&,
                                                                      const core::CancellationToken&) override {
        return core::fail("not used");
    }
    // Both query calls ignore the text and return a copy of the same vector, so no model time
    // enters the figure and the query's wording matters to the keyword side alone.
    core::Result<embeddings::Vector> embed(std::string_view) override { return query_; }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return query_; }
    std::uint64_t dimension() const override { return 384; }

private:
    std::vector<float> query_;
};

struct Mirror {
    testing_support::TempDir dir{"lumora-email-search-bench"};
    std::shared_ptr<store::DbPool> pool;
    std::vector<float> query;
};

// Built on the first call and shared by both benchmarks. They call it before their timing loops,
// so filling the tables is not part of the measured time. The object is never deleted, which keeps
// the pool open for whichever benchmark runs later.
Mirror& mirror() {
    static Mirror* built = [] {
        auto* m = new Mirror;
        m->pool = store::DbPool::open(store::DbPoolOptions{.database_file = m->dir / "lumora.db"}).value();
        store::initialize_schema(*m->pool).value();
        store::ensure_pipeline_schema(*m->pool).value();
        const char* words[] = {"proyecto", "presupuesto", "reunión", "informe", "factura", "viaje", "cliente",
                               "contrato", "entrega", "revisión", "equipo", "ventas", "plazo", "oferta", "pedido"};
        std::mt19937 random(7);
        auto connection = m->pool->acquire().value();
        // One transaction around all the inserts: without it each statement would commit on its
        // own, several times per mail.
        auto transaction = connection->begin_immediate().value();
        connection->execute("INSERT INTO email_folders (id, display_name, include_in_rag) VALUES ('inbox', 'Bandeja', 1)")
            .value();
        for (int i = 0; i < kEmails; ++i) {
            std::string body;
            // With 60 draws from 15 words, a body lacks a given word with a chance of (14/15)^60,
            // about 1.6 %. Nearly every mail therefore matches "presupuesto", which gives the
            // keyword stage close to 50,000 candidates.
            for (int w = 0; w < 60; ++w) body += fmt::format("{} ", words[random() % 15]);
            const std::string message_id = fmt::format("msg-{:05}", i);
            // The row number goes into the id, the subject and the date. For i = 13 they are
            // msg-00013, "Asunto contrato 13" and 2024-02-14; days stop at 28, so the date exists
            // in every month.
            const auto email = connection
                                   ->execute("INSERT INTO emails (message_id, subject, from_name, from_email, "
                                             "body_content, received_datetime, folder_id) VALUES (?, ?, 'Ana', "
                                             "'ana@contoso.com', ?, ?, 'inbox')",
                                             {message_id, fmt::format("Asunto {} {}", words[i % 15], i), body,
                                              fmt::format("2024-{:02}-{:02}T10:00:00Z", 1 + i % 12, 1 + i % 28)})
                                   .value();
            const auto vector = random_unit(random);
            // The query is an exact copy of this mail's vector, so the vector search has one
            // neighbour at distance zero among otherwise random ones.
            if (i == 4242) m->query = vector;
            const auto blob = store::vector_to_blob(vector);
            // This row comes first because its rowid keys the vector row and the keyword row
            // below. It points back to the mail twice, by message id and by the mail's own rowid.
            const auto chunk = connection
                                   ->execute("INSERT INTO unified_embeddings (content_id, source_type, local_id, "
                                             "chunk_index, chunk_text, vector) VALUES (?, 'Email', ?, 0, ?, ?)",
                                             {message_id, email.last_insert_rowid, body, blob})
                                   .value();
            connection
                ->execute("INSERT INTO unified_vec_embeddings (embedding_id, embedding, source_type) VALUES (?, ?, "
                          "'Email')",
                          {chunk.last_insert_rowid, blob})
                .value();
            connection
                ->execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type) VALUES (?, ?, "
                          "?, 'Email')",
                          {chunk.last_insert_rowid, body, message_id})
                .value();
        }
        // The sign index the product keeps beside the vectors, built as the migration builds it.
        store::rebuild_vector_signs(*connection).value();
        // Committed only after the sign index is rebuilt, so the rows and their index become
        // visible together.
        transaction.commit().value();
        return m;
    }();
    return *built;
}

void BM_EmailSearchHybrid_50k(benchmark::State& state) {
    auto& m = mirror();
    auto hybrid = std::make_shared<search::HybridSearch>(m.pool, std::make_shared<store::UnifiedStore>(m.pool),
                                                         std::make_shared<FixedQueryGenerator>(m.query), nullptr);
    const mail::EmailSearchService service(20, m.pool, hybrid, "UTC");
    for (auto _ : state) {
        auto hits = mail::run_email_search(std::string("presupuesto del proyecto"), std::nullopt, std::nullopt,
                                           std::nullopt, service);
        // An empty result counts as an error too, since a search that finds nothing would report a
        // time that says little about a real one.
        if (!hits || hits->empty()) state.SkipWithError("the search found nothing");
        benchmark::DoNotOptimize(hits);
    }
}

void BM_EmailRagSearchFullScan_50k(benchmark::State& state) {
    auto& m = mirror();
    // The return type is spelled out because the lambda returns a plain vector, which has to be
    // converted to a Result.
    const mail::QueryEmbedder embed = [&m](std::string_view) -> core::Result<std::vector<float>> { return m.query; };
    for (auto _ : state) {
        auto hits = mail::vector_search_emails(*m.pool, embed, "presupuesto", std::nullopt);
        if (!hits || hits->empty()) state.SkipWithError("the search found nothing");
        benchmark::DoNotOptimize(hits);
    }
}

}  // namespace

// One search per repetition makes the reported median that of 21 single searches, not of averages,
// so a slow first search on cold caches hardly moves it.
BENCHMARK(BM_EmailSearchHybrid_50k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(21)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_EmailRagSearchFullScan_50k)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(11)
    ->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    BenchDataDir data("lumora-email-search-bench");
    return run_registered_benchmarks(argc, argv);
}
