// WatcherRegistry: the running folder watchers, one per folder. A watcher is a chain: the system watch of the
// folder (recursive_watch.h) → an unbounded notification channel → the event handler (watch_event_handler.h) →
// a channel of 100 events → the change processor (watched_change_processor.h) → the pending-change queue. The
// handler and the processor run on the executor; no event is dropped for lack of room: while the processor's
// channel is full the handler holds its events (and keeps reading notifications, so a flood is bounded there by its
// rescan of the folder).
//
// Folders are keyed by their lexically normalised path ("/a/b/", "/a//b" and "/a/./b" are the folder "/a/b"), so
// one folder never has two watchers. Stopping a watcher drops its system watch; the rest of its chain then passes
// on what it still holds and ends on its own.
//
// A folder its watcher cannot see whole (a sub-folder's watch failed, typically at the system's limit of watches),
// or whose own watch failed, is kept right by walking: the pending-change queue walks it on every run while it is
// so, and every `walk_interval` the registry starts a run (`on_recorded`). `states` tells which folders these are.
//
// A folder whose root went away (deleted, moved away, its disk unmounted) or was missing when started is "not
// available": its state says so at once, and every `rearm_interval` the registry looks at the root again. A root
// that is back, or that is now another folder than the one watched (another disk mounted at the mount point, the
// folder made again), gets a new watch, and the folder is walked (`request_full_walk`, then `on_recorded`).
//
// Thread-safety: every member may be called from any thread. Starts run one at a time, so two starts of one
// folder never both create a watcher.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/executor.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "sync/pending_change_queue.h"
#include "watch/recursive_watch.h"
#include "watch/watch_event_handler.h"
#include "watch/watched_change_processor.h"

namespace lumora::watch {

struct WatcherServices {
    std::shared_ptr<sync::PendingChangeQueue> queue;
    std::shared_ptr<core::EventSink> events;  // may be null
    LoadFilterSettings load_settings;
    // Runs each watcher's handler and processor for the watcher's whole life; must outlive them.
    core::Executor* executor = nullptr;
    // Cancelled when the process closes: the chains end at once.
    core::CancellationToken stop;
    EventHandlerConfig handler{};
    ProcessorPauses pauses{};
    // Called after each change is recorded (the program starts the folder's indexing from it); may be empty.
    std::function<void()> on_recorded = {};
    // How the watches are added (tests inject failures); empty: inotify_add_watch.
    AddWatch add_watch = {};
    // How often a folder watched in part is walked besides every run; also how often a run is started again for
    // files a run could not store (PendingChangeQueue::request_retry).
    std::chrono::milliseconds walk_interval{std::chrono::minutes(1)};
    // How often the roots of the folders are looked at again: a lost one is watched anew once it is back.
    std::chrono::milliseconds rearm_interval{std::chrono::minutes(1)};
    // Whether an empty root is the bare mount point its disk left (on another device than the folder's indexed
    // files, folder_availability.h), asked when a watch is armed on an empty root: such a folder starts away, as
    // one unmounted while watched does, and is watched and walked once its disk is back. Empty: never.
    std::function<bool(const std::string&)> root_left_behind = {};
    // The mount points inside a folder whose disk is not mounted, as its stored files show them
    // (folder_availability.h), asked when a watch is armed: a program started while the disk was away never saw it
    // mounted, and names it away as one that saw it go. Empty: none.
    std::function<std::vector<std::filesystem::path>(const std::string&)> stored_away_mounts = {};
    // The mount points below a root (tests stand in a disk mounted inside a folder); empty: mount_points_below.
    // Looked at with the roots: a change re-arms the folder's watch and asks for a walk of it.
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> mounts_below = {};
    // Waits up to the given time for the mount table to change, true when it did (tests stand in the system's
    // notice); a change has the roots looked at at once rather than at the next `rearm_interval`. Empty: the
    // system's notice (MountTableNotice).
    std::function<bool(std::chrono::milliseconds)> wait_mount_change = {};
    // The device and inode of a root (tests stand in a disk mounted at the place); empty: folder_identity.
    std::function<std::optional<FolderIdentity>(const std::filesystem::path&)> identity_of = {};
};

// One folder of the registry as the page shows it.
struct WatcherState {
    std::string folder;
    bool watching = false;   // a watch of the folder runs (whole or in part)
    bool available = true;   // false while its root is gone (deleted, moved, unmounted); then not watching
    WatchCoverage coverage;  // `complete` false also when the folder's own watch failed or its root is gone
    // The mount points inside the folder whose disk was unmounted while watched, or was not mounted when the watch
    // began: their files stay in the index, away, until the disk is back. Ascending.
    std::vector<std::string> away_mounts;
};

class WatcherRegistry {
public:
    explicit WatcherRegistry(WatcherServices services);
    ~WatcherRegistry();
    WatcherRegistry(const WatcherRegistry&) = delete;
    WatcherRegistry& operator=(const WatcherRegistry&) = delete;

    // Logs "Starting file watcher for: {}"; succeeds when a watcher of the folder runs afterwards ("Watcher
    // already exists for: {}" when one ran before). The error is the watch's ("Input watch path is neither a file
    // nor a directory." for a missing folder, which is kept as not available and watched once it appears) or the
    // executor's.
    core::Result<void> start(std::string_view folder);
    // Stops the folder's watcher, if it has one ("Stopped file watcher for: {}").
    void stop(std::string_view folder);
    // The folders watched whole (normalised paths), in ascending order.
    std::vector<std::string> active() const;
    // Every folder started, watched whole, in part or not at all, in ascending order.
    std::vector<WatcherState> states() const;

    // Waits until the chains of every stopped watcher have ended; false when `timeout` passed first.
    bool wait_stopped_chains(std::chrono::milliseconds timeout) const;

    // The registry's form of a folder path.
    static std::string key_of(std::string_view folder);

    struct Watcher;
    struct Chains {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };

private:
    // Marks folders watched in part in the queue and starts their walk; every `walk_interval` until destroyed.
    void sweep_loop();
    // Until destroyed: each change of the mount table wakes the sweep for a look at the roots.
    void mount_loop();
    bool refresh_partial();
    // Arms a new watcher of the folder in place of any it has; under `start_mutex_`.
    core::Result<void> arm(const std::string& key, std::string_view folder);
    // Re-arms the folders whose root is back or is another folder now; true when one was.
    bool rearm_returned();
    std::optional<FolderIdentity> identity_of(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> mounts_below(const std::filesystem::path& path) const;

    WatcherServices services_;
    std::mutex start_mutex_;
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::unique_ptr<Watcher>> watchers_;  // guarded by mutex_
    std::shared_ptr<Chains> chains_ = std::make_shared<Chains>();
    std::mutex sweep_mutex_;
    std::condition_variable sweep_wake_;
    bool stopping_ = false;  // guarded by `sweep_mutex_`
    bool look_now_ = false;  // the mount table changed: the roots are looked at now; guarded by `sweep_mutex_`
    std::thread sweeper_;
    std::shared_ptr<MountTableNotice> mount_notice_;  // the system's, unless the services stand one in
    std::thread mount_watcher_;
};

}  // namespace lumora::watch
