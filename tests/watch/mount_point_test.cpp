// A disk unmounted and mounted again at a watched folder, for real: the test runs itself again in a private user
// and mount namespace (where it may mount), with a tmpfs standing in for the disk.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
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
#include "sync/mount_table.h"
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

enum class Namespace { Here, RanThere, Unavailable };

// Runs the test named `test` again in a private user and mount namespace, where it may mount: `Here` in that run,
// `RanThere` once it ran there (its outcome checked), `Unavailable` when no such namespace can be made.
Namespace in_mount_namespace(const std::string& test) {
    if (std::getenv(kInMountNamespace) != nullptr) return Namespace::Here;
    if (!mount_shell("unshare -rm --propagation private true >/dev/null 2>&1")) return Namespace::Unavailable;
    const auto self = fs::read_symlink("/proc/self/exe");
    const std::string command = std::string(kInMountNamespace) + "=1 unshare -rm --propagation private '" +
                                self.string() + "' --gtest_filter=MountPoint." + test + " 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    EXPECT_NE(child, nullptr);
    if (child == nullptr) return Namespace::RanThere;
    std::string output;
    char buffer[4096];
    while (const auto n = std::fread(buffer, 1, sizeof buffer, child)) output.append(buffer, n);
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return Namespace::RanThere;
}

// The program's parts over one configured folder: its database, the pending-change queue, the watcher registry
// (roots looked at every 100 ms, stored mount points read as the program reads them) and the files provider.
class Program {
public:
    explicit Program(const fs::path& data) {
        lumora::store::DbPoolOptions options;
        options.database_file = data / "lumora.db";
        auto opened = lumora::store::DbPool::open(options);
        EXPECT_TRUE(opened) << opened.error().chain();
        if (!opened) return;
        pool = *opened;
        EXPECT_TRUE(lumora::store::initialize_schema(*pool));
        EXPECT_TRUE(lumora::store::ensure_pipeline_schema(*pool));
    }
    ~Program() {
        registry.reset();
        stop.cancel();
    }

    // The rows a walk stored while the disk was mounted.
    void stored(const fs::path& folder, std::initializer_list<fs::path> paths) {
        for (const auto& path : paths) {
            auto c = pool->acquire();
            ASSERT_TRUE((*c)->execute("INSERT INTO files (path, name, folder, hash) VALUES (?, 'x', ?, ?)",
                                      {path.string(), folder.string(),
                                       lumora::sync::stamp_text(*lumora::sync::file_stamp(path))}));
        }
    }
    std::int64_t rows() {
        auto c = pool->acquire();
        return (*c)->fetch_one("SELECT count(*) AS n FROM files")->get<std::int64_t>("n").value_or(-1);
    }
    void start(const fs::path& folder) {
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
        services.on_recorded = [this] { ++runs; };
        services.rearm_interval = 100ms;
        services.stored_away_mounts = [pool = pool](const std::string& root) {
            return lumora::sync::away_mount_points(*pool, root, root);
        };
        services.mounts_below = [this](const fs::path& root) { return table_below(root); };
        registry = std::make_unique<lumora::watch::WatcherRegistry>(std::move(services));
        lumora::config::FolderConfig config;
        config.path = folder.string();
        config.name = "Carpeta";
        lumora::sync::FileProcessing processing;
        processing.mounts_below = [this](const fs::path& root) { return table_below(root); };
        provider = std::make_unique<lumora::sync::FilesProvider>(pool, queue, std::move(processing));
        provider->folders = {config};
        const auto started = registry->start(folder.string());
        ASSERT_TRUE(started) << started.error().message();
        ASSERT_EQ(registry->states().size(), 1u);
        ASSERT_TRUE(state().watching && state().coverage.complete);
    }
    lumora::watch::WatcherState state() const { return registry->states().at(0); }
    // A walk of the folder as "Sincronizar" asks for it.
    lumora::sync::DiscoveryResult walk() {
        queue->request_full_walk_of_all();
        auto result = provider->discover(lumora::sync::SyncState::fresh(lumora::sync::IntegrationKind::Files),
                                         core::CancellationToken());
        EXPECT_TRUE(result) << result.error().message();
        provider->next_sync_state(lumora::sync::SyncState::fresh(lumora::sync::IntegrationKind::Files), {});
        return result ? std::move(*result) : lumora::sync::DiscoveryResult{};
    }

