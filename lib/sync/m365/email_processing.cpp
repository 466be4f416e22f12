// E-mail processing: the wanted messages of each folder fetched in full and turned into EmailItems.
#include <fmt/format.h>

#include <map>
#include <unordered_set>

#include "log/logger.h"
#include "store/embedding_rows.h"
#include "sync/folder_fence.h"
#include "sync/m365/email_provider.h"
#include "sync/m365/item_text.h"

namespace lumora::sync {

namespace {

constexpr std::string_view email_process_log = "email_provider";
// Messages asked for per listing page. With wanted mails at positions 10 and 60 of a folder, the
// walk reads two pages and stops.
constexpr int process_page_size = 50;

// The work for one folder: the name shown in progress and stored in its mails, and the keys of the
// messages to download.
struct FolderWork {
    std::string display_name;
    std::vector<std::string> wanted;
};

std::vector<std::string> recipient_texts(const std::vector<MailRecipient>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(recipient_text(r));
    return out;
}

// Folds empty text into absent, so that later fallbacks need to test for one case only.
std::optional<std::string> non_empty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// Combines three sources: the listing's summary gives the key, subject, sender, time and change
// marker, the full message the read state, and the detail the recipients, body and link.
EmailItem build_item(const graph::MessageSummary& summary, const graph::GraphMessage& full, const MailDetail& detail,
                     const std::string& folder_id, const std::string& folder_name) {
    // A missing or unreadable time becomes the current time, as the common record needs one; such
    // a mail is then dated by its download.
    const TimePoint received =
        read_item_time(summary.received.value_or("")).value_or(std::chrono::system_clock::now());
    EmailItem item;
    item.common_record = store::SyncItemCommon{.is_update = std::nullopt,
                                               .key = summary.id,
                                               .parent = folder_id,
                                               .location = "Email:" + folder_name,
                                               .created_at = received,
                                               .modified_at = received,
                                               .extra_time = std::nullopt,
                                               .deleted_locally = false,
                                               .ignored = false,
                                               .source_type = store::SourceType::Email};
    item.folder_id = folder_id;
    item.folder_name = folder_name;
    item.subject = summary.subject.value_or("");
    item.from_name = non_empty(summary.from_name);
    item.from_email = non_empty(summary.from_email);
    item.to_recipients = recipient_texts(detail.to_recipients);
    item.cc_recipients = recipient_texts(detail.cc_recipients);
    item.body_content = detail.body_content;
    item.body_preview = summary.preview.value_or("");
    item.has_attachments = summary.has_attachments;
    // A read state the service leaves out counts as read here, while a null in a stored row counts
    // as unread in email_item_from_row.
    item.is_read = full.isRead.value_or(true);
    item.importance = summary.importance.value_or("normal");
    item.web_link = detail.web_link;
    item.change_key = summary.change_marker;
    return item;
}

}  // namespace

// Groups the wanted keys by folder, then walks each folder's listing, since the listing's summary
// supplies most fields of build_item. A page or message that fails is logged and noted in
// failures_, and the mails already built are still returned. Only cancellation fails the whole
// call, and the mails built so far are dropped with it.
core::Result<SyncItems> EmailProvider::process(std::span<const DiscoveredItem> items,
                                               std::shared_ptr<SyncProgress> progress,
                                               const core::CancellationToken& cancel) const {
    SyncItems out;
    // Folders in a fixed order (by id) so a run is reproducible.
    std::map<std::string, FolderWork> folders;
    for (const auto& item : items) {
        // The locator reads as a part unused here, the folder id and the folder name, split at the
        // first two bars. For "x|F1|Inbox" the bars are at 1 and 4, giving id "F1" and name
        // "Inbox"; further bars stay in the name. Without a second bar the id doubles as the name,
        // and without any bar the item is skipped.
        const auto first = item.locator.find('|');
        if (first == std::string::npos) continue;
        const auto second = item.locator.find('|', first + 1);
        const std::string folder_id =
            item.locator.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        // The first item of a folder decides its display name; later ones only add their key.
        auto [work, inserted] = folders.try_emplace(folder_id);
        if (inserted) {
            work->second.display_name = second == std::string::npos ? folder_id : item.locator.substr(second + 1);
        }
        work->second.wanted.push_back(item.key);
    }
    // Progress counts folders, not messages, and is set before the early return so that an empty
    // run reports a total of zero.
    progress->set_total(folders.size());
    if (folders.empty()) return out;

    const auto graph = client();
    std::uint64_t finished = 0;
    for (const auto& [folder_id, work] : folders) {
        if (cancel.is_cancelled()) return core::fail(sync_cancelled());
        sync_progress_update(*progress, "Descargando correos de: " + work.display_name);
        // The set also removes repeated keys, which the stop test relies on: for keys a, a, b it
        // holds 2, so the walk can end after two messages, where a count of 3 would never be
        // reached.
        std::unordered_set<std::string> wanted(work.wanted.begin(), work.wanted.end());
        // Fetch failures count as done, so one message Graph refuses does not page the folder to its end.
        std::size_t done = 0;
        bool fell_short = false;
        graph::FolderWalk walk(graph, folder_id, process_page_size);
        while (!walk.done()) {
            if (cancel.is_cancelled()) return core::fail(sync_cancelled());
            auto page = walk.next(cancel);
            if (!page) {
                // Cancelling can itself make the fetch fail, so it is checked first; otherwise a
                // cancelled run would be logged and noted as a download failure.
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                log::warn(email_process_log, fmt::format("Failed to fetch emails from folder {}: {}", folder_id,
                                                 page.error().message()));
                failures_.note(*progress);
                fell_short = true;
                // Gives up on this folder only. Its mails built from earlier pages stay in the
                // result, and the next folder is still tried.
                break;
            }
            for (const auto& summary : *page) {
                if (!wanted.contains(summary.id) || !in_sync_window(summary.received.value_or(""))) continue;
                if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                auto full = graph::get_message(graph, summary.id, cancel);
                ++done;
                if (!full) {
                    if (cancel.is_cancelled()) return core::fail(sync_cancelled());
                    log::warn(email_process_log,
                              fmt::format("Failed to fetch full email {}: {}", summary.id, full.error().message()));
                    failures_.note(*progress);
                    fell_short = true;
                    continue;
                }
                const MailDetail detail = mail_detail_from_graph(*full);
                out.push_back(std::make_unique<EmailItem>(build_item(summary, *full, detail, folder_id,
                                                                     work.display_name)));
            }
            // Ends the walk once each wanted message has been tried, so older pages are not listed
            // for nothing.
            if (done >= wanted.size()) break;
        }
        // The folder's read-back cursor moves only over what was stored.
        if (fell_short || done < wanted.size()) forget_read_back(folder_id);
        // Folders that fell short count as processed too, so the progress reaches its total.
        progress->set_processed(++finished);
    }
    return out;
}

// Joins two holds into one. The owner's hold comes first, and when it fails its error is returned
// before the folder choice fence is touched.
core::Result<WriteHoldPtr> EmailProvider::hold_writes() const {
    auto owner = TRY(owner_.hold());
    return both_holds(std::move(owner), hold_choice_writes("mail", built_at_));
}

namespace {

// Removes the folder's stored mails with their chunks, a batch of mails per transaction: a mail's row (and its
// embedded mark) goes with its chunks, so a stop part-way leaves only whole mails, for the next run to remove with
// their folder switched off. Returns how many mails went.
core::Result<std::size_t> remove_folder_mails(store::DbPool& pool, const std::string& folder) {
    // The delete repeats the folder condition, so a mail whose row has moved to another folder
    // since the select is left alone.
    return remove_items_in_batches(RunOwner{}, pool, "SELECT message_id FROM emails WHERE folder_id = ?", {folder},
                                   "DELETE FROM emails WHERE message_id = ? AND folder_id = ?",
                                   store::source_type_name(store::SourceType::Email));
}

}  // namespace

// Looks up the folders of the given types first, then removes their mails under retire_choices. A
// failed lookup returns before anything is fenced off or removed.
core::Result<std::size_t> take_out_mail_folder_types(store::DbPool& pool, const std::vector<std::string>& types) {
    if (types.empty()) return std::size_t{0};
    std::vector<std::string> folders;
    {
        // The block ends the connection's use before the removal starts, as the removal works from
        // the pool itself.
        auto connection = pool.acquire();
        if (!connection) return core::fail(sync_database_error(connection.error()));
        for (const auto& type : types) {
            const auto rows = (*connection)->fetch_all("SELECT id FROM email_folders WHERE folder_type = ?", {type});
            if (!rows) return core::fail(sync_database_error(rows.error()));
            for (const auto& row : *rows) {
                if (auto id = row.get<std::string>("id")) folders.push_back(std::move(*id));
            }
        }
    }
    // Declared outside the callback, which returns nothing, so that it can carry either the sum or
    // the error out. Folders with 3 and 4 mails give 7.
    core::Result<std::size_t> count = std::size_t{0};
    retire_choices("mail", folders, [&] {
        for (const auto& folder : folders) {
            auto gone = remove_folder_mails(pool, folder);
            // The first failure stops the loop and replaces the count; mails removed before it
            // stay removed.
            if (!gone) {
                count = core::fail(gone.error());
                return;
            }
            *count += *gone;
        }
    });
    return count;
}

}  // namespace lumora::sync
