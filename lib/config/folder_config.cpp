/*
 * Maps the folder records and their filter to JSON by pairing stored key names with struct
 * members. The Tag argument selects the overload, and both folder records carry a
 * FolderFilterConfig, so a change to the filter's keys reaches both. Each descriptor is a
 * function-local static: built once on the first call, even when threads race to it, and valid by
 * reference afterwards.
 */
#include "config/folder_config.h"

namespace lumora::config {

using core::json::field;

const core::json::Enum<IndexStatus>& json_enum(core::json::Tag<IndexStatus>) {
    // These texts are the stored form: changing one would leave values saved under the old text
    // without a match.
    static const core::json::Enum<IndexStatus> e("IndexStatus", {{IndexStatus::Pending, "Pending"},
                                                                 {IndexStatus::InProgress, "InProgress"},
                                                                 {IndexStatus::Completed, "Completed"},
                                                                 {IndexStatus::Failed, "Failed"}});
    return e;
}

const core::json::Record<FolderFilterConfig>& json_record(core::json::Tag<FolderFilterConfig>) {
    // The two optional members can tell "not set" from an empty list or a zero limit; the two
    // exclusion lists have no such state.
    static const core::json::Record<FolderFilterConfig> record(
        "FolderFilterConfig",
        field("allowed_extensions", &FolderFilterConfig::allowed_extensions),
        field("excluded_extensions", &FolderFilterConfig::excluded_extensions).or_default(),
        field("max_file_size_mb", &FolderFilterConfig::max_file_size_mb),
        field("excluded_patterns", &FolderFilterConfig::excluded_patterns).or_default());
    return record;
}

const core::json::Record<FolderConfig>& json_record(core::json::Tag<FolderConfig>) {
    static const core::json::Record<FolderConfig> record(
        "FolderConfig",
        field("path", &FolderConfig::path),
        field("name", &FolderConfig::name),
        field("is_onedrive", &FolderConfig::is_onedrive),
        field("index_status", &FolderConfig::index_status),
        field("last_indexed", &FolderConfig::last_indexed),
        field("file_count", &FolderConfig::file_count),
        field("filters", &FolderConfig::filters).or_default());
    return record;
}

const core::json::Record<OneDriveSyncedFolder>& json_record(core::json::Tag<OneDriveSyncedFolder>) {
    // Key text and member name are independent, so a member can be renamed without touching stored
    // data while its string here stays the same.
    static const core::json::Record<OneDriveSyncedFolder> record(
        "OneDriveSyncedFolder",
        field("id", &OneDriveSyncedFolder::id),
        field("path", &OneDriveSyncedFolder::path),
        field("name", &OneDriveSyncedFolder::name),
        field("is_enabled", &OneDriveSyncedFolder::is_enabled).or_default(),
        field("filters", &OneDriveSyncedFolder::filters).or_default());
    return record;
}

}  // namespace lumora::config
