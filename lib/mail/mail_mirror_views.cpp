#include "mail/mail_mirror_views.h"

#include <fmt/format.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "store/embedding_rows.h"

namespace lumora::mail {

namespace {

constexpr std::string_view views_log = "email";

core::Json view_text_or_null(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(nullptr); }

core::Json view_recipients_json(const std::optional<std::string>& stored) {
    return core::Json(graph::recipients_from_stored(stored));
}

// A count that only decorates an answer: 0 when it cannot be read.
std::int64_t view_count_or_zero(store::DbPool& pool, std::string_view sql, std::initializer_list<store::Param> params = {}) {
    auto connection = pool.acquire();
    if (!connection) return 0;
    auto value = (*connection)->fetch_int(sql, params);
    return value ? *value : 0;
}

constexpr std::string_view view_folder_embedded_count_sql =
    "SELECT COUNT(DISTINCT ue.content_id) FROM unified_embeddings ue JOIN emails em ON ue.content_id = em.message_id "
    "WHERE ue.source_type = 'Email' AND em.folder_id = ?";

core::Result<core::Json> view_email_json(const store::Row& row) {
    core::Json e = core::Json::object();
    e["id"] = TRY(row.get<std::int64_t>("id"));
    e["message_id"] = TRY(row.get<std::string>("message_id"));
    e["subject"] = TRY(row.get<std::optional<std::string>>("subject")).value_or("");
    e["from_name"] = TRY(row.get<std::optional<std::string>>("from_name")).value_or("");
    e["from_email"] = TRY(row.get<std::optional<std::string>>("from_email")).value_or("");
    e["to_recipients"] = view_recipients_json(TRY(row.get<std::optional<std::string>>("to_recipients")));
    e["cc_recipients"] = view_recipients_json(TRY(row.get<std::optional<std::string>>("cc_recipients")));
    e["body_content"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("body_content")));
    e["body_preview"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("body_preview")));
    e["received_datetime"] = TRY(row.get<std::string>("received_datetime"));
    e["web_link"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("web_link")));
    e["importance"] = TRY(row.get<std::string>("importance"));
    e["is_read"] = TRY(row.get<std::optional<bool>>("is_read")).value_or(false);
    e["has_attachments"] = TRY(row.get<std::optional<bool>>("has_attachments")).value_or(false);
    e["folder_id"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("folder_id")));
    e["include_in_rag"] = TRY(row.get<std::optional<bool>>("include_in_rag")).value_or(false);
    e["has_embeddings"] = TRY(row.get<bool>("has_embeddings"));
    return e;
}

struct ViewFolderSwitches {
    std::string id;
    bool sync_enabled = false;
    bool include_in_rag = false;
};

// The rows of `sql` as the JSON objects `to_json` makes of them. A row that does not read empties the list, as a
// failed query does: the folder lists only decorate their answers.
core::Json folder_rows_json(store::DbPool& pool, const char* sql,
                            const std::function<core::Result<core::Json>(const store::Row&)>& to_json) {
    core::Json out = core::Json::array();
    auto connection = pool.acquire();
    if (!connection) return out;
    auto rows = (*connection)->fetch_all(sql);
    if (!rows) return out;
    for (const auto& row : *rows) {
        auto folder = to_json(row);
        if (!folder) return core::Json::array();
        out.push_back(std::move(*folder));
    }
    return out;
}

}  // namespace

