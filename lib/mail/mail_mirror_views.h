// What the mail screens read and change of the local mail mirror: the mirror's status figures, a folder's switches
// and the history window. (The stored e-mail page and the folder lists are read by the mail commands.)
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
#include "store/db_pool.h"

namespace lumora::mail {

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
