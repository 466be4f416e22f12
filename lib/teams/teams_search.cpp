/*
 * Finds stored Teams messages for a query in two ways, each returning at most one hit per message.
 * The keyword path walks down a bm25 ranking until it has enough distinct messages; the hybrid
 * path takes a limited list of ranked chunks, can narrow it to one source, and merges the chunks
 * of each message before sorting. Both read the message details with the same SELECT and copy them
 * by column position, so the statement and the copying code must change together. A finished hit
 * can then be turned into a result and written as JSON.
 */
#include "teams/teams_search.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text/case_mapping.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "search/hybrid_search.h"
#include "search/search_types.h"
#include "store/db_pool.h"
#include "store/desktop_rows.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/source_type.h"
#include "store/row_reader.h"
#include "teams/teams_embedding.h"
#include "teams/teams_sql.h"

namespace lumora::teams {

namespace {

constexpr std::string_view search_log = "teams_search";

// The message-details columns; `with_id` puts m.id first (batch reads).
std::string details_statement(bool with_id, std::string_view where) {
    // The title falls back step by step: chat topic, channel name, the joined member names, then
    // 'Chat'. A chat with no topic and the members Ana and Ben gets both names separated by a
    // comma. The LEFT JOINs keep a message whose chat, channel or team row is absent. The
    // condition is pasted into the SQL as it is, so callers pass only placeholders in it and bind
    // the values.
    return fmt::format(
        "SELECT {}m.rowid AS numeric_id, m.source_type, m.source_id, "
        "COALESCE(c.topic, ch.display_name, (SELECT GROUP_CONCAT(cm.display_name, ', ') FROM teams_chat_members cm "
        "WHERE cm.chat_id = m.source_id), 'Chat') AS chat_title, "
        "t.display_name AS team_name, m.from_user_name, m.created_date_time, m.web_url "
        "FROM teams_messages m "
        "LEFT JOIN teams_chats c ON m.source_type = 'chat' AND m.source_id = c.id "
        "LEFT JOIN teams_channels ch ON m.source_type = 'channel' AND m.source_id = ch.id "
        "LEFT JOIN teams_groups t ON m.team_id = t.id WHERE {}",
        with_id ? "m.id, " : "", where);
}

// Fills a hit's details from a details row whose first detail column is at `first`. A message without a sender
// name gets the empty text.
void fill_details(TeamsSearchHit& hit, const store::Row& row, std::size_t first) {
    // The offsets follow the SELECT order in details_statement, so a column added there shifts
    // those after it. With first = 1 the numeric id is column 1 and web_url column 8. Team name
    // and link are read as optional, which keeps a missing value apart from an empty text.
    hit.numeric_id = sql::integer(row, first);
    hit.source_type = sql::text(row, first + 1);
    hit.source_id = sql::text(row, first + 2);
    hit.source_name = sql::text(row, first + 3);
    hit.team_name = sql::optional_text(row, first + 4);
    hit.from_user_name = sql::text(row, first + 5);
    hit.created_date_time = sql::text(row, first + 6);
    hit.web_url = sql::optional_text(row, first + 7);
}

}  // namespace

// Gives one id per chunk in ranked order, so a message with three matching chunks appears three
// times. The callers' IN lists and sets are not affected by the repeats.
std::vector<std::string> collect_hit_content_ids(const std::vector<search::RankedChunk>& hits) {
    std::vector<std::string> ids;
    ids.reserve(hits.size());
    for (const auto& hit : hits) ids.push_back(hit.content_id);
    return ids;
}

// Three ids give three "?" entries, which the caller joins to "?,?,?". The ids themselves are
// bound separately in the same number, so they never become part of the SQL text.
std::vector<std::string> sql_placeholders_for_ids(const std::vector<std::string>& ids) {
    return std::vector<std::string>(ids.size(), "?");
}

// Callable only on an expiring hit, because the strings are moved out and the hit should not be
// read afterwards. A missing creation time becomes an empty text; numeric_id, source_id and
// chunk_count are not passed on.
TeamsSearchResult TeamsSearchHit::into_result() && {
    return TeamsSearchResult{.message_id = std::move(message_id),
                             .source_type = std::move(source_type),
                             .source_name = std::move(source_name),
                             .team_name = std::move(team_name),
                             .from_user_name = std::move(from_user_name),
                             .content_preview = std::move(content_preview),
                             .created_date_time = created_date_time.value_or(""),
                             .score = score,
                             .web_url = std::move(web_url),
                             .matched_keywords = std::move(matched_keywords)};
}

// Absent optional values are written as null, so every object has the same ten keys.
core::Json to_json(const TeamsSearchResult& r) {
    core::Json j = core::Json::object();
    j["message_id"] = r.message_id;
    j["source_type"] = r.source_type;
    j["source_name"] = r.source_name;
    j["team_name"] = r.team_name ? core::Json(*r.team_name) : core::Json(nullptr);
    j["from_user_name"] = r.from_user_name;
    j["content_preview"] = r.content_preview;
    j["created_date_time"] = r.created_date_time;
    j["score"] = r.score;
    j["web_url"] = r.web_url ? core::Json(*r.web_url) : core::Json(nullptr);
    j["matched_keywords"] = r.matched_keywords ? core::Json(*r.matched_keywords) : core::Json(nullptr);
    return j;
}

// Keeps the order of the bm25 ranking and does no sorting of its own. The ranking, the chunk rows
// and the message details are all read on one connection.
core::Result<std::vector<TeamsSearchHit>> TeamsSearchService::fts_only_search(std::string_view query) const {
    log::info(search_log, fmt::format("FTS-only search for: '{}'", query));
    // A query that leaves nothing to match returns an empty list before a connection is taken.
    const std::string expression = quoted_fts_query(query);
    if (expression.empty()) return std::vector<TeamsSearchHit>{};
    const auto terms = collect_query_terms(query);
    // The exact best Teams rows by bm25 (store/fts_heads.h, through the type's own heads); they are read a growing
    // batch at a time until the list is full.
    auto connection = pool_->acquire();
    if (!connection) return core::fail(fmt::format("FTS search failed: {}", connection.error().message()));
    // The first batch is larger than the wanted number because several chunks may belong to one
    // message and some may have no stored message. A maximum of 10 starts with 64 rows, a maximum
    // of 50 with 100.
    std::size_t batch = std::max<std::size_t>(max_results_ * 2, 64);
    // Kept in a named variable because the span passed below only points at it.
    const std::string teams_type(store::source_type_name(store::SourceType::TeamsMessage));
    auto ranking =
        store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, batch, {}, std::span(&teams_type, 1));
    if (!ranking) return core::fail(fmt::format("FTS search failed: {}", ranking.error().message()));
    log::debug(search_log, fmt::format("Found {} FTS-only results", ranking->size()));
    const std::string single = details_statement(false, "m.id = ? LIMIT 1");
    std::unordered_set<std::string> seen;
    std::vector<TeamsSearchHit> hits;
    // Ends when the list is full or the ranking has no more rows, so fewer hits than the maximum
    // means that the matches ran out. A maximum of 0 skips the loop.
    while (hits.size() < max_results_) {
        const auto best = ranking->next(batch);
        if (best.empty()) break;
        // Starting from 64, the following requests ask for 128 and then 256, so a ranking full of
        // repeated messages is worked through in few rounds.
        batch *= 2;
        // The batch's rows in their ranked order, each with its score, read as keyword hits.
        const std::string ranked_rows = store::json_ranked_rows(best);
        std::vector<store::TeamsFtsHitRow> rows;
        // Each array element holds a row id at index 0 and its score at index 1. Ordering by
        // j.key, the position in the array, restores the ranking, which the join alone does not
        // guarantee.
        auto read = store::for_each_record(
            **connection, store::TeamsFtsHitRow::layout(),
            "SELECT f.content_id, f.chunk_text, CAST(json_extract(j.value, '$[1]') AS REAL) AS score "
            "FROM json_each(?) AS j JOIN unified_chunks_fts AS f ON f.rowid = json_extract(j.value, '$[0]') "
            "WHERE f.source_type = 'TeamsMessage' ORDER BY j.key",
            std::array<store::Param, 1>{ranked_rows}, "teams_fts_search", [&](store::TeamsFtsHitRow row) {
                rows.push_back(std::move(row));
                return true;
            });
        if (!read) return core::fail(fmt::format("FTS search failed: {}", read.error().message()));
        for (auto& row : rows) {
            if (hits.size() >= max_results_) break;
            // The first chunk of a message is its best ranked one, so later chunks are dropped and
            // the preview and score come from the first. The set lives outside the batch loop and
            // therefore also catches repeats from earlier batches.
            if (!seen.insert(row.content_id).second) continue;
            auto details = (*connection)->fetch_all(single, {row.content_id});
            if (!details) {
                return core::fail(fmt::format("Failed to fetch message metadata: {}", details.error().message()));
            }
            // A chunk whose message is not in teams_messages gives no hit here, whereas search()
            // keeps such a chunk with the details it carries itself.
            if (details->empty()) continue;
            TeamsSearchHit hit;
            hit.message_id = std::move(row.content_id);
            fill_details(hit, details->front(), 0);
            hit.content_preview = std::move(row.chunk_text);
            hit.score = static_cast<float>(row.score);
            hit.matched_keywords = terms;
            hit.chunk_count = 1;
            hits.push_back(std::move(hit));
        }
    }
    return hits;
}

