// EmailProvider: the synchronisation source of the signed-in user's Outlook mailbox.
//
// Discovery lists the enabled well-known folders (inbox, sent, drafts, archive, by their English or Spanish
// names) newest first, within the history window and up to about 500 messages a folder, records each folder in
// `email_folders`, and compares the listing with the stored e-mails: listed and not stored is New. Deletions are
// reported only where the listing can vouch for them: stored mails of a folder that was listed without failure in
// this run, inside the window, not seen, and either the folder was listed to its end or the mail is newer than the
// oldest listed message. A folder whose listing failed, a vanished folder, or a run whose folder list failed
// deletes nothing; the stored mails of a folder of the mailbox this run does not synchronise (switched off) are
// Deleted. A renamed folder's stored mails are Modified, so their text takes its new name. A stored row that does
// not read is skipped with a WARN.
//
// A folder holding more new mails in the window than a run reads (about 500) keeps a read-back cursor with its
// row: the received time of the oldest mail listed, and the time down to which older mails were stored already.
// The following runs walk the older stretch between the two, a bounded walk each, until it ends; the folder is
// reported as still being read meanwhile, and the cursor moves (in next_sync_state) only over what was stored.
//
// Processing pages through each folder of the wanted messages again and fetches each wanted message in full.
//
// Logs go under "email_provider"; addresses, subjects and bodies never reach INFO lines.
//
// Thread-safety: built once per run, then shared read-only; each call builds its own Graph client.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "auth/token_provider.h"
#include "config/source_sync_config.h"
#include "graph/graph_client.h"
#include "graph/mail_client.h"
#include "store/db_pool.h"
#include "sync/m365/account_owner.h"
#include "sync/m365/email_item.h"
#include "sync/m365/item_text.h"
#include "sync/m365/run_failures.h"
#include "sync/sync_contract.h"

namespace lumora::sync {

class EmailProvider final : public SyncProvider {
public:
    // `options`: the Graph client's (base address, retries); the mail client's longer time-out is applied here.
    EmailProvider(std::shared_ptr<auth::TokenProvider> tokens, std::shared_ptr<store::DbPool> pool,
                  const config::EmailSyncConfig& config, graph::GraphClientOptions options, RunOwner owner = {},
                  std::optional<std::uint64_t> built_at = {});

    IntegrationKind sync_source() const override { return IntegrationKind::Email; }
    bool is_file_source() const override { return false; }
    core::Result<DiscoveryResult> discover(const SyncState& state, const core::CancellationToken& cancel) const override;
    core::Result<SyncItems> process(std::span<const DiscoveredItem> items, std::shared_ptr<SyncProgress> progress,
                                    const core::CancellationToken& cancel) const override;
    SyncState next_sync_state(const SyncState& state, const DiscoveryResult& discovery) const override;
    std::string_view display_name() const override { return "Email"; }
    // The owner epoch and the choice fence of mail folders (by folder id, sync/folder_fence.h): nothing of a folder
    // switched off after the run was built is stored by it.
    core::Result<WriteHoldPtr> hold_writes() const override;

    // True without a cutoff or when the text does not read; otherwise whether the time is at or after the cutoff.
    bool in_sync_window(std::string_view received) const;
    // The folder type of an exact English or Spanish display name, when that type is switched on.
    std::optional<std::string> enabled_folder_type(std::string_view display_name) const;
    // The folder's type, when it is switched on: its role in the mailbox, else (roles unknown) its display name's.
    std::optional<std::string> enabled_folder_type(const graph::MailFolderStats& folder) const;
    const std::optional<TimePoint>& cutoff() const { return cutoff_; }

private:
    graph::GraphClient client() const;
    std::optional<std::string> enabled_type(std::optional<std::string> type) const;

    std::shared_ptr<auth::TokenProvider> tokens_;
    std::shared_ptr<store::DbPool> pool_;
    graph::GraphClientOptions options_;
    std::optional<TimePoint> cutoff_;
    bool include_inbox_;
    bool include_sent_;
    bool include_drafts_;
    bool include_archive_;
    RunOwner owner_;
    std::uint64_t built_at_;  // the fence's moment of the run's settings
    // Read-back cursors this run moves, by folder id (nullopt: the older stretch was read to its end); kept by
    // next_sync_state once the run stored what it read, dropped for a folder whose download fell short.
    RunFailures failures_;  // a download of this run failed: last_sync_at is not moved
    mutable std::mutex read_back_mutex_;
    mutable std::map<std::string, std::optional<ReadBackCursor>> read_back_moves_;

    void forget_read_back(const std::string& folder_id) const;
};

// The mail folders of the given types ("inbox", "sent", "drafts", "archive") switched off in the settings: fences
// them off from the runs built before (sync/folder_fence.h), then removes their stored mails with the mails' chunks,
// a batch of mails per transaction: a stop part-way leaves only whole mails, for the next run to remove with their
// folder switched off (as it does the mails a run in flight stored). Returns how many mails went.
core::Result<std::size_t> take_out_mail_folder_types(store::DbPool& pool, const std::vector<std::string>& types);

// Every stored e-mail (`include_in_rag` 0 included when `every_row`); rows that do not read are skipped with a WARN.
core::Result<std::vector<EmailRow>> load_stored_emails(store::DbPool& pool, bool every_row);
// Inserts the folder with sync_enabled 1 and include_in_rag 1, or updates its name, type, counts and last sync.
core::Result<void> upsert_email_folder(store::DbPool& pool, std::string_view id, std::string_view display_name,
                                       const std::optional<std::string>& folder_type, std::int32_t total_count,
                                       std::int32_t unread_count, std::int64_t last_sync);

// The full record of a Graph message and its recipient texts, shared with the local mail mirror.
using graph::MailDetail;
using graph::MailRecipient;
using graph::mail_detail_from_graph;
using graph::recipient_text;

}  // namespace lumora::sync
