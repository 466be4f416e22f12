// Clearing the index and the storage statistics, as the storage settings call them: clearing holds the indexing
// still and refuses, deleting nothing, when a run does not stop in time.
#include <atomic>

#include "file_commands_fixture.h"
#include "files/index_clearing.h"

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
    EXPECT_TRUE(value("clear_all_data").is_null());
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_threads"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM onedrive_files"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_embeddings"), 0);
    EXPECT_EQ(indexing.pauses, 1);

    add_file("/nuevo/n.txt", "/nuevo", "txt", 5);
    run("INSERT INTO files_fts(files_fts) VALUES('rebuild')");
    EXPECT_EQ(count("SELECT COUNT(*) FROM files_fts WHERE files_fts MATCH 'n'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM VisibleIndexedFiles"), 1);
    EXPECT_EQ(value("get_files_count_filtered"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_vec_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM unified_chunks_fts"), 0);

    const auto stored = stored_config();
    EXPECT_TRUE(stored.folders.empty());
    EXPECT_TRUE(stored.individual_files.empty());
    EXPECT_FALSE(stored.rag.embeddings_ready);
    EXPECT_FALSE(stored.integrations.calendar_last_sync.has_value());
    EXPECT_FALSE(stored.integrations.teams_last_sync.has_value());
    EXPECT_TRUE(config.folders.empty());
}

}  // namespace
}  // namespace commands_test
