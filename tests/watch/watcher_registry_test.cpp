#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <algorithm>
#include <mutex>
#include <string>
#include <thread>

#include "core/concurrency/task_pool.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"
#include "watch/watcher_registry.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;
using lumora::watch::WatcherRegistry;

// Polls `done` until it holds; the generous bound only guards against a hang.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

class WatcherTest : public ::testing::Test {
protected:
    WatcherTest() {
        fs::create_directories(folder_);
        lumora::watch::WatcherServices services = test_services();
        services.events = events_;
        services.handler.max_delay = 1s;
        registry_ = std::make_unique<WatcherRegistry>(std::move(services));
    }
    // What every registry of these tests is given: the queue, default filters, the pool, the stop token and a short
    // debounce.
    lumora::watch::WatcherServices test_services() {
        lumora::watch::WatcherServices services;
        services.queue = queue_;
        services.load_settings = [] {
            lumora::watch::FileFilterSettings settings;
            settings.background_priority = lumora::config::BackgroundPriority::High;
            return settings;
        };
        services.executor = &tasks_;
        services.stop = stop_;
        services.handler.debounce = 30ms;
        return services;
    }
    ~WatcherTest() override {
        registry_.reset();
        stop_.cancel();
    }

    std::size_t pending() const { return queue_->count_for_folder(folder_); }
    void write(const fs::path& path, std::string_view text) { ASSERT_TRUE(testing_support::write_file(path, text)); }

    testing_support::TempDir dir_{"lumora-watch"};
    fs::path folder_ = dir_.path() / "docs";
    core::TaskPool tasks_{32};
    core::CancellationToken stop_;
    std::shared_ptr<lumora::sync::PendingChangeQueue> queue_ = std::make_shared<lumora::sync::PendingChangeQueue>();
    std::shared_ptr<testing_support::RecordingEventSink> events_ = std::make_shared<testing_support::RecordingEventSink>();
    std::unique_ptr<WatcherRegistry> registry_;
};

TEST_F(WatcherTest, OneWatcherPerNormalisedFolderAndAMissingFolderIsRefused) {
    auto missing = registry_->start((dir_ / "missing").string());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "Input watch path is neither a file nor a directory.");
    EXPECT_TRUE(registry_->active().empty());

    ASSERT_TRUE(registry_->start(folder_.string()));
    ASSERT_TRUE(registry_->start(folder_.string() + "/"));
    ASSERT_TRUE(registry_->start((dir_.path() / "." / "docs").string()));
    EXPECT_EQ(registry_->active(), (std::vector<std::string>{folder_.string()}));

    registry_->stop(folder_.string() + "//");
    EXPECT_TRUE(registry_->active().empty());
    EXPECT_TRUE(registry_->wait_stopped_chains(20s));
}

TEST_F(WatcherTest, ChangesOnDiskBecomePendingChangesOfTheFolder) {
    write(folder_ / "kept.txt", "old");
    write(folder_ / "gone.txt", "x");
    write(folder_ / "before.txt", "x");
    ASSERT_TRUE(registry_->start(folder_.string()));

    write(folder_ / "new.txt", "hello");
    write(folder_ / "kept.txt", "new");
    fs::remove(folder_ / "gone.txt");
    fs::rename(folder_ / "before.txt", folder_ / "after.txt");
    fs::create_directories(folder_ / "sub");
    write(folder_ / "sub" / "inner.txt", "inside");
    write(folder_ / "~$lock.docx", "temporary");

    ASSERT_TRUE(eventually([&] { return pending() == 6; })) << pending();
    const auto taken = queue_->take_folder(folder_);
    EXPECT_EQ(taken.created, (std::set<fs::path>{folder_ / "new.txt", folder_ / "after.txt", folder_ / "sub" / "inner.txt"}));
    EXPECT_EQ(taken.modified, (std::set<fs::path>{folder_ / "kept.txt"}));
    EXPECT_EQ(taken.deleted, (std::set<fs::path>{folder_ / "gone.txt", folder_ / "before.txt"}));
    const auto reported = events_->named("files-pending-changes");
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back().payload["folder"], folder_.string());
}

