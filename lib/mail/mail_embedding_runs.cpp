/*
 * Embeds stored mails in bulk and starts the bulk removal of their chunks. A run takes the account
 * fence, reads the due mails with their bodies into memory, passes them one by one to
 * `embed_email_content` and then brings the keyword rows in line. No state of a run is kept: what
 * is due follows from the missing chunk rows, so a stopped run is continued simply by starting
 * another.
 */
#include "mail/mail_embedding_runs.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/embedding_error.h"
#include "store/embedding_rows.h"
#include "store/fts_heads.h"

namespace lumora::mail {

namespace {

constexpr std::string_view runs_log = "email";

struct DueEmail {
    std::int64_t id = 0;
    std::string message_id;
    std::string body;
};

// Begins with AND, so it has to follow a WHERE clause, as it does after both branches of
// `select_due`. One chunk row is enough to rule a mail out: with 2 of its 3 windows stored, it is
// not selected again.
constexpr std::string_view due_conditions =
    " AND NOT EXISTS (SELECT 1 FROM unified_embeddings ue WHERE ue.source_type = 'Email' AND ue.content_id = "
    "e.message_id) AND e.body_content IS NOT NULL AND e.body_content != ''";

core::Result<std::vector<DueEmail>> select_due(store::DbPool& pool, const std::optional<std::string>& folder_id) {
    std::string sql = "SELECT e.id, e.message_id, e.body_content FROM emails e ";
    std::vector<store::Param> params;
    if (folder_id) {
        sql += "WHERE e.folder_id = ? AND e.include_in_rag = 1";
        params.emplace_back(*folder_id);
    } else {
        // The inner join also drops mails whose `folder_id` has no row in `email_folders`; the
        // branch above has no join, so there the folder's switch plays no part.
        sql += "JOIN email_folders f ON e.folder_id = f.id WHERE f.include_in_rag = 1 AND e.include_in_rag = 1";
    }
    sql += due_conditions;
    auto connection = pool.acquire();
    if (!connection) return core::fail(fmt::format("Failed to fetch emails: {}", connection.error().message()));
    auto rows = (*connection)->fetch_all(sql, params);
    if (!rows) return core::fail(fmt::format("Failed to fetch emails: {}", rows.error().message()));
    std::vector<DueEmail> due;
    due.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get<std::int64_t>("id");
        auto message_id = row.get<std::string>("message_id");
        auto body = row.get<std::optional<std::string>>("body_content");
        if (!id || !message_id || !body) {
            return core::fail(fmt::format("Failed to fetch emails: {}", "unreadable emails row"));
        }
        due.push_back({*id, std::move(*message_id), body->value_or("")});
    }
    return due;
}

}  // namespace

core::Result<MailRunOutcome> embed_due_emails(store::DbPool& pool, const MailEmbedder& embedder,
                                              const std::optional<std::string>& folder_id,
                                              const MailRunObserver& observer) {
    // The run's fence is the owner's before the e-mails are read: once another account took the data over, no chunk
    // of the mails read here is stored.
    const auto fence = graph::AccountFence::current();
    auto due = TRY(select_due(pool, folder_id));
    log::info(runs_log, folder_id ? fmt::format("Found {} emails without embeddings in folder", due.size())
                                  : fmt::format("Found {} emails without embeddings", due.size()));
    MailRunOutcome outcome;
    outcome.emails = due.size();
    std::uint64_t done = 0;
    for (const auto& email : due) {
        if (observer.cancelled && observer.cancelled()) {
            outcome.cancelled = true;
            break;
        }
        // `embed_email_content` takes a hold of the same fence before it stores, so this check
        // spares the embedding work for mails whose rows would be refused anyway. The caller sees
        // `cancelled` for this stop too.
        if (!fence.is_current()) {
            log::info(runs_log, "Email embedding stopped: another Microsoft account signed in");
            outcome.cancelled = true;
            break;
        }
        if (!email.body.empty()) {
            outcome.chunks += embed_email_content(pool, fence, embedder, email.message_id, email.id, email.body);
        }
        // Mails that stored nothing count as well, such as a 12-byte body, which is under the
        // 20-byte minimum. With 10 due and a stop after 3, `emails` is 10 and the last progress
        // call said 3 of 10.
        ++done;
        if (observer.progress) observer.progress(done, due.size());
    }
    // The keyword rows are rewritten from the chunk rows; a failure leaves the ones just stored in place.
    if (auto rebuilt = rebuild_email_fts(pool); !rebuilt) {
        log::warn(runs_log, fmt::format("Email FTS rebuild after embedding failed: {}", rebuilt.error().message()));
    }
    return outcome;
}

core::Result<std::uint64_t> delete_all_email_embeddings(store::DbPool& pool, store::BackgroundRemovals* background) {
    std::int64_t chunks = 0;
    {
        // The block ends the borrowing of this connection before the removal is given the pool. If
        // the count fails, the function returns here and no removal is started.
        auto connection = TRY(store::database_result(pool.acquire()));
        chunks = TRY(store::database_result(
            connection->fetch_int("SELECT COUNT(*) FROM unified_embeddings WHERE source_type = 'Email'")));
    }
    // Fenced first (the marks cleared, the mail's chunks out of every search), then removed in short transactions.
    TRY(store::database_result(store::start_bulk_removal(pool, background, store::removal_email_embeddings)));
    return static_cast<std::uint64_t>(chunks);
}

}  // namespace lumora::mail
