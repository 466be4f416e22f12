// The pipeline over real parts: a database with the full schema in a temporary folder, the files store, the
// local-files provider over a temporary folder, and an embedding processor whose generator gives every chunk a
// fixed unit vector (the model itself is not what these tests are about).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/embedding_processor.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/db_pool.h"
#include "support/temp_dir.h"
#include "sync/files_provider.h"

namespace pipeline_test {

// Counts one token per byte.
class ByteTokenizer final : public lumora::embeddings::ChunkTokenizer {
public:
    std::vector<lumora::embeddings::TokenId> encode_ordinary(std::string_view text) const override;
    std::vector<lumora::embeddings::TokenId> encode_with_special(std::string_view text) const override;
    std::optional<std::string> decode(std::span<const lumora::embeddings::TokenId> tokens) const override;
};

// A unit vector per chunk; `before_batch` may fail a call (given the call's number, from 1) or block it.
class FixedGenerator final : public lumora::embeddings::EmbeddingGenerator {
public:
    core::Result<std::vector<lumora::embeddings::EmbeddedChunk>> embed_batch(
        const std::vector<lumora::embeddings::TextChunk>& chunks, const core::CancellationToken& token) override;
    core::Result<lumora::embeddings::Vector> embed(std::string_view) override;
    core::Result<lumora::embeddings::Vector> embed_cancellable(std::string_view) override;
    std::uint64_t dimension() const override { return 384; }

    std::function<core::Result<void>(int call, const core::CancellationToken&)> before_batch;
    std::atomic<int> calls{0};
};

class PipelineTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path folder() const { return dir_.path() / "docs"; }
    // The program's own folder: the database, and what the files provider protects.
    std::filesystem::path data() const { return dir_.path() / "data"; }
    std::filesystem::path write(std::string_view relative, std::string_view content);
    // A coordinator with the files provider registered.
    std::shared_ptr<lumora::pipeline::PipelineCoordinator> coordinator(lumora::pipeline::PipelineSettings settings = {});
    std::shared_ptr<lumora::sync::FilesProvider> files_provider();
    std::int64_t scalar(std::string_view sql);
    // Empties the index and the stored states, as before a first run.
    void run_reset();

    testing_support::TempDir dir_{"lumora-pipeline"};
    // Folders configured after folder() ("Docs").
    std::vector<lumora::config::FolderConfig> more_folders_;
    std::shared_ptr<lumora::store::DbPool> pool_;
    std::shared_ptr<lumora::store::StorageRegistry> registry_;
    std::shared_ptr<lumora::sync::PendingChangeQueue> queue_ = std::make_shared<lumora::sync::PendingChangeQueue>();
    std::shared_ptr<core::BlockingPool> blocking_ = std::make_shared<core::BlockingPool>(4);
    core::TaskPool tasks_{32};
    std::shared_ptr<FixedGenerator> generator_ = std::make_shared<FixedGenerator>();
    // What coordinator() embeds and chunks with; a test of the real model sets them first.
    std::shared_ptr<lumora::embeddings::EmbeddingGenerator> embedder_ = generator_;
    std::shared_ptr<const lumora::embeddings::ChunkTokenizer> chunk_tokenizer_ = std::make_shared<ByteTokenizer>();
};

}  // namespace pipeline_test
