#include "sync/m365/onedrive_provider.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/text/white_space.h"
#include "graph/downloads.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "store/source_type.h"
#include "sync/folder_fence.h"
#include "sync/m365/item_text.h"

namespace lumora::sync {

namespace {

constexpr std::string_view chosen_folder_gone =
    "The chosen folder no longer exists in OneDrive; choose the folders to synchronise again in the settings";


constexpr std::string_view onedrive_log = "onedrive_provider";

// The extractors head the text with the name of the file they read (after the metadata comment line, when there
// is one). The download's name ("ctx_<id>_…") is no name a person knows, and that heading reaches search excerpts
// and section titles: the item's own name takes its place.
void name_heading(std::string& text, const std::string& download_name, const std::string& name) {
    const std::string heading = "# " + download_name + "\n";
    std::size_t at = 0;
    if (text.starts_with("<!--")) {
        const auto line_end = text.find('\n');
        if (line_end == std::string::npos) return;
        at = line_end + 1;
    }
    if (text.compare(at, heading.size(), heading) == 0) text.replace(at, heading.size(), "# " + name + "\n");
}

// The drive path of an item: its parent's reference path and its name ("/drive/root:/Documents/informe.pdf").
std::string remote_path_of(const graph::DriveItem& item) {
    const std::string parent =
        item.parentReference && item.parentReference->path ? *item.parentReference->path : std::string("/drive/root:");
    return parent + "/" + item.name;
}

// Every file below `folder_id`, sub-folders walked breadth first. A walk that reaches `max_items` items fails:
// the files it did not reach would otherwise count as deleted.
core::Result<std::vector<graph::DriveItem>> walk_folder(const graph::GraphClient& graph, const std::string& folder_id,
                                                        std::size_t max_items, const core::CancellationToken& cancel) {
    std::vector<graph::DriveItem> files;
    std::vector<std::string> pending{folder_id};
    std::size_t seen = 0;
    while (!pending.empty()) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        const std::string next = pending.back();
        pending.pop_back();
        auto children = TRY(graph::list_drive_children(graph, next));
        for (auto& child : children) {
            if (++seen > max_items) {
                return core::fail(fmt::format("the folder holds more than {} items; listing incomplete", max_items));
            }
            if (child.folder) {
                pending.push_back(child.id);
            } else if (child.file) {
                files.push_back(std::move(child));
            }
        }
    }
    return files;
}

// The name the file's downloaded copy is read under: its own, or with ".txt" for a file without an extension that
// the service types as plain text (the extraction goes by the extension).
std::string download_name(const std::string& name, const std::optional<std::string>& mime) {
    if (!mime || std::filesystem::path(name).has_extension()) return name;
    std::string type = mime->substr(0, mime->find(';'));
    type = std::string(core::trim(type));
    for (auto& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return type == "text/plain" ? name + ".txt" : name;
}

// The heading of a stored text names the file as it was called when it was read: a renamed file's text takes the
// new name, as its first read would have.
void rename_heading(std::string& text, const std::string& old_name, const std::string& name) {
    if (old_name == name) return;
    std::size_t at = 0;
    if (text.starts_with("<!--")) {
        const auto line_end = text.find('\n');
        if (line_end == std::string::npos) return;
        at = line_end + 1;
    }
    const std::string heading = "# " + old_name + "\n";
    if (text.compare(at, heading.size(), heading) == 0) text.replace(at, heading.size(), "# " + name + "\n");
}

core::Result<std::optional<OneDriveFileRow>> stored_file_row(store::DbPool& pool, const std::string& remote_id) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto row = (*connection)->fetch_optional(
        "SELECT rowid, remote_id, name, remote_path, size_bytes, mime_type, parent_folder_id, web_url, modified_at, "
        "text_excerpt, excerpt_method FROM onedrive_files WHERE remote_id = ?",
        {remote_id});
    if (!row) return core::fail(sync_database_error(row.error()));
    if (!*row) return std::optional<OneDriveFileRow>();
    auto read = read_onedrive_file_row(**row);
    if (!read) return core::fail(read.error());
    return std::optional<OneDriveFileRow>(std::move(*read));
}

// A file whose version did not change but whose name or place did, rebuilt from its stored row and text with the
// listing's name, path, parent and address; null when the row is gone or does not read (the file is then
// downloaded as any changed file).
core::Result<std::unique_ptr<OneDriveFileItem>> moved_item(store::DbPool& pool, const DiscoveredItem& discovered,
                                                           const core::Json& locator) {
    auto row = TRY(stored_file_row(pool, discovered.key));
    if (!row) return std::unique_ptr<OneDriveFileItem>();
    const std::string old_name = row->name;
    auto stored = onedrive_item_from_row(std::move(*row));
    if (!stored) {
        log::warn(onedrive_log, fmt::format("Reading stored file {} again: {}", discovered.key, stored.error().message()));
        return std::unique_ptr<OneDriveFileItem>();
    }
    auto item = std::make_unique<OneDriveFileItem>(std::move(*stored));
    item->name = locator.value("name", item->name);
    item->remote_path = locator.value("path", item->remote_path);
    item->common_record.is_update = discovered.row_id;
    item->common_record.location = "OneDrive:" + item->remote_path;
    item->common_record.parent = item->remote_path;  // the fence's name of the file
    if (const auto created = read_optional_item_time(locator.value("created", std::string()))) {
        item->common_record.created_at = *created;
    }
    if (!discovered.parent_id.empty()) item->parent_folder_id = discovered.parent_id;
    if (locator["web_url"].is_string()) item->web_url = locator["web_url"].get<std::string>();
    if (locator["mime"].is_string()) item->mime_type = locator["mime"].get<std::string>();
    if (item->text_excerpt) rename_heading(*item->text_excerpt, old_name, item->name);
    item->content = item->text_excerpt;
    return item;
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
                                   ExtractionContext extraction, std::shared_ptr<const PictureSettings> pictures,
                                   OneDriveWalkBounds bounds, RunOwner owner, DriveFoldersMoved folders_moved,
                                   std::optional<std::uint64_t> built_at, ChosenPlacesGone folders_gone)
    : pool_(std::move(pool)),
      graph_(std::move(graph)),
      config_(std::move(config)),
      temp_folder_(std::move(temp_folder)),
      extraction_(std::move(extraction)),
      pictures_(std::move(pictures)),
      bounds_(bounds),
      owner_(owner),
      built_at_(built_at.value_or(folder_fence_now())),
      folders_moved_(std::move(folders_moved)),
      folders_gone_(std::move(folders_gone)) {}

namespace {

// The owner's hold and the folder fence's, taken in that order and released in the other.
class DriveRunHold final : public WriteHold {
public:
    DriveRunHold(WriteHoldPtr owner, WriteHoldPtr folders) : owner_(std::move(owner)), folders_(std::move(folders)) {}
    bool admits(std::string_view path) const override {
        return (!owner_ || owner_->admits(path)) && folders_->admits(path);
    }

private:
    WriteHoldPtr owner_;
    WriteHoldPtr folders_;
};

}  // namespace

core::Result<WriteHoldPtr> OneDriveProvider::hold_writes() const {
    auto owner = TRY(owner_.hold());
    return WriteHoldPtr(std::make_unique<DriveRunHold>(std::move(owner), hold_drive_writes(built_at_)));
}

namespace {

// The delta links of the synchronised folders, kept in the state as a JSON object by folder id.
std::map<std::string, std::string> stored_links(const SyncState& state) {
    std::map<std::string, std::string> links;
    if (!state.delta_token) return links;
    const auto parsed = core::Json::parse(*state.delta_token, nullptr, false);
    if (!parsed.is_object()) return links;
    for (const auto& [folder, link] : parsed.items()) {
        if (link.is_string()) links.emplace(folder, link.get<std::string>());
    }
    return links;
}

}  // namespace

core::Result<std::size_t> remove_files_left_by(store::DbPool& pool, const config::OneDriveSyncedFolder& removed,
                                               const config::OneDriveSyncConfig& kept) {
    const auto below = [](const std::string& path, const std::string& folder_path) {
        return path.starts_with("/drive/root:" + folder_path + "/");
    };
    std::size_t count = 0;
    auto connection = TRY(pool.acquire());
    auto tx = TRY(connection->begin_immediate());
    auto& c = tx.connection();
    const auto rows = TRY(c.fetch_all("SELECT remote_id, remote_path, parent_folder_id FROM onedrive_files"));
    for (const auto& row : rows) {
        const auto remote = TRY(row.get<std::string>("remote_id"));
        const auto path = TRY(row.get<std::optional<std::string>>("remote_path")).value_or("");
        const auto parent = TRY(row.get<std::optional<std::string>>("parent_folder_id"));
        if (parent != removed.id && !below(path, removed.path)) continue;
        const bool still_synchronised =
            std::any_of(kept.synced_folders.begin(), kept.synced_folders.end(),
                        [&](const auto& folder) { return folder.id == parent || below(path, folder.path); });
        if (still_synchronised) continue;
        TRY(remove_item_chunks(c, remote, store::source_type_name(store::SourceType::OneDriveFile)));
        TRY(c.execute("DELETE FROM onedrive_files WHERE remote_id = ?", {remote}));
        ++count;
    }
    TRY(tx.commit());
    return count;
}

core::Result<std::size_t> take_out_drive_folders(store::DbPool& pool,
                                                 const std::vector<config::OneDriveSyncedFolder>& removed,
                                                 const config::OneDriveSyncConfig& kept) {
    std::vector<std::string> gone;
    for (const auto& folder : removed) gone.push_back("/drive/root:" + folder.path);
    std::vector<std::string> staying;
    for (const auto& folder : kept.synced_folders) staying.push_back("/drive/root:" + folder.path);
    core::Result<std::size_t> count = std::size_t{0};
    retire_drive_folders(gone, staying, [&] {
        for (const auto& folder : removed) {
            auto files = remove_files_left_by(pool, folder, kept);
            if (!files) {
                count = core::fail(files.error());
                return;
            }
            *count += *files;
        }
        // The links of the folders still chosen are read afresh too: the next run walks them whole.
        auto connection = pool.acquire();
        if (!connection) {
            count = core::fail(sync_database_error(connection.error()));
            return;
        }
        if (auto cleared = (*connection)->execute("DELETE FROM sync_metadata WHERE integration = 'onedrive'"); !cleared) {
            count = core::fail(sync_database_error(cleared.error()));
        }
    });
    return count;
}

void apply_moved_folders(config::OneDriveSyncConfig& config, const std::vector<MovedDriveFolder>& moved) {
    for (const auto& folder : moved) {
        for (auto& chosen : config.synced_folders) {
            if (chosen.id != folder.id) continue;
            chosen.path = folder.path;
            chosen.name = folder.name;
        }
    }
}

SyncState OneDriveProvider::next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const {
    SyncState next = state;
    failures_.stamp(next);
    // The run stored the files of moved folders under their new places: the settings follow now, not before (a run
    // stopped earlier finds the folders moved again).
    std::vector<MovedDriveFolder> moved;
    std::vector<GonePlace> gone;
    {
        std::lock_guard lock(failed_mutex_);
        for (auto& [id, folder] : moved_folders_) moved.push_back(std::move(folder));
        moved_folders_.clear();
        gone.swap(gone_folders_);
    }
    if (!moved.empty() && folders_moved_) folders_moved_(owner_.fence(), moved);
    if (!gone.empty() && folders_gone_) folders_gone_(owner_.fence(), gone);
    if (!discovery.continuation_token) return next;
    auto links = core::Json::parse(*discovery.continuation_token, nullptr, false);
    if (!links.is_object()) return next;
    // A folder with a file that could not be downloaded or read keeps its previous link, so the file is listed
    // (and tried) again next time.
    const auto previous = stored_links(state);
    std::lock_guard lock(failed_mutex_);
    for (const auto& folder : failed_folders_) {
        if (const auto old = previous.find(folder); old != previous.end()) {
            links[folder] = old->second;
        } else {
            links.erase(folder);
        }
    }
    failed_folders_.clear();
    // A folder taken out during the run leaves no link behind: chosen again, it is walked whole.
    for (const auto& folder : config_.synced_folders) {
        if (drive_folder_retired_after("/drive/root:" + folder.path, built_at_)) links.erase(folder.id);
    }
    next.delta_token = links.dump();
    return next;
}

SyncState OneDriveProvider::settle_sync_state(SyncState next) const {
    if (!next.delta_token) return next;
    auto links = core::Json::parse(*next.delta_token, nullptr, false);
    if (!links.is_object()) return next;
    bool dropped = false;
    for (const auto& folder : config_.synced_folders) {
        if (links.contains(folder.id) && drive_folder_retired_after("/drive/root:" + folder.path, built_at_)) {
            links.erase(folder.id);
            dropped = true;
        }
    }
    if (dropped) next.delta_token = links.dump();
    return next;
}

namespace {

// What discovery needs of a listed file, from a walk or from a delta listing.
struct ListedFile {
    std::string id;
    std::string name;
    std::string remote_path;
    std::optional<std::int64_t> size;
    std::optional<std::string> modified;
    std::optional<std::string> created;
    std::optional<std::string> mime;
    std::optional<std::string> web_url;
    std::string parent;
};

ListedFile listed_file_of(const graph::DriveItem& file) {
    return ListedFile{.id = file.id,
                      .name = file.name,
                      .remote_path = remote_path_of(file),
                      .size = file.size,
                      .modified = file.lastModifiedDateTime,
                      .created = file.createdDateTime,
                      .mime = file.file ? file.file->mimeType : std::nullopt,
                      .web_url = file.webUrl,
                      .parent = file.parentReference ? file.parentReference->id.value_or("") : ""};
}

// The synchronised folder's path below the drive root as its own entry in the changes gives it, when that entry
// names it otherwise than `path` (renamed, or moved with a known parent path); absent when unchanged or not listed.
std::optional<std::string> moved_path_in_changes(const graph::DriveDelta& delta, const std::string& folder_id,
                                                 const std::string& path) {
    std::optional<std::string> now;
    for (const auto& entry : delta.items) {
        if (entry.id != folder_id || entry.deleted || !entry.name) continue;
        if (entry.parentReference && entry.parentReference->path) {
            now = graph::onedrive_folder_path(entry.parentReference->path, *entry.name);
        } else {
            // Without the parent's path only the name is known: renamed in place.
            const auto slash = path.rfind('/');
            now = (slash == std::string::npos ? std::string() : path.substr(0, slash)) + "/" + *entry.name;
        }
    }
    if (!now || *now == path) return std::nullopt;
    return now;
}

// The synchronised folder's path below the drive root as the files directly in it name it after a walk; absent when
// none does or it is `path`.
std::optional<std::string> moved_path_in_walk(const std::vector<graph::DriveItem>& files, const std::string& folder_id,
                                              const std::string& path) {
    for (const auto& file : files) {
        if (!file.parentReference || file.parentReference->id != folder_id || !file.parentReference->path) continue;
        std::string_view parent = *file.parentReference->path;
        const auto start = parent.find(":/");
        if (start == std::string_view::npos) return std::nullopt;
        const std::string now(parent.substr(start + 1));
        if (now == path) return std::nullopt;
        return now;
    }
    return std::nullopt;
}

std::string last_segment(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

core::Result<DiscoveryResult> OneDriveProvider::discover(const SyncState& state,
                                                         const core::CancellationToken& cancel) const {
    failures_.reset();
    {
        std::lock_guard lock(failed_mutex_);
        gone_folders_.clear();
    }
    DiscoveryResult result = DiscoveryResult::make(integration_kind_to_string(IntegrationKind::OneDrive));
    const auto stored = TRY(load_stored_files(*pool_));
    std::unordered_map<std::string, const OneDriveFileItem*> stored_by_key;
    for (const auto& item : stored) stored_by_key.emplace(item.common_record.key, &item);

    const std::int64_t max_bytes = std::int64_t(config_.max_file_size_mb) * 1024 * 1024;
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> removed;
    std::vector<std::string> enabled_prefixes;   // every enabled folder
    std::vector<std::string> complete_prefixes;  // those walked to their end
    const auto links = stored_links(state);
    core::Json next_links = core::Json::object();
    PieceReads folders_read;  // the enabled folders

    // A stored file is fetched again when its version moved (another modified time, in either direction, or
    // another size: an edit in the same second as the last read keeps the time). One whose version is the same
    // but whose name, place or address changed (a rename or move of it or of a folder above it) is stored again
    // from its stored text, so its row, chunk text, keyword rows and vectors all take the new path.
    const auto classify = [&](const ListedFile& file, const std::string& synced_folder) {
        if (file.size.value_or(0) > max_bytes || removed.contains(file.id)) return;
        if (!seen.insert(file.id).second) return;
        const auto modified = read_optional_item_time(file.modified);
        core::Json locator = {{"name", file.name},
                              {"path", file.remote_path},
                              {"size", file.size.value_or(0)},
                              {"modified", file.modified.value_or("")},
                              {"created", file.created.value_or("")},
                              {"mime", json_text_or_null(file.mime)},
                              {"web_url", json_text_or_null(file.web_url)},
                              {"folder", synced_folder}};
        const auto known = stored_by_key.find(file.id);
        if (known == stored_by_key.end()) {
            result.new_items.push_back(
                DiscoveredItem{std::nullopt, file.id, file.parent, locator.dump(), modified, ChangeKind::New});
            return;
        }
        const OneDriveFileItem& was = *known->second;
        const bool new_version = (modified && *modified != was.common_record.modified_at) ||
                                 (file.size && *file.size != was.size_bytes);
        const bool placed_elsewhere = file.remote_path != was.remote_path || file.name != was.name ||
                                      (!file.parent.empty() && file.parent != was.parent_folder_id.value_or("")) ||
                                      (file.web_url && file.web_url != was.web_url);
        if (!new_version && !placed_elsewhere) {
            ++result.unchanged_count;
            return;
        }
        if (!new_version) {
            locator["moved"] = true;
            if (!file.size) locator["size"] = was.size_bytes;
            if (!file.web_url) locator["web_url"] = json_text_or_null(was.web_url);
        }
        result.updated_items.push_back(DiscoveredItem{was.common_record.is_update, file.id, file.parent,
                                                      locator.dump(), modified, ChangeKind::Modified});
    };
    const auto remove = [&](const OneDriveFileItem& item) {
        if (!removed.insert(item.common_record.key).second) return;
        result.deleted_items.push_back(DiscoveredItem{item.common_record.is_update, item.common_record.key,
                                                      item.common_record.parent, item.common_record.location,
                                                      std::nullopt, ChangeKind::Deleted});
    };

    // A chosen folder whose listing the service answered 404 and that it no longer knows (404 again) was deleted there: its files
    // leave the index as when the user takes it out, its change link is dropped, and the run says it is gone.
    const auto folder_gone = [&](const config::OneDriveSyncedFolder& folder, const std::string& prefix,
                                 const core::Error& failure) -> core::Result<bool> {
        if (!graph::is_not_found(failure)) return false;
        auto exists = graph::drive_item_exists(*graph_, folder.id, cancel);
        if (!exists) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            return false;  // not known to be gone: skipped as any failed listing
        }
        if (*exists) return false;
        log::warn(onedrive_log, fmt::format("Synchronised folder '{}' no longer exists: removing its files", folder.name));
        for (const auto& item : stored) {
            if (item.remote_path.starts_with(prefix)) remove(item);
        }
        result.push_skipped(folder.id, "Folder:" + folder.name, std::string(chosen_folder_gone));
        std::lock_guard lock(failed_mutex_);
        gone_folders_.push_back(GonePlace{folder.id, folder.name});
        return true;
    };

    for (const auto& folder : config_.synced_folders) {
        if (!folder.is_enabled) continue;
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        folders_read.tried();
        std::string root = "/drive/root:" + folder.path;
        std::string prefix = root + "/";
        enabled_prefixes.push_back(prefix);
        std::optional<std::string> left_prefix;  // the folder's old place, when it moved
        const auto moved_to = [&](const std::string& path) {
            log::info(onedrive_log, fmt::format("Synchronised folder '{}' is now '{}': listing it whole there",
                                                folder.name, path));
            {
                std::lock_guard lock(failed_mutex_);
                moved_folders_[folder.id] = MovedDriveFolder{folder.id, path, last_segment(path)};
            }
            if (!left_prefix) left_prefix = prefix;  // where the settings had it
            root = "/drive/root:" + path;
            prefix = root + "/";
            enabled_prefixes.push_back(prefix);
        };

        if (const auto link = links.find(folder.id); link != links.end()) {
            auto delta = graph::drive_folder_delta(*graph_, folder.id, link->second, cancel);
            if (!delta) {
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                if (TRY(folder_gone(folder, prefix, delta.error()))) continue;
                log::warn(onedrive_log, fmt::format("Skipping folder '{}': {}", folder.name, delta.error().message()));
                result.push_skipped(folder.id, "Folder:" + folder.name, delta.error().message());
                folders_read.failed(delta.error());
                next_links[folder.id] = link->second;
                continue;
            }
            const auto moved = delta->gone ? std::nullopt : moved_path_in_changes(*delta, folder.id, folder.path);
            if (moved) moved_to(*moved);
            if (!delta->gone && !moved) {
                // Delta entries name their parent by id only (no path): paths are rebuilt from the folders of this
                // answer, the stored files' folders and the synchronised folder itself. An entry whose parent is
                // none of them has left the synchronised folder (moved elsewhere in the drive, which the service
                // lists as the item's latest state with its new parent): a stored file then goes, and so do the
                // stored files below a folder that left.
                std::unordered_map<std::string, std::string> stored_paths;
                for (const auto& item : stored) {
                    if (!item.parent_folder_id || !item.remote_path.starts_with(prefix)) continue;
                    stored_paths.emplace(*item.parent_folder_id,
                                         item.remote_path.substr(0, item.remote_path.rfind('/')));
                }
                struct DeltaFolder {
                    std::string parent;
                    std::string name;
                };
                std::unordered_map<std::string, DeltaFolder> delta_folders;  // the last occurrence counts
                for (const auto& entry : delta->items) {
                    if (entry.deleted || !entry.folder || !entry.name || entry.id == folder.id) continue;
                    delta_folders[entry.id] = {entry.parentReference ? entry.parentReference->id.value_or("") : "",
                                               *entry.name};
                }
                std::unordered_map<std::string, std::optional<std::string>> resolved{{folder.id, root}};
                std::function<std::optional<std::string>(const std::string&)> path_of =
                    [&](const std::string& id) -> std::optional<std::string> {
                    if (const auto at = resolved.find(id); at != resolved.end()) return at->second;
                    resolved[id] = std::nullopt;  // a parent chain that loops leads nowhere
                    std::optional<std::string> path;
                    if (const auto met = delta_folders.find(id); met != delta_folders.end()) {
                        if (auto parent = path_of(met->second.parent)) path = *parent + "/" + met->second.name;
                    } else if (const auto known = stored_paths.find(id); known != stored_paths.end()) {
                        path = known->second;
                    }
                    resolved[id] = path;
                    return path;
                };
                // A folder inside whose path no stored file lies below is new, or renamed or moved within the
                // synchronised folder (the service then lists the folder alone, not what it holds): its files are
                // listed again with their paths. A folder whose ancestor is listed so is covered by that listing.
                const auto stored_below = [&](const std::string& path) {
                    for (const auto& item : stored) {
                        if (item.remote_path.starts_with(path + "/")) return true;
                    }
                    return false;
                };
                std::vector<std::string> relisted;
                std::unordered_map<std::string, ListedFile> listed_files;  // the last occurrence counts
                for (const auto& entry : delta->items) {
                    const std::string parent = entry.parentReference ? entry.parentReference->id.value_or("") : "";
                    if (entry.deleted) {
                        if (const auto known = stored_by_key.find(entry.id); known != stored_by_key.end()) {
                            remove(*known->second);
                        }
                        listed_files.erase(entry.id);
                        continue;
                    }
                    if (!entry.name || entry.id == folder.id) continue;
                    auto parent_path = path_of(parent);
                    if (const auto& reference = entry.parentReference;
                        !parent_path && reference && reference->path &&
                        (reference->path->starts_with(prefix) || *reference->path == root)) {
                        parent_path = *reference->path;
                    }
                    if (entry.folder) {
                        const auto old = stored_paths.find(entry.id);
                        if (parent_path) {
                            const std::string path = *parent_path + "/" + *entry.name;
                            const bool moved = old != stored_paths.end() && old->second != path;
                            if (moved || !stored_below(path)) relisted.push_back(entry.id);
                            continue;
                        }
                        if (old == stored_paths.end()) continue;
                        log::info(onedrive_log, fmt::format("A folder left '{}': its files are removed", folder.name));
                        for (const auto& item : stored) {
                            if (item.remote_path.starts_with(old->second + "/")) remove(item);
                        }
                        continue;
                    }
                    if (!entry.file) continue;
                    if (!parent_path) {
                        if (const auto known = stored_by_key.find(entry.id); known != stored_by_key.end()) {
                            remove(*known->second);
                        }
                        listed_files.erase(entry.id);
                        continue;
                    }
                    listed_files[entry.id] = ListedFile{.id = entry.id,
                                                        .name = *entry.name,
                                                        .remote_path = *parent_path + "/" + *entry.name,
                                                        .size = entry.size,
                                                        .modified = entry.lastModifiedDateTime,
                                                        .created = entry.createdDateTime,
                                                        .mime = entry.file->mimeType,
                                                        .web_url = entry.webUrl,
                                                        .parent = parent};
                }
                const std::unordered_set<std::string> relisted_ids(relisted.begin(), relisted.end());
                const auto below_relisted = [&](const std::string& id) {
                    std::unordered_set<std::string> met;
                    for (auto at = delta_folders.find(id); at != delta_folders.end() && met.insert(at->first).second;
                         at = delta_folders.find(at->second.parent)) {
                        if (at->second.parent != id && relisted_ids.contains(at->second.parent)) return true;
                    }
                    return false;
                };
                // The listings of the folders come first: they hold each file's whole path, which a delta entry of
                // a file below a renamed folder would otherwise take from the folder's stored (old) path.
                std::optional<core::Error> relist_failed;
                for (const auto& id : relisted) {
                    if (below_relisted(id)) continue;
                    auto files = walk_folder(*graph_, id, bounds_.max_items, cancel);
                    if (!files) {
                        relist_failed = std::move(files.error());
                        break;
                    }
                    for (const auto& file : *files) {
                        if (!remote_path_of(file).starts_with(prefix)) continue;
                        listed_files.erase(file.id);
                        classify(listed_file_of(file), folder.id);
                    }
                }
                if (relist_failed) {
                    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                    log::warn(onedrive_log,
                              fmt::format("Skipping folder '{}': {}", folder.name, relist_failed->message()));
                    result.push_skipped(folder.id, "Folder:" + folder.name, relist_failed->message());
                    folders_read.failed(*relist_failed);
                    next_links[folder.id] = link->second;
                    continue;
                }
                for (const auto& [id, file] : listed_files) classify(file, folder.id);
                next_links[folder.id] = delta->delta_link;
                continue;
            }
            if (delta->gone) {
                log::info(onedrive_log,
                          fmt::format("The change link of folder '{}' expired; listing it again", folder.name));
            }
        }

        // A full walk, with the folder's current change link taken first so that changes made during the walk
        // come with the next run. A service that gives no link leaves the folder to be walked again next time.
        std::optional<std::string> fresh;
        auto latest = graph::drive_folder_delta(*graph_, folder.id, std::nullopt, cancel);
        if (latest && !latest->gone) {
            fresh = std::move(latest->delta_link);
        } else if (cancel.is_cancelled()) {
            return core::fail(sync_cancelled());
        } else if (!latest) {
            log::debug(onedrive_log, fmt::format("No change link for folder '{}': {}", folder.name,
                                                 latest.error().message()));
        }
        auto files = walk_folder(*graph_, folder.id, bounds_.max_items, cancel);
        if (!files) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            if (TRY(folder_gone(folder, prefix, files.error()))) continue;
            {
                // Its files were not stored at the new place: the settings keep the old one for now.
                std::lock_guard lock(failed_mutex_);
                moved_folders_.erase(folder.id);
            }
            log::warn(onedrive_log, fmt::format("Skipping folder '{}': {}", folder.name, files.error().message()));
            result.push_skipped(folder.id, "Folder:" + folder.name, files.error().message());
            folders_read.failed(files.error());
            continue;
        }
        if (const auto moved = moved_path_in_walk(*files, folder.id, root.substr(std::string("/drive/root:").size()))) {
            moved_to(*moved);
        }
        complete_prefixes.push_back(prefix);
        // What is still stored at the old place was not walked there: gone.
        if (left_prefix) complete_prefixes.push_back(*left_prefix);
        if (fresh) next_links[folder.id] = *fresh;
        for (const auto& file : *files) classify(listed_file_of(file), folder.id);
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
        if (gone) remove(item);
    }
    TRY(folders_read.outcome(onedrive_log, "synchronised folders"));
    if (!next_links.empty()) result.continuation_token = next_links.dump();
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
        if (locator.value("moved", false)) {
            auto moved = TRY(moved_item(*pool_, discovered, locator));
            if (moved) {
                progress->set_processed(++done);
                out.push_back(std::move(moved));
                continue;
            }
        }
        sync_progress_update(*progress, "Descargando archivo: " + name);
        auto download = graph::download_context_item_file(
            *graph_, discovered.key, download_name(name, locator["mime"].is_string()
                                                             ? std::optional(locator["mime"].get<std::string>())
                                                             : std::nullopt),
            temp_folder_);
        progress->set_processed(++done);
        const auto failed = [&] {
            failures_.note(*progress);
            std::lock_guard lock(failed_mutex_);
            failed_folders_.insert(locator.value("folder", std::string()));
        };
        if (!download) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            log::warn(onedrive_log, fmt::format("Failed to download file {}: {}", discovered.key,
                                                download.error().message()));
            failed();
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
            failed();
            continue;
        }
        if (content->text) name_heading(*content->text, download->path().filename().string(), name);
        const auto modified = read_optional_item_time(locator.value("modified", std::string()))
                                   .value_or(std::chrono::system_clock::now());
        auto item = std::make_unique<OneDriveFileItem>();
        item->common_record = store::SyncItemCommon{
            .is_update = discovered.row_id,
            .key = discovered.key,
            .parent = locator.value("path", std::string()),  // the fence's name of the file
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
