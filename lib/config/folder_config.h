// What of the user's own files is indexed: the indexed folders of the configuration (FolderConfig), the OneDrive
// folders chosen for synchronisation (OneDriveSyncedFolder), and the filter each of them carries.
// Plain values; reading and writing go through their JSON descriptors (declared at the end).
// Thread-safety: none of its own; the records live inside the shared configuration and its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "core/json/record.h"

namespace lumora::config {

// Where a folder stands in indexing; stored as "Pending", "InProgress", "Completed", "Failed".
enum class IndexStatus { Pending, InProgress, Completed, Failed };

struct FolderFilterConfig {
    // Absent means no allowed list is set, which is not the same as an empty list.
    std::optional<std::vector<std::string>> allowed_extensions;
    std::vector<std::string> excluded_extensions;
    std::optional<std::uint32_t> max_file_size_mb;
    std::vector<std::string> excluded_patterns;

    bool operator==(const FolderFilterConfig&) const = default;
};

// One indexed folder; identified by its `path`, compared byte for byte.
struct FolderConfig {
    std::string path;
    std::string name;
    bool is_onedrive = false;
    IndexStatus index_status = IndexStatus::Pending;
    std::optional<std::int64_t> last_indexed;
    std::optional<std::uint64_t> file_count;
    FolderFilterConfig filters;

    bool operator==(const FolderConfig&) const = default;
};

// One OneDrive folder chosen for synchronisation.
struct OneDriveSyncedFolder {
    std::string id;
    std::string path;
    std::string name;
    bool is_enabled = true;
    FolderFilterConfig filters;

    bool operator==(const OneDriveSyncedFolder&) const = default;
};

// JSON descriptors (keys, order, defaults and reading rules of the stored form).
const core::json::Enum<IndexStatus>& json_enum(core::json::Tag<IndexStatus>);
const core::json::Record<FolderFilterConfig>& json_record(core::json::Tag<FolderFilterConfig>);
const core::json::Record<FolderConfig>& json_record(core::json::Tag<FolderConfig>);
const core::json::Record<OneDriveSyncedFolder>& json_record(core::json::Tag<OneDriveSyncedFolder>);

}  // namespace lumora::config
