// E-mail discovery: the mailbox listing compared with the stored e-mails.
#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "log/logger.h"
#include "sync/folder_fence.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/item_text.h"

namespace lumora::sync {

namespace {

constexpr std::string_view email_log = "email_provider";
constexpr int folder_page_size = 50;
constexpr std::int32_t folder_listing_limit = 500;

struct FolderName {
    std::string_view display_name;
    std::string_view type;
};
constexpr FolderName folder_types[] = {
    {"Inbox", "inbox"},   {"Bandeja de entrada", "inbox"}, {"Sent Items", "sent"}, {"Elementos enviados", "sent"},
    {"Drafts", "drafts"}, {"Borradores", "drafts"},         {"Archive", "archive"}, {"Archivo", "archive"},
};

// The switchable roles, with the name a run's report gives the missing folder (the window is Spanish).
constexpr std::pair<std::string_view, std::string_view> role_labels[] = {{"inbox", "Bandeja de entrada"},
                                                                         {"sent", "Elementos enviados"},
                                                                         {"drafts", "Borradores"},
                                                                         {"archive", "Archivo"}};
constexpr std::string_view no_folder_for_role = "No folder of the mailbox has this role";
constexpr std::string_view roles_unknown =
    "The roles of the mailbox's folders could not be read and no folder bears a known name of this role";

std::optional<std::string> folder_type_of(std::string_view display_name) {
    for (const auto& entry : folder_types) {
        if (entry.display_name == display_name) return std::string(entry.type);
    }
    return std::nullopt;
}

std::string debug_form(const std::optional<std::string>& text) {
    return text ? fmt::format("Some(\"{}\")", *text) : "None";
}

// What the listing of one folder established.
struct FolderListing {
    bool complete = false;                  // listed to its last page
    std::optional<TimePoint> oldest_listed;  // the oldest received time among its listed messages
};

// The stored mails of the folder whose text names it otherwise than `name` (stored before it was renamed), and the
// name the folder is to be stored with. The folder's stored name tells whether it was renamed; only then are its
// mails' texts read (each text says which name it was stored with). The new name is stored once no mail names the
// folder otherwise, so a run stopped before storing them again finds the folder renamed still.
struct FolderRename {
    std::unordered_set<std::string> mails;
    std::string name;
};

core::Result<FolderRename> mails_naming_another_folder(store::DbPool& pool, const std::string& folder_id,
                                                       const std::string& name) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto stored = (*connection)->fetch_optional("SELECT display_name FROM email_folders WHERE id = ?", {folder_id});
    if (!stored) return core::fail(sync_database_error(stored.error()));
    std::optional<std::string> stored_name;
    if (*stored) {
        auto text = (*stored)->get<std::optional<std::string>>("display_name");
        if (!text) return core::fail(sync_database_error(text.error()));
        stored_name = std::move(*text);
    }
    FolderRename out{{}, name};
    // (A folder stored under no name yet names none of its mails.)
    if (!stored_name || *stored_name == name) return out;
    const std::string line = "Carpeta: " + name;
    const auto rows = (*connection)->fetch_all(
        "SELECT message_id FROM emails WHERE folder_id = ? AND embedding_content IS NOT NULL AND "
        "instr(embedding_content, ?) = 0 AND substr(embedding_content, -length(?)) <> ?",
        {folder_id, line + "\n", line, line});
    if (!rows) return core::fail(sync_database_error(rows.error()));
    for (const auto& row : *rows) {
        if (auto id = row.get<std::string>("message_id")) out.mails.insert(std::move(*id));
    }
    if (!out.mails.empty()) out.name = *stored_name;
    return out;
}

// What one walk of a folder's stretch listed: how many mails inside the window, the received text of the oldest
// of them, and whether it reached the stretch's end (the folder's end, the window's start, or `until`).
struct WalkedStretch {
    std::int32_t in_window = 0;
    std::optional<std::string> oldest_received;
    bool reached_end = false;
};

// The newest received time among the folder's stored mails, whole seconds down (a walk stopping after it may list
// a few stored ones again, never skip one); absent when none is stored.
std::optional<std::string> newest_stored_received(const std::vector<EmailItem>& stored, const std::string& folder_id) {
    std::optional<TimePoint> newest;
    for (const auto& item : stored) {
        if (item.folder_id != folder_id) continue;
        if (!newest || item.common_record.created_at > *newest) newest = item.common_record.created_at;
    }
    if (!newest) return std::nullopt;
    return whole_seconds_text(*newest);
}

// Walks a folder's stretch newest first, classifying each mail inside the window, up to the run's bound; it stops at
// the first page that reaches below the window's start (or below `until`): what lies below is never read. The walk
// of the newest mails (`listing` set) notes the oldest listed time, which vouches for the window above it. A failed
// page is left in `failure`.
template <class Classify>
core::Result<WalkedStretch> walk_stretch(const EmailProvider& provider, graph::FolderWalk& walk,
                                         const std::optional<std::string>& until, const core::CancellationToken& cancel,
                                         Classify&& classify, FolderListing* listing,
                                         std::optional<core::Error>& failure) {
    WalkedStretch out;
    const auto floor = read_optional_item_time(until);
    std::optional<std::string> newest_received;  // of the stretch's first mail inside the window
    while (!walk.done()) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        auto page = walk.next(cancel);
        if (!page) {
            failure = graph_failure(page.error(), cancel);
            return out;
        }
        bool below = false;
        for (const auto& message : *page) {
            const std::string received = message.received.value_or("");
            const auto t = read_item_time(received);
            if (listing && t && (!listing->oldest_listed || *t < *listing->oldest_listed)) listing->oldest_listed = *t;
            if (!provider.in_sync_window(received) || (floor && t && *t < *floor)) {
                below = below || t.has_value();
                continue;
            }
            classify(message);
            ++out.in_window;
            if (!newest_received) newest_received = received;
            out.oldest_received = received;
        }
        if (below) {
            out.reached_end = true;
            return out;
        }
        // Not while every mail read shares one received time: a read-back at or before it would list the same
        // mails again and never move on; the walk goes on to an older one.
        if (out.in_window >= folder_listing_limit && out.oldest_received != newest_received) return out;
    }
    out.reached_end = true;
    return out;
}

