// The local mail mirror's commands: the stored e-mail list, full and one-folder synchronisation, the folder
// switches and history window, the mail settings, the mirror's status and opening a stored e-mail in Outlook on
// the web. The logic lives in lib/mail; these handlers decode, take the session token where Graph is read, and
// word the answers.
#include <fmt/format.h>

#include <optional>
#include <string>

#include "commands/command_context.h"
#include "commands/command_registry.h"
#include "commands/config_access.h"
#include "commands/file_commands_support.h"
#include "commands/graph_command_support.h"
#include "config/source_sync_config.h"
#include "graph/mail_client.h"
#include "core/text/debug_quote.h"
#include "html/html_sanitizer.h"
#include "log/logger.h"
#include "mail/mail_list.h"
#include "mail/mail_live.h"
#include "mail/mail_mirror.h"
#include "mail/mail_mirror_views.h"
#include "sync/m365/email_provider.h"
#include "store/bulk_removal.h"
#include "store/desktop_rows.h"
#include "tasks/task_manager.h"

namespace lumora::commands {

namespace {

// Serves the stored copy of the mailbox. A handler that cannot work without the database tests it
// first, then hands the pool to the mail library and passes its error text on; the two settings
// commands also answer without one. Folder lists and counts go through small helpers that turn a
// failed read into an empty list or 0, so a status answer survives them. The general mail settings
// live in the application configuration, while the switches of single folders go to the database.
constexpr std::string_view mirror_commands_log = "email";

// `afterReceived` and `afterId` name the last e-mail of the previous page (its `received_datetime` and `id`): the
// page then starts right after it, at the same cost at any depth; `skip` counts from there.
struct MirrorLocalEmailsArgs {
    std::optional<std::string> folder_id;
    std::optional<std::int32_t> skip;
    // Absent means 50; more than 100 is cut to 100 by the handler.
    std::optional<std::int32_t> limit;
    std::optional<std::string> after_received;
    std::optional<std::int64_t> after_id;
};
const core::json::Record<MirrorLocalEmailsArgs>& json_record(core::json::Tag<MirrorLocalEmailsArgs>) {
    static const core::json::Record<MirrorLocalEmailsArgs> record(
        "MirrorLocalEmailsArgs", core::json::field("folderId", &MirrorLocalEmailsArgs::folder_id),
        core::json::field("skip", &MirrorLocalEmailsArgs::skip), core::json::field("limit", &MirrorLocalEmailsArgs::limit),
        core::json::field("afterReceived", &MirrorLocalEmailsArgs::after_received),
        core::json::field("afterId", &MirrorLocalEmailsArgs::after_id));
    return record;
}

struct MirrorSyncFolderArgs {
    std::string folder_id;
    // Becomes the cap of the folder's synchronisation; when absent, the cap stays unset.
    std::optional<std::int32_t> max_emails;
};
const core::json::Record<MirrorSyncFolderArgs>& json_record(core::json::Tag<MirrorSyncFolderArgs>) {
    static const core::json::Record<MirrorSyncFolderArgs> record(
        "MirrorSyncFolderArgs", core::json::field("folderId", &MirrorSyncFolderArgs::folder_id),
        core::json::field("maxEmails", &MirrorSyncFolderArgs::max_emails));
    return record;
}

// Both switches are handed to the store together, so a caller changing one must send the present
// value of the other as well.
struct MirrorFolderSwitchArgs {
    std::string folder_id;
    bool sync_enabled = false;
    bool include_in_rag = false;
};
const core::json::Record<MirrorFolderSwitchArgs>& json_record(core::json::Tag<MirrorFolderSwitchArgs>) {
    static const core::json::Record<MirrorFolderSwitchArgs> record(
        "MirrorFolderSwitchArgs", core::json::field("folderId", &MirrorFolderSwitchArgs::folder_id),
        core::json::field("syncEnabled", &MirrorFolderSwitchArgs::sync_enabled),
        core::json::field("includeInRag", &MirrorFolderSwitchArgs::include_in_rag));
    return record;
}

// These days go to mail::set_history_days with the database pool, whereas the history_days of
// email_update_sync_config goes to the configuration. The handler checks no range itself.
struct MirrorHistoryDaysArgs {
    std::int32_t days = 0;
};
const core::json::Record<MirrorHistoryDaysArgs>& json_record(core::json::Tag<MirrorHistoryDaysArgs>) {
    static const core::json::Record<MirrorHistoryDaysArgs> record("MirrorHistoryDaysArgs",
                                                            core::json::field("days", &MirrorHistoryDaysArgs::days));
    return record;
}

// Carries the whole mail section, not a change to it: email_update_sync_config puts it in place of
// the stored one.
struct MirrorSyncConfigArgs {
    config::EmailSyncConfig config;
};
const core::json::Record<MirrorSyncConfigArgs>& json_record(core::json::Tag<MirrorSyncConfigArgs>) {
    static const core::json::Record<MirrorSyncConfigArgs> record(
        "MirrorSyncConfigArgs", core::json::field("config", &MirrorSyncConfigArgs::config));
    return record;
}

struct MirrorOpenMessageArgs {
    std::uint64_t numeric_id = 0;
};
const core::json::Record<MirrorOpenMessageArgs>& json_record(core::json::Tag<MirrorOpenMessageArgs>) {
    static const core::json::Record<MirrorOpenMessageArgs> record(
        "MirrorOpenMessageArgs", core::json::field("numericId", &MirrorOpenMessageArgs::numeric_id));
    return record;
}

// Keeps the key in the answer with a JSON null, so a reader can tell an absent text from an empty
// one.
core::Json mirror_text_or_null(const std::optional<std::string>& text) {
    return text ? core::Json(*text) : core::Json(nullptr);
}

// A count that only decorates an answer: 0 when it cannot be read.
std::int64_t mirror_count_or_zero(store::DbPool& pool, std::string_view sql,
                                  std::initializer_list<store::Param> params = {}) {
    auto connection = pool.acquire();
    if (!connection) return 0;
    // A failed query and a real count of nothing give the same 0, so the result must not decide
    // anything, such as whether rows may be removed.
    auto value = (*connection)->fetch_int(sql, params);
    return value ? *value : 0;
}

// The rows of a folder list; an unreadable list is empty, since the folders only decorate their answers.
template <class R>
std::vector<R> mirror_folder_rows(store::DbPool& pool, std::string_view sql, std::string_view query) {
    // R supplies the column layout the rows are read with, so each statement passed in has to
    // select what that layout expects.
    auto connection = pool.acquire();
    if (!connection) return {};
    auto rows = store::read_rows(**connection, R::layout(), sql, {}, query);
    return rows ? std::move(*rows) : std::vector<R>{};
}

// Keeps the order of the rows, which the statements set by display name. No folders gives an empty
// array, never null.
template <class R>
core::Json mirror_folders_json(const std::vector<R>& folders) {
    core::Json out = core::Json::array();
    for (const auto& folder : folders) out.push_back(store::to_json(folder));
    return out;
}

// The folder list of the settings answer. Switches and totals that are NULL in the table read as
// 0; local_count is counted from the stored mails at each call, while total_count is the figure
// saved with the folder.
core::Json mirror_folder_settings(store::DbPool& pool) {
    return mirror_folders_json(mirror_folder_rows<store::EmailFolderConfig>(
        pool,
        "SELECT ef.id, ef.display_name, ef.folder_type, COALESCE(ef.sync_enabled, 0) as sync_enabled, "
        "COALESCE(ef.include_in_rag, 0) as include_in_rag, COALESCE(ef.total_count, 0) as total_count, "
        "(SELECT COUNT(*) FROM emails WHERE folder_id = ef.id) as local_count FROM email_folders ef ORDER BY "
        "ef.display_name",
        "email_get_sync_config"));
}

// Counts mails, not chunks, as embedded: DISTINCT makes a mail with five chunks count once. The
// text of kept_chunks_sql is set inside the subquery, before its closing parenthesis, so it has to
// continue the WHERE clause and use the alias ue. When there is none, an empty text leaves the
// condition out. The joined string is a temporary that lives until the whole call has read its
// rows.
core::Json mirror_local_status_folders(store::DbPool& pool) {
    return mirror_folders_json(mirror_folder_rows<store::EmailFolderLocal>(
        pool,
        "SELECT ef.id, ef.display_name, ef.folder_type, COALESCE(ef.sync_enabled, 0) as sync_enabled, "
        "COALESCE(ef.include_in_rag, 0) as include_in_rag, (SELECT COUNT(*) FROM emails WHERE folder_id = ef.id) as "
        "local_count, (SELECT COUNT(DISTINCT ue.content_id) FROM unified_embeddings ue JOIN emails e ON ue.content_id "
        "= e.message_id WHERE ue.source_type = 'Email' AND e.folder_id = ef.id" +
            store::kept_chunks_sql(pool, "ue").value_or("") +
            ") as emails_with_embeddings FROM email_folders ef ORDER BY ef.display_name",
        "email_get_sync_status_local"));
}

// The mailbox's folders as Graph lists them, joined with the local switches and counts. A folder the store does
// not know (or cannot read) shows both switches off.
core::Json mirror_live_status_folders(store::DbPool& pool, const graph::MailboxStats& stats) {
    // The local folders are read once, before the loop, and matched in memory. The counts are
    // queried per folder: a mailbox of 20 folders takes 40 count queries.
    const auto local = mirror_folder_rows<store::EmailFolderSyncRow>(
        pool,
        "SELECT id, display_name, folder_type, sync_enabled, include_in_rag FROM email_folders ORDER BY display_name",
        "email_get_sync_status");
    // Chunks a removal under way has fenced (the mail switched off, its embeddings being made again) count for none.
    const std::string kept = store::kept_chunks_sql(pool, "ue").value_or("");
    core::Json out = core::Json::array();
    for (const auto& folder : stats.folders) {
        // Declared inside the loop so that each folder starts from the defaults. Kept outside, the
        // switches of the last match would show on the next folder the store does not know.
        store::EmailFolderSyncRow switches;
        for (const auto& l : local) {
            // Matched by id, since a display name can change or occur twice.
            if (l.id == folder.id) {
                switches = l;
                break;
            }
        }
        core::Json f = core::Json::object();
        f["id"] = folder.id;
        f["display_name"] = folder.display_name;
        f["folder_type"] = mirror_text_or_null(folder.folder_type);
        f["total_count"] = folder.total_count;
        f["unread_count"] = folder.unread_count;
        f["sync_enabled"] = switches.sync_enabled;
        f["include_in_rag"] = switches.include_in_rag;
        // Both this count and the next fall back to 0 by themselves, so one failed query costs a
        // single figure and not the folder or the list.
        f["local_count"] = mirror_count_or_zero(pool, "SELECT COUNT(*) FROM emails WHERE folder_id = ?", {folder.id});
        // The extra condition follows the folder placeholder. Only the folder id is bound, so that
        // condition must bring no placeholder of its own.
        f["emails_with_embeddings"] = mirror_count_or_zero(
            pool,
            "SELECT COUNT(DISTINCT ue.content_id) FROM unified_embeddings ue JOIN emails em ON ue.content_id = "
            "em.message_id WHERE ue.source_type = 'Email' AND em.folder_id = ?" + kept,
            {folder.id});
        out.push_back(std::move(f));
    }
    return out;
}

// The window's form of a stored e-mail: absent sender and subject texts are empty, the recipients lists.
core::Json mirror_email_json(const store::LocalEmailRow& row) {
    core::Json e = core::Json::object();
    e["id"] = row.id;
    e["message_id"] = row.message_id;
    e["subject"] = row.subject.value_or("");
    e["from_name"] = row.from_name.value_or("");
    e["from_email"] = row.from_email.value_or("");
    // The stored recipient text is turned back into a list here, so the window does not have to
    // know how it is stored.
    e["to_recipients"] = core::Json(graph::recipients_from_stored(row.to_recipients));
    e["cc_recipients"] = core::Json(graph::recipients_from_stored(row.cc_recipients));
    // Written out as it stands in the row. The caller must have cleaned the HTML before this, as
    // email_get_local_emails does.
    e["body_content"] = mirror_text_or_null(row.body_content);
    e["body_preview"] = mirror_text_or_null(row.body_preview);
    // Together with the id, this is what the caller sends back as afterReceived and afterId to get
    // the next page, so it must leave in its stored form.
    e["received_datetime"] = row.received_datetime;
    e["web_link"] = mirror_text_or_null(row.web_link);
    e["importance"] = row.importance;
    e["is_read"] = row.is_read;
    e["has_attachments"] = row.has_attachments;
    e["folder_id"] = mirror_text_or_null(row.folder_id);
    e["include_in_rag"] = row.include_in_rag;
    e["has_embeddings"] = row.has_embeddings;
    return e;
}

// Newest first, ties by id: the e-mails of one folder, or of every folder switched on for synchronisation.
std::expected<std::vector<store::LocalEmailRow>, std::string> mirror_local_emails(store::DbPool& pool,
                                                                                const mail::MailListPage& page) {
    // Only the start of the statement: mail_list_query adds the rest according to the page asked
    // for. The alias e and the space at the end are needed for what follows to join on.
    static constexpr std::string_view columns =
        "SELECT e.id, e.message_id, e.subject, e.from_name, e.from_email, e.to_recipients, e.cc_recipients, "
        "e.body_content, e.body_preview, e.received_datetime, e.web_link, e.importance, e.is_read, "
        "e.has_attachments, e.folder_id, e.include_in_rag, COALESCE(e.has_embeddings, 0) as has_embeddings FROM "
        "emails e ";
    // Gives a failed connection and a failed query the same wording, and turns the store's error
    // into the text a command returns.
    auto fail = [](const core::Error& error) {
        return std::unexpected(fmt::format("Failed to get emails: {}", error.message()));
    };
    auto connection = pool.acquire();
    if (!connection) return fail(connection.error());
    const auto query = mail::mail_list_query(columns, page);
    auto rows = store::read_rows(**connection, store::LocalEmailRow::layout(), query.sql, query.params,
                               "email_get_local_emails");
    if (!rows) return fail(rows.error());
    // The rows come in a result with another error type, so the vector is moved into a new one;
    // without the move, all the mail bodies would be copied.
    return std::move(*rows);
}

// For log lines only: None and an empty text in quotes stay distinguishable.
std::string mirror_optional_text_debug(const std::optional<std::string>& text) {
    return text ? fmt::format("Some({})", core::debug_quote(*text)) : std::string("None");
}

CommandResult email_get_local_emails(CommandContext& context, const MirrorLocalEmailsArgs& args) {
    if (!context.db) return std::unexpected(state_not_managed("state", "email_get_local_emails"));
    // Half a position would be read as the list's start and repeat the first page.
    if (args.after_received.has_value() != args.after_id.has_value()) {
        return std::unexpected(std::string("afterReceived and afterId go together"));
    }
    mail::MailListPage request;
    request.folder_id = args.folder_id;
    request.skip = args.skip.value_or(0);
    // Only the upper bound is set here: absent gives 50, 20 stays 20 and 500 becomes 100.
    request.limit = args.limit ? std::min(*args.limit, 100) : 50;
    // Reading after_id without a test of its own relies on the pair check above; if that check
    // goes, this line must test both.
    if (args.after_received) request.after = mail::MailListKey{*args.after_received, *args.after_id};
    log::info(mirror_commands_log, fmt::format("Getting local emails: folder={}, skip={}, limit={}, after={}",
                                               mirror_optional_text_debug(args.folder_id), request.skip,
                                               request.limit,
                                               request.after ? fmt::format("{}/{}", request.after->received_datetime,
                                                                           request.after->id)
                                                             : std::string("None")));
    // Nothing is sent in part: if the read fails, the command answers with the error alone. If no
    // mail matches, the answer is an empty array.
    auto emails = mirror_local_emails(*context.db, request);
    if (!emails) return std::unexpected(std::move(emails.error()));
    core::Json page = core::Json::array();
    for (auto& email : *emails) {
        // Mail is written by other people: its HTML reaches the window only through the allow-list cleaner.
        if (email.body_content) email.body_content = html::sanitize_html(*email.body_content);
        page.push_back(mirror_email_json(email));
    }
    return page;
}

// Runs the whole synchronisation within this call and answers with its total. Besides the database
// it needs the task manager, which the one-folder command does not.
CommandResult email_sync_all(CommandContext& context, const core::Json&) {
    constexpr std::string_view command = "email_sync_all";
    if (!context.db) return std::unexpected(state_not_managed("state", command));
    if (!context.tasks) return std::unexpected(state_not_managed("state", command));
    // The library gets callbacks instead of a ready client, so the token is fetched when the run
    // asks for it. The lambdas hold context by reference and must not be kept beyond this call.
    // The command name is captured by value, as a view of a literal.
    const mail::FullSyncServices services{
        .pool = *context.db,
        .tasks = *context.tasks,
        .access_token = [&context, command] { return graph_support::access_token(context, command); },
        .client_for_token = [&context](std::string token, graph::AccountFence fence) {
            // The fence received with the token goes on to the client together with it. The token
            // is moved, so it cannot be used again in this lambda.
            return graph_support::client_for_token(context, std::move(token), fence);
        },
        .now_seconds = [&context] { return unix_now(context); },
    };
    auto total = mail::run_full_mail_sync(services);
    if (!total) return std::unexpected(std::move(total.error()));
    return core::Json(*total);
}

// Needs a client before anything else happens: without a session it ends here, with no mail read
// or written. The client is made once and serves the whole folder.
CommandResult email_sync_folder(CommandContext& context, const MirrorSyncFolderArgs& args) {
    constexpr std::string_view command = "email_sync_folder";
    if (!context.db) return std::unexpected(state_not_managed("state", command));
    auto client = graph_support::client(context, command);
    if (!client) return std::unexpected(std::move(client.error()));
    mail::FolderSyncOptions options;
    options.cap = args.max_emails;
    // The clock comes from the context, as in the full run, so both measure time from the same
    // source.
    options.now_seconds = unix_now(context);
    auto written = mail::sync_folder_emails(*context.db, *client, args.folder_id, options);
    if (!written) return std::unexpected(std::move(written.error()));
    return core::Json(*written);
}

// Success answers null; a failure gives the library's own text unchanged.
CommandResult email_set_folder_sync(CommandContext& context, const MirrorFolderSwitchArgs& args) {
    if (!context.db) return std::unexpected(state_not_managed("state", "email_set_folder_sync"));
    auto done = mail::set_folder_switches(*context.db, args.folder_id, args.sync_enabled, args.include_in_rag);
    if (!done) return std::unexpected(std::move(done.error()));
    return core::Json(nullptr);
}

CommandResult email_set_history_days(CommandContext& context, const MirrorHistoryDaysArgs& args) {
    if (!context.db) return std::unexpected(state_not_managed("state", "email_set_history_days"));
    auto done = mail::set_history_days(*context.db, args.days);
    if (!done) return std::unexpected(std::move(done.error()));
    return core::Json(nullptr);
}

CommandResult email_get_sync_config(CommandContext& context, const core::Json&) {
    log::info(mirror_commands_log, "Getting email sync config");
    // The lambda returns by value, so section is a copy and the fields written below belong to one
    // reading of the configuration, even if it changes meanwhile.
    const auto section = read_config(context, [](const config::AppConfig& c) { return c.integrations.email_sync; });
    core::Json out = core::Json::object();
    out["history_days"] = section.history_days;
    out["sync_interval_minutes"] = section.sync_interval_minutes;
    out["include_inbox"] = section.include_inbox;
    out["include_sent"] = section.include_sent;
    out["include_drafts"] = section.include_drafts;
    out["include_archive"] = section.include_archive;
    // Without a database the settings are still answered, with an empty folder list.
    out["folders"] = context.db ? mirror_folder_settings(*context.db) : core::Json::array();
    return out;
}

// Stores the new settings, then takes out the mails of folder kinds that were on before and are
// off now. The order matters: check, remember the old switches, save, remove.
CommandResult email_update_sync_config(CommandContext& context, const MirrorSyncConfigArgs& args) {
    const auto& c = args.config;
    log::info(mirror_commands_log, fmt::format("Updating email sync config: history_days={}, interval={}min, inbox={}, sent={}, "
                                     "drafts={}, archive={}",
                                     c.history_days, c.sync_interval_minutes, c.include_inbox, c.include_sent,
                                     c.include_drafts, c.include_archive));
    // Checked before anything is saved: 6 is refused and 7 accepted, and a refused call leaves the
    // settings as they were.
    if (c.history_days <= 6) return std::unexpected(std::string("Minimum history days is 7"));
    // Must be read before change_config: afterwards the old switches are gone and nothing would
    // tell which folders have just been turned off.
    const auto before = read_config(context, [](const config::AppConfig& a) { return a.integrations.email_sync; });
    auto changed = change_config(
        context,
        [&](config::AppConfig& copy) -> core::Result<void> {
            // Replaces the whole section in the copy, so what the caller left out is not kept from
            // the old settings.
            copy.integrations.email_sync = c;
            return {};
        },
        "Failed to save config: {}");
    // A failed save ends the command before any mail is removed; otherwise the mails would be gone
    // while the settings still include their folder.
    if (!changed) return std::unexpected(std::move(changed.error()));
    // The folders switched off leave the index now, fenced off from a run in flight that was built with them.
    std::vector<std::string> off;
    // Only a change from on to off counts. With inbox and sent on before, and inbox on but sent
    // off now, the list is just "sent"; a folder that was already off is not taken out again.
    if (before.include_inbox && !c.include_inbox) off.emplace_back("inbox");
    if (before.include_sent && !c.include_sent) off.emplace_back("sent");
    if (before.include_drafts && !c.include_drafts) off.emplace_back("drafts");
    if (before.include_archive && !c.include_archive) off.emplace_back("archive");
    if (!off.empty() && context.db) {
        // Best-effort: a failure leaves the mails to the next run, which removes the folders switched off.
        if (auto gone = sync::take_out_mail_folder_types(*context.db, off); !gone) {
            log::warn(mirror_commands_log, fmt::format("Could not remove the mails of the folders switched off: {}",
                                                       gone.error().message()));
        } else {
            log::info(mirror_commands_log, fmt::format("Removed {} mails of the folders switched off", *gone));
        }
    }
    // Also reached when the removal failed, so the null answer means that the settings are saved,
    // not that the mails are gone.
    log::info(mirror_commands_log, "Email sync config updated successfully");
    return core::Json(nullptr);
}

// Makes no Graph request, so it also answers without a session. Its folders are those in the
// database; email_get_sync_status lists the mailbox's own.
CommandResult email_get_sync_status_local(CommandContext& context, const core::Json&) {
    if (!context.db) return std::unexpected(state_not_managed("state", "email_get_sync_status_local"));
    log::info(mirror_commands_log, "Getting email sync status (local only)");
    auto status = mail::mirror_status(*context.db);
    if (!status) return std::unexpected(std::move(status.error()));
    return mail::mirror_status_json(*status, mirror_local_status_folders(*context.db));
}

CommandResult email_get_sync_status(CommandContext& context, const core::Json&) {
    constexpr std::string_view command = "email_get_sync_status";
    if (!context.db) return std::unexpected(state_not_managed("state", command));
    log::info(mirror_commands_log, "Getting email sync status");
    // Read before Graph is asked: unreadable local figures fail the command, and no request is
    // spent on an answer that could not be given.
    auto status = mail::mirror_status(*context.db);
    if (!status) return std::unexpected(std::move(status.error()));
    core::Json folders = core::Json::array();
    // Without a session or a readable mailbox the answer still carries the local figures.
    if (auto client = graph_support::client(context, command)) {
        // Only when both the client and the mailbox are there is the empty list replaced. Their
        // errors are dropped, so an empty folder list does not tell the caller which of the two
        // failed.
        if (auto stats = graph::get_mailbox_stats(*client)) folders = mirror_live_status_folders(*context.db, *stats);
    }
    return mail::mirror_status_json(*status, std::move(folders));
}

CommandResult email_open_message(CommandContext& context, const MirrorOpenMessageArgs& args) {
    if (!context.db) return std::unexpected(state_not_managed("state", "email_open_message"));
    log::info(mirror_commands_log, fmt::format("Opening email by numeric_id: {}", args.numeric_id));
    // The result has three layers, opened in this order: an error of the read, no mail with that
    // id, and a mail without a link. Each has its own message, and an inner layer may be read only
    // after the outer one was tested.
    auto link = mail::stored_web_link(*context.db, args.numeric_id);
    if (!link) return std::unexpected(std::move(link.error()));
    if (!*link) {
        log::warn(mirror_commands_log, fmt::format("Email not found with numeric_id: {}", args.numeric_id));
        return std::unexpected(std::string("Email not found"));
    }
    if (!**link) {
        log::warn(mirror_commands_log, "Email found but has no web_link");
        return std::unexpected(std::string("Email does not have a web link"));
    }
    // Takes off all three layers; it is valid only after the tests above. The reference points
    // into link, which must stay alive and unmoved until the address has been opened.
    const std::string& url = ***link;
    // Only Outlook on the web is opened: the stored link came from a mail service and goes to the desktop's handler.
    if (!mail::is_outlook_web_link(url)) {
        log::warn(mirror_commands_log, "Refused to open a web link that is not an https Outlook address");
        return std::unexpected(std::string("Email web link is not an Outlook web address"));
    }
    log::info(mirror_commands_log, fmt::format("Opening email URL: {}", url));
    // Reached only by an address that passed the Outlook check, so the check has to stay ahead of
    // this call. Success means that the opener took the address; the answer is then null.
    auto opened = file_support::opener(context).open_url(url);
    if (!opened) {
        log::error(mirror_commands_log, fmt::format("Failed to open browser: {}", opened.error().message()));
        return std::unexpected(fmt::format("Failed to open browser: {}", opened.error().message()));
    }
    return core::Json(nullptr);
}

}  // namespace

// Commands that read arguments are added with the struct their handler takes; the four added
// without one receive JSON they ignore. Callers use the names given here, and most handlers repeat
// theirs in error texts or for the Graph session, so a renamed command must be changed in both
// places.
void register_email_sync_commands(CommandTable& table) {
    table.add_with_args<MirrorLocalEmailsArgs>("email_get_local_emails", RunMode::Task, email_get_local_emails);
    table.add("email_sync_all", RunMode::TaskWithoutArguments, email_sync_all);
    table.add_with_args<MirrorSyncFolderArgs>("email_sync_folder", RunMode::Task, email_sync_folder);
    table.add_with_args<MirrorFolderSwitchArgs>("email_set_folder_sync", RunMode::Task, email_set_folder_sync);
    table.add_with_args<MirrorHistoryDaysArgs>("email_set_history_days", RunMode::Task, email_set_history_days);
    table.add("email_get_sync_config", RunMode::TaskWithoutArguments, email_get_sync_config);
    table.add_with_args<MirrorSyncConfigArgs>("email_update_sync_config", RunMode::Task, email_update_sync_config);
    table.add("email_get_sync_status_local", RunMode::TaskWithoutArguments, email_get_sync_status_local);
    table.add("email_get_sync_status", RunMode::TaskWithoutArguments, email_get_sync_status);
    table.add_with_args<MirrorOpenMessageArgs>("email_open_message", RunMode::Task, email_open_message);
}

}  // namespace lumora::commands
