// Embedding the mirrored e-mails that are due: every e-mail taking part in retrieval (its own switch and its
// folder's) or every e-mail of one folder (its own switch only) that has a body and no chunk yet, one after the
// other, followed by a rebuild of the mail keyword rows. A run reports its progress after each e-mail and stops
// between two e-mails when asked to; the e-mails not reached stay due for the next run.
//
// Thread-safety: functions over thread-safe handles; the callbacks are called on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/error.h"
#include "mail/mail_index.h"
#include "store/background_removals.h"

namespace lumora::mail {

struct MailRunObserver {
    // After each e-mail: how many of how many are done.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Polled before each e-mail; true ends the run early.
    std::function<bool()> cancelled;
};

struct MailRunOutcome {
    std::uint64_t chunks = 0;   // chunks stored in total
    std::uint64_t emails = 0;   // e-mails selected
    bool cancelled = false;
};

// Without `folder_id`: the e-mails whose folder is known and switched on for retrieval. With it: the e-mails of
// that folder, whatever the folder's own switch. Error: "Failed to fetch emails: {}".
core::Result<MailRunOutcome> embed_due_emails(store::DbPool& pool, const MailEmbedder& embedder,
                                              const std::optional<std::string>& folder_id,
                                              const MailRunObserver& observer = {});

// Clears every e-mail's `has_embeddings` mark and removes every mail chunk with its vector and keyword rows: fenced
// first, then in short transactions with a pause between them (store/bulk_removal.h); with `background`, returns
// once the fence is in and the chunks go on its executor. The chunks counted before. Errors are the database's.
core::Result<std::uint64_t> delete_all_email_embeddings(store::DbPool& pool,
                                                        store::BackgroundRemovals* background = nullptr);

}  // namespace lumora::mail