void report_still_reading(std::int32_t listed, std::string_view id, std::string label, DiscoveryResult& result) {
    log::info(email_log, fmt::format("Mails of '{}' read in part: {} listed, older ones follow", label, listed));
    result.push_skipped(id, std::move(label), still_being_read(static_cast<std::size_t>(listed), "mails"));
}

}  // namespace

EmailProvider::EmailProvider(std::shared_ptr<auth::TokenProvider> tokens, std::shared_ptr<store::DbPool> pool,
                             const config::EmailSyncConfig& config, graph::GraphClientOptions options,
                             RunOwner owner, std::optional<std::uint64_t> built_at)
    : tokens_(std::move(tokens)),
      pool_(std::move(pool)),
      options_(graph::mail_client_options(std::move(options))),
      include_inbox_(config.include_inbox),
      include_sent_(config.include_sent),
      include_drafts_(config.include_drafts),
      include_archive_(config.include_archive),
      owner_(owner),
      built_at_(built_at.value_or(folder_fence_now())) {
    if (config.history_days >= 1) {
        cutoff_ = std::chrono::system_clock::now() - std::chrono::days(config.history_days);
    }
}

graph::GraphClient EmailProvider::client() const {
    return graph::GraphClient(tokens_, options_).with_fence(owner_.fence());
}

bool EmailProvider::in_sync_window(std::string_view received) const {
    if (!cutoff_) return true;
    const auto t = read_item_time(received);
    if (!t) return true;
    return *t >= *cutoff_;
}

std::optional<std::string> EmailProvider::enabled_folder_type(std::string_view display_name) const {
    return enabled_type(folder_type_of(display_name));
}

std::optional<std::string> EmailProvider::enabled_folder_type(const graph::MailFolderStats& folder) const {
    return enabled_type(folder.by_role ? folder.folder_type : folder_type_of(folder.display_name));
}

std::optional<std::string> EmailProvider::enabled_type(std::optional<std::string> type) const {
    if (!type) return std::nullopt;
    const bool on = (*type == "inbox" && include_inbox_) || (*type == "sent" && include_sent_) ||
                    (*type == "drafts" && include_drafts_) || (*type == "archive" && include_archive_);
    if (!on) return std::nullopt;
    return type;
}

