/*
 * Takes one text file from a configured folder through the whole pipeline, using a real database
 * in a temporary folder and a small tokenizer and vector generator from the test support. The run
 * happens in the background, so the test first waits for its completion event and only then reads
 * the database. The start without a processor is checked as well.
 */
#include <gtest/gtest.h>

#include "core/concurrency/task_pool.h"
#include "embeddings/smart_chunker.h"
#include "startup/pipeline_services.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "support/unit_embedder.h"

namespace {

using namespace lumora;

TEST(PipelineServices, TheConfiguredFoldersAreIndexedAndEmbedded) {
    testing_support::TempDir dir("lumora-app-pipeline");
    store::DbPoolOptions options;
    options.database_file = dir / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = store::DbPool::open(options).value();
    ASSERT_TRUE(store::initialize_schema(*pool));
    ASSERT_TRUE(store::ensure_pipeline_schema(*pool));
    ASSERT_TRUE(testing_support::write_file(dir / "docs" / "acta.txt", "Acta de la reunión de presupuestos."));

    auto blocking = std::make_shared<core::BlockingPool>(2);
    // Passed on by address below, so it must outlive the services; being declared before them, it
    // is destroyed after them.
    core::TaskPool tasks(16);
    auto processor = std::make_shared<embeddings::EmbeddingProcessor>(
        std::make_shared<store::StorageRegistry>(), pool,
        std::make_shared<const embeddings::SmartChunker>(std::make_shared<testing_support::ByteChunkTokenizer>()),
        std::make_shared<testing_support::UnitVectorGenerator>(), blocking, embeddings::EmbeddingConfig{});
    config::AppConfig settings;
    config::FolderConfig folder;
    folder.path = (dir / "docs").string();
    folder.name = "docs";
    settings.folders = {folder};
    auto shared = std::make_shared<app::SharedConfig>(settings);
    auto events = std::make_shared<testing_support::RecordingEventSink>();
    app::PipelineServiceInputs inputs{.pool = pool, .processor = processor, .config = shared, .events = events,
                                      .task_pool = &tasks, .blocking_pool = blocking, .data_dir = dir.path()};
    const auto services = app::start_pipeline_services(inputs);
    ASSERT_TRUE(services.host);
    // The services already started hold their own processor, so clearing it in inputs affects only
    // the second start, which returns an empty host.
    inputs.processor = nullptr;
    EXPECT_FALSE(app::start_pipeline_services(inputs).host);

    // In the background: the start returns at once, the run reports through its events.
    app::index_configured_folders(services);
    // Everything below depends on this wait: before the event arrives, the counts and rows may
    // still be missing.
    ASSERT_TRUE(events->wait_for("pipeline://completed", 1, std::chrono::seconds(30)));
    EXPECT_EQ(events->named("pipeline://completed")[0].payload["items_embedded"], 1);
    EXPECT_EQ(events->named("pipeline://started").size(), 1u);
    auto connection = pool->acquire();
    // The folder column holds the path exactly as configured, so the query binds the same string.
    EXPECT_EQ((*connection)->fetch_int("SELECT COUNT(*) FROM files WHERE has_embeddings = 1 AND folder = ?",
                                       {folder.path}).value(),
              1);
    // Only checked to be above zero, since the number of rows depends on how the text is split
    // into chunks.
    EXPECT_GT((*connection)->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value(), 0);
}

}  // namespace
