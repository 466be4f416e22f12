// OneDriveProvider: the synchronisation source of the OneDrive folders the user chose to synchronise.
//
// Discovery walks every enabled synchronised folder (its sub-folders included) and compares each file with the
// stored ones by drive item id: unknown is New, a later `lastModifiedDateTime` is Modified; files above the size
// limit are left out. Stored files are reported Deleted when they lie below a folder that was walked completely
// and are gone, or below no enabled folder at all; a folder whose walk failed is skipped and deletes nothing. A
// stored row whose time does not read is skipped with a WARN.
//
// Processing downloads each file into a private temporary folder (removed once read), extracts its text like a
// local file and builds its item.
//
// Thread-safety: built once per run, then shared read-only.
#pragma once

#include <filesystem>
#include <memory>

#include "config/source_sync_config.h"
#include "graph/graph_client.h"
#include "store/db_pool.h"
#include "sync/file_content.h"
#include "sync/picture_content.h"
#include "sync/m365/drive_note_items.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

class OneDriveProvider final : public SyncProvider {
public:
    OneDriveProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                     config::OneDriveSyncConfig config, std::filesystem::path temp_folder, ExtractionContext extraction,
                     std::shared_ptr<const PictureSettings> pictures = nullptr);

    IntegrationKind sync_source() const override { return IntegrationKind::OneDrive; }
    bool is_file_source() const override { return false; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    std::string_view display_name() const override { return "OneDrive"; }

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const graph::GraphClient> graph_;
    config::OneDriveSyncConfig config_;
    std::filesystem::path temp_folder_;
    ExtractionContext extraction_;
    std::shared_ptr<const PictureSettings> pictures_;  // set: downloaded pictures are described, not extracted
};

}  // namespace lumora::sync
