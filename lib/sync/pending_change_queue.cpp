/*
 * Collects file changes per folder until a run takes them, and tracks which folders have been
 * walked in full. What a run takes or walks stays provisional: `commit_taken` drops the taken
 * changes and makes the walks count, while `restore_taken` queues the changes again and discards
 * the walks. One growing generation number orders walk requests against walks, so a walk answers
 * only requests numbered no higher than its own. Methods given a `seen` moment treat a folder
 * fenced off since then as having nothing to take, count, walk or mark. One mutex guards all this
 * state, shared for the queries and exclusive for the changes.
 */
#include "sync/pending_change_queue.h"

#include <algorithm>
#include <utility>

#include "sync/folder_fence.h"

namespace lumora::sync {

namespace {

auto now() { return std::chrono::system_clock::now(); }

bool holds(const FolderPendingChanges& changes, const std::filesystem::path& file) {
    return changes.created.contains(file) || changes.modified.contains(file) || changes.deleted.contains(file);
}

}  // namespace

// Folders and files are keyed by their normalised text, so "/a/./b/" and "/a/b" meet in one entry.
// The root "/" has no relative part and stays as it is. The disk is not consulted.
PendingChangeQueue::Key PendingChangeQueue::key_of(const std::filesystem::path& path) {
    auto normal = path.lexically_normal();
    // "/a/b/" normalises to "/a/b/" with an empty last component; the folder is "/a/b".
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

// `any_run` stands for a caller bound to no moment, for which the fence is not asked.
bool PendingChangeQueue::fenced(const Key& folder, std::uint64_t seen) {
    return seen != any_run && folder_retired_after(folder.string(), seen);
}

void PendingChangeQueue::queue_created(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto path = key_of(file);
    std::unique_lock lock(mutex_);
    auto& entry = folders_[key_of(folder)];
    // The new creation replaces whatever was queued for the path, so that it is not reported as
    // deleted or modified as well.
    entry.deleted.erase(path);
    entry.modified.erase(path);
    entry.created.insert(path);
    entry.last_change_at = now();
}

void PendingChangeQueue::queue_modified(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto path = key_of(file);
    std::unique_lock lock(mutex_);
    auto& entry = folders_[key_of(folder)];
    if (entry.created.contains(path)) return;  // the creation already covers it
    // The file exists again: a deletion queued before is void, or the next run would remove a live file.
    entry.deleted.erase(path);
    entry.modified.insert(path);
    entry.last_change_at = now();
}

void PendingChangeQueue::queue_deleted(const std::filesystem::path& folder, const std::filesystem::path& file) {
    const auto path = key_of(file);
    std::unique_lock lock(mutex_);
    auto& entry = folders_[key_of(folder)];
    if (entry.created.erase(path) == 0) {
        entry.modified.erase(path);
        entry.deleted.insert(path);
    }
    entry.last_change_at = now();
}

FolderPendingChanges PendingChangeQueue::take_folder(const std::filesystem::path& folder, std::uint64_t seen) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    // Checked under the lock that the removal's forgetting takes: a change queued after it stays for the new folder.
    if (fenced(key, seen)) return {};
    const auto found = folders_.find(key);
    if (found == folders_.end()) return {};
    FolderPendingChanges changes = std::move(found->second);
    folders_.erase(found);
    // A copy is kept until the run commits or restores. It is a list because a folder can be taken
    // again, with newer changes, before either happens.
    taken_[key].push_back(changes);
    return changes;
}

// Counts only what is still queued; batches already taken are not included.
std::size_t PendingChangeQueue::count_for_folder(const std::filesystem::path& folder, std::uint64_t seen) const {
    const auto key = key_of(folder);
    std::shared_lock lock(mutex_);
    if (fenced(key, seen)) return 0;
    const auto found = folders_.find(key);
    if (found == folders_.end()) return 0;
    return found->second.created.size() + found->second.modified.size() + found->second.deleted.size();
}

void PendingChangeQueue::commit_taken() {
    std::unique_lock lock(mutex_);
    taken_.clear();
    // Only now does a walk count for `needs_full_walk` and `walked_in_process`; it replaces the
    // folder's earlier one.
    for (auto& [folder, walk] : walking_) walked_[folder] = std::move(walk);
    walking_.clear();
}

void PendingChangeQueue::restore_taken() {
    std::unique_lock lock(mutex_);
    // The run's walks did not lead to a commit, so they answer nothing; with the failures
    // forgotten too, `walk_wanted` can ask for those folders again.
    walking_.clear();
    failed_.clear();
    for (auto& [folder, batches] : taken_) {
        auto& entry = folders_[folder];
        // A path changed again since it was taken keeps its newer state.
        const FolderPendingChanges newer = entry;
        // The test is against the copy made before merging, not the entry being filled; otherwise
        // paths put back from one batch would pass for newer changes when the next is merged.
        for (const auto& batch : batches) {
            for (const auto& path : batch.created)
                if (!holds(newer, path)) entry.created.insert(path);
            for (const auto& path : batch.modified)
                if (!holds(newer, path) && !entry.created.contains(path)) entry.modified.insert(path);
            for (const auto& path : batch.deleted)
                if (!holds(newer, path) && !entry.created.contains(path)) entry.deleted.insert(path);
            if (batch.last_change_at > entry.last_change_at) entry.last_change_at = batch.last_change_at;
        }
        // Looking the folder up above created an entry even if its batches held nothing; an empty
        // one is not left behind.
        if (entry.empty()) folders_.erase(folder);
    }
    taken_.clear();
}

// The newest request that concerns the folder, its own or one for all: with 4 for all and 7 for
// the folder, the result is 7. Callers hold the mutex.
std::uint64_t PendingChangeQueue::requested_of(const Key& folder) const {
    const auto found = requested_.find(folder);
    return std::max(all_requested_, found == requested_.end() ? 0 : found->second);
}

// True while the folder is watched in part, has no committed walk, was last walked with other
// filters, or had a walk requested since. A walk of generation 4 does not answer request 5.
bool PendingChangeQueue::needs_full_walk(const std::filesystem::path& folder, std::string_view filters,
                                         std::uint64_t seen) const {
    const auto key = key_of(folder);
    std::shared_lock lock(mutex_);
    if (fenced(key, seen)) return false;
    if (in_part_.contains(key)) return true;
    const auto found = walked_.find(key);
    return found == walked_.end() || found->second.filters != filters || found->second.generation < requested_of(key);
}

// Measured against requests for all folders only: a request for this one folder makes
// `needs_full_walk` true but leaves this answer as it was.
bool PendingChangeQueue::walked_in_process(const std::filesystem::path& folder, std::string_view filters,
                                           std::uint64_t seen) const {
    const auto key = key_of(folder);
    std::shared_lock lock(mutex_);
    if (fenced(key, seen) || in_part_.contains(key)) return false;
    const auto found = walked_.find(key);
    return found != walked_.end() && found->second.filters == filters && found->second.generation >= all_requested_;
}

// Read this before a walk starts and hand it to `mark_walked`, so that a request arriving during
// the walk gets a higher number and stays open.
std::uint64_t PendingChangeQueue::walk_generation() const {
    std::shared_lock lock(mutex_);
    return generation_;
}

void PendingChangeQueue::mark_walked(const std::filesystem::path& folder, std::string_view filters,
                                     std::optional<std::uint64_t> generation, std::uint64_t seen) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    if (fenced(key, seen)) return;
    // Without a generation the walk is taken to answer every request made up to this call. It
    // waits in `walking_` for the commit.
    walking_[key] = Walk{std::string(filters), generation.value_or(generation_)};
}

