#include "watch/deleted_files_cleanup.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "log/logger.h"
#include "store/file_queries.h"
#include "store/path_prefix.h"
#include "sync/folder_availability.h"

namespace lumora::watch {

namespace {

constexpr std::string_view kCleanupLog = "cleanup";

enum class Presence { Present, Missing, Unknown };

// As discovery's stale check counts it: a path that is no regular file any more (a folder of the same name, a
// link) is gone as a file.
Presence presence_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return S_ISREG(info.st_mode) ? Presence::Present : Presence::Missing;
    return (errno == ENOENT || errno == ENOTDIR) ? Presence::Missing : Presence::Unknown;
}


}  // namespace

core::Result<bool> delete_file_by_path(store::DbPool& pool, const std::string& path) {
    std::int64_t id = 0;
    {
        auto connection = TRY(pool.acquire());
        auto row = TRY(connection->fetch_optional("SELECT id FROM files WHERE path = ?", {path}));
        if (!row) return false;
        id = TRY(row->get<std::int64_t>("id"));
    }
    const std::int64_t ids[] = {id};
    return TRY(store::delete_local_files(pool, ids)) > 0;
}

core::Result<std::uint64_t> cleanup_deleted_files(store::DbPool& pool, std::span<const std::string> folders) {
    std::uint64_t deleted = 0;
    for (const auto& folder : folders) {
        // Every path below a folder that is away (an unmounted disk, its bare mount point) would look missing.
        if (const auto root = sync::check_folder_root(pool, folder); !root.available()) {
            log::info(kCleanupLog, fmt::format("Skipping unreachable folder: {}", folder));
            continue;
        }
        const std::string prefix = store::folder_prefix(folder);
        std::vector<std::pair<std::string, std::optional<std::string>>> paths;  // path, stamp
        {
            auto connection = pool.acquire();
            if (!connection) return core::fail(connection.error());
            auto rows = (*connection)->fetch_all(
                fmt::format("SELECT path, hash FROM files WHERE {}", store::under_folder_condition), {prefix, prefix});
            if (!rows) return core::fail(rows.error());
            for (const auto& row : *rows) {
                auto path = row.get<std::string>("path");
                if (!path) continue;
                auto hash = row.get<std::string>("hash");
                paths.emplace_back(std::move(*path), hash ? std::optional(std::move(*hash)) : std::nullopt);
            }
        }
        for (const auto& [path, hash] : paths) {
            if (presence_of(path) != Presence::Missing) continue;
            // Below a disk mounted inside the folder that is not mounted now: away, not gone.
            if (sync::away_mount_point(pool, folder, folder, path, hash)) continue;
            auto outcome = delete_file_by_path(pool, path);
            if (!outcome) {
                log::info(kCleanupLog, fmt::format("Failed to delete {}: {}", path, outcome.error().message()));
            } else if (*outcome) {
                ++deleted;
                log::info(kCleanupLog, fmt::format("Deleted missing file: {}", path));
            }
        }
    }
    if (deleted > 0) log::info(kCleanupLog, fmt::format("Cleaned up {} deleted files", deleted));
    return deleted;
}

}  // namespace lumora::watch
