// The indexing pipeline as the pipeline benches build it: a database file with the schema, the files store, the
// local-files provider over one folder and an embedding processor on the given generator, with two embedding
// workers ("normal" background priority); and the chunks a run stored, read back.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "embeddings/chunk_tokenizer.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/embedding_processor.h"
#include "embeddings/smart_chunker.h"
#include "pipeline/files_registration.h"
#include "pipeline/pipeline_coordinator.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"

namespace bench_pipeline {

namespace fs = std::filesystem;
using namespace lumora;

inline std::shared_ptr<store::DbPool> open_database(const fs::path& file) {
    store::DbPoolOptions options;
    options.database_file = file;
    auto pool = store::DbPool::open(options).value();
    if (!store::initialize_schema(*pool) || !store::ensure_pipeline_schema(*pool)) std::abort();
    return pool;
}

struct Pipeline {
    std::shared_ptr<pipeline::PipelineCoordinator> coordinator;
    std::shared_ptr<sync::PendingChangeQueue> queue = std::make_shared<sync::PendingChangeQueue>();
};

inline Pipeline make_pipeline(std::shared_ptr<store::DbPool> pool, std::shared_ptr<embeddings::EmbeddingGenerator> generator,
                       std::shared_ptr<core::BlockingPool> blocking, core::TaskPool& tasks, const fs::path& folder) {
    auto registry = std::make_shared<store::StorageRegistry>();
    registry->register_storage_backend(std::make_shared<store::FilesStorage>(pool));
    auto tokenizer = embeddings::Cl100kTokenizer::installed().value();
    embeddings::EmbeddingConfig config;
    config.timeout_ms = 0;
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
        std::make_shared<store::StorageRegistry>(), pool, std::make_shared<const embeddings::SmartChunker>(tokenizer),
        std::move(generator), blocking, config);
    pipeline::PipelineSettings settings;
    settings.embedding_workers = 2;  // "normal" background priority
    Pipeline p;
    p.coordinator = std::make_shared<pipeline::PipelineCoordinator>(pool, registry, processor, &tasks, settings, pool);
    config::AppConfig app;
    config::FolderConfig configured;
    configured.path = folder.string();
    configured.name = "corpus";
    app.folders = {configured};
    sync::FileProcessing processing;
    processing.extraction.blocking_pool = blocking.get();
    processing.task_pool = &tasks;
    pipeline::register_local_files_provider(*p.coordinator, app, pool, p.queue, processing);
    return p;
}

// The stored chunks, document by document, as the processor handed them to the generator.
inline std::map<std::string, std::vector<embeddings::TextChunk>> stored_documents(store::DbPool& pool) {
    std::map<std::string, std::vector<embeddings::TextChunk>> documents;
    auto connection = pool.acquire().value();
    auto rows = connection->fetch_all(
        "SELECT content_id, chunk_index, chunk_text FROM unified_embeddings ORDER BY content_id, chunk_index");
    for (const auto& row : rows.value()) {
        embeddings::TextChunk chunk;
        chunk.text = row.get<std::string>("chunk_text").value();
        chunk.chunk_index = static_cast<std::uint64_t>(row.get<std::int64_t>("chunk_index").value());
        documents[row.get<std::string>("content_id").value()].push_back(std::move(chunk));
    }
    return documents;
}

}  // namespace bench_pipeline
