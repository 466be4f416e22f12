// Memory of indexing one long document end to end (discover, extract, store, chunk with the real token counter,
// embed with the generated test encoder, write): the process may grow by the work in flight while the document is
// indexed, and is back near where it was once the run has ended. Sizes only: nothing here depends on the machine's
// speed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/model_files.h"
#include "embeddings/model_pool.h"
#include "pipeline_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace lumora;

fs::path test_model_folder() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "test-data" / "embedding-model";
}

// The process's resident or peak resident size (MB); -1 when it cannot be read.
double status_mb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    return -1;
}

// About a thousand pages of running text (some 3 MB): sentences of the test vocabulary's words and of words it does
// not know, so that chunks of 450 counting tokens fill the encoder's 512 and the page text is not all alike.
std::string thousand_pages() {
    const char* words[] = {"Hola", "mundo", "El", "niño", "come", "para", "Köln", "informe", "trimestral",
                           "presupuesto", "AB", "fin", "passage", "resultados", "proyecto", "reunión"};
    std::string text;
    text.reserve(3'100'000);
    std::uint32_t state = 7;
    for (int page = 0; page < 1000; ++page) {
        for (int word = 0; word < 450; ++word) {
            state = state * 1664525U + 1013904223U;
            text += words[(state >> 16) % std::size(words)];
            text += word % 13 == 12 ? ".\n" : " ";
        }
        text += "\n\n";
    }
    return text;
}

class LongDocumentMemory : public pipeline_test::PipelineTest {};

TEST_F(LongDocumentMemory, IndexingOneLongDocumentGrowsTheProcessOnlyByTheWorkInFlight) {
    const auto cache = embeddings::fastembed_cache_dir(data());
    fs::create_directories(cache);
    fs::copy(test_model_folder(), cache, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto pool = embeddings::ModelPool::create(data(), 2, blocking_);
    ASSERT_TRUE(pool) << pool.error().chain();
    std::shared_ptr<embeddings::EmbeddingsManager> manager(std::move(*pool));
    embedder_ = std::make_shared<embeddings::FastEmbedGenerator>(manager, embeddings::EmbeddingConfig{});
    auto tokenizer = embeddings::Cl100kTokenizer::installed();
    ASSERT_TRUE(tokenizer) << tokenizer.error().chain();
    chunk_tokenizer_ = *tokenizer;
    auto indexing = coordinator();

    // A first run over a short note loads what is loaded once: the runtime, the tokenizers, the database's pages.
    write("nota.txt", thousand_pages().substr(0, 20'000));
    auto warm = indexing->coordinator_run(sync::IntegrationKind::Files);
    ASSERT_TRUE(warm) << warm.error().chain();
    ASSERT_EQ(warm->items_embedded, 1U);

    // The book arrives as the folder watcher reports a new file.
    queue_->queue_created(folder(), write("libro.txt", thousand_pages()));
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    if (!reset) GTEST_SKIP() << "the peak resident size cannot be reset here";
    const double before = status_mb("VmRSS");
    auto run = indexing->coordinator_run(sync::IntegrationKind::Files);
    const double peak = status_mb("VmHWM");
    const double after = status_mb("VmRSS");
    ASSERT_TRUE(run) << run.error().chain();
    ASSERT_EQ(run->items_embedded, 1U);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM unified_embeddings WHERE content_id LIKE '%libro.txt'"),
              static_cast<std::int64_t>(embeddings::EmbeddingConfig{}.max_chunks));
    // The document's text and encoder runs of four of its 30 chunks at a time take about 110 MB here; a run of
    // all 30 would take about a gigabyte, and tensors left in heap pages the C library keeps some 80 MB more.
    // What the run used is handed back when it ends.
    EXPECT_LT(peak - before, 140.0) << "before " << before << " MB, peak " << peak << " MB";
    EXPECT_LT(after - before, 40.0) << "before " << before << " MB, after " << after << " MB";
}

}  // namespace