TEST_F(WatcherTest, AFolderMovedInBringsItsFilesAndAFolderMovedOutTakesThemAway) {
    const auto outside = dir_.path() / "outside";
    write(outside / "deep" / "one.txt", "1");
    write(outside / "two.txt", "2");
    write(folder_ / "old" / "three.txt", "3");
    ASSERT_TRUE(registry_->start(folder_.string()));

    fs::rename(outside, folder_ / "moved");
    fs::rename(folder_ / "old", dir_.path() / "away");
    ASSERT_TRUE(eventually([&] { return pending() == 3; })) << pending();
    // A file written in a moved-in folder is seen: the folder is watched.
    write(folder_ / "moved" / "deep" / "four.txt", "4");
    ASSERT_TRUE(eventually([&] { return pending() == 4; })) << pending();
    const auto taken = queue_->take_folder(folder_);
    EXPECT_EQ(taken.created, (std::set<fs::path>{folder_ / "moved" / "deep" / "one.txt", folder_ / "moved" / "two.txt",
                                                 folder_ / "moved" / "deep" / "four.txt"}));
    // The files of a folder moved away are gone with it; discovery's check of the stored rows removes them.
    EXPECT_EQ(taken.deleted, (std::set<fs::path>{folder_ / "old"}));
}

TEST_F(WatcherTest, ABurstBeyondTheRateLimitLosesNoFile) {
    ASSERT_TRUE(registry_->start(folder_.string()));
    constexpr int files = 50;  // 2.5 times the events let through in one second
    for (int i = 0; i < files; ++i) write(folder_ / ("f" + std::to_string(i) + ".txt"), "x");
    ASSERT_TRUE(eventually([&] { return pending() == files; })) << pending();
    EXPECT_EQ(queue_->take_folder(folder_).created.size(), static_cast<std::size_t>(files));
}

TEST_F(WatcherTest, AWatchedFolderRemovedWhileWatchedIsReportedAndTheWatcherStillStops) {
    write(folder_ / "a.txt", "x");
    ASSERT_TRUE(registry_->start(folder_.string()));
    fs::remove_all(folder_);
    ASSERT_TRUE(eventually([&] { return pending() == 2; })) << pending();
    const auto taken = queue_->take_folder(folder_);
    EXPECT_EQ(taken.deleted, (std::set<fs::path>{folder_ / "a.txt", folder_}));
    registry_->stop(folder_.string());
    EXPECT_TRUE(registry_->wait_stopped_chains(20s));
}

TEST_F(WatcherTest, StoppingEndsTheWholeChain) {
    ASSERT_TRUE(registry_->start(folder_.string()));
    write(folder_ / "a.txt", "x");
    ASSERT_TRUE(eventually([&] { return pending() == 1; }));
    registry_->stop(folder_.string());
    EXPECT_TRUE(registry_->wait_stopped_chains(20s));
    write(folder_ / "b.txt", "x");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(pending(), 1u);
}

}  // namespace

namespace {

// A registry whose watches of some folders fail as at the system's limit, walking folders watched in part often.
class PartialWatchTest : public WatcherTest {
protected:
    PartialWatchTest() {
        registry_.reset();
        lumora::watch::WatcherServices services = test_services();
        services.on_recorded = [this] { ++runs_; };
        services.walk_interval = 50ms;
        services.add_watch = [this, real = lumora::watch::system_add_watch()](int fd, const fs::path& path,
                                                                                std::uint32_t mask) {
            {
                std::lock_guard lock(mutex_);
                asked_.push_back(path);
            }
            if (path.filename() == "tarde") return -ENOSPC;
            return real(fd, path, mask);
        };
        registry_ = std::make_unique<WatcherRegistry>(std::move(services));
    }
    ~PartialWatchTest() override { registry_.reset(); }
    bool asked(const std::string& part) {
        std::lock_guard lock(mutex_);
        for (const auto& path : asked_) {
            if (path.string().find(part) != std::string::npos) return true;
        }
        return false;
    }
    // A committed walk of the folder, as a completed run leaves it.
    void walked() {
        queue_->mark_walked(folder_);
        queue_->commit_taken();
    }