    // A walk as the watcher's changes start it: only the queued paths are looked at, then the stale check.
    lumora::sync::DiscoveryResult watched_walk(const fs::path& folder, const fs::path& changed) {
        auto state = lumora::sync::SyncState::fresh(lumora::sync::IntegrationKind::Files);
        state.last_sync_at = std::chrono::system_clock::now();
        queue->queue_modified(folder, changed);
        auto result = provider->discover(state, core::CancellationToken());
        EXPECT_TRUE(result) << result.error().message();
        provider->next_sync_state(state, {});
        return result ? std::move(*result) : lumora::sync::DiscoveryResult{};
    }
    // The system's mount table less the places standing in for sub-volumes, which no mount lists.
    std::vector<fs::path> table_below(const fs::path& root) const {
        auto places = lumora::sync::mount_points_below(root);
        std::erase_if(places, [&](const auto& place) { return std::ranges::find(sub_volumes, place) != sub_volumes.end(); });
        return places;
    }

    std::vector<fs::path> sub_volumes;
    std::shared_ptr<lumora::store::DbPool> pool;
    core::TaskPool tasks{8};
    core::CancellationToken stop;
    std::shared_ptr<lumora::sync::PendingChangeQueue> queue = std::make_shared<lumora::sync::PendingChangeQueue>();
    std::atomic<int> runs{0};
    std::unique_ptr<lumora::watch::WatcherRegistry> registry;
    std::unique_ptr<lumora::sync::FilesProvider> provider;
};

// A tmpfs standing in for a disk at `place`; it keeps nothing once unmounted: mounting "the disk" again writes its
// files back.
struct Disk {
    fs::path place;
    bool mount() const {
        return mount_shell("mount -t tmpfs lumora-disk '" + place.string() + "'") &&
               testing_support::write_file(place / "a.txt", "uno") &&
               testing_support::write_file(place / "sub" / "b.txt", "dos");
    }
    bool unmount() const { return mount_shell("umount '" + place.string() + "'"); }
};

TEST(MountPoint, AnUnmountedDiskKeepsItsRowsAndIsWatchedAgainWhenMounted) {
    switch (in_mount_namespace("AnUnmountedDiskKeepsItsRowsAndIsWatchedAgainWhenMounted")) {
        case Namespace::Unavailable: GTEST_SKIP() << "no private mount namespace here";
        case Namespace::RanThere: return;
        case Namespace::Here: break;
    }

    testing_support::TempDir dir{"lumora-mount"};
    const auto place = dir.path() / "media" / "usb";
    fs::create_directories(place);
    const Disk disk{place};
    ASSERT_TRUE(disk.mount());
    Program program(dir.path());
    ASSERT_TRUE(program.pool);
    program.stored(place, {place / "a.txt", place / "sub" / "b.txt"});
    program.start(place);

    // Unmounted: the watch says so at once; the bare mount point is not taken for an emptied folder.
    auto start = MountClock::now();
    ASSERT_TRUE(disk.unmount());
    ASSERT_TRUE(mounted_eventually([&] { return !program.state().available; }));
    std::printf("unmount seen in %.1f ms\n", mount_ms_since(start));
    EXPECT_FALSE(program.state().watching);
    EXPECT_FALSE(program.state().coverage.complete);
    EXPECT_EQ(lumora::sync::check_folder_root(*program.pool, place.string()).presence,
              lumora::sync::RootPresence::Unavailable);
    const auto away = program.walk();
    EXPECT_TRUE(away.deleted_items.empty());
    ASSERT_EQ(away.skipped.size(), 1u);
    EXPECT_TRUE(away.skipped[0].reason.starts_with("no disponible")) << away.skipped[0].reason;
    EXPECT_EQ(*lumora::watch::cleanup_deleted_files(*program.pool, std::vector<std::string>{place.string()}), 0u);
    EXPECT_EQ(program.rows(), 2);

    // Mounted again: watched anew and walked; a file written then is seen.
    program.runs = 0;
    start = MountClock::now();
    ASSERT_TRUE(disk.mount());
    ASSERT_TRUE(mounted_eventually([&] {
        const auto now = program.state();
        return now.available && now.watching && now.coverage.complete && program.runs > 0 &&
               program.queue->needs_full_walk(place);
    }));
    std::printf("mount seen, watched again and a walk asked for in %.1f ms (looked at every 100 ms)\n", mount_ms_since(start));
    start = MountClock::now();
    ASSERT_TRUE(testing_support::write_file(place / "sub" / "c.txt", "tres"));
    ASSERT_TRUE(mounted_eventually([&] { return program.queue->count_for_folder(place) > 0; }));
    std::printf("a file written after the mount queued in %.1f ms\n", mount_ms_since(start));
    const auto back = program.walk();
    EXPECT_TRUE(back.skipped.empty()) << back.skipped.front().reason;
    EXPECT_TRUE(back.deleted_items.empty());
    ASSERT_EQ(back.new_items.size(), 1u);
    EXPECT_EQ(back.new_items[0].key, (place / "sub" / "c.txt").string());

    program.registry.reset();
    ASSERT_TRUE(disk.unmount());
}

