// Benchmarks of the indexing pipeline, each next to its baseline:
//  - end-to-end indexing of a generated folder of 1,000 documents (discover, extract, store, full-text, chunk,
//    embed, write the chunk rows) next to the pure embedding time of the very chunks it stored (the same
//    generator over the same model, whole documents gathered into calls of up to 32 chunks as the embedding step
//    gathers them), alternating, the median
//    ratio of seven pairs. The goal is a ratio of at most 1.1: the other work hides behind inference. The model is the generated test encoder, much faster than
//    the real one, so the ratio measured here is an upper bound of the real overhead.
//  - re-indexing an unchanged folder of 10,000 files by a new process (a full walk against the stored rows):
//    seconds, and the number of files extracted again (must be 0).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "bench_data_dir.h"
#include "bench_main.h"
#include "bench_pipeline.h"
#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/model_pool.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/indexer_columns.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;
using Clock = std::chrono::steady_clock;
using bench_pipeline::make_pipeline;
using bench_pipeline::open_database;
using bench_pipeline::stored_documents;

fs::path model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "pipeline-bench-model";
}

// Office-like prose: most documents one or two chunks, every tenth several.
void write_corpus(const fs::path& folder, int documents, bool short_texts) {
    for (int i = 0; i < documents; ++i) {
        std::string text = "Informe " + std::to_string(i) + "\n\n";
        const int sentences = short_texts ? 1 : (i % 10 == 0 ? 60 : 8 + i % 12);
        for (int j = 0; j < sentences; ++j) {
            text += "El equipo revisó el presupuesto " + std::to_string(j) + " del proyecto " + std::to_string(i) +
                    " y acordó nuevas fechas de entrega con los proveedores. ";
        }
        const auto path = folder / ("carpeta" + std::to_string(i % 20)) / ("doc" + std::to_string(i) + ".txt");
        fs::create_directories(path.parent_path());
        std::FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

std::shared_ptr<embeddings::EmbeddingsManager> model_pool(const fs::path& data, std::shared_ptr<core::BlockingPool> blocking) {
    fs::create_directories(data / "fastembed_cache");
    fs::copy(model_folder(), data / "fastembed_cache", fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto created = embeddings::ModelPool::create(data, 1, std::move(blocking));
    if (!created) {
        std::fprintf(stderr, "%s\n", created.error().chain().c_str());
        std::abort();
    }
    return std::shared_ptr<embeddings::EmbeddingsManager>(std::move(*created));
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Subject and reference alternate (end-to-end, pure, end-to-end, …) so that a change of the machine's load
// during the run moves both alike; the figure is the median of the pairs' ratios.
void BM_IndexCorpusVersusPureEmbedding(benchmark::State& state) {
    constexpr int kPairs = 7;
    testing_support::TempDir dir("lumora-pipeline-bench");
    write_corpus(dir.path() / "corpus", 1000, false);
    auto blocking = std::make_shared<core::BlockingPool>();
    core::TaskPool tasks(64);
    auto manager = model_pool(dir.path() / "data", blocking);
    auto generator = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    // The model's first calls (allocation, graph optimisation) count in neither figure.
    for (int i = 0; i < 3; ++i) {
        embeddings::TextChunk warm;
        warm.text = "Informe de calentamiento del modelo.";
        (void)generator->embed_batch({warm}, core::CancellationToken::never());
    }
    int run = 0;
    auto index_once = [&]() -> std::optional<std::pair<double, std::shared_ptr<store::DbPool>>> {
        auto pool = open_database(dir.path() / ("index" + std::to_string(run++) + ".db"));
        auto p = make_pipeline(pool, generator, blocking, tasks, dir.path() / "corpus");
        const auto start = Clock::now();
        auto result = p.coordinator->coordinator_run(sync::IntegrationKind::Files);
        const double seconds = seconds_since(start);
        if (!result || result->items_embedded != 1000) return std::nullopt;
        return std::pair{seconds, pool};
    };
    std::map<std::string, std::vector<embeddings::TextChunk>> documents;
    auto embed_once = [&]() -> std::optional<std::pair<double, std::size_t>> {
        std::size_t chunks = 0;
        const auto start = Clock::now();
        std::vector<embeddings::TextChunk> call;
        auto send = [&] {
            if (call.empty()) return true;
            auto embedded = generator->embed_batch(call, core::CancellationToken::never());
            if (!embedded) return false;
            chunks += embedded->size();
            call.clear();
            return true;
        };
        for (const auto& [id, document] : documents) {
            if (call.size() + document.size() > embeddings::chunks_per_model_call && !send()) return std::nullopt;
            call.insert(call.end(), document.begin(), document.end());
            if (call.size() >= embeddings::chunks_per_model_call && !send()) return std::nullopt;
        }
        if (!send()) return std::nullopt;
        return std::pair{seconds_since(start), chunks};
    };
    std::vector<double> end_to_end;
    std::vector<double> pure;
    std::vector<double> ratios;
    std::size_t chunks = 0;
    for (auto _ : state) {
        for (int pair = 0; pair < kPairs; ++pair) {
            auto indexed = index_once();
            if (!indexed) {
                state.SkipWithError("the run did not embed every document");
                return;
            }
            if (documents.empty()) documents = stored_documents(*indexed->second);
            auto embedded = embed_once();
            if (!embedded) {
                state.SkipWithError("embedding failed");
                return;
            }
            chunks = embedded->second;
            end_to_end.push_back(indexed->first);
            pure.push_back(embedded->first);
            ratios.push_back(embedded->first > 0 ? indexed->first / embedded->first : 0);
        }
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    state.counters["pairs"] = static_cast<double>(ratios.size());
    state.counters["end_to_end_s"] = median(end_to_end);
    state.counters["pure_embedding_s"] = median(pure);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_min"] = ratios.empty() ? 0 : *lowest;
    state.counters["ratio_max"] = ratios.empty() ? 0 : *highest;
    state.counters["chunks"] = static_cast<double>(chunks);
}

// Unit vectors at once: the re-index measures the walk and the comparison with the stored rows.
class InstantGenerator final : public embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<embeddings::EmbeddedChunk>> embed_batch(const std::vector<embeddings::TextChunk>& chunks,
                                                                      const core::CancellationToken&) override {
        std::vector<embeddings::EmbeddedChunk> out;
        for (const auto& c : chunks) {
            out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, unit()});
        }
        return out;
    }
    core::Result<embeddings::Vector> embed(std::string_view) override { return unit(); }
    core::Result<embeddings::Vector> embed_cancellable(std::string_view) override { return unit(); }
    std::uint64_t dimension() const override { return 384; }

private:
    static embeddings::Vector unit() {
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        return v;
    }
};

void BM_ReindexUnchangedTenThousandFiles(benchmark::State& state) {
    testing_support::TempDir dir("lumora-reindex-bench");
    write_corpus(dir.path() / "corpus", 10000, true);
    auto blocking = std::make_shared<core::BlockingPool>();
    core::TaskPool tasks(64);
    auto generator = std::make_shared<InstantGenerator>();
    auto pool = open_database(dir.path() / "index.db");
    {
        auto first = make_pipeline(pool, generator, blocking, tasks, dir.path() / "corpus");
        auto indexed = first.coordinator->coordinator_run(sync::IntegrationKind::Files);
        if (!indexed || indexed->items_synced != 10000 || indexed->items_embedded != 10000) {
            state.SkipWithError("the first run did not index every file");
            return;
        }
    }
    double seconds = 0;
    std::uint64_t extracted = 0;
    std::uint64_t embedded = 0;
    for (auto _ : state) {
        // A new process: a fresh pending-change queue, so the folder is walked completely.
        auto again = make_pipeline(pool, generator, blocking, tasks, dir.path() / "corpus");
        const auto start = Clock::now();
        auto result = again.coordinator->coordinator_run(sync::IntegrationKind::Files);
        seconds = seconds_since(start);
        if (!result) {
            state.SkipWithError("the re-index failed");
            return;
        }
        extracted = result->items_synced;
        embedded = result->items_embedded;
    }
    state.counters["seconds"] = seconds;
    state.counters["files_extracted_again"] = static_cast<double>(extracted);
    state.counters["files_embedded_again"] = static_cast<double>(embedded);
}

BENCHMARK(BM_IndexCorpusVersusPureEmbedding)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReindexUnchangedTenThousandFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    BenchDataDir data("lumora-pipeline-bench-data");
    return run_registered_benchmarks(argc, argv);
}
