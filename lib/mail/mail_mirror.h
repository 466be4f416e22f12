// The local mail mirror: copies of the user's Outlook messages in `emails`, the folders they came from in
// `email_folders` and the mirror's state in row 1 of `email_sync_status`.
//
// A folder run lists the folder newest first and stores every message received inside the history window (the
// status row's `history_days`, 30 when unreadable), fetching each in full. Paging advances by the number of
// messages a page listed (the listing gives at most 50 however many are asked for) and ends at the first message
// older than the window. A stored message is refreshed on a later run (subject, body, preview, read state, folder),
// so a message moved to another folder follows it.
//
// A full run (`run_full_mail_sync`) records the mailbox's top-level folders, switching the inbox, sent items and
// drafts on only when a folder is first seen (later runs keep the user's choices), and runs every enabled folder
// with a cap of 200. It is a background task of the task manager ("Sincronizando correos"): one at a time,
// progress by the manager's events, cancellable between messages.
//
// Thread-safety: free functions over the pool; concurrent runs over the same folder keep one row per message.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "graph/graph_client.h"
#include "graph/mail_client.h"
#include "store/db_pool.h"

namespace lumora::tasks {
class TaskManager;
}

namespace lumora::mail {

inline constexpr std::string_view full_sync_task_name = "Sincronizando correos";
inline constexpr std::string_view full_sync_running_text = "Ya hay una sincronización de correos en progreso";
inline constexpr int full_sync_folder_cap = 200;

struct FolderSyncOptions {
    std::optional<std::int32_t> cap;  // e-mails written, tested between pages; absent: no cap
    std::int64_t now_seconds = 0;     // the run's timestamp and the end of its window
    // Polled before each message; a true answer ends the run with what was written so far.
    std::function<bool()> cancelled = [] { return false; };
};

// The number of e-mails written (new and refreshed), or "Failed to fetch emails: {}" when a listing page fails
// (rows written before stay). Every request and write belongs to the client's account fence: once another
// account took the data over, the run stops at once with account_changed_text() and stores nothing more.
std::expected<std::uint64_t, std::string> sync_folder_emails(store::DbPool& pool, const graph::GraphClient& client,
                                                              std::string_view folder_id,
                                                              const FolderSyncOptions& options);

// "%Y-%m-%dT%H:%M:%SZ" of `now_seconds` minus `days` days.
std::string history_window_start(std::int64_t now_seconds, std::int32_t days);
// The body as stored: HTML ("html" exactly) made plain text, anything else unchanged.
std::string stored_body_text(const graph::MailDetail& detail);
// The first 200 characters of a body longer than 200 bytes, else the whole body.
std::string stored_preview(std::string_view body);

// One row per folder of the statistics; a new folder is switched on for synchronisation and retrieval when it is
// the inbox, sent items or drafts; a known one keeps its switches and type and gets the new name and counts.
// Database failures are ignored (the run goes on with the folders it has); a refused fence (another account took
// the data over) is GraphError::AccountChanged and writes nothing.
core::Result<void> record_mailbox_folders(store::DbPool& pool, const graph::AccountFence& fence,
                                          const graph::MailboxStats& stats);

// The text of a run stopped because another account signed in.
std::string account_changed_text();
// (id, display name) of the folders switched on, by display name; empty when unreadable.
std::vector<std::pair<std::string, std::string>> enabled_mirror_folders(store::DbPool& pool);

// Clears a "syncing" mark left by a run the process did not live to finish; run once at start-up.
void reset_stale_mirror_sync(store::DbPool& pool);

struct FullSyncServices {
    store::DbPool& pool;
    tasks::TaskManager& tasks;
    // The session's access token, or the sign-in's text.
    std::function<std::expected<std::string, std::string>()> access_token;
    // A Graph client over a token under the run's account fence (taken before the token), or the error text.
    std::function<std::expected<graph::GraphClient, std::string>(std::string, graph::AccountFence)> client_for_token;
    std::function<std::int64_t()> now_seconds;
};

// The whole run; the number of e-mails written, or the command's error text. A cancelled run stops between
// messages, ends its task as cancelled and answers the number written until then.
std::expected<std::uint64_t, std::string> run_full_mail_sync(const FullSyncServices& services);

}  // namespace lumora::mail
