// FilesProvider: the synchronisation source of the local folders chosen for indexing.
//
// Discovery compares each folder on disk with its rows of `files`. A folder is walked completely (with the ignore
// rules of folder_walker.h and the folder's exclusion globs) on the first run and on the first run of every
// process, since changes made while the program was not running reach no watcher, whenever a run is asked for by
// the user, a schedule or the assistant, and on every run while its watcher misses part of it; otherwise only the
// paths the watcher queued for it are looked at. Either way a stale check lists the stored files that are gone (no
// regular file there any more) or now fall under a filter or an ignore rule: one rule (`rules_of`, `leaves_out`)
// decides what belongs, for the walk, the queued changes and the stored rows alike. The walk takes a stored file
// for unchanged when its stamp (file_times.h, kept in the row's `hash`) still matches. A folder whose root cannot be reached (unmounted drive, no permission) is skipped: nothing of it
// is listed as deleted. A file over its folder's size limit is not left out silently: it is listed like any other
// (and counted among the run's skipped entries), and processing records it unread with the reason; the files
// recorded that way are looked at again by every run, so a raised limit or a smaller file brings them in.
//
// Processing opens each new or changed file once, without following links, and checks what it opened: a regular
// file inside its configured folder that is not one of the program's own files (a hard link in a configured folder
// can give the protection key or the database a second name). Its text is extracted (file_content.h) from a
// private copy made from that descriptor, never from the name again, and its FileItem built, `parallelism` files
// at a time; a cancellation ends it with "cancelled" at once. A file that is refused or cannot be opened is kept
// as failed: no text, its excerpt method "error: " and the reason; one over the size limit is not read at all and
// is kept with the method "skipped: " and the reason.
//
// Thread-safety: built once per run, then shared read-only; the pending-change queue and the pool are shared.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/folder_config.h"
#include "core/concurrency/executor.h"
#include "store/db_pool.h"
#include "sync/file_content.h"
#include "sync/file_item.h"
#include "sync/folder_fence.h"
#include "sync/folder_walker.h"
#include "sync/pending_change_queue.h"
#include "sync/picture_content.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

// One stored local file as discovery reads it back (by column name): what it compares and the marks it honours.
struct FileSyncRow {
    std::int64_t id = 0;
    std::string path;
    std::optional<std::int64_t> size_bytes;
    std::optional<std::int64_t> modified_at;  // whole seconds since the Unix epoch
    std::optional<std::string> hash;
    std::optional<std::string> excerpt_method;
    std::optional<std::int32_t> deleted_locally;
    std::optional<std::int32_t> ignored;
};

// Every stored row of the folder, locally deleted ones included. A row whose values cannot be read is left out
// with a WARN line (the walk then lists its file as new, and storing it repairs the row).
core::Result<std::vector<FileSyncRow>> load_folder_files(store::DbPool& pool, std::string_view folder_path);

// "File too large: {:.2f} MB > {} MB limit" for a file of `size_bytes` over `limit_mb` MiB; nothing within it, or
// when the limit is 0 (none).
std::optional<std::string> file_too_large_reason(std::uint64_t size_bytes, std::uint32_t limit_mb);

// What processing needs beyond the database: where extraction runs, the pool the file units run on (absent:
// one file at a time on the caller's thread), the picture road (with `pictures` set, picture files are described
// (picture_content.h) instead of extracted; `picture_setup` makes those settings for each run), and the program's
// own files, which are never read into the index: everything below `protected_folders` (its data folder), by path
// and, through a hard link elsewhere, by device and inode, except below `exempt_folders` (pictures it generated
// for the user, which are the user's).
struct FileProcessing {
    ExtractionContext extraction{};
    core::Executor* task_pool = nullptr;
    PictureSetup picture_setup;
    std::shared_ptr<const PictureSettings> pictures;
    std::vector<std::filesystem::path> protected_folders;
    std::vector<std::filesystem::path> exempt_folders;
    // When the run's settings were read (folder_fence.h); absent: when the provider is built.
    std::optional<std::uint64_t> built_at;
    // The mount points below a folder (tests stand in a mount table); empty: mount_points_below (mount_table.h).
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)> mounts_below;
};

