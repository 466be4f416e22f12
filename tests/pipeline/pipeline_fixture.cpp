#include "pipeline_fixture.h"

#include "core/text/utf8.h"
#include "embeddings/smart_chunker.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"

namespace pipeline_test {

using namespace lumora;

// Bytes, not characters: "ñ" is two bytes in UTF-8 and so counts as two tokens.
std::vector<embeddings::TokenId> ByteTokenizer::encode_ordinary(std::string_view text) const {
    return {text.begin(), text.end()};
}
std::vector<embeddings::TokenId> ByteTokenizer::encode_with_special(std::string_view text) const {
    return encode_ordinary(text);
}
// Turns each token back into its byte. A range that cuts a character in two, such as one of the
// two bytes of "ñ", is not valid UTF-8 and gives nullopt instead of broken text.
std::optional<std::string> ByteTokenizer::decode(std::span<const embeddings::TokenId> tokens) const {
    std::string text(tokens.begin(), tokens.end());
    if (!core::is_valid_utf8(text)) return std::nullopt;
    return text;
}

core::Result<std::vector<embeddings::EmbeddedChunk>> FixedGenerator::embed_batch(
    const std::vector<embeddings::TextChunk>& chunks, const core::CancellationToken& token) {
    // Atomic, so concurrent workers get different numbers. The count runs on across runs of the
    // same generator: a test that waits for call 2 of a later run sets it back to 0 first.
    const int call = ++calls;
    // Runs before any vector is made: an error from the hook ends the call here, and the whole
    // batch yields nothing.
    if (before_batch) TRY(before_batch(call, token));
    std::vector<embeddings::EmbeddedChunk> out;
    for (const auto& c : chunks) {
        // The length equals dimension(); a single 1 among zeros gives the vector length 1.
        embeddings::Vector v(384, 0.0F);
        v[0] = 1.0F;
        out.push_back({c.text, c.section_title, c.page_number, c.chunk_index, c.start_token, c.end_token, v});
    }
    return out;
}
core::Result<embeddings::Vector> FixedGenerator::embed(std::string_view) {
    embeddings::Vector v(384, 0.0F);
    v[0] = 1.0F;
    return v;
}
core::Result<embeddings::Vector> FixedGenerator::embed_cancellable(std::string_view text) { return embed(text); }

void PipelineTest::SetUp() {
    store::DbPoolOptions options;
    // The folder has to exist before the pool opens the database file inside it.
    std::filesystem::create_directories(data());
    options.database_file = data() / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = store::DbPool::open(options);
    ASSERT_TRUE(pool) << pool.error().chain();
    pool_ = *pool;
    ASSERT_TRUE(store::initialize_schema(*pool_));
    ASSERT_TRUE(store::ensure_pipeline_schema(*pool_));
    registry_ = std::make_shared<store::StorageRegistry>();
    registry_->register_storage_backend(std::make_shared<store::FilesStorage>(pool_));
    std::filesystem::create_directories(folder());
}

std::filesystem::path PipelineTest::write(std::string_view relative, std::string_view content) {
    const auto path = folder() / relative;
    // EXPECT, since gtest's ASSERT macros need a function returning void; the path is returned
    // even when the write failed.
    EXPECT_TRUE(testing_support::write_file(path, content));
    return path;
}

std::shared_ptr<sync::FilesProvider> PipelineTest::files_provider() {
    sync::FileProcessing processing;
    processing.extraction.blocking_pool = blocking_.get();
    processing.extraction.settings.containment = extract::Containment::InProcess;
    processing.task_pool = &tasks_;
    processing.protected_folders = {data()};
    auto provider = std::make_shared<sync::FilesProvider>(pool_, queue_, processing);
    config::FolderConfig folder_config;
    folder_config.path = folder().string();
    folder_config.name = "Docs";
    provider->folders.push_back(folder_config);
    provider->folders.insert(provider->folders.end(), more_folders_.begin(), more_folders_.end());
    return provider;
}

std::shared_ptr<pipeline::PipelineCoordinator> PipelineTest::coordinator(pipeline::PipelineSettings settings) {
    auto chunker = std::make_shared<embeddings::SmartChunker>(chunk_tokenizer_);
    embeddings::EmbeddingConfig config;
    config.timeout_ms = 0;
    // As in the program, the processor's own registry is empty: marking rows falls to the coordinator's.
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(std::make_shared<store::StorageRegistry>(), pool_,
                                                                      chunker, embedder_, blocking_, config);
    auto coordinator = std::make_shared<pipeline::PipelineCoordinator>(pool_, registry_, processor, &tasks_, settings, pool_);
    coordinator->register_provider(files_provider());
    return coordinator;
}

std::int64_t PipelineTest::scalar(std::string_view sql) {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection);
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value) << sql << ": " << (value ? "" : value.error().message());
    // No COUNT gives -1, so a failed query also fails the caller's comparison.
    return value.value_or(-1);
}

// Leaves the documents on disk, so the next run meets the same folder with nothing stored about
// it.
void PipelineTest::run_reset() {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    for (const char* sql : {"DELETE FROM unified_vec_embeddings", "DELETE FROM unified_chunks_fts",
                            "DELETE FROM unified_embeddings", "DELETE FROM files", "DELETE FROM sync_metadata"}) {
        ASSERT_TRUE((*connection)->execute(sql)) << sql;
    }
    // A new queue, not the old one emptied: coordinators built earlier were given the former one,
    // so build another after this call.
    queue_ = std::make_shared<sync::PendingChangeQueue>();
}

}  // namespace pipeline_test
