// Clearing the index and the storage statistics, as the storage settings call them: clearing holds the indexing
// still and refuses, deleting nothing, when a run does not stop in time.
#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "file_commands_fixture.h"
#include "files/index_clearing.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"
#include "support/held_executor.h"
#include "store/cjk_grams.h"
#include "store/fts_heads.h"
#include "store/index_preparation.h"
#include "store/retired_tables.h"

namespace commands_test {
namespace {

class FakeIndexing final : public lumora::files::IndexingControl {
public:
    void pause() override { ++pauses; }
    bool wait_until_idle(std::chrono::steady_clock::time_point) override { return !busy; }
    void resume() override { ++resumes; }
    std::atomic<bool> busy = false;
    std::atomic<int> pauses = 0;
    std::atomic<int> resumes = 0;
};

class FileMaintenanceCommandsTest : public FileCommandsFixture {
protected:
    void SetUp() override {
        context.indexing = &indexing;
        add_file("/data/a.txt", "/data", "txt", 1);
        add_file("/data/b.txt", "/data", "txt", 2);
        run("INSERT INTO onedrive_files (remote_id, name, remote_path, modified_at) VALUES ('r', 'x.docx', '/x.docx', 't')");
        run("INSERT INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, vector) VALUES "
            "('/data/a.txt', 'LocalFile', 1, 0, 'a', x'00'), ('/data/a.txt', 'LocalFile', 1, 1, 'b', x'00'),"
            "('m1', 'Email', 1, 0, 'correo', x'00')");
        // Sign-index rows of three types (their contents do not matter to clearing).
        run("INSERT INTO unified_vec_signs (block, source_type, entries) VALUES (0, 'LocalFile', x'00'), "
            "(0, 'OneDriveFile', x'00'), (0, 'Email', x'00')");
        config.folders = {{.path = "/data", .name = "Datos"}};
        config.individual_files = {"/suelto.txt"};
        config.rag.embeddings_ready = true;
    }
    // A writer that does not wait at all, once the keyword index's own upkeep (the only other writer here) is idle.
    void write_without_waiting(std::string_view sql) {
        auto writer = lumora::store::Connection::open(dir / "lumora.db", std::chrono::milliseconds(0));
        ASSERT_TRUE(writer);
        const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!lumora::store::fts_upkeep_idle(**writer).value_or(true) && std::chrono::steady_clock::now() < ceiling) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        auto written = (*writer)->execute(sql);
        EXPECT_TRUE(written) << written.error().message();
    }
    void expect_every_type_fenced() {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        const auto fenced = lumora::store::fenced_source_types(**connection);
        ASSERT_TRUE(fenced);
        EXPECT_EQ(fenced->size(), lumora::store::all_source_types.size());
    }
    void expect_nothing_left_aside() {
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'retired\\_%' ESCAPE '\\'"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM retirement_records"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
    }
    FakeIndexing indexing;
};

TEST_F(FileMaintenanceCommandsTest, ClearingIndexedFilesKeepsOtherSourcesAndForgetsTheFolders) {
    EXPECT_EQ(value("clear_indexed_files").dump(), R"({"files_deleted":3,"embeddings_deleted":2})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM onedrive_files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_signs WHERE source_type = 'Email'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_signs"), 1);
    EXPECT_EQ(indexing.pauses, 1);
    EXPECT_EQ(indexing.resumes, 1);
    EXPECT_TRUE(config.folders.empty());
    const auto stored = stored_config();
    EXPECT_TRUE(stored.folders.empty());
    EXPECT_TRUE(stored.individual_files.empty());
    EXPECT_FALSE(stored.rag.embeddings_ready);
    ASSERT_EQ(sink.named("indexed-files-cleared").size(), 1u);
    EXPECT_EQ(sink.named("indexed-files-cleared")[0].payload.dump(), R"({"files_deleted":3,"embeddings_deleted":2})");
}

