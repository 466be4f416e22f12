/*
 * Answers questions about the local mail mirror and changes its settings through the shared pool.
 * Failures come back as finished English text, while counts that cannot be read fall back to 0. A
 * connection is taken for one step and let go before the next step needs its own. The history
 * setting written here is what the next folder run reads for its window, and switching a folder
 * out of retrieval also sets out to remove the chunks its mails already have.
 */
#include "mail/mail_mirror_views.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/embedding_rows.h"

namespace lumora::mail {

namespace {

constexpr std::string_view views_log = "email";

// A count that only decorates an answer: 0 when it cannot be read.
std::int64_t view_count_or_zero(store::DbPool& pool, std::string_view sql, std::initializer_list<store::Param> params = {}) {
    auto connection = pool.acquire();
    if (!connection) return 0;
    auto value = (*connection)->fetch_int(sql, params);
    return value ? *value : 0;
}

}  // namespace

std::expected<MirrorStatus, std::string> mirror_status(store::DbPool& pool) {
    MirrorStatus status;
    {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(fmt::format("Failed to get sync status: {}", connection.error().message()));
        auto row = (*connection)->fetch_optional("SELECT is_syncing, last_sync, history_days FROM email_sync_status WHERE id = 1");
        if (!row) return std::unexpected(fmt::format("Failed to get sync status: {}", row.error().message()));
        // An absent row 1 is no failure: status keeps its default values and the counts are still
        // read.
        if (*row) {
            // The lambda gives TRY somewhere to return to, so an unreadable column ends up as the
            // one error text below.
            auto read = [&]() -> core::Result<void> {
                status.is_syncing = TRY((*row)->get<bool>("is_syncing"));
                status.last_sync = TRY((*row)->get<std::optional<std::int64_t>>("last_sync"));
                status.history_days = TRY((*row)->get<std::int32_t>("history_days"));
                return {};
            }();
            if (!read) return std::unexpected(fmt::format("Failed to get sync status: {}", read.error().message()));
        }
    }
    status.total_emails = view_count_or_zero(pool, "SELECT COUNT(*) FROM emails");
    // DISTINCT counts mails, not chunks: a mail split into 3 chunks adds 1. The alias passed to
    // kept_chunks_sql has to match the one in FROM, because its text is appended to this query.
    status.emails_with_embeddings =
        view_count_or_zero(pool, "SELECT COUNT(DISTINCT e.content_id) FROM unified_embeddings e WHERE e.source_type = "
                                 "'Email'" + store::kept_chunks_sql(pool, "e").value_or(""));
    return status;
}

core::Json mirror_status_json(const MirrorStatus& status, core::Json folders) {
    core::Json out = core::Json::object();
    out["total_emails"] = status.total_emails;
    out["emails_with_embeddings"] = status.emails_with_embeddings;
    // A missing time stays in the answer as null, so the key is present either way and the value
    // cannot be mistaken for time 0.
    out["last_sync"] = status.last_sync ? core::Json(*status.last_sync) : core::Json(nullptr);
    out["is_syncing"] = status.is_syncing;
    out["history_days"] = status.history_days;
    out["folders"] = std::move(folders);
    return out;
}

std::expected<void, std::string> set_folder_switches(store::DbPool& pool, std::string_view folder_id, bool sync_enabled,
                                                     bool include_in_rag) {
    log::info(views_log, fmt::format("Setting folder sync: {} (sync={}, rag={})", folder_id, sync_enabled, include_in_rag));
    {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(fmt::format("Failed to update folder: {}", connection.error().message()));
        auto done = (*connection)->execute("UPDATE email_folders SET sync_enabled = ?, include_in_rag = ? WHERE id = ?",
                                           {sync_enabled, include_in_rag, folder_id});
        if (!done) return std::unexpected(fmt::format("Failed to update folder: {}", done.error().message()));
    }
    // The chunks depend on include_in_rag alone: a folder with sync off and retrieval on keeps
    // them.
    if (include_in_rag) return {};
    // The folder's e-mails that have chunk rows, whatever their own mark says.
    std::vector<std::string> embedded;
    // The ids are read before anything is cleared, since the join needs the chunk rows. From here
    // on failures are not reported: the switches are already stored, and a failed read leaves the
    // list empty and ends the call as a success.
    if (auto connection = pool.acquire()) {
        auto rows = (*connection)->fetch_all(
            "SELECT DISTINCT e.message_id FROM emails e JOIN unified_embeddings ue ON ue.content_id = e.message_id AND "
            "ue.source_type = 'Email' WHERE e.folder_id = ?",
            {folder_id});
        if (rows) {
            for (const auto& row : *rows) {
                if (auto id = row.get<std::string>("message_id")) embedded.push_back(std::move(*id));
            }
        }
    }
    if (embedded.empty()) return {};
    // The marks first: a mail is never marked embedded once its chunks are gone.
    if (auto connection = pool.acquire()) {
        (void)(*connection)->execute("UPDATE emails SET has_embeddings = 0, include_in_rag = 0 WHERE folder_id = ?",
                                     {folder_id});
    }
    (void)store::clear_embeddings_for_contents(pool, embedded, "Email");
    log::info(views_log, fmt::format("Cleaned up embeddings for {} emails in disabled folder {}", embedded.size(), folder_id));
    return {};
}

std::expected<void, std::string> set_history_days(store::DbPool& pool, std::int32_t days) {
    log::info(views_log, fmt::format("Setting history days to {}", days));
    // Zero or fewer days would put the window's start at or after now: nothing would ever be mirrored.
    if (days < 1) return std::unexpected(std::string("Minimum history days is 1"));
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(fmt::format("Failed to update history days: {}", connection.error().message()));
    // The new value counts from the next folder run on; a run under way worked out its window at
    // the start.
    auto done = (*connection)->execute("UPDATE email_sync_status SET history_days = ? WHERE id = 1", {days});
    if (!done) return std::unexpected(fmt::format("Failed to update history days: {}", done.error().message()));
    return {};
}

// Three outcomes are kept apart: an error text when the read fails, an empty outer optional when
// no mail has this id, and an outer optional holding an empty one when the mail exists without a
// link.
std::expected<std::optional<std::optional<std::string>>, std::string> stored_web_link(store::DbPool& pool,
                                                                                      std::uint64_t local_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(fmt::format("Failed to fetch email: {}", connection.error().message()));
    // Ids beyond the signed range match no row.
    const auto id = local_id > static_cast<std::uint64_t>(INT64_MAX) ? std::int64_t{-1} : static_cast<std::int64_t>(local_id);
    auto row = (*connection)->fetch_optional("SELECT web_link FROM emails WHERE rowid = ?", {id});
    if (!row) return std::unexpected(fmt::format("Failed to fetch email: {}", row.error().message()));
    if (!*row) return std::optional<std::optional<std::string>>{};
    auto link = (*row)->get<std::optional<std::string>>("web_link");
    if (!link) return std::unexpected(fmt::format("Failed to fetch email: {}", link.error().message()));
    // The explicit outer type keeps an absent link wrapped, so it is not confused with the missing
    // mail returned above.
    return std::optional<std::optional<std::string>>(std::move(*link));
}

}  // namespace lumora::mail
