// The local searches of the mirrored mail that the mail view calls: by meaning (the nearest mail chunks from the
// vector index, store/unified_store.h, the best chunk of each e-mail kept) and by words (the keyword index, bm25-ranked, each word of
// the query taken as a quoted phrase so that typed operators have no effect). The meaning search answers with the
// word search when no mail chunk vector exists at all. Neither writes anything.
//
// Thread-safety: functions over thread-safe handles.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/record.h"
#include "store/db_pool.h"

namespace lumora::mail {

struct EmailSearchResult {
    std::string message_id;
    std::string subject;
    std::string from_name;
    std::string from_email;
    std::string received_datetime;
    std::string content_preview;  // the first 200 characters of the hit's chunk text
    float score = 0;              // higher is better in both searches
    std::optional<std::string> web_link;
    std::optional<std::string> folder_id;
    std::optional<std::vector<std::string>> matched_keywords;  // word search only
};
const core::json::Record<EmailSearchResult>& json_record(core::json::Tag<EmailSearchResult>);

// The query's unit-length search vector, or the model's error.
using QueryEmbedder = std::function<core::Result<std::vector<float>>(std::string_view query)>;

// The keyword match expression of a query: each white-space separated word without its double quotes (and NUL
// bytes), quoted, the words joined by " OR "; a word left empty is dropped. Empty for a blank query.
std::string email_match_expression(std::string_view query);

// Word search. Limit: 20 when absent, at most 100; a negative one bounds nothing. A query without a word gives an
// empty list. Error: "FTS search failed: {}".
core::Result<std::vector<EmailSearchResult>> fts_search_emails(store::DbPool& pool, std::string_view query,
                                                               std::optional<std::int32_t> limit);

// Meaning search. Limit: 10 when absent, at most 50; a negative one bounds nothing (every mail vector is then
// read), 0 gives at most one hit. The e-mails are those of the nearest mail chunks, twice the limit asked for at
// first and more (up to 2,048) while the e-mails do not fill the list. The score is the chunk's similarity
// (the cosine of unit vectors); chunks below 0.3 are not hits; a chunk whose e-mail is no longer stored is passed
// over. With no mail chunk vector at all, the word search with `limit` as given. Errors: "Failed to generate query
// embedding: {}", "Vector search failed: {}", and those of the word search.
core::Result<std::vector<EmailSearchResult>> vector_search_emails(store::DbPool& pool, const QueryEmbedder& embed,
                                                                  std::string_view query,
                                                                  std::optional<std::int32_t> limit);

}  // namespace lumora::mail
