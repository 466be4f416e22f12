// A disk unmounted and mounted again at a watched folder, for real: the test runs itself again in a private user
// and mount namespace (where it may mount), with a tmpfs standing in for the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/concurrency/task_pool.h"
#include "store/db_pool.h"
#include "store/indexer_columns.h"
#include "store/schema.h"
#include "support/temp_dir.h"
#include "sync/file_times.h"
#include "sync/files_provider.h"
#include "sync/folder_availability.h"
#include "watch/deleted_files_cleanup.h"
#include "watch/watcher_registry.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using MountClock = std::chrono::steady_clock;

constexpr const char* kInMountNamespace = "LUMORA_TEST_MOUNT_NAMESPACE";

bool mounted_eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto until = MountClock::now() + bound;
    while (MountClock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

bool mount_shell(const std::string& command) { return std::system(command.c_str()) == 0; }

double mount_ms_since(MountClock::time_point start) {
    return std::chrono::duration<double, std::milli>(MountClock::now() - start).count();
}

TEST(MountPoint, AnUnmountedDiskKeepsItsRowsAndIsWatchedAgainWhenMounted) {
    if (std::getenv(kInMountNamespace) == nullptr) {
        if (!mount_shell("unshare -rm --propagation private true >/dev/null 2>&1")) {
            GTEST_SKIP() << "no private mount namespace here";
        }
        const auto self = fs::read_symlink("/proc/self/exe");
        const std::string command = std::string(kInMountNamespace) + "=1 unshare -rm --propagation private '" + self.string() +
                                    "' --gtest_filter=MountPoint.AnUnmountedDiskKeepsItsRowsAndIsWatchedAgainWhenMounted 2>&1";
        FILE* child = ::popen(command.c_str(), "r");
        ASSERT_NE(child, nullptr);
        std::string output;
        char buffer[4096];
        while (const auto n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
        const int status = ::pclose(child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }

    testing_support::TempDir dir{"lumora-mount"};
    const auto place = dir.path() / "media" / "usb";
    fs::create_directories(place);
    // A tmpfs keeps nothing once unmounted: mounting "the disk" again writes its files back.
    const auto mount = [&] {
        return mount_shell("mount -t tmpfs lumora-disk '" + place.string() + "'") &&
               testing_support::write_file(place / "a.txt", "uno") &&
               testing_support::write_file(place / "sub" / "b.txt", "dos");
    };
    const auto unmount = [&] { return mount_shell("umount '" + place.string() + "'"); };
    ASSERT_TRUE(mount());

    lumora::store::DbPoolOptions options;
    options.database_file = dir.path() / "lumora.db";
    auto opened = lumora::store::DbPool::open(options);
    ASSERT_TRUE(opened) << opened.error().chain();
    std::shared_ptr<lumora::store::DbPool> pool = *opened;
    ASSERT_TRUE(lumora::store::initialize_schema(*pool));
    ASSERT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    const auto rows = [&] {
        auto c = pool->acquire();
        return (*c)->fetch_one("SELECT count(*) AS n FROM files")->get<std::int64_t>("n").value_or(-1);
    };
    // The rows a walk stored while the disk was mounted.
    for (const auto& path : {place / "a.txt", place / "sub" / "b.txt"}) {
        auto c = pool->acquire();
        ASSERT_TRUE((*c)->execute("INSERT INTO files (path, name, folder, hash) VALUES (?, 'x', ?, ?)",
                                  {path.string(), place.string(), lumora::sync::stamp_text(*lumora::sync::file_stamp(path))}));
    }

    core::TaskPool tasks{8};
    core::CancellationToken stop;
    auto queue = std::make_shared<lumora::sync::PendingChangeQueue>();
    std::atomic<int> runs{0};
    lumora::watch::WatcherServices services;
    services.queue = queue;
    services.load_settings = [] {
        lumora::watch::FileFilterSettings settings;
        settings.background_priority = lumora::config::BackgroundPriority::High;
        return settings;
    };
    services.executor = &tasks;
    services.stop = stop;
    services.handler.debounce = 30ms;
    services.on_recorded = [&] { ++runs; };
    services.rearm_interval = 100ms;
    auto registry = std::make_unique<lumora::watch::WatcherRegistry>(std::move(services));
    lumora::sync::FilesProvider provider(pool, queue, lumora::sync::FileProcessing{});
    lumora::config::FolderConfig usb;
    usb.path = place.string();
    usb.name = "USB";
    provider.folders = {usb};
    const auto walk = [&] {
        queue->request_full_walk_of_all();
        auto result = provider.discover(lumora::sync::SyncState::fresh(lumora::sync::IntegrationKind::Files),
                                        core::CancellationToken());
        EXPECT_TRUE(result) << result.error().message();
        provider.next_sync_state(lumora::sync::SyncState::fresh(lumora::sync::IntegrationKind::Files), {});
        return result ? std::move(*result) : lumora::sync::DiscoveryResult{};
    };
    const auto state = [&] { return registry->states().at(0); };

    const auto started = registry->start(place.string());
    ASSERT_TRUE(started) << started.error().message();
    ASSERT_EQ(registry->states().size(), 1u);
    ASSERT_TRUE(state().watching && state().coverage.complete);

    // Unmounted: the watch says so at once; the bare mount point is not taken for an emptied folder.
    auto start = MountClock::now();
    ASSERT_TRUE(unmount());
    ASSERT_TRUE(mounted_eventually([&] { return !state().available; }));
    std::printf("unmount seen in %.1f ms\n", mount_ms_since(start));
    EXPECT_FALSE(state().watching);
    EXPECT_FALSE(state().coverage.complete);
    EXPECT_EQ(lumora::sync::check_folder_root(*pool, place.string()).presence, lumora::sync::RootPresence::Unavailable);
    const auto away = walk();
    EXPECT_TRUE(away.deleted_items.empty());
    ASSERT_EQ(away.skipped.size(), 1u);
    EXPECT_TRUE(away.skipped[0].reason.starts_with("no disponible")) << away.skipped[0].reason;
    EXPECT_EQ(*lumora::watch::cleanup_deleted_files(*pool, std::vector<std::string>{place.string()}), 0u);
    EXPECT_EQ(rows(), 2);

    // Mounted again: watched anew and walked; a file written then is seen.
    runs = 0;
    start = MountClock::now();
    ASSERT_TRUE(mount());
    ASSERT_TRUE(mounted_eventually([&] {
        return state().available && state().watching && state().coverage.complete && runs > 0 && queue->needs_full_walk(place);
    }));
    std::printf("mount seen, watched again and a walk asked for in %.1f ms (looked at every 100 ms)\n", mount_ms_since(start));
    start = MountClock::now();
    ASSERT_TRUE(testing_support::write_file(place / "sub" / "c.txt", "tres"));
    ASSERT_TRUE(mounted_eventually([&] { return queue->count_for_folder(place) > 0; }));
    std::printf("a file written after the mount queued in %.1f ms\n", mount_ms_since(start));
    const auto back = walk();
    EXPECT_TRUE(back.skipped.empty()) << back.skipped.front().reason;
    EXPECT_TRUE(back.deleted_items.empty());
    ASSERT_EQ(back.new_items.size(), 1u);
    EXPECT_EQ(back.new_items[0].key, (place / "sub" / "c.txt").string());

    registry.reset();
    stop.cancel();
    ASSERT_TRUE(unmount());
}

}  // namespace
