/*
 * Copies a mail folder from the mail service into the local database and keeps that copy in step.
 * A folder run works out the history window, walks the listing page by page, fetches each message
 * inside the window in full and upserts it with its body reduced to plain text. The ids and dates
 * gathered on the way then decide which stored mails are gone at the service and may be deleted.
 * Message writes and deletions pass the client's account fence, and a refusal ends the run with
 * one fixed text.
 */
#include "mail/mail_mirror.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "html/html_to_text.h"
#include "log/logger.h"
#include "store/embedding_rows.h"

namespace lumora::mail {

namespace {

constexpr std::string_view mirror_log = "email";
// The mirror asks for pages of up to 100; the listing answers at most 50 of them.
constexpr std::int32_t mirror_listing_page_size = 100;
constexpr std::size_t mirror_preview_chars = 200;
constexpr std::size_t mirror_body_width = 80;

// A missing connection, a failed query, an absent row, an unreadable column and a NULL all give
// 30. A stored number is returned as it stands; its lower bound is enforced where the setting is
// written.
std::int32_t mirror_history_days(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return 30;
    auto row = (*connection)->fetch_optional("SELECT history_days FROM email_sync_status WHERE id = 1");
    if (!row || !*row) return 30;
    auto days = (*row)->get<std::optional<std::int32_t>>("history_days");
    if (!days || !*days) return 30;
    return **days;
}

std::vector<std::string> mirror_recipient_texts(const std::vector<graph::MailRecipient>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(graph::recipient_text(r));
    return out;
}

// Stores one message under the client's account fence; false when the statement failed, AccountChanged when
// another account took the data over since the run began.
core::Result<bool> mirror_upsert_message(store::DbPool& pool, const graph::AccountFence& fence,
                                         const graph::MessageSummary& listed, const graph::MailDetail& detail,
                                         std::string_view folder_id, std::int64_t run_time) {
    auto connection = fence.acquire(pool);
    if (!connection) {
        if (connection.error().is(graph::GraphError::AccountChanged)) return core::fail(connection.error());
        return false;
    }
    const std::string body = stored_body_text(detail);
    const std::string preview = stored_preview(body);
    // The listing's read state is the one the folder showed; the full message's stands in when it has none.
    const bool is_read = listed.is_read_reported.value_or(detail.is_read.value_or(false));
    // The fifteen values must stay in the order of the column list. For a known message_id just
    // the six columns after DO UPDATE change; sender, recipients, received date, link, importance
    // and attachment flag keep what the first insert stored.
    const auto done = (*connection)->execute(
        "INSERT INTO emails (message_id, subject, from_name, from_email, to_recipients, cc_recipients, body_content, "
        "body_preview, received_datetime, web_link, importance, is_read, has_attachments, folder_id, last_sync) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(message_id) DO UPDATE SET "
        "subject = excluded.subject, body_content = excluded.body_content, body_preview = excluded.body_preview, "
        "is_read = excluded.is_read, folder_id = excluded.folder_id, last_sync = excluded.last_sync",
        {listed.id, detail.subject, detail.from_name, detail.from_address,
         graph::recipients_to_stored(mirror_recipient_texts(detail.to_recipients)),
         graph::recipients_to_stored(mirror_recipient_texts(detail.cc_recipients)), body, preview, detail.received_date_time,
         detail.web_link, detail.importance.value_or("normal"), is_read, detail.has_attachments, folder_id, run_time});
    return done.has_value();
}

// The folder's stored mails received at or after `from` that the walk did not list: deleted at the service. Each
// goes with its chunks in one transaction under the account's fence. False when another account took the data over.
bool remove_mails_gone(store::DbPool& pool, const graph::AccountFence& fence, std::string_view folder_id,
                       const std::unordered_set<std::string>& listed, std::chrono::system_clock::time_point from) {
    // Ids are collected first and deleted afterwards, so the reading connection has left its scope
    // before fence.write needs one of its own.
    std::vector<std::string> gone;
    {
        auto connection = fence.acquire(pool);
        if (!connection) return !connection.error().is(graph::GraphError::AccountChanged);
        auto rows = (*connection)->fetch_all("SELECT message_id, received_datetime FROM emails WHERE folder_id = ?",
                                             {std::string(folder_id)});
        if (!rows) return true;
        for (const auto& row : *rows) {
            auto id = row.get<std::string>("message_id");
            auto received = row.get<std::optional<std::string>>("received_datetime");
            // A mail is kept unless its absence can be shown: a row with no readable id or
            // received date is skipped, and so is one whose date does not parse or lies before the
            // range the walk covered.
            if (!id || listed.contains(*id) || !received || !*received) continue;
            const auto t = core::parse_rfc3339(**received);
            if (t && *t >= from) gone.push_back(std::move(*id));
        }
    }
    for (const auto& id : gone) {
        auto removed = fence.write(pool, [&](store::Connection& c) -> core::Result<void> {
            TRY(store::delete_content_chunks(c, id, "Email"));
            TRY(c.execute("DELETE FROM emails WHERE message_id = ?", {id}));
            return {};
        });
        if (!removed && removed.error().is(graph::GraphError::AccountChanged)) return false;
        if (!removed) log::warn(mirror_log, fmt::format("Failed to remove an email deleted at the service: {}",
                                                        removed.error().message()));
    }
    if (!gone.empty()) log::info(mirror_log, fmt::format("Removed {} emails deleted at the service from folder {}",
                                                        gone.size(), folder_id));
    return true;
}

}  // namespace

std::string history_window_start(std::int64_t now_seconds, std::int32_t days) {
    // The cast widens days before the multiplication: 30 days are 2'592'000 seconds, but from
    // 24'856 days on the product would no longer fit 32 bits.
    const std::int64_t start = now_seconds - static_cast<std::int64_t>(days) * 86'400;
    return core::format_rfc3339(std::chrono::system_clock::time_point(std::chrono::seconds(start)),
                                core::SecondsDigits::Secs, true);
}

std::string stored_body_text(const graph::MailDetail& detail) {
    if (detail.body_content_type != "html") return detail.body_content;
    // Lines of at most 80 characters, broken between words; a longer word keeps a line of its own.
    const std::string text = html::html_to_text(detail.body_content);
    std::string out;
    std::size_t line_start = 0;
    while (line_start <= text.size()) {
        const std::size_t line_end = std::min(text.find('\n', line_start), text.size());
        std::string_view line(text.data() + line_start, line_end - line_start);
        // The separator is written before a line once there is output, so blank lines at the very
        // start disappear while later ones are kept.
        if (!out.empty()) out.push_back('\n');
        std::size_t width = 0;
        bool first_word = true;
        while (!line.empty()) {
            // Splitting at single spaces makes a run of spaces yield empty words, each of which
            // still writes its separating space. Indentation and double spaces therefore survive,
            // unless the line is broken there.
            const std::size_t space = line.find(' ');
            const std::string_view word = line.substr(0, space);
            const std::size_t word_width = core::char_count(word);
            // With 76 characters on the line, a word of 3 gives 76 + 1 + 3 = 80 and fits; a word
            // of 4 gives 81 and moves to a new line. The first_word test keeps an overlong word
            // from leaving an empty line before it.
            if (!first_word && width + 1 + word_width > mirror_body_width) {
                out.push_back('\n');
                width = 0;
                first_word = true;
            }
            if (!first_word) {
                out.push_back(' ');
                ++width;
            }
            out.append(word);
            width += word_width;
            first_word = false;
            line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
        }
        line_start = line_end + 1;
    }
    return out;
}

// run_full_mail_sync recognises a change of account by comparing a folder run's error with this
// text, so each such exit of sync_folder_emails has to return exactly this.
std::string account_changed_text() { return graph::account_changed_error().message(); }

std::string stored_preview(std::string_view body) {
    // A body of up to 200 bytes cannot hold more than 200 characters, so the cheap size test
    // settles it. Longer ones are cut by characters: 300 bytes made of 150 two-byte characters
    // still fit whole.
    if (body.size() > mirror_preview_chars) return std::string(core::first_chars(body, mirror_preview_chars));
    return std::string(body);
}

std::expected<std::uint64_t, std::string> sync_folder_emails(store::DbPool& pool, const graph::GraphClient& client,
                                                              std::string_view folder_id,
                                                              const FolderSyncOptions& options) {
    log::info(mirror_log, fmt::format("Syncing folder: {}", folder_id));
    const std::string window_start = history_window_start(options.now_seconds, mirror_history_days(pool));
    const std::int32_t page_size = options.cap ? std::min(*options.cap, mirror_listing_page_size) : mirror_listing_page_size;
    std::uint64_t written = 0;
    bool done = false;
    bool reached_window = false;  // the walk listed the folder down to the window's start
    bool stopped = false;         // cancelled: the walk vouches for nothing
    std::unordered_set<std::string> listed_ids;
    std::optional<std::chrono::system_clock::time_point> oldest_listed;
    graph::FolderWalk walk(client, std::string(folder_id), page_size);
    while (!done && !walk.done()) {
        auto page = walk.next();
        if (!page && !client.fence().is_current()) return std::unexpected(account_changed_text());
        if (!page) return std::unexpected(fmt::format("Failed to fetch emails: {}", page.error().message()));
        // Received dates are compared with the window's start as text, which follows time order as
        // long as both sides are UTC in the same layout.
        for (const auto& listed : *page) {
            // Pages come newest first: the first message before the window ends the folder.
            if (listed.received.value_or("") < window_start) {
                done = true;
                reached_window = true;
                break;
            }
            if (options.cancelled()) {
                done = true;
                stopped = true;
                break;
            }
            // The id is noted before the full fetch, so a message that is listed but fails to load
            // still counts as present and its stored copy is not removed below.
            listed_ids.insert(listed.id);
            if (auto t = core::parse_rfc3339(listed.received.value_or("")); t && (!oldest_listed || *t < *oldest_listed))
                oldest_listed = *t;
            auto full = graph::get_message(client, listed.id);
            if (!full) {
                if (!client.fence().is_current()) return std::unexpected(account_changed_text());
                continue;
            }
            auto stored = mirror_upsert_message(pool, client.fence(), listed,
                                                graph::mail_detail_from_graph(std::move(*full)), folder_id,
                                                options.now_seconds);
            // mirror_upsert_message fails for a change of account alone; a failed statement comes
            // back as false and merely goes uncounted.
            if (!stored) return std::unexpected(account_changed_text());
            if (*stored) ++written;
        }
        // The cap is tested after a whole page, so it can be overshot: with a cap of 200 and pages
        // of 50, 199 written after four pages lets a fifth one run, up to 249.
        if (options.cap && written >= static_cast<std::uint64_t>(std::max(*options.cap, 0))) break;
    }
    if (!stopped && walk.exact()) {
        // What the walk vouches for: the whole window when it reached the window's start or the folder's end, else
        // down to the oldest mail it listed.
        const bool whole = reached_window || walk.done();
        // Deletion must not reach past what was listed. A run cut short by its cap after listing
        // back to 12 days ago removes missing mails of those 12 days and leaves older ones. When
        // no listed date could be read the limit is time_point::max(), so nothing is removed.
        const auto from = whole ? core::parse_rfc3339(window_start).value_or(std::chrono::system_clock::time_point::min())
                                : oldest_listed.value_or(std::chrono::system_clock::time_point::max());
        if (!remove_mails_gone(pool, client.fence(), folder_id, listed_ids, from))
            return std::unexpected(account_changed_text());
    }
    if (auto connection = client.fence().acquire(pool)) {
        (void)(*connection)->execute("UPDATE email_folders SET last_sync = ? WHERE id = ?",
                                     {options.now_seconds, folder_id});
    }
    log::info(mirror_log, fmt::format("Synced {} emails from folder {}", written, folder_id));
    return written;
}

core::Result<void> record_mailbox_folders(store::DbPool& pool, const graph::AccountFence& fence,
                                          const graph::MailboxStats& stats) {
    auto connection = fence.acquire(pool);
    if (!connection) {
        if (connection.error().is(graph::GraphError::AccountChanged)) return core::fail(connection.error());
        return {};
    }
    // Both switches of a new row start from by_default, so a folder without a type starts switched
    // off. Results are dropped row by row: one failed folder does not hold back the others.
    for (const auto& folder : stats.folders) {
        const bool by_default =
            folder.folder_type && (*folder.folder_type == "inbox" || *folder.folder_type == "sent" ||
                                   *folder.folder_type == "drafts");
        (void)(*connection)->execute(
            "INSERT INTO email_folders (id, display_name, folder_type, total_count, unread_count, sync_enabled, "
            "include_in_rag) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = "
            "excluded.display_name, total_count = excluded.total_count, unread_count = excluded.unread_count",
            {folder.id, folder.display_name, folder.folder_type, folder.total_count, folder.unread_count, by_default,
             by_default});
    }
    return {};
}

std::vector<std::pair<std::string, std::string>> enabled_mirror_folders(store::DbPool& pool) {
    std::vector<std::pair<std::string, std::string>> out;
    auto connection = pool.acquire();
    if (!connection) return out;
    auto rows = (*connection)->fetch_all(
        "SELECT id, display_name FROM email_folders WHERE sync_enabled = 1 ORDER BY display_name, id");
    if (!rows) return out;
    for (const auto& row : *rows) {
        auto id = row.get<std::string>("id");
        auto name = row.get<std::string>("display_name");
        if (id && name) out.emplace_back(std::move(*id), std::move(*name));
    }
    return out;
}

void reset_stale_mirror_sync(store::DbPool& pool) {
    auto connection = pool.acquire();
    if (!connection) return;
    // The condition is_syncing != 0 makes rows_affected tell whether a mark was there, so the log
    // line appears just when one was cleared. Calling this during a run would wipe that run's live
    // mark.
    auto done = (*connection)->execute("UPDATE email_sync_status SET is_syncing = 0 WHERE id = 1 AND is_syncing != 0");
    if (done && done->rows_affected > 0) log::info(mirror_log, "Cleared the mark of an email sync that did not finish");
}

}  // namespace lumora::mail
