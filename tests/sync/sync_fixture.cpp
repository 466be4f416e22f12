/*
 * Gives each test its own database and hands out providers and SQL helpers that work on it. SetUp
 * opens the pool and builds the schema first, because the provider and the SQL helpers all go
 * through pool_. A fatal failure there keeps the test body from running.
 */
#include "sync_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "store/indexer_columns.h"
#include "store/schema.h"

namespace sync_test {

void SyncTest::SetUp() {
    lumora::store::DbPoolOptions options;
    std::filesystem::create_directories(data());
    options.database_file = data() / "lumora.db";
    options.acquire_timeout = std::chrono::seconds(10);
    auto pool = lumora::store::DbPool::open(options);
    ASSERT_TRUE(pool) << pool.error().chain();
    pool_ = *pool;
    auto schema = lumora::store::initialize_schema(*pool_);
    ASSERT_TRUE(schema) << schema.error().chain();
    auto indexer = lumora::store::ensure_pipeline_schema(*pool_);
    ASSERT_TRUE(indexer) << indexer.error().chain();
    std::filesystem::create_directories(folder());
}

std::filesystem::path SyncTest::write(std::string_view relative, std::string_view content) {
    // An absolute `relative` would replace folder() instead of being joined to it.
    const auto path = folder() / relative;
    EXPECT_TRUE(testing_support::write_file(path, content));
    return path;
}

lumora::config::FolderConfig SyncTest::folder_config() const {
    lumora::config::FolderConfig config;
    config.path = folder().string();
    config.name = "Docs";
    return config;
}

// Each call makes a new provider, but all share pool_ and queue_, so changes queued through one
// are there for the next. The worker pools are passed by address, so a provider must not outlive
// the fixture.
std::shared_ptr<lumora::sync::FilesProvider> SyncTest::provider() {
    lumora::sync::FileProcessing processing;
    processing.extraction.blocking_pool = &blocking_;
    processing.extraction.settings.containment = lumora::extract::Containment::InProcess;
    processing.task_pool = &tasks_;
    processing.protected_folders = {data()};
    auto provider = std::make_shared<lumora::sync::FilesProvider>(pool_, queue_, processing);
    provider->folders.push_back(folder_config());
    return provider;
}

std::int64_t SyncTest::scalar(std::string_view sql) {
    auto connection = pool_->acquire();
    EXPECT_TRUE(connection);
    auto value = (*connection)->fetch_int(sql);
    EXPECT_TRUE(value) << sql;
    // ASSERT needs a void function, so a failed query is recorded and yields -1, which no row
    // count equals.
    return value.value_or(-1);
}

void SyncTest::run(std::string_view sql) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto done = (*connection)->execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
}

void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos) {
    // Access time first, then modification time; `nanos` must stay below 1,000,000,000.
    const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace sync_test