SyncState EmailProvider::next_sync_state(const SyncState& state, const DiscoveryResult&) const {
    SyncState next = state;
    failures_.stamp(next);
    std::map<std::string, std::optional<ReadBackCursor>> moves;
    {
        std::lock_guard lock(read_back_mutex_);
        moves.swap(read_back_moves_);
    }
    // Called once the run stored what it read: the cursors move over it.
    if (!moves.empty()) {
        auto kept = write_as_owner(owner_, *pool_, [&](store::Connection& c) -> core::Result<void> {
            for (const auto& [id, move] : moves) {
                TRY(c.execute("UPDATE email_folders SET read_back_before = ?, read_back_until = ? WHERE id = ?",
                              {move ? std::optional(move->before) : std::nullopt, move ? move->until : std::nullopt,
                               id}));
            }
            return {};
        });
        if (!kept) log::warn(email_log, fmt::format("Could not keep where folders were read to: {}", kept.error().message()));
    }
    return next;
}

void EmailProvider::forget_read_back(const std::string& folder_id) const {
    std::lock_guard lock(read_back_mutex_);
    read_back_moves_.erase(folder_id);
}

namespace {

// The read-back cursors of the stored folders.
core::Result<std::unordered_map<std::string, ReadBackCursor>> load_folder_read_backs(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    auto rows = (*connection)->fetch_all(
        "SELECT id, read_back_before, read_back_until FROM email_folders WHERE read_back_before IS NOT NULL");
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::unordered_map<std::string, ReadBackCursor> out;
    for (const auto& row : *rows) {
        auto id = row.get<std::string>("id");
        auto before = row.get<std::string>("read_back_before");
        auto until = row.get<std::optional<std::string>>("read_back_until");
        if (id && before && until) out.emplace(std::move(*id), ReadBackCursor{std::move(*before), std::move(*until)});
    }
    return out;
}

}  // namespace

core::Result<std::vector<EmailRow>> load_stored_emails(store::DbPool& pool, bool every_row) {
    auto connection = TRY(pool.acquire());
    std::string sql =
        "SELECT id, message_id, subject, from_name, from_email, to_recipients, cc_recipients, body_content, "
        "body_preview, received_datetime, web_link, importance, is_read, has_attachments, folder_id, include_in_rag, "
        "change_key FROM emails";
    if (!every_row) sql += " WHERE COALESCE(include_in_rag, 1) = 1";
    const auto rows = connection->fetch_all(sql);
    if (!rows) return core::fail(sync_database_error(rows.error()));
    std::vector<EmailRow> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto read = read_email_row(row);
        if (!read) {
            log::warn(email_log, fmt::format("Skipping a stored e-mail row that cannot be read: {}", read.error().message()));
            continue;
        }
        out.push_back(std::move(*read));
    }
    return out;
}

core::Result<void> upsert_email_folder(store::DbPool& pool, std::string_view id, std::string_view display_name,
                                       const std::optional<std::string>& folder_type, std::int32_t total_count,
                                       std::int32_t unread_count, std::int64_t last_sync) {
    auto connection = pool.acquire();
    if (!connection) return core::fail(sync_database_error(connection.error()));
    const auto done = (*connection)->execute(
        "INSERT INTO email_folders (id, display_name, folder_type, total_count, unread_count, sync_enabled, "
        "include_in_rag, last_sync) VALUES (?, ?, ?, ?, ?, 1, 1, ?) ON CONFLICT(id) DO UPDATE SET display_name = "
        "excluded.display_name, folder_type = excluded.folder_type, total_count = excluded.total_count, unread_count "
        "= excluded.unread_count, last_sync = excluded.last_sync",
        {id, display_name, folder_type, total_count, unread_count, last_sync});
    if (!done) return core::fail(sync_database_error(done.error()));
    return {};
}

