// The live mailbox as the mail screens show it: the mailbox's folders and totals, pages of message summaries
// (each marked with whether the retrieval index holds chunks of it), a full message, and the check of a web link
// before it is handed to the browser.
//
// JSON answers carry snake_case keys in their fixed order; no key is left out.
//
// Thread-safety: pure functions, except that the summaries read the pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json_value.h"
#include "graph/mail_client.h"
#include "store/db_pool.h"

namespace lumora::mail {

// email, display_name, total_messages, unread_messages, folders (id, name, total_count, unread_count, folder_type).
core::Json mailbox_json(const graph::MailboxStats& stats);

// One entry per message in order: message_id, subject, from_name, from_email, received_date, body_preview,
// has_attachments, importance ("normal" when absent), is_read (true when absent), has_embeddings (false when the
// pool is absent or the flag query fails). The flags are read in one query per page.
core::Json email_summaries(store::DbPool* pool, const std::vector<graph::MessageSummary>& messages);

// emails, total_count, has_more, next_skip.
core::Json live_page_json(core::Json emails, std::int64_t total_count, bool has_more, std::optional<std::int64_t> next_skip);

// message_id, subject, from_name, from_email, to_recipients, cc_recipients, received_date, body_content,
// body_content_type, has_attachments, importance, web_link, categories.
core::Json full_email_json(const graph::MailDetail& detail);

// True for an https address on the Outlook web app's hosts (outlook.office.com, outlook.office365.com,
// outlook.live.com), without credentials in it.
bool is_outlook_web_link(std::string_view url);

}  // namespace lumora::mail