std::expected<core::Json, std::string> local_emails_page(store::DbPool& pool, const std::optional<std::string>& folder_id,
                                                         std::int32_t skip, std::int32_t limit) {
    static constexpr std::string_view columns =
        "SELECT e.id, e.message_id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, "
        "e.body_content, e.body_preview, e.received_datetime, e.web_link, e.importance, e.is_read, "
        "e.has_attachments, e.folder_id, e.include_in_rag, COALESCE(e.has_embeddings, 0) as has_embeddings FROM "
        "emails e ";
    auto fail = [](const core::Error& error) { return std::unexpected(fmt::format("Failed to get emails: {}", error.message())); };
    auto connection = pool.acquire();
    if (!connection) return fail(connection.error());
    core::Result<std::vector<store::Row>> rows = core::fail("not run");
    if (folder_id) {
        rows = (*connection)->fetch_all(
            fmt::format("{}WHERE e.folder_id = ? ORDER BY e.received_datetime DESC LIMIT ? OFFSET ?", columns),
            {*folder_id, limit, skip});
    } else {
        rows = (*connection)->fetch_all(
            // "+" keeps the planner off the folder index: walking the date index newest first and stopping after
            // the page beats sorting every e-mail of the enabled folders.
            fmt::format("{}WHERE +e.folder_id IN (SELECT id FROM email_folders WHERE sync_enabled = 1) ORDER BY "
                        "e.received_datetime DESC LIMIT ? OFFSET ?",
                        columns),
            {limit, skip});
    }
    if (!rows) return fail(rows.error());
    core::Json out = core::Json::array();
    for (const auto& row : *rows) {
        auto email = view_email_json(row);
        if (!email) return fail(email.error());
        out.push_back(std::move(*email));
    }
    return out;
}

core::Json folder_settings(store::DbPool& pool) {
    return folder_rows_json(
        pool,
        "SELECT ef.id, ef.display_name, ef.folder_type, COALESCE(ef.sync_enabled, 0) as sync_enabled, "
        "COALESCE(ef.include_in_rag, 0) as include_in_rag, COALESCE(ef.total_count, 0) as total_count, "
        "(SELECT COUNT(*) FROM emails WHERE folder_id = ef.id) as local_count FROM email_folders ef ORDER BY "
        "ef.display_name",
        [](const store::Row& row) -> core::Result<core::Json> {
            core::Json f = core::Json::object();
            f["id"] = TRY(row.get<std::string>("id"));
            f["display_name"] = TRY(row.get<std::string>("display_name"));
            f["folder_type"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("folder_type")));
            f["sync_enabled"] = TRY(row.get<bool>("sync_enabled"));
            f["include_in_rag"] = TRY(row.get<bool>("include_in_rag"));
            f["total_count"] = TRY(row.get<std::int32_t>("total_count"));
            f["local_count"] = TRY(row.get<std::int64_t>("local_count"));
            return f;
        });
}

