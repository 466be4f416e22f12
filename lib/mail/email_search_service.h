// EmailSearchService: the searches of the local mail mirror that the assistant's mail search tool runs — a
// received-date window (local days mapped to UTC bounds) with optional sender and text conditions, a sender
// search, and the hybrid keyword-and-vector search of the retrieval index folded back into one hit per e-mail.
// `run_email_search` chooses among them from the tool's arguments. Nothing is written and nothing is cached.
//
// Thread-safety: the service is immutable; any number of searches may run at once over the shared handles.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"

namespace lumora::mail {

struct EmailSearchHit {
    std::int64_t email_id = 0;
    std::string message_id;
    std::string subject;
    std::string from_name;
    std::string from_email;
    std::string content_preview;
    std::string received_datetime;
    std::optional<std::string> folder_name;
    std::optional<std::string> importance;
    std::optional<std::string> web_link;
    std::optional<std::vector<std::string>> matched_keywords;
    float score = 0;
    std::uint32_t chunk_matches = 0;
    bool has_attachments = false;
    bool is_read = false;
};

// The local day `date` ("%Y-%m-%d") as UTC bounds "%Y-%m-%dT%H:%M:%S": its local midnight and the next day's
// (exclusive). Nothing when the text does not parse or a midnight is not one instant in the zone. `zone` names an
// IANA zone; empty means the machine's own.
std::optional<std::pair<std::string, std::string>> day_range_utc(std::string_view date, std::string_view zone = {});

// The conditions of the mail search tool. Dates are local days ("%Y-%m-%d") of the service's zone; a missing bound
// leaves that side open and a text that is not a date is ignored. Sender: part of the name or address, letter case
// ignored. Folder: the folder's display name or well-known name, letter case ignored.
struct EmailSearchFilter {
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::string> sender;
    std::optional<std::string> folder;
};

class EmailSearchService {
public:
    EmailSearchService(std::uint32_t max_results, std::shared_ptr<store::DbPool> pool,
                       std::shared_ptr<const search::HybridSearch> hybrid, std::string zone = {})
        : max_results_(max_results), pool_(std::move(pool)), hybrid_(std::move(hybrid)), zone_(std::move(zone)) {}

    // Dates default to today (local). Error: "Email date range search failed: {}".
    core::Result<std::vector<EmailSearchHit>> search_date_range(const std::optional<std::string>& start_date,
                                                                const std::optional<std::string>& end_date,
                                                                const std::optional<std::string>& query,
                                                                const std::optional<std::string>& sender) const;
    // Error: "Email sender search failed: {}".
    core::Result<std::vector<EmailSearchHit>> search_by_sender(std::string_view sender) const;
    // An empty list without a hybrid search service. Errors: "HybridSearch failed: {}", the database's.
    core::Result<std::vector<EmailSearchHit>> search_hybrid(std::string_view query) const;

    // Filters first, then ranks: the index's hits among the e-mails the filter admits, best first (folded per e-mail
    // as in `search_hybrid`), then those e-mails holding the query in subject, preview, sender name or body, newest
    // first; without a query the admitted e-mails newest first. E-mails deleted here or with a change not yet on the
    // server are left out. A failing index search leaves only the text matches. Error: "Email search failed: {}".
    core::Result<std::vector<EmailSearchHit>> search_filtered(const EmailSearchFilter& filter,
                                                              const std::optional<std::string>& query) const;

    std::uint32_t max_results() const { return max_results_; }

private:
    std::uint32_t max_results_;
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const search::HybridSearch> hybrid_;
    std::string zone_;
};

// Dates present: the date search. Else a sender: the sender search, or with a non-empty query the hybrid search
// keeping the hits whose sender name or address holds the sender (letter case ignored). Else the hybrid search of
// the query, or of "*" without one.
core::Result<std::vector<EmailSearchHit>> run_email_search(const std::optional<std::string>& query,
                                                           const std::optional<std::string>& start_date,
                                                           const std::optional<std::string>& end_date,
                                                           const std::optional<std::string>& sender,
                                                           const EmailSearchService& service);

}  // namespace lumora::mail
