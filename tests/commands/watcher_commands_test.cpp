/*
 * Runs the watcher commands by name against a real registry and a temporary folder, and the
 * clean-up of file rows against a real database. The fixture builds the registry and lends it to
 * the command context by plain pointer. Start, list and stop all act on that registry, so the
 * steps of the first test depend on their order. The second test starts no watcher: it compares
 * stored rows with the disk for the folders in the configuration.
 */
#include <filesystem>
#include <memory>

#include "commands_fixture.h"
#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "watch/watcher_registry.h"

namespace {

namespace fs = std::filesystem;

class WatcherCommandsTest : public commands_test::CommandsFixture {
protected:
    WatcherCommandsTest() {
        fs::create_directories(dir_ / "docs");
        lumora::watch::WatcherServices services;
        services.queue = std::make_shared<lumora::sync::PendingChangeQueue>();
        services.load_settings = [] { return lumora::watch::FileFilterSettings{}; };
        services.executor = &pool;
        services.stop = stop_;
        watchers_ = std::make_unique<lumora::watch::WatcherRegistry>(std::move(services));
        context.watchers = watchers_.get();
    }
    // The registry goes first, while the token and the executor it was given still exist.
    ~WatcherCommandsTest() override {
        watchers_.reset();
        stop_.cancel();
    }

    testing_support::TempDir dir_{"lumora-watch-cmd"};
    core::CancellationToken stop_;
    std::unique_ptr<lumora::watch::WatcherRegistry> watchers_;
};

TEST_F(WatcherCommandsTest, StartListAndStopWatchers) {
    const std::string docs = (dir_ / "docs").string();
    EXPECT_EQ(value("get_active_watchers"), core::Json::array());
    EXPECT_EQ(value("start_file_watcher", {{"folderPath", docs}}), nullptr);
    // With a trailing slash it is still the same folder: the start succeeds and the list below
    // shows one watcher.
    EXPECT_EQ(value("start_file_watcher", {{"folderPath", docs + "/"}}), nullptr);
    EXPECT_EQ(value("get_active_watchers"), core::Json::array({docs}));
    EXPECT_EQ(error("start_file_watcher", {{"folderPath", (dir_ / "missing").string()}}),
              "Input watch path is neither a file nor a directory.");
    // Stopping a folder that is not watched is no error, and `docs` stays watched until the next
    // call.
    EXPECT_EQ(value("stop_file_watcher", {{"folderPath", (dir_ / "elsewhere").string()}}), nullptr);
    EXPECT_EQ(value("stop_file_watcher", {{"folderPath", docs}}), nullptr);
    EXPECT_EQ(value("get_active_watchers"), core::Json::array());
    EXPECT_NE(error("start_file_watcher", core::Json::object()).find("folderPath"), std::string::npos);
}

TEST_F(WatcherCommandsTest, CleanupDeletesTheRowsOfMissingFilesOfTheConfiguredFolders) {
    lumora::store::DbPoolOptions options;
    options.database_file = dir_ / "lumora.db";
    auto db = lumora::store::DbPool::open(options);
    ASSERT_TRUE(db);
    ASSERT_TRUE(lumora::store::initialize_schema(**db));
    context.db = db->get();
    // No folder is configured yet, so there is nothing to go through.
    EXPECT_EQ(value("cleanup_deleted_files"), 0);
    const auto kept = dir_ / "docs" / "kept.txt";
    ASSERT_TRUE(testing_support::write_file(kept, "x"));
    {
        auto c = (*db)->acquire();
        ASSERT_TRUE(c);
        // Both paths get a row but just `kept.txt` exists on disk. The connection goes back to the
        // pool at the end of the block, before the command needs one.
        for (const auto& path : {kept, dir_ / "docs" / "gone.txt"}) {
            ASSERT_TRUE((*c)->execute("INSERT INTO files (path, name) VALUES (?, ?)", {path.string(), "n"}));
        }
    }
    lumora::config::FolderConfig folder;
    folder.path = (dir_ / "docs").string();
    config.folders.push_back(folder);
    EXPECT_EQ(value("cleanup_deleted_files"), 1);
    // A second run finds nothing more, which shows that the row of `kept.txt` survived the first.
    EXPECT_EQ(value("cleanup_deleted_files"), 0);
}

}  // namespace