// A program started while a disk mounted inside a configured folder is not mounted (its mount point left empty, or
// removed with it) never saw it mounted: the folder's stored files name it away in the watch state and in every
// walk, its rows stay, and once the disk is mounted it is watched and walked.
TEST(MountPoint, ADiskInsideTheFolderUnmountedBeforeTheStartIsNamedAwayAndWatchedWhenMounted) {
    switch (in_mount_namespace("ADiskInsideTheFolderUnmountedBeforeTheStartIsNamedAwayAndWatchedWhenMounted")) {
        case Namespace::Unavailable: GTEST_SKIP() << "no private mount namespace here";
        case Namespace::RanThere: return;
        case Namespace::Here: break;
    }
    for (const bool place_removed : {false, true}) {
        SCOPED_TRACE(place_removed ? "its mount point removed" : "its mount point left empty");
        testing_support::TempDir dir{"lumora-mount"};
        const auto root = dir.path() / "carpeta";
        const auto place = root / "usb";
        fs::create_directories(place);
        ASSERT_TRUE(testing_support::write_file(root / "propio.txt", "propio"));
        const Disk disk{place};
        ASSERT_TRUE(disk.mount());
        Program program(dir.path());
        ASSERT_TRUE(program.pool);
        // What an earlier run stored with the disk mounted, then the disk unmounted before this program started.
        program.stored(root, {root / "propio.txt", place / "a.txt", place / "sub" / "b.txt"});
        ASSERT_TRUE(disk.unmount());
        if (place_removed) fs::remove(place);
        program.start(root);
        EXPECT_EQ(program.state().away_mounts, std::vector<std::string>{place.string()});

        for (int walk = 0; walk < 2; ++walk) {
            const auto away = program.walk();
            EXPECT_TRUE(away.deleted_items.empty());
            // Named away, not among the parts the run could not read.
            EXPECT_TRUE(away.skipped.empty()) << away.skipped.front().reason;
            EXPECT_EQ(away.away, std::vector<std::string>{place.string()});
        }
        EXPECT_EQ(*lumora::watch::cleanup_deleted_files(*program.pool, std::vector<std::string>{root.string()}), 0u);
        EXPECT_EQ(program.rows(), 3);

        program.runs = 0;
        const auto start = MountClock::now();
        fs::create_directories(place);
        ASSERT_TRUE(disk.mount());
        ASSERT_TRUE(mounted_eventually([&] {
            return program.state().away_mounts.empty() && program.runs > 0 && program.queue->needs_full_walk(root);
        }));
        std::printf("mount seen, watched again and a walk asked for in %.1f ms\n", mount_ms_since(start));
        ASSERT_TRUE(testing_support::write_file(place / "sub" / "c.txt", "tres"));
        ASSERT_TRUE(mounted_eventually([&] { return program.queue->count_for_folder(root) > 0; }));
        const auto back = program.walk();
        EXPECT_TRUE(back.skipped.empty()) << back.skipped.front().reason;
        EXPECT_TRUE(back.deleted_items.empty());
        std::vector<std::string> added;
        for (const auto& item : back.new_items) added.push_back(item.key);
        EXPECT_EQ(added, std::vector<std::string>{(place / "sub" / "c.txt").string()});

        program.registry.reset();
        ASSERT_TRUE(disk.unmount());
    }
}