    std::atomic<int> runs_{0};
    std::mutex mutex_;
    std::vector<fs::path> asked_;
};

TEST_F(PartialWatchTest, AFolderThatCannotBeWatchedLaterMakesTheWatchPartialAndTheFolderIsWalkedOnASchedule) {
    fs::create_directories(folder_ / ".git" / "objects" / "ab");
    ASSERT_TRUE(registry_->start(folder_.string()));
    EXPECT_FALSE(asked("/.git"));  // a repository's own folder is never watched
    walked();
    ASSERT_EQ(registry_->states().size(), 1u);
    EXPECT_TRUE(registry_->states()[0].coverage.complete);
    EXPECT_EQ(registry_->active(), (std::vector<std::string>{folder_.string()}));
    EXPECT_FALSE(queue_->needs_full_walk(folder_));

    // Changes inside .git are dropped; an ignore file's change asks for a walk.
    write(folder_ / ".git" / "index", "x");
    write(folder_ / ".gitignore", "*.o\n");
    ASSERT_TRUE(eventually([&] { return queue_->needs_full_walk(folder_); }));
    EXPECT_EQ(pending(), 0u);
    walked();

    // A sub-folder made once the limit is reached: its files are not seen, the folder is walked instead.
    runs_ = 0;
    fs::create_directories(folder_ / "tarde");
    ASSERT_TRUE(eventually([&] { return !registry_->states()[0].coverage.complete; }));
    const auto coverage = registry_->states()[0].coverage;
    EXPECT_TRUE(coverage.limit_reached);
    EXPECT_EQ(coverage.examples, std::vector<fs::path>{folder_ / "tarde"});
    EXPECT_TRUE(registry_->active().empty());
    ASSERT_TRUE(eventually([&] { return runs_ >= 2; }));
    walked();
    EXPECT_TRUE(queue_->needs_full_walk(folder_));  // every run walks it while it is watched in part

    registry_->stop(folder_.string());
    walked();
    EXPECT_FALSE(queue_->needs_full_walk(folder_));
}

// Files a run could not store are tried again by a run of the timed look, though nothing changes on disk.
TEST_F(PartialWatchTest, ARetryAskedForByARunStartsOneRunAtTheNextTimedLook) {
    ASSERT_TRUE(registry_->start(folder_.string()));
    walked();
    runs_ = 0;
    queue_->request_retry();
    ASSERT_TRUE(eventually([&] { return runs_ >= 1; }));
    EXPECT_FALSE(queue_->take_retry());
    std::this_thread::sleep_for(200ms);  // several looks later: no retry asked for, no run
    EXPECT_EQ(runs_, 1);
}

}  // namespace

namespace {

// A registry that looks at lost roots often; the device a root is on may be stood in by the test (a disk mounted
// at the folder's place).
class ReturningFolderTest : public WatcherTest {
protected:
    ReturningFolderTest() {
        registry_.reset();
        lumora::watch::WatcherServices services = test_services();
        services.on_recorded = [this] { ++runs_; };
        services.rearm_interval = 50ms;
        services.identity_of = [this](const fs::path& path) -> std::optional<lumora::watch::FolderIdentity> {
            auto identity = lumora::watch::folder_identity(path);
            if (identity) identity->device += mounted_;
            return identity;
        };
        // The folder's stored files lie on the stood-in disk: its empty place while the disk is away is left behind.
        services.root_left_behind = [this](std::string_view) {
            std::error_code ec;
            return stored_on_disk_ && mounted_ == 0 && fs::is_empty(folder_, ec);
        };
        registry_ = std::make_unique<WatcherRegistry>(std::move(services));
    }
    ~ReturningFolderTest() override { registry_.reset(); }
    lumora::watch::WatcherState state() {
        const auto states = registry_->states();
        return states.size() == 1 ? states[0] : lumora::watch::WatcherState{};
    }
    bool watched_whole() {
        const auto now = state();
        return now.available && now.watching && now.coverage.complete;
    }
    // A committed walk of the folder, as a completed run leaves it.
    void walked() {
        queue_->mark_walked(folder_);
        queue_->commit_taken();
    }
    // A file written now is seen by the watch.
    void sees_new_file(std::string_view name) {
        (void)queue_->take_folder(folder_);
        write(folder_ / name, "x");
        ASSERT_TRUE(eventually([&] { return queue_->take_folder(folder_).created.contains(folder_ / name); })) << name;
    }

