// OneDriveProvider: the synchronisation source of the OneDrive folders the user chose to synchronise.
//
// Discovery reads the changes of every enabled synchronised folder from the folder's change (delta) link kept in
// the sync state: changed files are compared with the stored ones by drive item id (unknown is New, another
// `lastModifiedDateTime` or size is Modified and downloaded again, another name, path, parent or address alone is
// Modified and stored again from the stored text), removed ones are Deleted, and so are stored files the changes
// show in a folder outside the synchronised one (moved away: listed with a parent the folder does not hold), with
// the stored files below a folder that moved away. A folder the changes list inside with a path no stored file
// lies below (new, or renamed or moved within) is listed whole, so its files take their paths (a listing that
// fails skips the synchronised folder and keeps its link). A folder without a link, or whose link expired
// (410), is walked whole (its sub-folders included) after taking its current link; stored files are then reported
// Deleted when they lie below it and are gone. Files below no enabled folder are Deleted; files above the size
// limit are left out. A folder whose listing failed or stopped early (a cap, a repeated next link) is skipped,
// deletes nothing and keeps its link. A stored row whose time does not read is skipped with a WARN.
//
// A synchronised folder itself renamed or moved (its own entry in the changes with another name or place, or the
// files of a walk listed under another path) is walked whole under its new path, so its files, their chunks and the
// files screen take it; the settings take it once the run stored them (DriveFoldersMoved).
//
// A chosen folder the service no longer knows (its listing and the folder itself answer 404) leaves the index with
// its files, the run says it is gone and, once it ends, hands it to `folders_gone` (the settings drop it). A run
// none of whose chosen folders could be read fails with the first folder's error.
//
// Processing downloads each file into a private temporary folder (removed once read), extracts its text like a
// local file and builds its item.
//
// Every write holds the run's owner epoch (RunOwner; discovery writes nothing) and the folder fence
// (sync/folder_fence.h) for the moment the run's settings were read: a file is named to the fence by its drive path,
// so nothing of a folder taken out of the settings (take_out_drive_folders) is stored by a run built before, its
// rows, chunks and change link included.
//
// Thread-safety: built once per run, then shared read-only.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "config/source_sync_config.h"
#include "graph/graph_client.h"
#include "store/db_pool.h"
#include "sync/file_content.h"
#include "sync/picture_content.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/chosen_places.h"
#include "sync/m365/drive_note_items.h"
#include "sync/m365/run_failures.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

// How far one folder's walk goes; a folder with more items is not listed completely and deletes nothing.
struct OneDriveWalkBounds {
    std::size_t max_items = 100000;
};

// A synchronised folder found under another name or place (renamed or moved in the drive): its path below the
// drive root ("/Documentos/Ventas") and its name as the drive has them now.
struct MovedDriveFolder {
    std::string id;
    std::string path;
    std::string name;
};
// Keeps the folders' new places in the settings. Called once a run stored the folders' files under them, with the
// fence of the run's account: the settings write is that account's data and holds the fence like its rows.
using DriveFoldersMoved = std::function<void(const graph::AccountFence&, const std::vector<MovedDriveFolder>&)>;
// A synchronised folder taken out of the settings: removes the stored files directly in it and below it (its
// sub-folders' files), with their chunks, except those below a folder of `kept` (the settings now). Returns how
// many files went.
core::Result<std::size_t> remove_files_left_by(store::DbPool& pool, const config::OneDriveSyncedFolder& removed,
                                               const config::OneDriveSyncConfig& kept);
// Folders taken out of the settings (`kept` being the settings now): fences them off from the runs built before
// (sync/folder_fence.h), then removes their files (remove_files_left_by) and the OneDrive change links, so the next
// run reads the folders still chosen afresh. Returns how many files went.
core::Result<std::size_t> take_out_drive_folders(store::DbPool& pool,
                                                 const std::vector<config::OneDriveSyncedFolder>& removed,
                                                 const config::OneDriveSyncConfig& kept);
// The moved folders' paths and names put in the synchronised folders of `config` (matched by id).
void apply_moved_folders(config::OneDriveSyncConfig& config, const std::vector<MovedDriveFolder>& moved);

class OneDriveProvider final : public SyncProvider {
public:
    OneDriveProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                     config::OneDriveSyncConfig config, std::filesystem::path temp_folder, ExtractionContext extraction,
                     std::shared_ptr<const PictureSettings> pictures = nullptr, OneDriveWalkBounds bounds = {},
                     RunOwner owner = {}, DriveFoldersMoved folders_moved = {},
                     std::optional<std::uint64_t> built_at = {}, ChosenPlacesGone folders_gone = {});

    IntegrationKind sync_source() const override { return IntegrationKind::OneDrive; }
    bool is_file_source() const override { return false; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    // Drops the change links of the folders taken out since the run was built (the save holds the fence, so none
    // is taken out between this and the save).
    SyncState settle_sync_state(SyncState next) const override;
    std::string_view display_name() const override { return "OneDrive"; }
    core::Result<WriteHoldPtr> hold_writes() const override;

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const graph::GraphClient> graph_;
    config::OneDriveSyncConfig config_;
    std::filesystem::path temp_folder_;
    ExtractionContext extraction_;
    std::shared_ptr<const PictureSettings> pictures_;  // set: downloaded pictures are described, not extracted
    OneDriveWalkBounds bounds_;
    RunOwner owner_;
    std::uint64_t built_at_;  // the folder fence's moment of the run's settings
    // Synchronised folders with a file this run could not download or read (their change links stay put).
    RunFailures failures_;  // a download of this run failed: last_sync_at is not moved
    mutable std::mutex failed_mutex_;
    mutable std::set<std::string> failed_folders_;
    // Synchronised folders this run found in another place, by id (guarded by failed_mutex_).
    DriveFoldersMoved folders_moved_;
    mutable std::map<std::string, MovedDriveFolder> moved_folders_;
    // Chosen folders this run found deleted at the service, kept out of the settings once the run ends (guarded by
    // failed_mutex_).
    ChosenPlacesGone folders_gone_;
    mutable std::vector<GonePlace> gone_folders_;
};

}  // namespace lumora::sync
