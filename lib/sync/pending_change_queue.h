// PendingChangeQueue: per watched folder, the files the watcher saw created, modified or deleted since the folder
// was last synchronised. The watcher records changes; local-files discovery takes a folder's changes and looks at
// those paths only. Folder keys and paths compare as lexically normalised paths ("/a/b/" and "/a//b" are one).
//
// Changes are coalesced: created then deleted cancels out, deleted then created is a creation, a modification of
// a created file stays a creation, a deletion drops a queued modification, and a modification after a deletion
// (the file is back) is a modification only: each path has one state.
//
// Taking is provisional until the run that took the changes completes (`commit_taken`): a run that fails, is
// cancelled or dies leaves them to be put back by the next discovery (`restore_taken`), so no change is lost. The
// queue also remembers which folders had a complete full walk in this process, and under which filters: changes
// made while the program was not running reach no queue, so each folder is walked once per process, and again
// whenever its filters differ from those of its last walk (a changed limit or extension list changes which files
// belong to the index, which only a walk can tell). A run asked for by the user, a schedule or the assistant walks
// every folder (`request_full_walk_of_all`): the watcher may have missed changes, or not run at all. A folder that
// its watcher cannot see whole is walked by every run (`set_watched_in_part`). A walk asked for while a run is
// going on (a flood, a folder added, the user's request) is served by that run between its steps (`walk_wanted`).
// A folder removed from the settings is forgotten whole (`forget_folder`): added back, it is a new folder.
//
// A run names the moment it was built at (`seen`, folder_fence.h) in what it takes, asks and marks: a folder
// removed after that moment is no longer its own, even once added back, so the run takes none of its changes, wants
// no walk of it and marks no walk of it; what it began before the removal answers nothing for the folder added back,
// which the runs built after the removal walk as a new folder. `any_run` is no run's moment (the watcher, the
// settings): it sees every folder.
//
// Thread-safety: every operation may be called from any thread; each holds the queue's lock only for itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::sync {

struct FolderPendingChanges {
    std::set<std::filesystem::path> created;
    std::set<std::filesystem::path> modified;
    std::set<std::filesystem::path> deleted;
    std::chrono::system_clock::time_point last_change_at{};

    bool empty() const { return created.empty() && modified.empty() && deleted.empty(); }
};

class PendingChangeQueue {
public:
    static constexpr std::uint64_t any_run = UINT64_MAX;

    void queue_created(const std::filesystem::path& folder, const std::filesystem::path& file);
    void queue_modified(const std::filesystem::path& folder, const std::filesystem::path& file);
    void queue_deleted(const std::filesystem::path& folder, const std::filesystem::path& file);

    // Removes the folder's changes and returns them (three empty sets when there are none, or when the folder was
    // removed after `seen`).
    FolderPendingChanges take_folder(const std::filesystem::path& folder, std::uint64_t seen = any_run);
    // The number of queued paths of the folder (a path in two sets counts twice); 0 for a folder removed after
    // `seen`.
    std::size_t count_for_folder(const std::filesystem::path& folder, std::uint64_t seen = any_run) const;

    // The run that took changes and walked folders completed: forget the taken changes, keep the walks.
    void commit_taken();
    // Puts back what an unfinished run took (behind anything queued since) and forgets its walks.
    void restore_taken();

    // True until a full walk of the folder under `filters` (any text that stands for them), begun after the last
    // request of one, has been committed in this process; false for a folder removed after `seen`.
    bool needs_full_walk(const std::filesystem::path& folder, std::string_view filters = {},
                         std::uint64_t seen = any_run) const;
    // True when a complete walk of the folder under `filters` was committed in this process and no walk of every
    // folder was asked for since: a walk of it now follows changes its watcher saw (a flood), not its first look
    // nor a walk of everything. False for a folder watched in part or removed after `seen`.
    bool walked_in_process(const std::filesystem::path& folder, std::string_view filters = {},
                           std::uint64_t seen = any_run) const;
    // Taken when a walk begins: it answers the requests made before this moment, not those made while it runs.
    std::uint64_t walk_generation() const;
    // A full walk of the folder under `filters`, begun at `generation`, finished; it counts once the run commits.
    // Nothing is marked for a folder removed after `seen`: the walk read a folder that is no longer the run's.
    void mark_walked(const std::filesystem::path& folder, std::string_view filters = {},
                     std::optional<std::uint64_t> generation = std::nullopt, std::uint64_t seen = any_run);
    // Changes of the folder may have been missed (the watcher's notifications overflowed): its next
    // synchronisation walks it completely, also when a walk under way now commits.
    void request_full_walk(const std::filesystem::path& folder);
    // The same for every folder, known to the queue or not.
    void request_full_walk_of_all();
    // Whether the folder's watcher misses part of it (or it has none that works): while true, every
    // synchronisation walks the folder.
    void set_watched_in_part(const std::filesystem::path& folder, bool in_part);

    // For a run going on: true when no walk of the folder under `filters`, done or under way in it, answers the
    // requests made so far (a folder never walked, a walk asked for since, other filters), and no walk of it
    // failed since those requests in this run. A folder watched in part is not wanted again for that alone: the
    // run's own discovery walked it. Never for a folder removed after `seen`.
    bool walk_wanted(const std::filesystem::path& folder, std::string_view filters = {},
                     std::uint64_t seen = any_run) const;
    // A walk of the folder begun at `generation` could not be done (its root unreachable): the run does not try
    // it again for the same requests. Forgotten when the next run's discovery begins; not kept for a folder
    // removed after `seen`.
    void mark_walk_failed(const std::filesystem::path& folder, std::uint64_t generation, std::uint64_t seen = any_run);

    // A run left items it could not store (the data disk full): the watchers' next timed look starts a run, which
    // finds them again (the run saved no state over them). `take_retry` answers true once per request.
    void request_retry();
    bool take_retry();

    // The folder left the settings: its queued and taken changes, its walks, its failed walks and its watch state
    // are dropped, and a walk of it is asked for, so that no walk under way now can answer for it again. Added
    // back, it is walked as a new folder.
    void forget_folder(const std::filesystem::path& folder);

private:
    using Key = std::filesystem::path;
    static Key key_of(const std::filesystem::path& path);
    // The folder was removed after the run built at `seen`.
    static bool fenced(const Key& folder, std::uint64_t seen);

    mutable std::shared_mutex mutex_;
    std::map<Key, FolderPendingChanges> folders_;
    std::map<Key, std::vector<FolderPendingChanges>> taken_;
    struct Walk {
        std::string filters;
        std::uint64_t generation = 0;
    };
    std::uint64_t requested_of(const Key& folder) const;

    std::map<Key, Walk> walked_;  // folder → its last committed walk
    std::map<Key, Walk> walking_;
    std::uint64_t generation_ = 0;             // counts the requests of walks
    std::uint64_t all_requested_ = 0;          // the generation of the last request for every folder
    std::map<Key, std::uint64_t> requested_;   // folder → the generation of its last request
    std::set<Key> in_part_;
    std::map<Key, std::uint64_t> failed_;  // folder → the generation of a walk that could not be done
    bool retry_wanted_ = false;
};

}  // namespace lumora::sync
