#include "files/folder_listings.h"

#include <cstdio>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "files/folder_match.h"

namespace lumora::files {

namespace {

std::string_view status_name(config::IndexStatus status) {
    switch (status) {
        case config::IndexStatus::Pending: return "Pending";
        case config::IndexStatus::InProgress: return "InProgress";
        case config::IndexStatus::Completed: return "Completed";
        case config::IndexStatus::Failed: return "Failed";
    }
    return "Pending";
}

core::Json nullable(const store::Value& value) {
    if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
    if (const auto* d = std::get_if<double>(&value)) return static_cast<std::int64_t>(*d);
    return nullptr;
}

// The folder itself or any folder below it, by whole segments.
constexpr std::string_view kUnderRoot = " FROM files WHERE folder = ? OR (folder >= ? AND folder < ?)";

}  // namespace

core::Json root_folders_with_stats(store::DbPool& pool, const std::vector<config::FolderConfig>& folders) {
    std::printf("🔍 get_root_folders_with_stats called\n📂 Config has %zu folders\n", folders.size());
    core::Json out = core::Json::array();
    std::size_t skipped = 0;
    for (const auto& folder : folders) {
        const std::string base = trim_trailing_slashes(folder.path);
        const auto [low, high] = under_folder_bounds(folder.path);
        std::int64_t count = 0;
        core::Json last_modified = nullptr;
        if (auto connection = pool.acquire()) {
            auto counted = (*connection)->fetch_int(fmt::format("SELECT COUNT(*){}", kUnderRoot), {base, low, high});
            if (counted) count = *counted;
            if (count > 0) {
                auto row = (*connection)->fetch_one(fmt::format("SELECT MAX(modified_at){}", kUnderRoot),
                                                    {base, low, high});
                if (row && row->size() == 1) last_modified = nullable(row->at(0));
            }
        }
        std::printf("   📁 %s → %lld files\n", folder.name.c_str(), static_cast<long long>(count));
        if (count == 0) {
            std::printf("   ⏭️  Skipping folder '%s' (no files)\n", folder.name.c_str());
            ++skipped;
            continue;
        }
        out.push_back(core::Json{{"path", folder.path},
                                 {"name", folder.name},
                                 {"file_count", count},
                                 {"last_modified", std::move(last_modified)},
                                 {"is_onedrive", folder.is_onedrive},
                                 {"index_status", status_name(folder.index_status)}});
    }
    std::printf("✅ Returning %zu folders (skipped %zu empty folders)\n", out.size(), skipped);
    std::fflush(stdout);
    return out;
}

core::Result<core::Json> indexed_folders_with_stats(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->fetch_all(
        "SELECT folder, COUNT(*) as file_count, MAX(modified_at) as last_modified FROM files "
        "WHERE folder IS NOT NULL GROUP BY folder ORDER BY folder"));
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        const auto* folder = std::get_if<std::string>(&row.at(0));
        out.push_back(core::Json{{"path", folder ? core::Json(*folder) : core::Json(nullptr)},
                                 {"file_count", nullable(row.at(1))},
                                 {"last_modified", nullable(row.at(2))}});
    }
    return out;
}

core::Result<core::Json> subfolders_with_stats(store::DbPool& pool, std::string_view parent_path) {
    const std::string parent = trim_trailing_slashes(parent_path);
    const auto [low, high] = under_folder_bounds(parent);
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->fetch_all(
        "SELECT subfolder_path as path, COUNT(*) as file_count, MAX(modified_at) as last_modified FROM ("
        " SELECT modified_at, CASE WHEN instr(substr(path, length(?1) + 2), '/') > 0"
        " THEN substr(path, 1, length(?1) + instr(substr(path, length(?1) + 2), '/')) ELSE NULL END"
        " as subfolder_path FROM files WHERE path >= ?2 AND path < ?3)"
        " WHERE subfolder_path IS NOT NULL GROUP BY subfolder_path ORDER BY subfolder_path",
        {parent, low, high}));
    core::Json out = core::Json::array();
    for (const auto& row : rows) {
        const auto* path = std::get_if<std::string>(&row.at(0));
        if (path == nullptr) continue;
        const auto slash = path->rfind('/');
        out.push_back(core::Json{{"path", *path},
                                 {"name", slash == std::string::npos ? *path : path->substr(slash + 1)},
                                 {"file_count", nullable(row.at(1))},
                                 {"last_modified", nullable(row.at(2))}});
    }
    return out;
}

}  // namespace lumora::files
