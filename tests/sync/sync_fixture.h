// Shared helpers of the synchronisation tests: a database with the real schema in a temporary folder, files with
// chosen modification times, and a provider over both.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/concurrency/blocking_pool.h"
#include "core/concurrency/task_pool.h"
#include "store/db_pool.h"
#include "support/temp_dir.h"
#include "sync/files_provider.h"

namespace sync_test {

class SyncTest : public ::testing::Test {
protected:
    void SetUp() override;

    std::filesystem::path folder() const { return dir_.path() / "docs"; }
    // The program's own folder: the database, and what the provider protects.
    std::filesystem::path data() const { return dir_.path() / "data"; }
    // Writes `content` under the indexed folder; returns the full path.
    std::filesystem::path write(std::string_view relative, std::string_view content);
    std::shared_ptr<lumora::sync::FilesProvider> provider();
    lumora::config::FolderConfig folder_config() const;

    std::int64_t scalar(std::string_view sql);
    void run(std::string_view sql);

    testing_support::TempDir dir_{"lumora-sync"};
    std::shared_ptr<lumora::store::DbPool> pool_;
    std::shared_ptr<lumora::sync::PendingChangeQueue> queue_ = std::make_shared<lumora::sync::PendingChangeQueue>();
    core::BlockingPool blocking_{2};
    core::TaskPool tasks_{16};
};

// Sets the file's last-write time to `seconds` since the epoch (and `nanos` more).
void set_mtime(const std::filesystem::path& path, std::int64_t seconds, long nanos = 0);

}  // namespace sync_test