void PendingChangeQueue::request_full_walk(const std::filesystem::path& folder) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    // The counter is raised first, so the request is newer than any walk that read the generation
    // before it.
    requested_[key] = ++generation_;
}

void PendingChangeQueue::request_full_walk_of_all() {
    std::unique_lock lock(mutex_);
    // A walk under way began before this request: it does not answer it.
    all_requested_ = ++generation_;
}

void PendingChangeQueue::set_watched_in_part(const std::filesystem::path& folder, bool in_part) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    if (in_part) {
        // While the mark is set, even a freshly committed walk does not satisfy `needs_full_walk`.
        in_part_.insert(key);
    } else {
        in_part_.erase(key);
    }
}

// Unlike `needs_full_walk`, this also accepts a walk still awaiting its commit and ignores partial
// watching, so a folder just walked is not asked for twice.
bool PendingChangeQueue::walk_wanted(const std::filesystem::path& folder, std::string_view filters,
                                     std::uint64_t seen) const {
    const auto key = key_of(folder);
    std::shared_lock lock(mutex_);
    if (fenced(key, seen)) return false;
    const auto requested = requested_of(key);
    const auto answers = [&](const std::map<Key, Walk>& walks) {
        const auto found = walks.find(key);
        return found != walks.end() && found->second.filters == filters && found->second.generation >= requested;
    };
    if (answers(walking_) || answers(walked_)) return false;
    const auto failed = failed_.find(key);
    // A failed walk is not wanted again until something newer is requested: after a failure at 5,
    // request 5 stays quiet and request 6 asks again.
    return failed == failed_.end() || failed->second < requested;
}

void PendingChangeQueue::mark_walk_failed(const std::filesystem::path& folder, std::uint64_t generation,
                                          std::uint64_t seen) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    if (fenced(key, seen)) return;
    auto& failed = failed_[key];
    // The highest failed generation is kept, so a late report of an older walk cannot reopen a
    // request that a newer one already failed.
    failed = std::max(failed, generation);
}

void PendingChangeQueue::request_retry() {
    std::unique_lock lock(mutex_);
    retry_wanted_ = true;
}

bool PendingChangeQueue::take_retry() {
    std::unique_lock lock(mutex_);
    // Read and cleared under one lock, so a request is handed to a single caller; several requests
    // before that count as one.
    return std::exchange(retry_wanted_, false);
}

void PendingChangeQueue::forget_folder(const std::filesystem::path& folder) {
    const auto key = key_of(folder);
    std::unique_lock lock(mutex_);
    folders_.erase(key);
    // Taken batches go as well, or a later `restore_taken` would queue changes of the forgotten
    // folder again.
    taken_.erase(key);
    walked_.erase(key);
    walking_.erase(key);
    failed_.erase(key);
    in_part_.erase(key);
    // A walk of it begun before now (a run still reading it) answers nothing once it commits.
    requested_[key] = ++generation_;
}

}  // namespace lumora::sync
