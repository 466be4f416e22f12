#include "sync/m365/onedrive_provider.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

#include "graph/downloads.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "sync/m365/item_text.h"

namespace lumora::sync {

namespace {

constexpr std::string_view onedrive_log = "onedrive_provider";
constexpr std::size_t max_walk_items = 100000;

// The drive path of an item: its parent's reference path and its name ("/drive/root:/Documents/informe.pdf").
std::string remote_path_of(const graph::DriveItem& item) {
    const std::string parent =
        item.parentReference && item.parentReference->path ? *item.parentReference->path : std::string("/drive/root:");
    return parent + "/" + item.name;
}

// Every file below `folder_id`, sub-folders walked breadth first.
core::Result<std::vector<graph::DriveItem>> walk_folder(const graph::GraphClient& graph, const std::string& folder_id,
                                                        const core::CancellationToken& cancel) {
    std::vector<graph::DriveItem> files;
    std::vector<std::string> pending{folder_id};
    std::size_t seen = 0;
    while (!pending.empty()) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        const std::string next = pending.back();
        pending.pop_back();
        auto children = TRY(graph::list_drive_children(graph, next));
        for (auto& child : children) {
            if (++seen > max_walk_items) return files;
            if (child.folder) {
                pending.push_back(child.id);
            } else if (child.file) {
                files.push_back(std::move(child));
            }
        }
    }
    return files;
}

core::Result<std::vector<OneDriveFileItem>> load_stored_files(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto rows = (*connection)->fetch_all(
        "SELECT rowid, remote_id, name, remote_path, size_bytes, mime_type, parent_folder_id, web_url, modified_at, "
        "text_excerpt, excerpt_method FROM onedrive_files");
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<OneDriveFileItem> out;
    for (const auto& row : *rows) {
        auto read = read_onedrive_file_row(row);
        auto item = read ? onedrive_item_from_row(std::move(*read)) : core::Result<OneDriveFileItem>(core::fail(read.error()));
        if (!item) {
            log::warn(onedrive_log, fmt::format("Skipping a stored OneDrive file: {}", item.error().message()));
            continue;
        }
        out.push_back(std::move(*item));
    }
    return out;
}

}  // namespace

OneDriveProvider::OneDriveProvider(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const graph::GraphClient> graph,
                                   config::OneDriveSyncConfig config, std::filesystem::path temp_folder,
                                   ExtractionContext extraction, std::shared_ptr<const PictureSettings> pictures)
    : pool_(std::move(pool)),
      graph_(std::move(graph)),
      config_(std::move(config)),
      temp_folder_(std::move(temp_folder)),
      extraction_(std::move(extraction)),
      pictures_(std::move(pictures)) {}

SyncState OneDriveProvider::next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const {
    SyncState next = state;
    next.last_sync_at = std::chrono::system_clock::now();
    if (discovery.continuation_token) next.delta_token = discovery.continuation_token;
    return next;
}

