/*
 * Clears the index in two steps: count what is there, then hand the removal to the store, which
 * works from the pool itself. The deletion functions do not stop the indexing on their own; the
 * caller keeps an IndexingPause alive around them and goes on only when idle() is true. Each count
 * runs in an inner block, so its connection is given back before the removal starts. Clearing a
 * folder works differently: it collects the row ids first and deletes by those ids.
 */
#include "files/index_clearing.h"

#include <fmt/format.h>

#include <array>

#include "log/logger.h"
#include "store/background_removals.h"
#include "store/bulk_removal.h"

namespace lumora::files {

namespace {

constexpr std::string_view kIndexClearingModule = "maintenance";

// A failed count reads as 0 instead of stopping the clearing; the number is only reported, and no
// deletion depends on it.
std::int64_t count_or_zero(store::Connection& c, std::string_view sql) {
    auto n = c.fetch_int(sql);
    return n ? *n : 0;
}

}  // namespace

// Without a control there is nothing to hold still, so idle_ keeps its initial true and the
// clearing may go on. The deadline is computed after pause() returns, so time spent inside pause()
// does not shorten the wait.
IndexingPause::IndexingPause(IndexingControl* control, std::chrono::milliseconds wait_limit) : control_(control) {
    if (control_ == nullptr) return;
    control_->pause();
    idle_ = control_->wait_until_idle(std::chrono::steady_clock::now() + wait_limit);
    log::info(kIndexClearingModule, idle_ ? "Background workers paused (scheduler + in-flight syncs)"
                             : "Background work did not stop in time; nothing is cleared");
}

// Resumes even when the wait ran out, because pause() was called in that case too and the
// scheduler would otherwise stay stopped.
IndexingPause::~IndexingPause() {
    if (control_ == nullptr) return;
    control_->resume();
    log::info(kIndexClearingModule, "Background workers resumed");
}

core::Result<ClearFilesResult> delete_indexed_files(store::DbPool& pool, const store::BatchPacing& pacing,
                                                    store::BackgroundRemovals* background) {
    ClearFilesResult counted;
    {
        auto connection = TRY(pool.acquire());
        store::Connection& c = *connection;
        counted.files_deleted = static_cast<std::uint64_t>(count_or_zero(c, "SELECT COUNT(*) FROM files") +
                                                           count_or_zero(c, "SELECT COUNT(*) FROM onedrive_files"));
        counted.embeddings_deleted = static_cast<std::uint64_t>(count_or_zero(
            c, "SELECT COUNT(*) FROM unified_embeddings WHERE source_type IN ('LocalFile', 'OneDriveFile')"));
    }
    TRY(store::start_bulk_removal(pool, background, store::removal_indexed_files, pacing));
    return counted;
}

core::Result<std::int64_t> delete_all_embeddings(store::DbPool& pool, const store::BatchPacing& pacing,
                                                 store::BackgroundRemovals* background) {
    std::int64_t count = 0;
    {
        auto connection = TRY(pool.acquire());
        count = count_or_zero(*connection, "SELECT COUNT(*) FROM unified_embeddings");
    }
    TRY(store::start_bulk_removal(pool, background, store::removal_embeddings, pacing));
    log::info(kIndexClearingModule, fmt::format("Cleared {} total embeddings from unified tables{}", count,
                                                background != nullptr ? " (their rows go in the background)" : ""));
    return count;
}

}  // namespace lumora::files

#include "files/folder_match.h"
#include "store/file_queries.h"

namespace lumora::files {

core::Result<std::int64_t> delete_folder_files(store::DbPool& pool, std::string_view folder) {
    log::info(kIndexClearingModule, fmt::format("Cleaning up data for folder: {}", folder));
    if (folder.empty()) {
        log::info(kIndexClearingModule, fmt::format("No files found for folder: {}", folder));
        return 0;
    }
    // The range is half-open, low included and high left out. Comparing bounds instead of using
    // LIKE means a % or _ in a folder name has no special meaning.
    const auto [low, high] = under_folder_bounds(folder);
    std::vector<std::int64_t> ids;
    {
        auto connection = TRY(pool.acquire());
        auto rows = TRY(connection->fetch_all("SELECT id FROM files WHERE path >= ? AND path < ?", {low, high}));
        for (const auto& row : rows) ids.push_back(TRY(row.get<std::int64_t>("id")));
    }
    if (ids.empty()) {
        log::info(kIndexClearingModule, fmt::format("No files found for folder: {}", folder));
        return 0;
    }
    log::info(kIndexClearingModule, fmt::format("Found {} files to cleanup", ids.size()));
    // The result is the number the store reports, not ids.size().
    const std::int64_t deleted = TRY(store::delete_local_files(pool, ids));
    log::info(kIndexClearingModule, fmt::format("Cleanup complete: {} files deleted", deleted));
    return deleted;
}

}  // namespace lumora::files
