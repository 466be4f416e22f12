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
// Thread-safety: `start` and the destructor from any one thread; the callback runs on the watch's thread, one
// call at a time, and must not destroy the watch. Destroying the watch stops the thread and releases the
// callback before the destructor returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/error.h"

namespace lumora::watch {

enum class NotificationKind { Create, Modify, Remove, Rescan };

struct Notification {
    NotificationKind kind = NotificationKind::Modify;
    std::vector<std::filesystem::path> paths;
};

using NotificationCallback = std::function<void(Notification)>;

class RecursiveWatch {
public:
    // Arms the watch. Fails with "Input watch path is neither a file nor a directory." when `root` is neither,
    // and with the system's reason when the watch cannot be armed.
    static core::Result<std::unique_ptr<RecursiveWatch>> start(const std::filesystem::path& root,
                                                               NotificationCallback callback);
    ~RecursiveWatch();
    RecursiveWatch(const RecursiveWatch&) = delete;
    RecursiveWatch& operator=(const RecursiveWatch&) = delete;

    struct State;

private:
    explicit RecursiveWatch(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumora::watch