core::Result<DiscoveryResult> OneDriveProvider::discover(const SyncState&, const core::CancellationToken& cancel) const {
    DiscoveryResult result = DiscoveryResult::make(integration_kind_to_string(IntegrationKind::OneDrive));
    const auto stored = TRY(load_stored_files(*pool_));
    std::unordered_map<std::string, const OneDriveFileItem*> stored_by_key;
    for (const auto& item : stored) stored_by_key.emplace(item.common_record.key, &item);

    const std::int64_t max_bytes = std::int64_t(config_.max_file_size_mb) * 1024 * 1024;
    std::unordered_set<std::string> seen;
    std::vector<std::string> enabled_prefixes;   // every enabled folder
    std::vector<std::string> complete_prefixes;  // those walked to their end
    for (const auto& folder : config_.synced_folders) {
        if (!folder.is_enabled) continue;
        const std::string prefix = "/drive/root:" + folder.path + "/";
        enabled_prefixes.push_back(prefix);
        auto files = walk_folder(*graph_, folder.id, cancel);
        if (!files) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onedrive_log, fmt::format("Skipping folder '{}': {}", folder.name, files.error().message()));
            result.push_skipped(folder.id, "Folder:" + folder.name, files.error().message());
            continue;
        }
        complete_prefixes.push_back(prefix);
        for (const auto& file : *files) {
            if (file.size.value_or(0) > max_bytes) continue;
            seen.insert(file.id);
            const auto modified = read_optional_item_time(file.lastModifiedDateTime);
            core::Json locator = {{"name", file.name},
                                  {"path", remote_path_of(file)},
                                  {"size", file.size.value_or(0)},
                                  {"modified", file.lastModifiedDateTime.value_or("")},
                                  {"created", file.createdDateTime.value_or("")},
                                  {"mime", file.file ? json_text_or_null(file.file->mimeType) : core::Json(nullptr)},
                                  {"web_url", json_text_or_null(file.webUrl)}};
            const std::string parent = file.parentReference ? file.parentReference->id.value_or("") : "";
            const auto known = stored_by_key.find(file.id);
            if (known == stored_by_key.end()) {
                result.new_items.push_back(DiscoveredItem{std::nullopt, file.id, parent, locator.dump(), modified,
                                                          ChangeKind::New});
            } else if (modified && datetime_is_after(*modified, known->second->common_record.modified_at)) {
                result.updated_items.push_back(DiscoveredItem{known->second->common_record.is_update, file.id, parent,
                                                              locator.dump(), modified, ChangeKind::Modified});
            } else {
                ++result.unchanged_count;
            }
        }
    }
    auto below = [](const std::vector<std::string>& prefixes, const std::string& path) {
        for (const auto& p : prefixes) {
            if (path.starts_with(p)) return true;
        }
        return false;
    };
    for (const auto& item : stored) {
        if (seen.contains(item.common_record.key)) continue;
        const bool gone = below(complete_prefixes, item.remote_path) || !below(enabled_prefixes, item.remote_path);
        if (!gone) continue;
        result.deleted_items.push_back(DiscoveredItem{item.common_record.is_update, item.common_record.key,
                                                      item.common_record.parent, item.common_record.location,
                                                      std::nullopt, ChangeKind::Deleted});
    }
    return result;
}

core::Result<SyncItems> OneDriveProvider::process(std::span<const DiscoveredItem> items,
                                                  std::shared_ptr<SyncProgress> progress,
                                                  const core::CancellationToken& cancel) const {
    SyncItems out;
    progress->set_total(items.size());
    std::uint64_t done = 0;
    for (const auto& discovered : items) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        const auto locator = core::Json::parse(discovered.locator, nullptr, false);
        if (!locator.is_object()) continue;
        const std::string name = locator.value("name", "");
        sync_progress_update(*progress, "Descargando archivo: " + name);
        auto download = graph::download_context_item_file(*graph_, discovered.key, name, temp_folder_);
        progress->set_processed(++done);
        if (!download) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onedrive_log, fmt::format("Failed to download file {}: {}", discovered.key,
                                                download.error().message()));
            progress->add_failed();
            continue;
        }
        core::Result<ExtractedContent> content = core::fail("");
        if (pictures_ && is_picture_file(download->path())) {
            auto picture = describe_picture(*pictures_, download->path(), extraction_.blocking_pool, cancel);
            if (picture) content = ExtractedContent{std::move(picture->method), std::move(picture->text)};
            else content = core::fail(std::move(picture.error()));
        } else {
            content = extract_file_content(extraction_, download->path(), cancel);
        }
        if (!content) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onedrive_log, fmt::format("Failed to read file {}: {}", discovered.key, content.error().message()));
            progress->add_failed();
            continue;
        }
        const auto modified = read_optional_item_time(locator.value("modified", std::string()))
                                   .value_or(std::chrono::system_clock::now());
        auto item = std::make_unique<OneDriveFileItem>();
        item->common_record = store::SyncItemCommon{
            .is_update = discovered.row_id,
            .key = discovered.key,
            .parent = discovered.parent_id,
            .location = "OneDrive:" + locator.value("path", std::string()),
            .created_at = read_optional_item_time(locator.value("created", std::string())).value_or(modified),
            .modified_at = modified,
            .extra_time = std::nullopt,
            .deleted_locally = false,
            .ignored = false,
            .source_type = store::SourceType::OneDriveFile};
        item->name = name;
        item->remote_path = locator.value("path", std::string());
        if (locator["mime"].is_string()) item->mime_type = locator["mime"].get<std::string>();
        if (locator["web_url"].is_string()) item->web_url = locator["web_url"].get<std::string>();
        item->content = content->text;
        item->text_excerpt = content->text;
        item->excerpt_method = content->method;
        if (!discovered.parent_id.empty()) item->parent_folder_id = discovered.parent_id;
        item->size_bytes = locator.value("size", std::int64_t{0});
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace lumora::sync
