/*
 * Builds the JSON list of configured root folders that hold indexed files, with a file count and
 * newest modification time for each. For every folder it trims the path, derives the text range of
 * the paths below it, counts the matching rows and, only if there are some, asks for the latest
 * time. Folders with a zero count are dropped, and progress goes to standard output.
 */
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
    // Reached only by a value outside the four named ones, for example a number cast to the enum.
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
    // Each folder is queried on its own, so with both "C:/Data" and "C:/Data/Sub" configured, a
    // file in the second counts towards both.
    for (const auto& folder : folders) {
        const std::string base = trim_trailing_slashes(folder.path);
        const auto [low, high] = under_folder_bounds(folder.path);
        std::int64_t count = 0;
        core::Json last_modified = nullptr;
        if (auto connection = pool.acquire()) {
            // The values follow the placeholders in order: the folder itself, then the lower and
            // upper bound. For "C:/Data/" they are "C:/Data", "C:/Data/" and "C:/Data0". The
            // condition is an unbracketed OR, so an AND appended to it would bind to the range
            // half alone.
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
        // The path goes out as configured, with any trailing slash kept; only the queries use the
        // trimmed form.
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

}  // namespace lumora::files
