#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "store/db_pool.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "sync/file_times.h"
#include "watch/deleted_files_cleanup.h"

namespace fs = std::filesystem;

namespace {

class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        lumora::store::DbPoolOptions options;
        options.database_file = dir_ / "lumora.db";
        auto pool = lumora::store::DbPool::open(options);
        ASSERT_TRUE(pool) << pool.error().chain();
        pool_ = *pool;
        ASSERT_TRUE(lumora::store::initialize_schema(*pool_));
        fs::create_directories(dir_ / "C1");
        fs::create_directories(dir_ / "C12");
    }

    void add_row(const fs::path& path) {
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("INSERT INTO files (path, name, folder, text_excerpt) VALUES (?, ?, ?, ?)",
                                  {path.string(), path.filename().string(), path.parent_path().string(),
                                   "excerpt of " + path.stem().string()}));
    }
    std::int64_t scalar(std::string_view sql) {
        auto c = pool_->acquire();
        auto row = (*c)->fetch_one(sql);
        EXPECT_TRUE(row);
        return row ? row->get<std::int64_t>("n").value_or(-1) : -1;
    }

    testing_support::TempDir dir_{"lumora-cleanup"};
    std::shared_ptr<lumora::store::DbPool> pool_;
};

TEST_F(CleanupTest, OnlyFilesThatNoLongerExistAreDeleted) {
    const auto present = dir_ / "C1" / "present.txt";
    ASSERT_TRUE(testing_support::write_file(present, "x"));
    add_row(present);
    add_row(dir_ / "C1" / "vanished.txt");
    // A file replaced by a folder of the same name is gone as a file.
    fs::create_directories(dir_ / "C1" / "replaced.txt");
    add_row(dir_ / "C1" / "replaced.txt");
    add_row(dir_ / "C12" / "sibling.txt");  // a sibling whose name begins with the folder's is not under it
    // A path that cannot be examined (its name is longer than the system allows) is not "missing".
    add_row(dir_ / "C1" / std::string(300, 'n'));
    // A folder whose root is not reachable (an unmounted drive) is left alone.
    add_row(dir_ / "unmounted" / "x.txt");
    {
        auto c = pool_->acquire();
        ASSERT_TRUE((*c)->execute("INSERT INTO files_fts(files_fts) VALUES('rebuild')"));
    }
    const std::vector<std::string> folders = {(dir_ / "C1").string(), (dir_ / "unmounted").string()};
    auto deleted = lumora::watch::cleanup_deleted_files(*pool_, folders);
    ASSERT_TRUE(deleted) << deleted.error().chain();
    EXPECT_EQ(*deleted, 2u);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 4);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE path LIKE '%vanished%' OR path LIKE '%replaced%'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files_fts WHERE files_fts MATCH 'replaced'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files_fts WHERE files_fts MATCH 'vanished'"), 0);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files_fts WHERE files_fts MATCH 'present'"), 1);
}

// The files of a disk mounted inside the folder and not mounted now (an empty place on the folder's device; the
// disk's device is stood in by the row's stamp) are away, not missing; a file of the folder's own disk still goes.
TEST_F(CleanupTest, FilesBelowAMountPointWhoseDiskIsNotMountedAreKept) {
    fs::create_directories(dir_ / "C1" / "usb");
    const auto own = lumora::sync::file_stamp(dir_ / "C1");
    ASSERT_TRUE(own);
    const auto stamped = [&](const fs::path& path, std::uint64_t device) {
        auto stamp = *own;
        stamp.device = device;
        auto c = pool_->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute("INSERT INTO files (path, name, folder, hash) VALUES (?, ?, ?, ?)",
                                  {path.string(), path.filename().string(), (dir_ / "C1").string(),
                                   lumora::sync::stamp_text(stamp)}));
    };
    stamped(dir_ / "C1" / "usb" / "en_disco.txt", own->device + 1000);
    stamped(dir_ / "C1" / "usb" / "propio.txt", own->device);
    const std::vector<std::string> folders = {(dir_ / "C1").string()};
    auto deleted = lumora::watch::cleanup_deleted_files(*pool_, folders);
    ASSERT_TRUE(deleted) << deleted.error().chain();
    EXPECT_EQ(*deleted, 1u);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files WHERE path LIKE '%en_disco%'"), 1);
}

TEST_F(CleanupTest, NoFoldersDeletesNothingAndAFileUnderTwoFoldersCountsOnce) {
    EXPECT_EQ(lumora::watch::cleanup_deleted_files(*pool_, {}).value_or(99), 0u);
    fs::create_directories(dir_ / "C1" / "inner");
    add_row(dir_ / "C1" / "inner" / "vanished.txt");
    const std::vector<std::string> folders = {(dir_ / "C1").string(), (dir_ / "C1" / "inner").string()};
    EXPECT_EQ(lumora::watch::cleanup_deleted_files(*pool_, folders).value_or(99), 1u);
    EXPECT_EQ(scalar("SELECT count(*) AS n FROM files"), 0);
}

}  // namespace
