/*
 * Collects the figures in two passes: file sizes from the data folder, then row counts from the
 * database. The folders are walked before a connection is acquired, so a slow disk does not keep
 * one from other users of the pool. Sizes that cannot be read become 0 or a partial sum. Among the
 * counts, files and chunks fall back to 0, while the others end the call with an error.
 */
#include "files/storage_stats.h"

#include <system_error>

#include "core/json/json_value.h"
#include "log/logger.h"
#include "store/bulk_removal.h"

namespace lumora::files {

std::uint64_t directory_size(const std::filesystem::path& folder) {
    std::error_code ec;
    // Looks at the entry itself, so a link to a folder gives 0, as does a missing path.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) return 0;
    std::uint64_t total = 0;
    std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    // An error while advancing ends the walk, and the sum so far is returned. Folders that deny
    // access are skipped without an error.
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_error;
        const auto status = it->symlink_status(entry_error);
        // An entry can vanish between being listed and being examined; it is left out and the walk
        // goes on.
        if (entry_error) continue;
        if (std::filesystem::is_regular_file(status)) {
            // This is the file's length, not the disk blocks it takes, so a sparse file counts in
            // full, and a file with two hard links below the folder counts twice.
            const auto size = it->file_size(entry_error);
            if (!entry_error) total += size;
        }
    }
    return total;
}

core::Result<core::Json> storage_stats(store::DbPool& pool, const std::filesystem::path& data_dir) {
    log::info("maintenance", "Calculating storage statistics");
    const auto database = data_dir / "lumora.db";
    std::error_code ec;
    // Measures this one file only; a missing database counts as 0 bytes.
    std::uint64_t database_size = std::filesystem::file_size(database, ec);
    if (ec) database_size = 0;
    const std::uint64_t logs = directory_size(data_dir / "logs");
    const std::uint64_t models = directory_size(data_dir / "models");
    const std::uint64_t cache = directory_size(data_dir / "fastembed_cache");
    auto connection = TRY(pool.acquire());
    const auto or_zero = [&](std::string_view sql) {
        auto n = connection->fetch_int(sql);
        return n ? *n : 0;
    };
    const std::int64_t total_files =
        or_zero("SELECT COUNT(*) FROM files") + or_zero("SELECT COUNT(*) FROM onedrive_files");
    // Chunks a removal under way has fenced are gone as far as the user is concerned.
    const std::string kept = TRY(store::kept_chunks_sql(*connection, "e"));
    const std::int64_t total_embeddings = or_zero("SELECT COUNT(*) FROM unified_embeddings e WHERE 1" + kept);
    const std::int64_t threads = TRY(connection->fetch_int("SELECT COUNT(*) FROM chat_threads"));
    const std::int64_t messages = TRY(connection->fetch_int("SELECT COUNT(*) FROM chat_messages"));
    // DISTINCT counts files instead of chunks: a file with 12 chunks adds 12 to total_embeddings
    // but 1 here.
    const std::int64_t embedded_files = TRY(connection->fetch_int(
        "SELECT COUNT(DISTINCT e.content_id) FROM unified_embeddings e WHERE e.source_type IN ('LocalFile', "
        "'OneDriveFile')" +
        kept));
    // The log shows sizes divided by 1048576, so 5242880 bytes appear as 5.0; the returned JSON
    // keeps plain bytes.
    log::write("INFO", "maintenance", "Storage statistics calculated",
               core::Json{{"database_size_mb", static_cast<double>(database_size) / 1048576.0},
                          {"logs_size_mb", static_cast<double>(logs) / 1048576.0},
                          {"total_files", total_files},
                          {"total_embeddings", total_embeddings}});
    return core::Json{{"data_path", data_dir.native()},
                      {"logs_path", (data_dir / "logs").native()},
                      {"database_path", database.native()},
                      {"database_size_bytes", database_size},
                      {"logs_size_bytes", logs},
                      {"models_size_bytes", models},
                      {"fastembed_cache_size_bytes", cache},
                      {"total_all_data_bytes", database_size + logs + models + cache},
                      {"total_files", total_files},
                      {"total_embeddings", total_embeddings},
                      {"total_threads", threads},
                      {"total_messages", messages},
                      {"files_with_embeddings", embedded_files}};
}

}  // namespace lumora::files
