// RecursiveWatch: the operating system's change notifications for one folder and everything below it (Linux
// inotify), or for one file. A thread of its own reads the kernel's queue and calls the callback with each
// notification; sub-folders created or moved in are watched as they appear, and the files already inside them are
// reported as created (they may have been written before the watch was armed).
//
// Notifications name files only, never folders, except `Remove` of a folder that was deleted or moved away (its
// files are gone with it). A rename inside the tree is the removal of the old path and the creation of the new
// one. When the kernel's queue overflowed, or a sub-folder could not be watched, events were lost: the watch
// reports `Rescan` with the root, so the consumer walks the folder again instead of losing them silently.
//
// A folder that cannot be watched (the system's limit of watches reached, ENOSPC, or any other failure) is
// recorded in the watch's coverage: the tree is then watched in part, and the consumer must look at it another way.
// Folders named `.git` are not watched: nothing in them belongs to the index.
//
// A root given as a symbolic link to a folder is resolved once, for its own watch (the user chose that folder);
// links met inside the tree are not followed. A root that goes away (deleted, moved, its file system unmounted)
// ends what the watch can see: `lost` turns true at once and stays so; the owner arms a new watch when it is back.
//
// Thread-safety: `start` and the destructor from any one thread; `coverage` from any thread; the callback runs on
// the watch's thread, one call at a time, and must not destroy the watch. Destroying the watch stops the thread and
// releases the callback before the destructor returns.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "sync/mount_table.h"

namespace lumora::watch {

enum class NotificationKind { Create, Modify, Remove, Rescan };

struct Notification {
    NotificationKind kind = NotificationKind::Modify;
    std::vector<std::filesystem::path> paths;
};

using NotificationCallback = std::function<void(Notification)>;

// Adds a watch of `path` with `mask` to the inotify instance `fd`: the watch descriptor, or -errno. Tests give one
// that fails as a lowered system limit would.
using AddWatch = std::function<int(int fd, const std::filesystem::path& path, std::uint32_t mask)>;

// inotify_add_watch itself.
AddWatch system_add_watch();

// Why a folder cannot be watched, in Spanish as the page shows it, for the system's error number.
std::string watch_failure_reason(int error);

// The device and inode of a folder (links followed): another one at the same place (a disk mounted over the
// mount point, the folder made again) is another folder to watch.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FolderIdentity&) const = default;
};
std::optional<FolderIdentity> folder_identity(const std::filesystem::path& path);
using sync::mount_points_below;

// The notice the system gives at every mount and unmount (poll on /proc/self/mountinfo).
class MountTableNotice {
public:
    MountTableNotice();
    ~MountTableNotice();
    MountTableNotice(const MountTableNotice&) = delete;
    MountTableNotice& operator=(const MountTableNotice&) = delete;
    // Waits up to `timeout` for a change of the mount table; true when one came. Returns at once after `wake`;
    // false at once when the table cannot be watched.
    bool wait(std::chrono::milliseconds timeout);
    void wake();

private:
    int table_ = -1;
    int wake_ = -1;
};

// How much of the tree the watch sees.
struct WatchCoverage {
    bool complete = true;
    std::size_t unwatched_folders = 0;             // folders whose watch failed
    std::vector<std::filesystem::path> examples;   // the first few of them
    std::string reason;                            // why the first failure, in Spanish for the page
    bool limit_reached = false;                    // a failure was the limit of watches (ENOSPC)
};

class RecursiveWatch {
public:
    // Arms the watch. Fails with "Input watch path is neither a file nor a directory." when `root` is neither,
    // and with the system's reason when the watch cannot be armed.
    static core::Result<std::unique_ptr<RecursiveWatch>> start(const std::filesystem::path& root,
                                                               NotificationCallback callback,
                                                               AddWatch add_watch = system_add_watch());
    WatchCoverage coverage() const;
    // True once the root went away (deleted, moved, unmounted): nothing of the folder is watched any more.
    bool lost() const;
    ~RecursiveWatch();
    RecursiveWatch(const RecursiveWatch&) = delete;
    RecursiveWatch& operator=(const RecursiveWatch&) = delete;

    struct State;

private:
    explicit RecursiveWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumora::watch