class FilesProvider final : public SyncProvider {
public:
    // Defaults: no folders, ignored ".tmp", ".log", ".cache", ".DS_Store", 50 MiB, hidden files off,
    // parallelism 2.
    FilesProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<PendingChangeQueue> pending_queue,
                  FileProcessing processing);

    std::vector<config::FolderConfig> folders;
    std::vector<std::string> ignored_extensions{".tmp", ".log", ".cache", ".DS_Store"};
    std::uint32_t max_file_size_mb = 50;
    bool include_hidden_files = false;
    std::size_t parallelism = 2;

    FilesProvider& with_filters(std::uint32_t max_size_mb, bool include_hidden, std::vector<std::string> ignored);

    IntegrationKind sync_source() const override { return IntegrationKind::Files; }
    bool is_file_source() const override { return true; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    // The watcher queued changes of the run's folders since its discovery, or a walk of one was asked for that no
    // walk done or under way answers (a flood, a folder added, the user's request); `take_queued_changes` takes
    // them and looks at the queued paths, or walks the folder, so a long run serves them between its batches.
    bool has_queued_changes() const override;
    core::Result<DiscoveryResult> take_queued_changes(const core::CancellationToken& cancel) const override;
    // `last_sync_at` now, no paging cursor; also confirms the changes and walks this run took from the queue.
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    std::string_view display_name() const override { return "Files"; }
    // A hold of the folder fence (folder_fence.h): nothing of a folder removed since the run was built is written.
    core::Result<WriteHoldPtr> hold_writes() const override;
    core::Result<WriteHoldPtr> hold_writes_since(std::uint64_t seen) const override;

    // True when the file stays out of the index under the provider's and the folder's filters.
    bool should_skip(const std::filesystem::path& path, const config::FolderFilterConfig& filters) const;
    // The filters without the size limit: a file they leave out gets no row.
    bool excluded_by_filters(const std::filesystem::path& path, const config::FolderFilterConfig& filters) const;
    // Why a file is over the folder's size limit ("File too large: {:.2f} MB > {} MB limit"); nothing when it is
    // within it, there is no limit, or its size cannot be read. Such a file is recorded unread, with this reason.
    std::optional<std::string> size_skip_reason(const std::filesystem::path& path,
                                                const config::FolderFilterConfig& filters) const;

    // The item of one file under `folder` (empty for a file indexed on its own, which may lie anywhere outside the
    // program's own files). Fails with "Failed to read metadata: {}" when the file is not there, and with
    // "cancelled" when the token ends the extraction; a file refused or unreadable gives its failed item.
    core::Result<FileItem> process_local_file(const std::filesystem::path& path, const std::string& folder,
                                              const core::CancellationToken& cancel = core::CancellationToken::never()) const;

private:
    // process_local_file with a size limit in MiB (0: none): a file over it is recorded without being read.
    core::Result<FileItem> read_local_file(const std::filesystem::path& path, const std::string& folder,
                                           std::uint32_t limit_mb, const core::CancellationToken& cancel) const;
    struct Stored;
    // The one rule of what of a folder belongs to the index, used by the walk, the watcher's changes, the stale
    // check and the recheck of unread files: the folder's rules (folder_walker.h), then the filters.
    FolderRules rules_of(const config::FolderConfig& folder) const;
    bool leaves_out(const FolderRules& rules, const std::filesystem::path& path,
                    const config::FolderFilterConfig& filters) const;
    struct Walked;
    // The walk of a folder in two steps, so that its rows can be read meanwhile: the files that belong as the walk
    // meets them, then each compared with its row; `met` tells, by stored row, which rows the walk met.
    core::Result<void> list_folder(const config::FolderConfig& folder, const FolderRules& rules,
                                   std::vector<Walked>& walked, const core::CancellationToken& cancel) const;
    void compare_walked(const config::FolderConfig& folder, std::vector<Walked>& walked, const Stored& stored,
                        std::vector<bool>& met, DiscoveryResult& result) const;
    void incremental_step(const config::FolderConfig& folder, const FolderRules& rules,
                          const FolderPendingChanges& changes, const Stored& stored, DiscoveryResult& result) const;
    // A stored row of another name of a file, and the configured folder it is stored under.
    struct OtherName {
        const config::FolderConfig* folder;
        FileSyncRow row;
    };
    // The stored rows of the other names (hard links) of the file at `path`, stored as `key`, in every configured
    // folder this run writes: the rows whose stamp records its device and inode. Empty for a file with one name.
    std::vector<OtherName> other_names_of(const std::filesystem::path& path, const std::string& key) const;
    // True when the stored file that is no longer there lay on a disk mounted inside the folder that is not mounted
    // now (folder_availability.h): its row stays, and the mount point is named once among the run's `away` places.
    bool kept_away(const config::FolderConfig& folder, const FileSyncRow& row, DiscoveryResult& result) const;
    // Tells folder_availability.h the devices other than its root's that the folder's files lie on (disks mounted
    // inside it, or sub-volumes), as a walk met them or the watcher's created and changed files are on now.
    void note_devices_met(const config::FolderConfig& folder, const std::vector<Walked>* walked,
                          const FolderPendingChanges* changes) const;
    // Rows `met` by the walk (when given) are not looked at again.
    void stale_check(const config::FolderConfig& folder, const FolderRules& rules, const Stored& stored,
                     DiscoveryResult& result, const std::vector<bool>* met = nullptr) const;
    // One folder's look: a full walk (marked walked at `generation` under `walk_filters` once done) or its queued
    // `changes` only, then the stale check. A root that cannot be read is listed among the skipped entries and
    // nothing of it is deleted. Fails only when cancelled.
    core::Result<void> look_at_folder(const config::FolderConfig& folder, bool full_walk,
                                      const FolderPendingChanges& changes, std::uint64_t generation,
                                      const std::string& walk_filters, DiscoveryResult& result,
                                      const core::CancellationToken& cancel) const;
    // Files recorded unread whose reason no longer holds (the limit was raised, the file shrank) are listed again.
    void recheck_skipped(const config::FolderConfig& folder, const FolderRules& rules, const Stored& stored,
                         const FolderPendingChanges& changes, DiscoveryResult& result) const;
    // The same for a folder this run does not otherwise look at (no queued changes): only its unread files' rows.
    void recheck_unchanged_folder(const config::FolderConfig& folder, DiscoveryResult& result) const;
    // The folder configured before `folder` that is the same folder (by the device and inode of its root: a link
    // to it, another spelling of its path), which is walked in its place; null when none is.
    const config::FolderConfig* same_folder_before(const config::FolderConfig& folder) const;
    // A folder that is another's under a second path: its queued changes are dropped and the rows stored under that
    // path are listed as deleted, so each file is in the index once.
    void leave_to_first(const config::FolderConfig& folder, const config::FolderConfig& first,
                        DiscoveryResult& result) const;
    // The size limit in MiB of the configured folder at `folder_path` (0: none, also for a path not configured).
    std::uint32_t size_limit_of(std::string_view folder_path) const;

    // The moment the run's settings were read: what it takes from the queue, marks or writes is fenced by it.
    std::uint64_t built_at() const { return processing_.built_at.value_or(built_at_); }

    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<PendingChangeQueue> pending_queue_;
    FileProcessing processing_;
    std::uint64_t built_at_ = folder_fence_now();
};

}  // namespace lumora::sync