// Inside a configured folder, a disk unmounted and a sub-volume deleted look alike by their devices alone (a
// sub-folder on another device than its parent, then gone): the mount table tells them apart. The disk's files stay,
// named away by the watch state and by every walk, and no walk counts it among the parts it could not read; the
// sub-volume's files go as a deleted folder's do, and nothing names it. Mounted again, the disk is watched and walked.
TEST(MountPoint, ADiskAwayInsideTheFolderIsNamedWithoutAWarningAndADeletedSubVolumeGoes) {
    switch (in_mount_namespace("ADiskAwayInsideTheFolderIsNamedWithoutAWarningAndADeletedSubVolumeGoes")) {
        case Namespace::Unavailable: GTEST_SKIP() << "no private mount namespace here";
        case Namespace::RanThere: return;
        case Namespace::Here: break;
    }
    testing_support::TempDir dir{"lumora-mount"};
    const auto root = dir.path() / "carpeta";
    const auto usb = root / "usb";
    const auto volume = root / "volumen";
    fs::create_directories(usb);
    fs::create_directories(volume);
    ASSERT_TRUE(testing_support::write_file(root / "propio.txt", "propio"));
    const Disk disk{usb};
    const Disk sub_volume{volume};  // a tmpfs the program's mount table does not list
    ASSERT_TRUE(disk.mount());
    ASSERT_TRUE(sub_volume.mount());
    Program program(dir.path());
    ASSERT_TRUE(program.pool);
    program.sub_volumes = {volume};
    program.stored(root, {root / "propio.txt", usb / "a.txt", usb / "sub" / "b.txt", volume / "a.txt",
                          volume / "sub" / "b.txt"});
    program.start(root);
    // The start-up walk meets both devices: nothing changed.
    const auto first = program.walk();
    EXPECT_TRUE(first.deleted_items.empty() && first.new_items.empty() && first.skipped.empty() && first.away.empty());

    const auto requests = program.queue->walk_generation();
    ASSERT_TRUE(sub_volume.unmount());
    fs::remove(volume);
    ASSERT_TRUE(disk.unmount());
    // Named away, and the walk that asks for already asked (the watcher's walk below is then no whole walk).
    ASSERT_TRUE(mounted_eventually([&] {
        return program.state().away_mounts == std::vector<std::string>{usb.string()} &&
               program.queue->walk_generation() > requests;
    }));
    EXPECT_EQ(lumora::sync::away_mount_points(*program.pool, root.string(), root), std::vector<fs::path>{usb});

    const std::vector<std::string> gone{(volume / "a.txt").string(), (volume / "sub" / "b.txt").string()};
    struct Walk {
        const char* name;
        std::function<lumora::sync::DiscoveryResult()> run;
        std::vector<std::string> updated;  // the watcher's walk reads the file it saw change, a whole walk does not
    };
    const Walk walks[] = {
        {"Sincronizar, a schedule or the start-up walk", [&] { return program.walk(); }, {}},
        {"the watcher's walk of a changed file", [&] { return program.watched_walk(root, root / "propio.txt"); },
         {(root / "propio.txt").string()}},
    };
    for (const auto& walk : walks) {
        SCOPED_TRACE(walk.name);
        for (int again = 0; again < 2; ++again) {
            const auto result = walk.run();
            std::vector<std::string> deleted;
            for (const auto& item : result.deleted_items) deleted.push_back(item.key);
            std::ranges::sort(deleted);
            EXPECT_EQ(deleted, gone);
            std::vector<std::string> updated;
            for (const auto& item : result.updated_items) updated.push_back(item.key);
            EXPECT_EQ(updated, walk.updated);
            EXPECT_TRUE(result.skipped.empty()) << result.skipped.front().label << ": " << result.skipped.front().reason;
            EXPECT_EQ(result.away, std::vector<std::string>{usb.string()});
        }
    }
    EXPECT_EQ(program.state().away_mounts, std::vector<std::string>{usb.string()});
    // The clean-up of missing files goes by the same rule.
    EXPECT_EQ(*lumora::watch::cleanup_deleted_files(*program.pool, std::vector<std::string>{root.string()}), 2u);
    EXPECT_EQ(program.rows(), 3);

    // Back: watched again and walked; a file written then is found.
    program.runs = 0;
    ASSERT_TRUE(disk.mount());
    ASSERT_TRUE(mounted_eventually([&] {
        return program.state().away_mounts.empty() && program.runs > 0 && program.queue->needs_full_walk(root);
    }));
    ASSERT_TRUE(testing_support::write_file(usb / "sub" / "c.txt", "tres"));
    ASSERT_TRUE(mounted_eventually([&] { return program.queue->count_for_folder(root) > 0; }));
    const auto back = program.walk();
    EXPECT_TRUE(back.skipped.empty() && back.away.empty() && back.deleted_items.empty());
    std::vector<std::string> added;
    for (const auto& item : back.new_items) added.push_back(item.key);
    EXPECT_EQ(added, std::vector<std::string>{(usb / "sub" / "c.txt").string()});

    program.registry.reset();
    ASSERT_TRUE(disk.unmount());
}

}  // namespace
