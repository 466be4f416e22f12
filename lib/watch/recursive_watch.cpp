/*
 * Keeps one inotify watch per folder of a tree, or a single watch on a file, and turns raw kernel
 * events into notifications about full paths. start arms the root and the folders below it and
 * only then starts the thread, so `watched` has one user at a time without a lock. run reads
 * events in batches, handle translates each one and updates `watched` as folders come and go, and
 * the callback gets the results after the batch. `lost` is atomic and the coverage has a mutex
 * because other threads read them.
 */
#include "watch/recursive_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "core/fs/os_error.h"
#include "core/fs/unique_fd.h"
#include "log/logger.h"

namespace fs = std::filesystem;

namespace lumora::watch {

namespace {

constexpr std::string_view kWatchLog = "file_watcher";

// IN_ONLYDIR with IN_DONT_FOLLOW makes the call fail with ENOTDIR when a folder was replaced by a
// file or a link between being listed and being watched; watch_tree takes that as a folder that is
// gone. IN_EXCL_UNLINK ends the events of a file that was deleted while a program still holds it
// open.
constexpr std::uint32_t kFolderMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                      IN_EXCL_UNLINK;
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

// The test for '/' right after the prefix keeps to whole path segments: `/a/bc` does not lie under
// `/a/b`, and neither does `/a/b` itself. `folder` must come without a trailing slash.
bool lies_under(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

std::string watch_failure_reason(int error) {
    switch (error) {
        // From inotify_add_watch this is the user's limit of watches, not a full disk.
        case ENOSPC: return "el sistema llegó a su límite de carpetas vigiladas";
        case EACCES:
        case EPERM: return "no hay permiso para leer la carpeta";
        case ENOENT: return "la carpeta no existe";
        case ENOTDIR: return "la ruta no es una carpeta";
        case ENOMEM: return "el sistema no tiene memoria libre para vigilarla";
        case EMFILE:
        case ENFILE: return "el sistema llegó a su límite de vigilancias abiertas";
        default: return fmt::format("el sistema no permite vigilarla (error {})", error);
    }
}

MountTableNotice::MountTableNotice()
    : table_(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MountTableNotice::~MountTableNotice() {
    if (table_ >= 0) ::close(table_);
    if (wake_ >= 0) ::close(wake_);
}

bool MountTableNotice::wait(std::chrono::milliseconds timeout) {
    if (table_ < 0 || wake_ < 0) return false;
    // The kernel marks the table's file with POLLPRI once per change after the last poll that saw it.
    pollfd fds[] = {{table_, POLLPRI, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready <= 0) return false;
    // Tested before the table, so a wake wins over a change that came with it. Nothing reads the
    // eventfd back to zero: after one wake, every later wait returns false at once as well.
    if (fds[1].revents & POLLIN) return false;
    return (fds[0].revents & (POLLPRI | POLLERR)) != 0;
}

void MountTableNotice::wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

std::optional<FolderIdentity> folder_identity(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // Both numbers are needed: an inode is unique only within its device, so two disks can each
    // have a folder with the same one.
    return FolderIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

AddWatch system_add_watch() {
    return [](int fd, const fs::path& path, std::uint32_t mask) {
        const int wd = inotify_add_watch(fd, path.c_str(), mask);
        return wd < 0 ? -errno : wd;
    };
}

// Lives on the heap so that the thread's bare pointer to it stays valid when ownership passes from
// start to RecursiveWatch; it must outlive the thread.
struct RecursiveWatch::State {
    fs::path root;
    AddWatch add_watch;
    mutable std::mutex coverage_mutex;
    WatchCoverage coverage;  // guarded by `coverage_mutex`
    bool root_is_folder = true;
    int root_wd = -1;
    std::atomic<bool> lost{false};
    core::UniqueFd inotify;
    core::UniqueFd wake;
    NotificationCallback callback;
    std::unordered_map<int, fs::path> watched;  // watch descriptor → folder (or the watched file); watch thread only
    std::thread thread;

    // Watches `folder` and every folder below it; adds the files met to `files` when given. False when some
    // folder could not be watched (its changes would go unseen).
    bool watch_tree(const fs::path& folder, std::vector<fs::path>* files);
    bool watch_children(const fs::path& folder, std::vector<fs::path>* files);
    // Drops the watches of `folder` and of every folder below it.
    void forget_tree(const fs::path& folder);
    void handle(const inotify_event& event, std::vector<Notification>& out);
    void run();
};

bool RecursiveWatch::State::watch_tree(const fs::path& folder, std::vector<fs::path>* files) {
    // The watch comes before the listing: a file made in between is then found by the listing, by
    // an event or by both. The other order would leave a gap in which a new file goes unseen.
    const int wd = add_watch(inotify.get(), folder, kFolderMask);
    if (wd < 0) {
        const int error = -wd;
        // Gone again before it could be watched: nothing of it is left to see.
        if (error == ENOENT || error == ENOTDIR) return true;
        log::warn(kWatchLog, fmt::format("Cannot watch {}: {}", folder.string(), core::os_error(error).message()));
        const std::string reason = watch_failure_reason(error);
        constexpr std::size_t kExamples = 5;
        std::lock_guard lock(coverage_mutex);
        coverage.complete = false;
        ++coverage.unwatched_folders;
        if (coverage.examples.size() < kExamples) coverage.examples.push_back(folder);
        if (coverage.reason.empty()) coverage.reason = reason;
        coverage.limit_reached = coverage.limit_reached || error == ENOSPC;
        return false;
    }
    watched[wd] = folder;
    return watch_children(folder, files);
}

bool RecursiveWatch::State::watch_children(const fs::path& folder, std::vector<fs::path>* files) {
    bool complete = true;
    std::error_code ec;
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code status_ec;
        const auto status = it->symlink_status(status_ec);
        if (status_ec) continue;
        if (fs::is_directory(status)) {
            // Nothing in a repository's own folder belongs to the index: its many folders are not worth a watch.
            if (it->path().filename() == ".git") continue;
            // The call must stand left of `&&`: the other way round, one failed folder would leave
            // all its later siblings unwatched.
            complete = watch_tree(it->path(), files) && complete;
        } else if (files != nullptr) {
            files->push_back(it->path());
        }
    }
    return complete;
}

// Needed for a folder moved away: inotify watches follow the inode, so they would go on reporting
// changes under the old path. The whole map is searched because its entries are keyed by
// descriptor, not by path.
void RecursiveWatch::State::forget_tree(const fs::path& folder) {
    const std::string prefix = folder.string();
    for (auto it = watched.begin(); it != watched.end();) {
        const std::string path = it->second.string();
        if (path == prefix || lies_under(path, prefix)) {
            inotify_rm_watch(inotify.get(), it->first);
            it = watched.erase(it);
        } else {
            ++it;
        }
    }
}

void RecursiveWatch::State::handle(const inotify_event& event, std::vector<Notification>& out) {
    // Comes first because an overflow event carries descriptor -1 and would be dropped by the
    // lookup below.
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
        log::warn(kWatchLog, fmt::format("Change notifications overflowed for {}; the folder will be walked again",
                                       root.string()));
        out.push_back({NotificationKind::Rescan, {root}});
        return;
    }
    const auto found = watched.find(event.wd);
    // Events queued before forget_tree ran, and the IN_IGNORED that removing a watch causes, still
    // arrive and find no entry.
    if (found == watched.end()) return;
    const bool at_root = event.wd == root_wd;
    if (root_is_folder && at_root && (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED)) != 0) {
        // The root itself went away (deleted, moved, its file system unmounted): nothing more can be seen here.
        // A deletion or a move is reported as the root's removal; an unmount is not one (the files are on the disk).
        if (!lost.exchange(true)) {
            log::warn(kWatchLog, fmt::format("Watched folder is gone: {}", root.string()));
            // With the tree's entries gone, events still queued for it end at the lookup above,
            // among them the IN_IGNORED that follows a deletion.
            forget_tree(root);
            if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) out.push_back({NotificationKind::Remove, {root}});
        }
        return;
    }
    if ((event.mask & IN_IGNORED) != 0) {
        watched.erase(found);
        return;
    }
    const fs::path base = found->second;
    const bool is_folder = (event.mask & IN_ISDIR) != 0;
    if (!root_is_folder) {
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            out.push_back({NotificationKind::Remove, {root}});
        } else if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0) {
            out.push_back({NotificationKind::Modify, {root}});
        }
        return;
    }
    // A sub-folder's removal was reported through its parent; its unmount leaves the rest of the tree watched.
    if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) return;
    if (event.len == 0) return;
    const fs::path path = base / event.name;
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        if (!is_folder) {
            out.push_back({NotificationKind::Create, {path}});
            return;
        }
        // watch_tree does not check the name it is given, so a `.git` made or moved in has to be
        // stopped here, as watch_children does for those it lists.
        if (path.filename() == ".git") return;
        std::vector<fs::path> files;
        // `mkdir a` followed quickly by writing `a/x` may send just the event for `a`, which had
        // no watch yet; the listing then brings up `a/x`. A file that is both listed and seen by
        // the new watch is reported twice, which the consumer must accept.
        const bool complete = watch_tree(path, &files);
        if (!files.empty()) out.push_back({NotificationKind::Create, std::move(files)});
        if (!complete) out.push_back({NotificationKind::Rescan, {root}});
        return;
    }
    if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
        // Runs before the IN_MOVED_TO of a rename within the tree is handled, so that the folder
        // then gets fresh watches under its new path.
        if (is_folder) forget_tree(path);
        out.push_back({NotificationKind::Remove, {path}});
        return;
    }
    if ((event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) != 0 && !is_folder) {
        out.push_back({NotificationKind::Modify, {path}});
    }
}