std::expected<MirrorStatus, std::string> mirror_status(store::DbPool& pool) {
    MirrorStatus status;
    {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(fmt::format("Failed to get sync status: {}", connection.error().message()));
        auto row = (*connection)->fetch_optional("SELECT is_syncing, last_sync, history_days FROM email_sync_status WHERE id = 1");
        if (!row) return std::unexpected(fmt::format("Failed to get sync status: {}", row.error().message()));
        if (*row) {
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
    status.emails_with_embeddings =
        view_count_or_zero(pool, "SELECT COUNT(DISTINCT content_id) FROM unified_embeddings WHERE source_type = 'Email'");
    return status;
}

core::Json mirror_status_json(const MirrorStatus& status, core::Json folders) {
    core::Json out = core::Json::object();
    out["total_emails"] = status.total_emails;
    out["emails_with_embeddings"] = status.emails_with_embeddings;
    out["last_sync"] = status.last_sync ? core::Json(*status.last_sync) : core::Json(nullptr);
    out["is_syncing"] = status.is_syncing;
    out["history_days"] = status.history_days;
    out["folders"] = std::move(folders);
    return out;
}

core::Json local_status_folders(store::DbPool& pool) {
    return folder_rows_json(
        pool,
        "SELECT ef.id, ef.display_name, ef.folder_type, COALESCE(ef.sync_enabled, 0) as sync_enabled, "
        "COALESCE(ef.include_in_rag, 0) as include_in_rag, (SELECT COUNT(*) FROM emails WHERE folder_id = ef.id) as "
        "local_count, (SELECT COUNT(DISTINCT ue.content_id) FROM unified_embeddings ue JOIN emails e ON ue.content_id "
        "= e.message_id WHERE ue.source_type = 'Email' AND e.folder_id = ef.id) as emails_with_embeddings FROM "
        "email_folders ef ORDER BY ef.display_name",
        [](const store::Row& row) -> core::Result<core::Json> {
            core::Json f = core::Json::object();
            f["id"] = TRY(row.get<std::string>("id"));
            f["display_name"] = TRY(row.get<std::string>("display_name"));
            f["folder_type"] = view_text_or_null(TRY(row.get<std::optional<std::string>>("folder_type")));
            f["sync_enabled"] = TRY(row.get<bool>("sync_enabled"));
            f["include_in_rag"] = TRY(row.get<bool>("include_in_rag"));
            f["local_count"] = TRY(row.get<std::int64_t>("local_count"));
            f["emails_with_embeddings"] = TRY(row.get<std::int64_t>("emails_with_embeddings"));
            return f;
        });
}

core::Json live_status_folders(store::DbPool& pool, const graph::MailboxStats& stats) {
    std::vector<ViewFolderSwitches> local;
    if (auto connection = pool.acquire()) {
        auto rows = (*connection)->fetch_all(
            "SELECT id, display_name, folder_type, sync_enabled, include_in_rag FROM email_folders ORDER BY display_name");
        if (rows) {
            for (const auto& row : *rows) {
                auto id = row.get<std::string>("id");
                if (!id) continue;
                local.push_back({std::move(*id), row.get<std::optional<bool>>("sync_enabled").value_or(std::nullopt).value_or(false),
                                 row.get<std::optional<bool>>("include_in_rag").value_or(std::nullopt).value_or(false)});
            }
        }
    }
    core::Json out = core::Json::array();
    for (const auto& folder : stats.folders) {
        ViewFolderSwitches switches;
        for (const auto& l : local) {
            if (l.id == folder.id) {
                switches = l;
                break;
            }
        }
        core::Json f = core::Json::object();
        f["id"] = folder.id;
        f["display_name"] = folder.display_name;
        f["folder_type"] = view_text_or_null(folder.folder_type);
        f["total_count"] = folder.total_count;
        f["unread_count"] = folder.unread_count;
        f["sync_enabled"] = switches.sync_enabled;
        f["include_in_rag"] = switches.include_in_rag;
        f["local_count"] = view_count_or_zero(pool, "SELECT COUNT(*) FROM emails WHERE folder_id = ?", {folder.id});
        f["emails_with_embeddings"] = view_count_or_zero(pool, view_folder_embedded_count_sql, {folder.id});
        out.push_back(std::move(f));
    }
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
    if (include_in_rag) return {};
    // The folder's e-mails that have chunk rows, whatever their own mark says.
    std::vector<std::string> embedded;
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
    (void)store::clear_embeddings_for_contents(pool, embedded, "Email");
    if (auto connection = pool.acquire()) {
        (void)(*connection)->execute("UPDATE emails SET has_embeddings = 0, include_in_rag = 0 WHERE folder_id = ?",
                                     {folder_id});
    }
    log::info(views_log, fmt::format("Cleaned up embeddings for {} emails in disabled folder {}", embedded.size(), folder_id));
    return {};
}

std::expected<void, std::string> set_history_days(store::DbPool& pool, std::int32_t days) {
    log::info(views_log, fmt::format("Setting history days to {}", days));
    // Zero or fewer days would put the window's start at or after now: nothing would ever be mirrored.
    if (days < 1) return std::unexpected(std::string("Minimum history days is 1"));
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(fmt::format("Failed to update history days: {}", connection.error().message()));
    auto done = (*connection)->execute("UPDATE email_sync_status SET history_days = ? WHERE id = 1", {days});
    if (!done) return std::unexpected(fmt::format("Failed to update history days: {}", done.error().message()));
    return {};
}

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
    return std::optional<std::optional<std::string>>(std::move(*link));
}

}  // namespace lumora::mail