// Works in a fixed order: rank, filter by source, read details, merge by message, sort, cut.
// Without a hybrid search object it logs a warning and returns an empty list, not an error.
core::Result<std::vector<TeamsSearchHit>> TeamsSearchService::search(std::string_view query) const {
    if (!hybrid_) {
        log::warn(search_log, "HybridSearch not available, returning empty results");
        return std::vector<TeamsSearchHit>{};
    }
    log::info(search_log, fmt::format("HybridSearch for: '{}' (max={})", query, max_results_));
    // The source filter runs after the ranking and can remove many chunks, so three times as many
    // are requested: 60 for a maximum of 20. Fewer hits than the maximum can still come back.
    const std::uint64_t limit = source_id_ ? max_results_ * 3 : max_results_;
    auto outcome = hybrid_->search(query, std::vector<store::SourceType>{store::SourceType::TeamsMessage}, limit);
    if (!outcome) return core::fail(fmt::format("HybridSearch failed: {}", outcome.error().message()));
    const auto& chunks = outcome->results;
    if (chunks.empty()) return std::vector<TeamsSearchHit>{};
    std::vector<std::string> ids = collect_hit_content_ids(chunks);

    if (source_id_) {
        std::vector<store::Param> params(ids.begin(), ids.end());
        // The source id goes last because its placeholder follows the IN list.
        params.emplace_back(*source_id_);
        const std::string statement = fmt::format("SELECT id FROM teams_messages WHERE id IN ({}) AND source_id = ?",
                                                  fmt::join(sql_placeholders_for_ids(ids), ","));
        auto rows = sql::rows(*pool_, statement, params);
        if (!rows) return core::fail(fmt::format("Failed to filter by source_id: {}", rows.error().message()));
        std::unordered_set<std::string> in_source;
        for (const auto& row : *rows) in_source.insert(sql::text(row, 0));
        std::erase_if(ids, [&](const std::string& id) { return !in_source.contains(id); });
        log::debug(search_log, fmt::format("Post-filter by source_id '{}': {} -> {} results", *source_id_, chunks.size(),
                                       ids.size()));
    }
    // Without a source filter this holds every chunk's id; with one, only the ids that passed. The
    // merge loop uses it to skip the other chunks.
    const std::unordered_set<std::string> kept(ids.begin(), ids.end());

    std::unordered_map<std::string, store::Row> details;
    // If the filter removed everything, the query is skipped and the rest of the function yields
    // an empty list.
    if (!ids.empty()) {
        std::vector<store::Param> params(ids.begin(), ids.end());
        const std::string statement = details_statement(
            true, fmt::format("m.id IN ({})", fmt::join(sql_placeholders_for_ids(ids), ",")));
        auto rows = sql::rows(*pool_, statement, params);
        if (!rows) return core::fail(fmt::format("Failed to batch-fetch message metadata: {}", rows.error().message()));
        for (auto& row : *rows) details.emplace(sql::text(row, 0), std::move(row));
    }
    const auto terms = collect_query_terms(query);

    std::vector<TeamsSearchHit> hits;
    // Maps a message id to its index in hits. An index stays valid when the vector grows, which a
    // pointer or reference might not.
    std::unordered_map<std::string, std::size_t> position;
    for (const auto& chunk : chunks) {
        if (!kept.contains(chunk.content_id)) continue;
        if (auto found = position.find(chunk.content_id); found != position.end()) {
            TeamsSearchHit& hit = hits[found->second];
            ++hit.chunk_count;
            // The preview always belongs to the chunk that gave the score. Chunks scoring 0.4 and
            // then 0.7 leave one hit with 0.7, the second text and chunk_count 2; on a tie the
            // earlier chunk stays.
            if (chunk.score > hit.score) {
                hit.score = chunk.score;
                hit.content_preview = chunk.chunk_text;
            }
            continue;
        }
        TeamsSearchHit hit;
        hit.message_id = chunk.content_id;
        if (auto row = details.find(chunk.content_id); row != details.end()) {
            // Details start at column 1 because this statement puts m.id in column 0.
            fill_details(hit, row->second, 1);
        } else {
            // With no details row, only the name and number carried by the chunk are filled in;
            // the other detail fields keep their defaults.
            hit.source_name = chunk.source_name;
            hit.numeric_id = chunk.local_id;
        }
        hit.content_preview = chunk.chunk_text;
        hit.score = chunk.score;
        hit.matched_keywords = terms;
        hit.chunk_count = 1;
        position.emplace(chunk.content_id, hits.size());
        hits.push_back(std::move(hit));
    }
    // Sorting comes before the cut so that the best hits survive it. The sort is stable, so
    // messages with equal scores keep the order in which the hybrid search first listed them.
    std::stable_sort(hits.begin(), hits.end(),
                     [](const TeamsSearchHit& a, const TeamsSearchHit& b) { return a.score > b.score; });
    if (hits.size() > max_results_) hits.resize(max_results_);
    log::info(search_log, fmt::format("HybridSearch complete: {} results", hits.size()));
    return hits;
}

}  // namespace lumora::teams
