// The local files' pipeline host the commands tests run for real: the files storage, a byte chunker, the given
// generator and the program's coordinator, extracting in process.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "core/event_sink.h"
#include "embeddings/embedding_generator.h"
#include "embeddings/smart_chunker.h"
#include "pipeline/pipeline_host.h"
#include "store/files_storage.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/unit_embedder.h"

namespace commands_test {

// Builds the database and the pipeline host that the command tests run for real. A test opens its
// database first, fills this struct with it and with its own generator, pools and settings reader,
// and hands it over by value. The builder then wires storage, processor and coordinator over that
// one database and returns the host, which the test puts in its command context. `pool` is a bare
// pointer that is passed on as it is, so the caller must keep the task pool alive for as long as
// the host may run.
struct FilesPipelineHostParts {
    std::shared_ptr<lumora::store::DbPool> db;
    std::shared_ptr<lumora::embeddings::EmbeddingGenerator> generator;
    std::shared_ptr<core::BlockingPool> blocking;
    core::TaskPool* pool = nullptr;
    std::function<lumora::config::AppConfig()> read_config;
    std::shared_ptr<core::EventSink> events = nullptr;                            // none: no events
    std::shared_ptr<lumora::sync::PendingChangeQueue> pending_changes = nullptr;  // none: the host's own
};

// The index database in `folder`, with the schema and the pipeline's tables.
inline std::shared_ptr<lumora::store::DbPool> open_index_database(const std::filesystem::path& folder) {
    lumora::store::DbPoolOptions options;
    options.database_file = folder / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto db = lumora::store::DbPool::open(options).value();
    // A failed schema step marks the test as failed but does not stop here: ASSERT_ cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(lumora::store::initialize_schema(*db));
    EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*db));
    return db;
}

inline std::shared_ptr<lumora::pipeline::PipelineHost> make_files_pipeline_host(FilesPipelineHostParts in) {
    using namespace lumora;
    auto registry = std::make_shared<store::StorageRegistry>();
    registry->register_storage_backend(std::make_shared<store::FilesStorage>(in.db));
    embeddings::EmbeddingConfig embedding;
    embedding.timeout_ms = 0;
    // The processor gets a registry of its own, left empty; the one that holds the files storage
    // goes to the coordinator and the host.
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
        std::make_shared<store::StorageRegistry>(), in.db,
        std::make_shared<const embeddings::SmartChunker>(std::make_shared<testing_support::ByteChunkTokenizer>()),
        in.generator, in.blocking, embedding);
    pipeline::PipelineHostParts parts;
    parts.coordinator = std::make_shared<pipeline::PipelineCoordinator>(in.db, registry, processor, in.pool,
                                                                        pipeline::PipelineSettings{}, in.db);
    parts.storage = registry;
    parts.processor = processor;
    parts.pool = in.db;
    // Set only when given, since null would overwrite the queue the parts start with. A test
    // passes its own when folder watchers must write to the queue the host reads.
    if (in.pending_changes) parts.pending_changes = in.pending_changes;
    parts.processing.extraction.blocking_pool = in.blocking.get();
    parts.processing.extraction.settings.containment = extract::Containment::InProcess;
    parts.processing.task_pool = in.pool;
    parts.read_config = std::move(in.read_config);
    if (in.events) parts.events = in.events;
    parts.task_pool = in.pool;
    return std::make_shared<pipeline::PipelineHost>(std::move(parts));
}

}  // namespace commands_test
