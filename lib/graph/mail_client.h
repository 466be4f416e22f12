// Mail requests over a GraphClient: mailbox statistics, folder message pages, one message, and the search of
// `/me/messages` by words and filters.
//
// Graph refuses a `$filter` combined with `$orderby=receivedDateTime desc` ("InefficientFilter") unless the
// filter's first clause is on receivedDateTime: when a filter has no date clause, a "receivedDateTime ge
// 1900-01-01T00:00:00Z" clause (true for every message) is put first, so the newest-first order stays.
//
// Thread-safety: as GraphClient.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "graph/content_records.h"
#include "graph/graph_client.h"

namespace lumora::graph {

struct MailFolderStats {
    std::string id;
    std::string display_name;
    std::optional<std::string> folder_type;  // "inbox", "sent", "drafts", "archive", "deleted", "junk", "outbox"
    std::int32_t total_count = 0;
    std::int32_t unread_count = 0;
    // The type is the folder's role in the mailbox (Graph's well-known name), not a guess from its display name.
    bool by_role = false;
};
struct MailboxStats {
    std::string email;
    std::string display_name;
    std::int64_t total_messages = 0;
    std::int64_t unread_messages = 0;
    std::vector<MailFolderStats> folders;
    // The roles of the mailbox were read: a type no folder has is absent from it, not unknown.
    bool roles_resolved = false;
};

struct MessageSummary {
    std::string id;
    std::optional<std::string> subject;
    std::optional<std::string> from_name;
    std::optional<std::string> from_email;
    std::vector<std::string> to;
    std::optional<std::string> received;
    std::optional<std::string> preview;
    bool has_attachments = false;
    std::optional<std::string> importance;
    bool is_read = false;
    std::optional<bool> is_read_reported;  // `isRead` as Graph sent it; not set when absent
    std::optional<std::string> web_link;
    std::optional<std::string> conversation_id;
    // `changeKey` (else `lastModifiedDateTime`): differs from the stored one when the message changed.
    std::optional<std::string> change_marker;
};
struct FolderMessagesPage {
    std::vector<MessageSummary> messages;
    std::int64_t total_count = 0;
    bool has_more = false;
};

struct MailSearchFilters {
    std::optional<std::string> received_after;   // a date, "2025-03-07" (or a date-time)
    std::optional<std::string> received_before;  // that day included
    bool unread_only = false;
    bool has_attachments = false;
    std::optional<std::string> importance;
    std::optional<std::string> from;  // addresses (comma-separated) or a name
    std::optional<std::string> to;
};
struct MailSearchResult {
    std::vector<MessageSummary> messages;
    std::int64_t total_count = 0;  // -1: a search page with more pages, total unknown
    bool has_more = false;
    // "search={}, filter={}" with each text in debug form (None / Some("…")), before $search yields to $filter.
    std::string query_description;
    std::uint64_t elapsed_ms = 0;
};

// The mail client's options: those given with a total time-out of 60 s (long folder pages and searches).
GraphClientOptions mail_client_options(GraphClientOptions options);
// A mail client over one token (per command).
GraphClient graph_client_from_token(std::string access_token, GraphClientOptions options);

// The folders with their types: from the well-known folders (`/me/mailFolders/inbox`, `sentitems`, `drafts`,
// `deleteditems`, `junkemail`, `archive`), whose ids are asked once per account and Graph address and kept until
// the account changes; where they cannot be had, from the display-name table.
core::Result<MailboxStats> get_mailbox_stats(const GraphClient& client,
                                             const core::CancellationToken& cancel = core::CancellationToken::never());
// Newest first; `max` clamped to 1..50, `skip` ≥ 0.
core::Result<FolderMessagesPage> list_folder_messages(const GraphClient& client, std::string_view folder_id, int skip,
                                                      int max, const core::CancellationToken& cancel = core::CancellationToken::never());
// A folder's mails newest first, a page at a time, paged by received time rather than by position: each page asks
// for the mails received at or before the oldest of the page before, so mail that leaves the folder's top (or
// arrives) between two pages shifts nothing past a page edge. Mails of the edge's instant listed already are not
// given twice. A page wholly of one instant already listed is passed by asking for the mails before it; the walk
// then no longer vouches for every mail of that instant (`exact` false).
//
// Thread-safety: one walk per thread; the client may be shared.
class FolderWalk {
public:
    // With `before` (a received time as Graph writes it), the walk starts with the mails received at or before it.
    FolderWalk(const GraphClient& client, std::string folder_id, int page_size,
               std::optional<std::string> before = std::nullopt);

    // The next page's mails not given before; an empty list once `done`. A failed page fails the walk's call, and
    // the walk may be asked again.
    core::Result<std::vector<MessageSummary>> next(const core::CancellationToken& cancel = core::CancellationToken::never());
    // The folder was walked to its end.
    bool done() const { return done_; }
    // Every mail of the stretch of the folder walked was given.
    bool exact() const { return exact_; }

private:
    const GraphClient& client_;
    std::string folder_id_;
    int page_size_;
    std::optional<std::string> bound_;  // received time of the last page's oldest mail
    bool before_bound_ = false;         // "lt" rather than "le"
    std::unordered_set<std::string> at_bound_;  // ids given whose received time is the bound
    bool done_ = false;
    bool exact_ = true;
};

core::Result<GraphMessage> get_message(const GraphClient& client, std::string_view message_id,
                                       const core::CancellationToken& cancel = core::CancellationToken::never());
core::Result<MailSearchResult> unified_search(const GraphClient& client, const std::optional<std::string>& query,
                                              const std::optional<MailSearchFilters>& filters,
                                              std::optional<int> max, std::optional<int> skip);

// The full record of a Graph message, as the synchronisations keep it.
struct MailRecipient {
    std::string address;
    std::optional<std::string> name;
};
struct MailDetail {
    std::string id;
    std::string subject;
    std::string from_name;
    std::string from_address;
    std::vector<MailRecipient> to_recipients;
    std::vector<MailRecipient> cc_recipients;
    std::string body_content;
    std::string body_content_type;  // "text" when the message has no body or no content type
    std::string received_date_time;
    std::vector<std::string> categories;
    std::optional<std::string> sent_date_time;
    std::optional<std::string> importance;
    std::optional<std::string> conversation_id;
    std::optional<std::string> web_link;
    bool has_attachments = false;
    std::optional<bool> is_read;
};
// Recipients without an address object are left out.
MailDetail mail_detail_from_graph(GraphMessage message);
// "Name <address>" when the recipient has a name (an empty one too), else the address.
std::string recipient_text(const MailRecipient& recipient);

// Stored recipient lists (`emails.to_recipients`, `cc_recipients`) are a JSON array of strings, so a display name
// holding ";" survives the round trip.
std::string recipients_to_stored(const std::vector<std::string>& recipients);
// Reads both stored forms: a JSON array of strings, or the older text joined with ";" (pieces trimmed, empty
// pieces dropped). NULL gives an empty list.
std::vector<std::string> recipients_from_stored(const std::optional<std::string>& stored);

// "2025-3-7" / "2025-03-07T10:00:00Z" → "2025-03-07T00:00:00Z" (the day after with `next_day`); not set when
// the text is no date.
std::optional<std::string> date_filter_value(std::string_view text, bool next_day);
// The well-known type of a folder name in English or Spanish (ASCII case-insensitive): the fallback of the roles.
std::optional<std::string> well_known_folder_type(std::string_view display_name);

}  // namespace lumora::graph