    std::atomic<int> runs_{0};
    std::atomic<std::uint64_t> mounted_{0};
    std::atomic<bool> stored_on_disk_{false};
};

TEST_F(ReturningFolderTest, AFolderDeletedOrMovedAwayIsNotAvailableAtOnceAndWatchedAgainWithAWalkWhenItIsBack) {
    for (const bool moved : {false, true}) {
        write(folder_ / "a.txt", "x");
        ASSERT_TRUE(registry_->start(folder_.string()));
        ASSERT_TRUE(watched_whole());
        walked();
        if (moved) {
            fs::rename(folder_, dir_.path() / "movida");
        } else {
            fs::remove_all(folder_);
        }
        ASSERT_TRUE(eventually([&] { return !state().available; })) << moved;
        const auto gone = state();
        EXPECT_FALSE(gone.watching);
        EXPECT_FALSE(gone.coverage.complete);
        EXPECT_TRUE(gone.coverage.reason.starts_with("la carpeta no está disponible")) << gone.coverage.reason;
        EXPECT_TRUE(registry_->active().empty());

        runs_ = 0;
        fs::create_directories(folder_);
        // Watched again, and walked for what changed while it was away.
        ASSERT_TRUE(eventually([&] { return watched_whole() && queue_->needs_full_walk(folder_) && runs_ > 0; })) << moved;
        sees_new_file(moved ? "tras-mover.txt" : "tras-borrar.txt");
        registry_->stop(folder_.string());
        fs::remove_all(dir_.path() / "movida");
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
}

// A disk mounted inside a watched folder, then unmounted (the mount table stood in by the test): each time the
// folder's watch is armed again, so it sees what is there now, and a walk of the folder is asked for.
TEST_F(ReturningFolderTest, ADiskMountedOrUnmountedInsideTheFolderRearmsItsWatchAndAsksForAWalk) {
    registry_.reset();
    lumora::watch::WatcherServices services = test_services();
    services.on_recorded = [this] { ++runs_; };
    services.rearm_interval = 50ms;
    auto table = std::make_shared<std::pair<std::mutex, std::vector<fs::path>>>();
    services.mounts_below = [table](const fs::path&) {
        std::lock_guard lock(table->first);
        return table->second;
    };
    registry_ = std::make_unique<WatcherRegistry>(std::move(services));
    const auto mount = [&](std::vector<fs::path> places) {
        std::lock_guard lock(table->first);
        table->second = std::move(places);
    };
    fs::create_directories(folder_ / "usb");
    ASSERT_TRUE(registry_->start(folder_.string()));
    for (const auto& places : {std::vector<fs::path>{folder_ / "usb"}, std::vector<fs::path>{}}) {
        walked();
        runs_ = 0;
        mount(places);
        ASSERT_TRUE(eventually([&] { return runs_ > 0 && queue_->needs_full_walk(folder_); }));
        EXPECT_TRUE(watched_whole());
        walked();
        sees_new_file(places.empty() ? "tras-desmontar.txt" : "tras-montar.txt");
    }
    std::this_thread::sleep_for(200ms);  // the table unchanged: no walk asked for
    EXPECT_FALSE(queue_->needs_full_walk(folder_));
}

// The same with the roots looked at only every hour: the system's notice of the changed mount table has the folder
// walked at once, and while the disk is unmounted the folder's state names its mount point as away, also when the
// disk was not mounted when the watch began (only the folder's stored files, stood in here, know where it was).
TEST_F(ReturningFolderTest, ADiskUnmountedOrMountedAgainInsideTheFolderIsNoticedAtOnceAndNamedWhileAway) {
    struct Table {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<fs::path> places;
        bool notice = false;
    };
    const auto usb = folder_ / "usb";
    fs::create_directories(usb);
    // A disk whose mount point went with it: the stored files name the first folder of the way to it that is gone.
    const auto pendrive = folder_ / "media" / "pendrive";
    struct Step {
        const char* name;
        std::vector<fs::path> mounted;
        std::vector<std::string> away;
    };
    struct Start {
        const char* name;
        fs::path place;        // where the disk is mounted
        fs::path stored_away;  // what the stored files name while it is not
        bool mounted;
        std::vector<Step> steps;
    };
    const Start starts[] = {
        {"started mounted", usb, usb, true, {{"unmounted", {}, {usb.string()}}, {"mounted again", {usb}, {}}}},
        {"started unmounted", usb, usb, false, {{"mounted", {usb}, {}}, {"unmounted", {}, {usb.string()}}}},
        {"started unmounted, its mount point gone",
         pendrive,
         folder_ / "media",
         false,
         {{"mounted", {pendrive}, {}}, {"unmounted", {}, {pendrive.string()}}}},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        registry_.reset();
        lumora::watch::WatcherServices services = test_services();
        services.on_recorded = [this] { ++runs_; };
        services.rearm_interval = std::chrono::hours(1);
        auto table = std::make_shared<Table>();
        services.mounts_below = [table](const fs::path&) {
            std::lock_guard lock(table->mutex);
            return table->places;
        };
        services.wait_mount_change = [table](std::chrono::milliseconds timeout) {
            std::unique_lock lock(table->mutex);
            return table->changed.wait_for(lock, timeout, [&] { return std::exchange(table->notice, false); });
        };
        // The stored files of the disk are not there while it is not mounted.
        services.stored_away_mounts = [table, named = start.stored_away](const std::string&) {
            std::lock_guard lock(table->mutex);
            return table->places.empty() ? std::vector<fs::path>{named} : std::vector<fs::path>{};
        };
        if (start.mounted) table->places = {start.place};
        registry_ = std::make_unique<WatcherRegistry>(std::move(services));
        ASSERT_TRUE(registry_->start(folder_.string()));
        EXPECT_EQ(state().away_mounts,
                  start.mounted ? std::vector<std::string>{} : std::vector<std::string>{start.stored_away.string()});
        EXPECT_TRUE(watched_whole());
        const auto mount = [&](std::vector<fs::path> places) {
            {
                std::lock_guard lock(table->mutex);
                table->places = std::move(places);
                table->notice = true;
            }
            table->changed.notify_all();
        };
        for (const auto& step : start.steps) {
            SCOPED_TRACE(step.name);
            walked();
            runs_ = 0;
            mount(step.mounted);
            ASSERT_TRUE(eventually([&] { return runs_ > 0 && queue_->needs_full_walk(folder_); }));
            EXPECT_EQ(state().away_mounts, step.away);
            EXPECT_TRUE(watched_whole());
        }
        registry_->stop(folder_.string());
    }
}

// A folder the system will not watch at all (its limit of watches reached) is walked instead, and those walks keep
// a disk away inside it without a word: its state names the disk as a watched folder's does.
TEST_F(WatcherTest, AFolderThatCannotBeWatchedStillNamesTheDiskAwayInsideIt) {
    registry_.reset();
    lumora::watch::WatcherServices services = test_services();
    services.add_watch = [](int, const fs::path&, std::uint32_t) { return -ENOSPC; };
    services.mounts_below = [](const fs::path&) { return std::vector<fs::path>{}; };
    const auto usb = folder_ / "usb";
    services.stored_away_mounts = [usb](const std::string&) { return std::vector<fs::path>{usb}; };
    registry_ = std::make_unique<WatcherRegistry>(std::move(services));
    EXPECT_FALSE(registry_->start(folder_.string()));
    const auto states = registry_->states();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].watching);
    EXPECT_TRUE(states[0].available);
    EXPECT_EQ(states[0].away_mounts, std::vector<std::string>{usb.string()});
}

