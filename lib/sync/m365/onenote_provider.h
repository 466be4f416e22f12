// OneNoteProvider: the synchronisation source of the signed-in user's OneNote pages.
//
// Discovery walks the chosen notebooks (all, or the enabled ones; shared notebooks only when asked), records each
// notebook and section (the pages' parent rows), lists every page of every section and compares it with the stored
// pages by id: unknown is New, a later `lastModifiedDateTime` is Modified. Pages not modified within the history
// window are not fetched (stored ones are kept). A stored page is reported Deleted only when its section was
// listed completely in this run and no longer holds it; a section whose listing failed is skipped and deletes
// nothing; so does a listing an item of which did not read, which is reported as skipped. A notebook the whole
// notebook listing no longer holds, or a section its notebook's whole section listing no longer holds, is removed
// with its pages and their chunks (counted in the discovery's removed_count); a notebook the settings no longer
// choose loses its pages and sections but keeps its row, which the settings list. A section listed under another notebook, or a place listed under another name, has
// its pages take the new place and embedded again. A stored row whose times do not read is skipped
// with a WARN. A chosen notebook the whole listing no longer holds was deleted at the service: the run says so and,
// once it ends, hands it to `notebooks_gone` (the settings drop it from the choice). A run none of whose chosen
// notebooks could be read (its section listing, or every one of its sections' page listings, failed) fails with the
// first one's error. Every write holds the run's owner epoch (RunOwner).
//
// Processing lists each wanted page's section again and downloads the page's HTML, which gives the page's text and
// is stored with it for the page reader.
//
// Thread-safety: built once per run, then shared read-only.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "config/source_sync_config.h"
#include "graph/graph_client.h"
#include "store/db_pool.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/chosen_places.h"
#include "sync/m365/drive_note_items.h"
#include "sync/m365/run_failures.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

// Notebooks switched off in the settings: fences them off from the runs built before (sync/folder_fence.h), then
// removes each one's pages with their chunks, a batch of pages per transaction, then its sections (its own row
// stays, listed in the settings). Returns how many pages went.
core::Result<std::size_t> take_out_notebooks(store::DbPool& pool, const std::vector<std::string>& notebooks);

class OneNoteProvider final : public SyncProvider {
public:
    OneNoteProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                    config::OneNoteSyncConfig config, RunOwner owner = {},
                    std::optional<std::uint64_t> built_at = {}, ChosenPlacesGone notebooks_gone = {});

    IntegrationKind sync_source() const override { return IntegrationKind::OneNote; }
    bool is_file_source() const override { return false; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    std::string_view display_name() const override { return "OneNote"; }
    // The owner epoch and the choice fence of notebooks (a page is named to it by its notebook id,
    // sync/folder_fence.h): nothing of a notebook switched off after the run was built is stored by it.
    core::Result<WriteHoldPtr> hold_writes() const override;

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const graph::GraphClient> graph_;
    config::OneNoteSyncConfig config_;
    std::optional<TimePoint> since_;
    RunOwner owner_;
    std::uint64_t built_at_;  // the fence's moment of the run's settings
    RunFailures failures_;    // a download of this run failed: last_sync_at is not moved
    // Chosen notebooks this run found deleted at the service, kept out of the settings once the run ends.
    ChosenPlacesGone notebooks_gone_;
    mutable std::mutex gone_mutex_;
    mutable std::vector<GonePlace> gone_;
};

}  // namespace lumora::sync
