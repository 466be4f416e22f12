// What the mail screens read and change of the local mail mirror: a page of stored e-mails, the folders with their
// switches and counts, the mirror's status figures, a folder's switches and the history window.
//
// JSON answers carry snake_case keys in their fixed order, absent values as null. Figures that only decorate an
// answer (counts, folder lists) read as 0 or empty when their query fails; the statement an operation exists for
// answers its error text.
//
// Thread-safety: free functions over the pool.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/json_value.h"
#include "graph/mail_client.h"
#include "store/db_pool.h"

namespace lumora::mail {

// Newest first: the e-mails of one folder, or of every folder switched on for synchronisation. A negative limit
// has no upper bound. Error "Failed to get emails: {}".
std::expected<core::Json, std::string> local_emails_page(store::DbPool& pool, const std::optional<std::string>& folder_id,
                                                         std::int32_t skip, std::int32_t limit);

// Every known folder by display name: id, display_name, folder_type, sync_enabled, include_in_rag, total_count,
// local_count. Empty when unreadable.
core::Json folder_settings(store::DbPool& pool);

struct MirrorStatus {
    std::int64_t total_emails = 0;
    std::int64_t emails_with_embeddings = 0;
    std::optional<std::int64_t> last_sync;
    bool is_syncing = false;
    std::int32_t history_days = 30;
};
// Error "Failed to get sync status: {}" when the status row cannot be read (a missing row gives the defaults).
std::expected<MirrorStatus, std::string> mirror_status(store::DbPool& pool);
// The status object with `folders` as given.
core::Json mirror_status_json(const MirrorStatus& status, core::Json folders);
// Every known folder by display name: id, display_name, folder_type, sync_enabled, include_in_rag, local_count,
// emails_with_embeddings.
core::Json local_status_folders(store::DbPool& pool);
// The mailbox's folders as Graph lists them, joined with the local switches and counts.
core::Json live_status_folders(store::DbPool& pool, const graph::MailboxStats& stats);

// Switches a folder; switching retrieval off also removes the chunks of the folder's e-mails and marks them out
// of retrieval. Error "Failed to update folder: {}".
std::expected<void, std::string> set_folder_switches(store::DbPool& pool, std::string_view folder_id, bool sync_enabled,
                                                     bool include_in_rag);
// Error "Minimum history days is 1" below one day, "Failed to update history days: {}" when the write fails.
std::expected<void, std::string> set_history_days(store::DbPool& pool, std::int32_t days);

// The stored web link of an e-mail by its local id: not set when there is no such e-mail, a set optional holding
// nothing when it has no link. Error "Failed to fetch email: {}".
std::expected<std::optional<std::optional<std::string>>, std::string> stored_web_link(store::DbPool& pool,
                                                                                      std::uint64_t local_id);

}  // namespace lumora::mail