TEST(MountPoints, OnlyThoseStrictlyBelowTheRootAreListed) {
    const auto below_root = lumora::watch::mount_points_below("/");
    EXPECT_NE(std::find(below_root.begin(), below_root.end(), fs::path("/proc")), below_root.end());
    EXPECT_EQ(std::find(below_root.begin(), below_root.end(), fs::path("/")), below_root.end());
    const auto below_proc = lumora::watch::mount_points_below("/proc");
    EXPECT_EQ(std::find(below_proc.begin(), below_proc.end(), fs::path("/proc")), below_proc.end());
}

TEST_F(ReturningFolderTest, AFolderMissingWhenStartedIsWatchedOnceItAppears) {
    fs::remove_all(folder_);
    EXPECT_FALSE(registry_->start(folder_.string()));
    EXPECT_FALSE(state().available);
    EXPECT_FALSE(state().watching);
    fs::create_directories(folder_);
    ASSERT_TRUE(eventually([&] { return watched_whole() && queue_->needs_full_walk(folder_); }));
    sees_new_file("nuevo.txt");
}

TEST_F(ReturningFolderTest, ADiskMountedAtTheWatchedMountPointIsWatchedAndWalked) {
    // Started on the bare mount point; then the disk is mounted over it (its root is on another device).
    ASSERT_TRUE(registry_->start(folder_.string()));
    walked();
    runs_ = 0;
    write(folder_ / "del-disco.txt", "x");
    mounted_ = 1000;
    ASSERT_TRUE(eventually([&] { return runs_ > 0 && queue_->needs_full_walk(folder_); }));
    EXPECT_TRUE(watched_whole());
    walked();
    sees_new_file("en-el-disco.txt");

    // Unmounted without a word to the watch (a bind mount, a share): the empty place on another device is away.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    mounted_ = 0;
    ASSERT_TRUE(eventually([&] { return !state().available; }));
    EXPECT_FALSE(state().watching);
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(state().available);
    // Mounted again: watched and walked.
    runs_ = 0;
    mounted_ = 1000;
    write(folder_ / "del-disco.txt", "x");
    ASSERT_TRUE(eventually([&] { return watched_whole() && runs_ > 0; }));
    walked();
    sees_new_file("de-nuevo.txt");
    // Looked at again and still the same folder: no new watch, no walk.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(queue_->needs_full_walk(folder_));
}

