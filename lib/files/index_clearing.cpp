#include "files/index_clearing.h"

#include <fmt/format.h>

#include <array>

#include "log/logger.h"
#include "store/files_fts.h"
#include "store/fts_heads.h"

namespace lumora::files {

namespace {

constexpr std::string_view kIndexClearingModule = "maintenance";

std::int64_t count_or_zero(store::Connection& c, std::string_view sql) {
    auto n = c.fetch_int(sql);
    return n ? *n : 0;
}

// Runs each statement; one that fails (a table this database lacks) is logged and skipped.
void run_each(store::Connection& c, std::span<const std::string_view> statements) {
    for (auto sql : statements) {
        if (auto done = c.execute(sql); !done)
            log::warn(kIndexClearingModule, fmt::format("Clearing statement failed ({}): {}", sql, done.error().message()));
    }
}

}  // namespace

IndexingPause::IndexingPause(IndexingControl* control, std::chrono::milliseconds wait_limit) : control_(control) {
    if (control_ == nullptr) return;
    control_->pause();
    idle_ = control_->wait_until_idle(std::chrono::steady_clock::now() + wait_limit);
    log::info(kIndexClearingModule, idle_ ? "Background workers paused (scheduler + in-flight syncs)"
                             : "Background work did not stop in time; nothing is cleared");
}

IndexingPause::~IndexingPause() {
    if (control_ == nullptr) return;
    control_->resume();
    log::info(kIndexClearingModule, "Background workers resumed");
}

core::Result<ClearFilesResult> delete_indexed_files(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    store::Connection& c = *connection;
    const std::int64_t files = count_or_zero(c, "SELECT COUNT(*) FROM files");
    const std::int64_t onedrive = count_or_zero(c, "SELECT COUNT(*) FROM onedrive_files");
    const std::int64_t local_chunks =
        count_or_zero(c, "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'LocalFile'");
    const std::int64_t onedrive_chunks =
        count_or_zero(c, "SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'OneDriveFile'");
    static constexpr std::array<std::string_view, 12> statements = {
        "DELETE FROM unified_vec_embeddings WHERE embedding_id IN "
        "(SELECT id FROM unified_embeddings WHERE source_type = 'LocalFile')",
        "DELETE FROM unified_vec_signs WHERE source_type = 'LocalFile'",
        "DELETE FROM unified_chunks_fts WHERE source_type = 'LocalFile'",
        "DELETE FROM unified_chunks_cjk WHERE rowid IN (SELECT id FROM unified_embeddings WHERE source_type = "
        "'LocalFile')",
        "DELETE FROM unified_embeddings WHERE source_type = 'LocalFile'",
        "DELETE FROM unified_vec_embeddings WHERE embedding_id IN "
        "(SELECT id FROM unified_embeddings WHERE source_type = 'OneDriveFile')",
        "DELETE FROM unified_vec_signs WHERE source_type = 'OneDriveFile'",
        "DELETE FROM unified_chunks_fts WHERE source_type = 'OneDriveFile'",
        "DELETE FROM unified_chunks_cjk WHERE rowid IN (SELECT id FROM unified_embeddings WHERE source_type = "
        "'OneDriveFile')",
        "DELETE FROM unified_embeddings WHERE source_type = 'OneDriveFile'",
        "DELETE FROM onedrive_files",
        "DELETE FROM sync_metadata WHERE integration = 'onedrive'",
    };
    // The keyword rows are noted before they go.
    for (const std::string_view type : {"LocalFile", "OneDriveFile"}) {
        TRY(store::note_fts_rows_of_type(c, type, store::FtsRowChange::Removed));
    }
    run_each(c, statements);
    // The rows and their keyword index go together, without reading every excerpt back.
    TRY(store::delete_all_files_rows(c));
    TRY(transaction.commit());
    return ClearFilesResult{static_cast<std::uint64_t>(files + onedrive),
                            static_cast<std::uint64_t>(local_chunks + onedrive_chunks)};
}

core::Result<std::int64_t> delete_all_embeddings(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    auto transaction = TRY(connection->begin_immediate());
    store::Connection& c = *connection;
    const std::int64_t count = count_or_zero(c, "SELECT COUNT(*) FROM unified_embeddings");
    static constexpr std::array<std::string_view, 12> statements = {
        "DELETE FROM unified_vec_embeddings",
        "DELETE FROM unified_vec_signs",
        "DELETE FROM unified_chunks_fts",
        "DELETE FROM unified_chunks_cjk",
        "DELETE FROM unified_embeddings",
        "UPDATE files SET has_embeddings = 0, needs_embedding = 1, embedding_time_ms = NULL",
        "UPDATE onenote_pages SET has_embeddings = 0, needs_embedding = 1, rag_indexed_at = NULL",
        "UPDATE onenote_notebooks SET has_embeddings = 0",
        "UPDATE onedrive_files SET has_embeddings = 0",
        "UPDATE emails SET has_embeddings = 0, needs_embedding = 1, rag_indexed_at = NULL",
        "UPDATE teams_messages SET has_embeddings = 0, needs_embedding = 1",
        "UPDATE teams_chats SET has_embeddings = 0, needs_embedding = 1",
    };
    TRY(store::note_all_fts_rows(c, store::FtsRowChange::Removed));
    run_each(c, statements);
    TRY(transaction.commit());
    log::info(kIndexClearingModule, fmt::format("Cleared {} total embeddings from unified tables", count));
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
    const std::int64_t deleted = TRY(store::delete_local_files(pool, ids));
    log::info(kIndexClearingModule, fmt::format("Cleanup complete: {} files deleted", deleted));
    return deleted;
}

}  // namespace lumora::files