TEST_F(FileMaintenanceCommandsTest, ClearingRefusesWhileIndexingDoesNotStop) {
    indexing.busy = true;
    for (const char* command : {"clear_indexed_files", "clear_all_embeddings", "clear_all_data"})
        EXPECT_EQ(error(command), lumora::files::kIndexingStillRunning) << command;
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 3);
    EXPECT_EQ(config.folders.size(), 1u);
    EXPECT_EQ(indexing.resumes, 3);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(FileMaintenanceCommandsTest, ClearingEmbeddingsKeepsTheSourceRowsAndMarksThemForEmbedding) {
    run("UPDATE files SET has_embeddings = 1, needs_embedding = 0");
    EXPECT_EQ(value("clear_all_embeddings"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_signs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE has_embeddings = 0 AND needs_embedding = 1"), 2);
    EXPECT_EQ(sink.named("embeddings-cleared").at(0).payload.dump(), R"({"deleted_count":3})");
    EXPECT_TRUE(config.rag.embeddings_ready);
}

// A clearing is fenced in its first transaction (the files leave the files screen, the cleared types every search)
// and then removes its rows in short transactions, a writer that does not wait at all getting in after each.
TEST_F(FileMaintenanceCommandsTest, AClearingIsFencedAtOnceAndAWriterGetsInBetweenItsBatches) {
    using lumora::store::SourceType;
    run("CREATE TABLE beside (n INTEGER)");
    auto readers = lumora::store::DbPool::open({.database_file = dir / "lumora.db"});
    ASSERT_TRUE(readers);
    struct Case {
        std::string name;
        std::function<bool(const lumora::store::BatchPacing&)> clear;
        std::set<SourceType> fenced;
        std::int64_t visible_files;  // in the files screen once fenced
    };
    const std::vector<Case> cases = {
        {"every embedding",
         [&](const lumora::store::BatchPacing& p) { return lumora::files::delete_all_embeddings(*db, p).has_value(); },
         {lumora::store::all_source_types.begin(), lumora::store::all_source_types.end()},
         2},
        {"indexed files",
         [&](const lumora::store::BatchPacing& p) { return lumora::files::delete_indexed_files(*db, p).has_value(); },
         {SourceType::LocalFile, SourceType::OneDriveFile},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("INSERT OR IGNORE INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, "
            "vector) VALUES ('/data/a.txt', 'LocalFile', 1, 0, 'a', x'00'), ('m1', 'Email', 1, 0, 'correo', x'00')");
        int batches = 0;
        const lumora::store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
            auto reader = (*readers)->acquire();
            ASSERT_TRUE(reader);
            if (++batches == 1) {
                EXPECT_GT((*reader)->fetch_int("SELECT COUNT(*) FROM unified_embeddings").value_or(0), 0);
                EXPECT_EQ((*reader)->fetch_int("SELECT COUNT(*) FROM VisibleIndexedFiles").value_or(-1), c.visible_files);
                const auto fenced = lumora::store::fenced_source_types(**reader);
                ASSERT_TRUE(fenced);
                EXPECT_EQ(std::set<SourceType>(fenced->begin(), fenced->end()), c.fenced);
            }
            write_without_waiting("INSERT INTO beside (n) VALUES (1)");
        }};
        ASSERT_TRUE(c.clear(pacing));
        EXPECT_GT(batches, 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM beside"), batches);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
        run("DELETE FROM beside");
    }
    // What the clearing of the files left is the rest of the sources'.
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type IN ('LocalFile', 'OneDriveFile')"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), 1);
}

// With the program's background removals, a clearing answers once fenced: the files screen and every search show
// the state asked for while the job that removes the rows has not started yet; the rows go once it runs.
TEST_F(FileMaintenanceCommandsTest, AClearingAnswersOnceFencedAndItsRowsGoInTheBackground) {
    using lumora::store::SourceType;
    struct Case {
        std::string command;
        std::string event;
        std::set<SourceType> fenced;
        std::int64_t visible_files;  // in the files screen once answered
        std::string chunks_left;     // a count of the chunks its job removes
    };
    const std::vector<Case> cases = {
        {"clear_all_embeddings", "embeddings-cleared",
         {lumora::store::all_source_types.begin(), lumora::store::all_source_types.end()}, 2,
         "SELECT COUNT(*) FROM unified_embeddings"},
        {"clear_indexed_files", "indexed-files-cleared", {SourceType::LocalFile, SourceType::OneDriveFile}, 0,
         "SELECT COUNT(*) FROM unified_embeddings WHERE source_type IN ('LocalFile', 'OneDriveFile')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        run("INSERT OR IGNORE INTO unified_embeddings (content_id, source_type, local_id, chunk_index, chunk_text, "
            "vector) VALUES ('/data/a.txt', 'LocalFile', 1, 0, 'a', x'00'), ('m1', 'Email', 1, 0, 'correo', x'00')");
        test_support::HeldExecutor held(pool);
        context.removals = std::make_shared<lumora::store::BackgroundRemovals>(db, held, core::CancellationToken());
        (void)value(c.command);
        EXPECT_EQ(sink.named(c.event).size(), 1u);
        EXPECT_EQ(held.spawned(), 1);
        EXPECT_GT(count(c.chunks_left), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM VisibleIndexedFiles"), c.visible_files);
        {
            auto reader = db->acquire();
            ASSERT_TRUE(reader);
            const auto fenced = lumora::store::fenced_source_types(**reader);
            ASSERT_TRUE(fenced);
            EXPECT_EQ(std::set<SourceType>(fenced->begin(), fenced->end()), c.fenced);
        }
        EXPECT_EQ(indexing.pauses, indexing.resumes);

        held.release();
        ASSERT_TRUE(context.removals->wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
        EXPECT_EQ(count(c.chunks_left), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM pending_bulk_removals"), 0);
        context.removals.reset();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'"), 1);
}

// Every figure the window shows of the chunks leaves out what a clearing fenced while its job has not run yet.
TEST_F(FileMaintenanceCommandsTest, FiguresOfTheChunksLeaveOutWhatAClearingFenced) {
    const auto figures = [&] {
        const auto totals = value("get_total_embedding_info");
        return std::vector<std::int64_t>{
            value("get_storage_stats").at("total_embeddings").get<std::int64_t>(),
            value("get_storage_stats").at("files_with_embeddings").get<std::int64_t>(),
            value("get_database_stats").at("total_embeddings").get<std::int64_t>(),
            totals.at("total_embeddings").get<std::int64_t>(),
            totals.at("folders").at(0).at("total_embeddings").get<std::int64_t>(),
            value("get_folder_embedding_info", {{"folderPath", "/data"}}).at("total_embeddings").get<std::int64_t>(),
        };
    };
    EXPECT_EQ(figures(), (std::vector<std::int64_t>{3, 1, 2, 3, 2, 2}));
    test_support::HeldExecutor held(pool);
    context.removals = std::make_shared<lumora::store::BackgroundRemovals>(db, held, core::CancellationToken());
    (void)value("clear_all_embeddings");
    ASSERT_GT(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    EXPECT_EQ(figures(), (std::vector<std::int64_t>(6, 0)));
    held.release();
    ASSERT_TRUE(context.removals->wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(30)));
    context.removals.reset();
}

TEST_F(FileMaintenanceCommandsTest, StorageStatisticsCountRowsAndSizes) {
    const auto data = folders.app_data_dir().value();
    std::filesystem::create_directories(data / "models" / "m");
    std::ofstream(data / "models" / "m" / "a.onnx") << "12345";
    // A link back to the data folder is not followed (it would loop).
    std::filesystem::create_directory_symlink(data, data / "models" / "bucle");
    const auto stats = value("get_storage_stats");
    EXPECT_EQ(stats.at("models_size_bytes"), 5);
    EXPECT_EQ(stats.at("fastembed_cache_size_bytes"), 0);
    EXPECT_EQ(stats.at("total_files"), 3);
    EXPECT_EQ(stats.at("total_embeddings"), 3);
    EXPECT_EQ(stats.at("files_with_embeddings"), 1);
    EXPECT_EQ(stats.at("total_all_data_bytes"),
              stats.at("database_size_bytes").get<std::uint64_t>() + stats.at("logs_size_bytes").get<std::uint64_t>() + 5);
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

TEST_F(FileMaintenanceCommandsTest, CleaningOneFolderRemovesItsFilesAndChunksButNotASiblingWithALongerName) {
    add_file("/data2/c.txt", "/data2", "txt", 3);
    add_file("/data/sub/d.txt", "/data/sub", "txt", 4);
    EXPECT_EQ(value("cleanup_folder_data", {{"folderPath", "/data"}}), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'LocalFile'"), 0);
    EXPECT_EQ(sink.named("folders-cleanup-completed").at(0).payload.dump(),
              R"({"removed_folders":["/data"],"deleted_count":3})");
    for (const char* folder : {"/data", "", "/da"}) EXPECT_EQ(value("cleanup_folder_data", {{"folderPath", folder}}), 0);
    EXPECT_EQ(sink.named("folders-cleanup-completed").size(), 1u);
}

}  // namespace
}  // namespace commands_test

namespace commands_test {
namespace {

// The reset empties every table, and the indexes it drops come back: the files list, keyword search and the vector
// table work at once, not only after the next start.
TEST_F(FileMaintenanceCommandsTest, ResetEmptiesEveryTableAndLeavesAWorkingSchema) {
    run("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('Hilo', 1, 1)");
    run("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    config.integrations.calendar_last_sync = 10;
    config.integrations.teams_last_sync = 11;
    // A connection beside the reset that read the indexes before reads them after it.
    auto beside = lumora::store::DbPool::open({.database_file = dir / "lumora.db"});
    ASSERT_TRUE(beside);
    const auto read_indexes = [&] {
        auto reader = (*beside)->acquire();
        ASSERT_TRUE(reader);
        for (const char* sql : {"SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'n'",
                                "SELECT COUNT(*) FROM unified_chunks_fts WHERE unified_chunks_fts MATCH 'n'",
                                "SELECT COUNT(*) FROM unified_chunks_cjk", "SELECT COUNT(*) FROM unified_vec_embeddings"}) {
            auto read = (*reader)->fetch_int(sql);
            EXPECT_TRUE(read) << sql << ": " << read.error().message();
        }
    };
    read_indexes();
    EXPECT_TRUE(value("clear_all_data").is_null());
    read_indexes();
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM onedrive_files"), 0);
    EXPECT_EQ(indexing.pauses, 1);
    // The old chunks are out of every search and every figure at once; the next start removes them with the rows
    // set aside.
    expect_every_type_fenced();
    EXPECT_EQ(value("get_storage_stats")["total_embeddings"], 0);
    EXPECT_EQ(value("get_storage_stats")["files_with_embeddings"], 0);
    EXPECT_EQ(value("get_config")["rag"]["embeddings_ready"], false);
    ASSERT_TRUE(lumora::store::prepare_search_indexes(*db));
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    expect_nothing_left_aside();

    add_file("/nuevo/n.txt", "/nuevo", "txt", 5);
    run("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'n'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VisibleIndexedFiles"), 1);
    EXPECT_EQ(value("get_files_count_filtered"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts"), 0);
    // The running program goes on writing chunks: every index a chunk writer keeps is there again.
    {
        auto connection = db->acquire();
        ASSERT_TRUE(connection);
        auto grams = lumora::store::put_cjk_grams(**connection, 1, "東京の会議", std::nullopt);
        EXPECT_TRUE(grams) << grams.error().message();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_cjk"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_signs"), 0);

    const auto stored = stored_config();
    EXPECT_TRUE(stored.folders.empty());
    EXPECT_TRUE(stored.individual_files.empty());
    EXPECT_FALSE(stored.rag.embeddings_ready);
    EXPECT_FALSE(stored.integrations.calendar_last_sync.has_value());
    EXPECT_FALSE(stored.integrations.teams_last_sync.has_value());
    EXPECT_TRUE(config.folders.empty());
}

// The reset holds the lock for one short transaction: what it set aside goes afterwards a batch at a time, a
// writer that does not wait at all getting in after each; cut by the program's end, the next start finishes it and
// keeps what was written meanwhile.
TEST_F(FileMaintenanceCommandsTest, AResetsRowsGoInBatchesBesideAWriterAndAnExitPartWayIsFinishedAtTheNextStart) {
    run("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('Hilo', 1, 1)");
    EXPECT_TRUE(value("clear_all_data").is_null());
    ASSERT_GT(count("SELECT COUNT(*) FROM retirement_records"), 1);

    core::CancellationToken quitting;
    int batches = 0;
    const lumora::store::BatchPacing pacing{std::chrono::milliseconds(0), std::chrono::milliseconds(0), [&] {
        write_without_waiting("INSERT INTO chat_threads (title, created_at, updated_at) VALUES ('Nuevo', 2, 2)");
        if (++batches == 3) quitting.cancel();
    }, quitting};
    EXPECT_FALSE(lumora::store::remove_retired_tables(*db, pacing));
    EXPECT_EQ(batches, 3);
    EXPECT_GT(count("SELECT COUNT(*) FROM retirement_records"), 0);
    expect_every_type_fenced();

    ASSERT_TRUE(lumora::store::prepare_search_indexes(*db));
    expect_nothing_left_aside();
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_signs"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads WHERE title = 'Nuevo'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads WHERE title = 'Hilo'"), 0);
}

}  // namespace
}  // namespace commands_test
