// TeamsSearchService: the stored Teams messages found for a free-text query, one hit per message, each with its
// chat or channel name, team, sender, time and link. Two searches over the Teams chunks of the unified index:
// keyword only (bm25 over the keyword index, every user word quoted, most relevant first) and hybrid (the shared
// HybridSearch restricted to Teams chunks, optionally to one chat or channel, highest score first). Chunks of
// one message are merged into one hit. Logs under "teams_search"; only reads.
//
// Thread-safety: a value built per call; the pool and the hybrid search are shared services.
#pragma once

#include "search/query_terms.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"

namespace lumora::store {
class DbPool;
}
namespace lumora::search {
class HybridSearch;
struct RankedChunk;
}  // namespace lumora::search

namespace lumora::teams {

struct TeamsSearchResult {
    std::string message_id;
    std::string source_type;
    std::string source_name;
    std::optional<std::string> team_name;
    std::string from_user_name;
    std::string content_preview;
    std::string created_date_time;
    float score = 0;
    std::optional<std::string> web_url;
    std::optional<std::vector<std::string>> matched_keywords;
};

struct TeamsSearchHit {
    std::string message_id;
    std::string source_id;
    std::string source_name;
    std::string source_type;
    std::string from_user_name;
    std::string content_preview;
    std::optional<std::string> team_name;
    std::optional<std::string> created_date_time;
    std::optional<std::string> web_url;
    std::optional<std::vector<std::string>> matched_keywords;
    std::int64_t numeric_id = 0;
    float score = 0;
    std::uint32_t chunk_count = 0;

    TeamsSearchResult into_result() &&;
};

core::Json to_json(const TeamsSearchResult& result);

class TeamsSearchService {
public:
    TeamsSearchService(std::shared_ptr<store::DbPool> pool, std::shared_ptr<const search::HybridSearch> hybrid,
                       std::optional<std::string> source_id, std::size_t max_results)
        : pool_(std::move(pool)), hybrid_(std::move(hybrid)), source_id_(std::move(source_id)), max_results_(max_results) {}

    // Errors: "FTS search failed: {}", "Failed to fetch message metadata: {}".
    core::Result<std::vector<TeamsSearchHit>> fts_only_search(std::string_view query) const;
    // Without a hybrid search: an empty list (WARN). Errors: "HybridSearch failed: {}",
    // "Failed to filter by source_id: {}", "Failed to batch-fetch message metadata: {}".
    core::Result<std::vector<TeamsSearchHit>> search(std::string_view query) const;

private:
    std::shared_ptr<store::DbPool> pool_;
    std::shared_ptr<const search::HybridSearch> hybrid_;
    std::optional<std::string> source_id_;
    std::size_t max_results_;
};

// The words a hit reports as matched (one rule for every search service).
using search::collect_query_terms;
std::vector<std::string> collect_hit_content_ids(const std::vector<search::RankedChunk>& hits);
std::vector<std::string> sql_placeholders_for_ids(const std::vector<std::string>& ids);

}  // namespace lumora::teams