core::Result<DiscoveryResult> EmailProvider::discover(const SyncState&, const core::CancellationToken& cancel) const {
    failures_.reset();
    DiscoveryResult result = DiscoveryResult::make(integration_kind_to_string(IntegrationKind::Email));
    std::unordered_set<std::string> seen;
    const auto graph = client();
    const auto read_backs = TRY(load_folder_read_backs(*pool_));
    {
        std::lock_guard lock(read_back_mutex_);
        read_back_moves_.clear();
    }
    const auto move_read_back = [&](const std::string& folder_id, std::optional<ReadBackCursor> move) {
        std::lock_guard lock(read_back_mutex_);
        read_back_moves_.insert_or_assign(folder_id, std::move(move));
    };

    // The stored mails, each rebuilt; a row whose time does not read is left out of this run's comparison.
    std::vector<EmailItem> stored;
    std::unordered_map<std::string, std::size_t> stored_by_key;
    for (auto& row : TRY(load_stored_emails(*pool_, true))) {
        const std::int64_t id = row.id;
        auto item = email_item_from_row(std::move(row));
        if (!item) {
            log::warn(email_log, fmt::format("Skipping stored e-mail {}: {}", id, item.error().message()));
            continue;
        }
        stored_by_key.emplace(item->common_record.key, stored.size());
        stored.push_back(std::move(*item));
    }

    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
    auto stats = graph::get_mailbox_stats(graph, cancel);
    if (!stats) return core::fail(graph_failure(stats.error(), cancel));
    log::info(email_log, fmt::format("Discovered {} folders in mailbox", stats->folders.size()));

    // A folder a switched-on role resolves to wins over a folder that only bears one of the role's names.
    std::unordered_set<std::string> by_role;
    for (const auto& folder : stats->folders)
        if (folder.by_role && folder.folder_type) by_role.insert(*folder.folder_type);

    std::unordered_map<std::string, FolderListing> listed;  // folders listed without failure, by id
    std::unordered_set<std::string> found_types;
    std::unordered_set<std::string> switched_off;            // folders of the mailbox this run does not synchronise
    PieceReads folders_read;                                  // the folders switched on
    for (const auto& folder : stats->folders) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        auto type = enabled_folder_type(folder);
        if (type && !folder.by_role && by_role.contains(*type)) type.reset();
        if (!type) {
            log::info(email_log, fmt::format("Skipping folder '{}' (type: {}, not enabled)", folder.display_name,
                                             debug_form(folder.by_role ? folder.folder_type
                                                                       : folder_type_of(folder.display_name))));
            // Only a folder known by its role is known to be switched off: without the roles, a folder whose name
            // is not in the table (another language, a renamed folder) may be one the user chose.
            if (stats->roles_resolved) switched_off.insert(folder.id);
            continue;
        }
        found_types.insert(*type);
        // The mails stored under an earlier name of the folder are stored again: their text names the folder.
        const auto rename = TRY(mails_naming_another_folder(*pool_, folder.id, folder.display_name));
        const auto& renamed = rename.mails;
        auto hold = TRY(owner_.hold());
        if (auto upserted = upsert_email_folder(*pool_, folder.id, rename.name, type, folder.total_count,
                                                folder.unread_count, unix_seconds_now());
            !upserted) {
            log::warn(email_log, fmt::format("Failed to upsert folder '{}': {}", folder.display_name,
                                             upserted.error().message()));
        }
        hold.reset();

        log::info(email_log, fmt::format("Discovering emails from folder: {}", folder.display_name));
        const std::string locator = fmt::format("Email|{}|{}", folder.id, folder.display_name);
        const auto classify = [&](const graph::MessageSummary& message) {
            seen.insert(message.id);
            std::optional<TimePoint> changed_at;
            if (auto t = read_item_time(message.received.value_or(""))) changed_at = *t;
            const auto known = stored_by_key.find(message.id);
            if (known == stored_by_key.end()) {
                result.new_items.push_back(
                    DiscoveredItem{std::nullopt, message.id, folder.id, locator, changed_at, ChangeKind::New});
            } else if ((message.change_marker && stored[known->second].change_key != message.change_marker) ||
                       renamed.contains(message.id)) {
                // Edited, moved between the listed folders, read or flagged: fetched and stored again (a row
                // stored before markers were kept is fetched once to learn its marker).
                result.updated_items.push_back(DiscoveredItem{stored[known->second].common_record.is_update,
                                                              message.id, folder.id, locator, changed_at,
                                                              ChangeKind::Modified});
            } else {
                ++result.unchanged_count;
            }
        };
        FolderListing listing;
        std::optional<core::Error> failure;
        folders_read.tried();
        graph::FolderWalk walk(graph, folder.id, folder_page_size);
        const WalkedStretch newest = TRY(walk_stretch(*this, walk, std::nullopt, cancel, classify, &listing, failure));
        const std::int32_t in_window = newest.in_window;
        listing.complete = walk.done() && walk.exact();
        // A walk that passed an instant without listing all of it vouches for nothing below its top.
        if (!walk.exact()) listing.oldest_listed.reset();
        if (failure) {
            if (failure->is(SyncError::Cancelled)) return core::fail(*failure);
            log::warn(email_log, fmt::format("Failed to discover emails from '{}': {}", folder.display_name,
                                             failure->message()));
            result.push_skipped(folder.id, "Folder:" + folder.display_name, failure->message());
            if (newest.in_window == 0) folders_read.failed(*failure);  // a page read before counts as read
            continue;
        }
        // Stopped at the bound above the mails stored before: the older ones are read back by the next runs, from
        // the oldest listed down to the newest stored before (or the window's start), besides an older stretch
        // already waiting. A folder walked to its window's end has nothing left to read back.
        const auto cursor = read_backs.find(folder.id);
        const bool had_cursor = cursor != read_backs.end();
        const std::string part = "Folder:" + folder.display_name;
        if (newest.reached_end) {
            if (had_cursor) move_read_back(folder.id, std::nullopt);
        } else if (const auto stored_to = newest_stored_received(stored, folder.id);
                   newest.oldest_received && time_text_after(*newest.oldest_received, stored_to)) {
            move_read_back(folder.id,
                           ReadBackCursor{*newest.oldest_received, had_cursor ? cursor->second.until : stored_to});
            report_still_reading(in_window, folder.id, part, result);
        } else if (had_cursor) {
            graph::FolderWalk older(graph, folder.id, folder_page_size, cursor->second.before);
            std::optional<core::Error> older_failure;
            const WalkedStretch back =
                TRY(walk_stretch(*this, older, cursor->second.until, cancel, classify, nullptr, older_failure));
            if (older_failure) {
                if (older_failure->is(SyncError::Cancelled)) return core::fail(*older_failure);
                log::warn(email_log, fmt::format("Failed to read back older emails of '{}': {}", folder.display_name,
                                                 older_failure->message()));
                result.push_skipped(folder.id, part, older_failure->message());
            } else if (back.reached_end) {
                move_read_back(folder.id, std::nullopt);
            } else if (back.oldest_received) {
                move_read_back(folder.id, ReadBackCursor{*back.oldest_received, cursor->second.until});
                report_still_reading(back.in_window, folder.id, part, result);
            }
        }
        log::info(email_log, fmt::format("Discovered {} emails from folder: {}", in_window, folder.display_name));
        listed.emplace(folder.id, listing);
    }

    // A switched-on role no folder answers to is said, not passed over as a folder without mail. Found by name
    // only (the roles could not be read), a role not found may be a folder whose name is not in the table: the run
    // says it could not tell, and is not recorded as a synchronisation.
    for (const auto& [type, label] : role_labels) {
        if (found_types.contains(std::string(type)) || !enabled_type(std::string(type))) continue;
        if (!stats->roles_resolved) {
            log::warn(email_log, fmt::format("No mail folder known by name for the role '{}', roles unread", type));
            result.push_skipped(type, fmt::format("Folder:{}", label), std::string(roles_unknown));
            failures_.mark();
            continue;
        }
        log::warn(email_log, fmt::format("No mail folder found for the role '{}'", type));
        result.push_skipped(type, fmt::format("Folder:{}", label), std::string(no_folder_for_role));
    }

    // Only what a listing vouches for is deleted: the folder was listed without failure, and the mail lies in
    // the part of the folder that was listed (the whole folder, or down to the oldest listed message).
    for (const auto& item : stored) {
        if (seen.contains(item.common_record.key)) continue;
        const auto folder = listed.find(item.folder_id);
        if (folder == listed.end()) continue;
        const TimePoint received = item.common_record.created_at;
        if (cutoff_ && received < *cutoff_) continue;
        const bool covered = folder->second.complete ||
                             (folder->second.oldest_listed && received >= *folder->second.oldest_listed);
        if (!covered) continue;
        result.deleted_items.push_back(DiscoveredItem{item.common_record.is_update, item.common_record.key,
                                                      item.common_record.parent, item.common_record.location,
                                                      std::nullopt, ChangeKind::Deleted});
    }
    if (!result.deleted_items.empty()) {
        log::info(email_log, fmt::format("Detected {} emails deleted remotely", result.deleted_items.size()));
    }
    // The mails of a folder switched off in the settings leave the index with it, in this run.
    std::size_t left = 0;
    for (const auto& item : stored) {
        if (!switched_off.contains(item.folder_id) || seen.contains(item.common_record.key)) continue;
        result.deleted_items.push_back(DiscoveredItem{item.common_record.is_update, item.common_record.key,
                                                      item.common_record.parent, item.common_record.location,
                                                      std::nullopt, ChangeKind::Deleted});
        ++left;
    }
    if (left > 0) log::info(email_log, fmt::format("{} emails of folders switched off leave the index", left));
    TRY(folders_read.outcome(email_log, "mail folders"));
    return result;
}

}  // namespace lumora::sync