void RecursiveWatch::State::run() {
    alignas(inotify_event) char buffer[64 * 1024];
    std::vector<Notification> notifications;
    while (true) {
        pollfd fds[2] = {{inotify.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            log::error(kWatchLog, fmt::format("Watching {} ended: {}", root.string(), core::os_error(errno).message()));
            return;
        }
        // Tested before the read, so a stop takes effect even while events keep coming; those
        // still queued are dropped.
        if ((fds[1].revents & POLLIN) != 0) return;
        const ssize_t length = read(inotify.get(), buffer, sizeof buffer);
        if (length < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            log::error(kWatchLog, fmt::format("Watching {} ended: {}", root.string(), core::os_error(errno).message()));
            return;
        }
        notifications.clear();
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handle(*event, notifications);
            // Events vary in size: `len` counts the name with its padding. With the 16-byte header
            // and a `len` of 16, the next event starts 32 bytes on.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
        for (auto& notification : notifications) callback(std::move(notification));
    }
}

RecursiveWatch::RecursiveWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

RecursiveWatch::~RecursiveWatch() {
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot fail short of a counter overflow, which one write cannot reach.
    [[maybe_unused]] const auto written = write(state_->wake.get(), &one, sizeof one);
    // run works on a bare pointer to the state, so the thread must have ended before the state is
    // freed.
    if (state_->thread.joinable()) state_->thread.join();
}

bool RecursiveWatch::lost() const { return state_->lost.load(); }


WatchCoverage RecursiveWatch::coverage() const {
    std::lock_guard lock(state_->coverage_mutex);
    return state_->coverage;
}

core::Result<std::unique_ptr<RecursiveWatch>> RecursiveWatch::start(const fs::path& root,
                                                                    NotificationCallback callback, AddWatch add_watch) {
    std::error_code ec;
    const auto status = fs::status(root, ec);
    if (!fs::is_directory(status) && !fs::is_regular_file(status)) {
        return core::fail("Input watch path is neither a file nor a directory.");
    }
    auto state = std::make_unique<State>();
    state->root = root.lexically_normal();
    // A trailing slash leaves an empty last part: `/data/x/../docs/` becomes `/data/docs/` above
    // and `/data/docs` here, the form lies_under needs. `/` has no relative part and stays as it
    // is.
    if (!state->root.has_filename() && state->root.has_relative_path()) state->root = state->root.parent_path();
    state->root_is_folder = fs::is_directory(status);
    state->callback = std::move(callback);
    state->add_watch = add_watch ? std::move(add_watch) : system_add_watch();
    state->inotify = core::UniqueFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!state->inotify.valid()) return core::fail(core::os_error(errno));
    state->wake = core::UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake.valid()) return core::fail(core::os_error(errno));
    if (state->root_is_folder) {
        // The root is followed when it is a link: the user chose it. Nothing below it is.
        const int wd = state->add_watch(state->inotify.get(), state->root, kFolderMask & ~IN_DONT_FOLLOW);
        if (wd < 0) return core::fail(core::os_error(-wd));
        state->watched[wd] = state->root;
        state->root_wd = wd;
        // Sub-folders that cannot be watched are logged; full walks still find their changes.
        (void)state->watch_children(state->root, nullptr);
    } else {
        const int wd = state->add_watch(state->inotify.get(), state->root, kFileMask);
        if (wd < 0) return core::fail(core::os_error(-wd));
        state->watched[wd] = state->root;
    }
    State* raw = state.get();
    try {
        state->thread = std::thread([raw] { raw->run(); });
    } catch (const std::system_error& e) {
        return core::fail(fmt::format("Cannot start the watch thread: {}", e.what()));
    }
    return std::unique_ptr<RecursiveWatch>(new RecursiveWatch(std::move(state)));
}

}  // namespace lumora::watch