TEST_F(ReturningFolderTest, AStartWhileTheDiskIsNotMountedIsAwayAtOnceAndWatchedOnceItIsMounted) {
    // After a restart with the disk away: the place is its bare mount point, and the files stored came from the disk.
    stored_on_disk_ = true;
    ASSERT_TRUE(registry_->start(folder_.string()));
    const auto away = state();
    EXPECT_FALSE(away.available);
    EXPECT_FALSE(away.watching);
    EXPECT_FALSE(away.coverage.complete);
    EXPECT_TRUE(away.coverage.reason.starts_with("la carpeta no está disponible")) << away.coverage.reason;
    EXPECT_TRUE(registry_->active().empty());
    // Looked at again, still the bare mount point: still away.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(state().available);

    mounted_ = 1000;
    write(folder_ / "del-disco.txt", "x");
    ASSERT_TRUE(eventually([&] { return watched_whole() && queue_->needs_full_walk(folder_) && runs_ > 0; }));
    walked();
    sees_new_file("en-el-disco.txt");
}

TEST_F(ReturningFolderTest, AConfiguredFolderThatIsALinkToAFolderIsWatchedAndLinksInsideItAreNot) {
    const auto target = dir_.path() / "otro-disco";
    const auto elsewhere = dir_.path() / "fuera";
    fs::create_directories(target);
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, target / "enlace");
    fs::remove_all(folder_);
    fs::create_directory_symlink(target, folder_);
    ASSERT_TRUE(registry_->start(folder_.string()));
    EXPECT_TRUE(watched_whole()) << state().coverage.reason;
    sees_new_file("por-el-enlace.txt");
    write(elsewhere / "no.txt", "x");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pending(), 0u);
}

}  // namespace
