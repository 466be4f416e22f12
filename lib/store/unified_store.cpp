#include "store/unified_store.h"

#include "store/bulk_removal.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <limits>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/id_list.h"
#include "store/embedding_error.h"
#include "store/vector_codec.h"
#include "store/vector_signs.h"

namespace lumora::store {

namespace {

constexpr std::string_view search_head =
    "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_index, e.chunk_text, e.section_title, "
    "e.page_number, v.distance FROM unified_vec_embeddings v JOIN unified_embeddings e ON v.embedding_id = e.id "
    "WHERE v.embedding MATCH ? AND k = ?";

// The statement for `filter_count` bound source types (the texts are bound, never pasted).
std::string search_statement(std::size_t filter_count) {
    std::string sql(search_head);
    if (filter_count > 0) {
        sql += " AND v.source_type IN (";
        for (std::size_t i = 0; i < filter_count; ++i) {
            sql += i == 0 ? "?" : ",?";
        }
        sql += ')';
    }
    sql += " ORDER BY v.distance ASC";
    return sql;
}

// The minimum as the log writes it: Some(0.3) or None.
std::string describe_minimum(std::optional<float> minimum) {
    if (!minimum) {
        return "None";
    }
    std::string number = fmt::format("{}", *minimum);
    if (std::isfinite(*minimum) && number.find_first_of(".e") == std::string::npos) {
        number += ".0";
    }
    return fmt::format("Some({})", number);
}


// One result row (id, content id, type, local id, chunk index, text, title, page) as a hit; false when the row is
// skipped (an unknown type text, counted in `unknown_types`) or unreadable (`failure` set).
bool decode_hit(const RowView& row, double distance, std::vector<VectorSearchHit>& hits, std::size_t& unknown_types,
                std::optional<core::Error>& failure) {
    const auto type = parse_source_type(row.text(2));
    if (!type) {
        ++unknown_types;
        return true;
    }
    // A content id stored as bytes (another program's write) names no item of its type.
    if (!std::holds_alternative<std::string>(row.value(1))) {
        return true;
    }
    VectorSearchHit hit;
    hit.id = row.int64(0);
    hit.content_id = std::string(row.text(1));
    hit.source_type = *type;
    hit.local_id = row.int64(3);
    hit.chunk_index = row.int64(4);
    hit.chunk_text = std::string(row.text(5));
    if (!row.is_null(6)) {
        hit.section_title = std::string(row.text(6));
    }
    if (!row.is_null(7)) {
        const std::int64_t page = row.int64(7);
        if (page < std::numeric_limits<std::int32_t>::min() || page > std::numeric_limits<std::int32_t>::max()) {
            failure = core::Error(DbErrorCode::Decode, fmt::format("page number {} is out of range", page));
            return false;
        }
        hit.page_number = static_cast<std::int32_t>(page);
    }
    hit.similarity = UnifiedStore::similarity_from_distance(distance);
    hits.push_back(std::move(hit));
    return true;
}

// L2 distance in 32-bit arithmetic, as sqlite-vec computes it for float vectors.
float l2_distance(std::span<const float> a, const std::uint8_t* b) {
    float sum = 0.0F;
    for (std::size_t i = 0; i < a.size(); ++i) {
        float value = 0.0F;
        std::memcpy(&value, b + i * sizeof(float), sizeof(float));
        const float d = a[i] - value;
        sum += d * d;
    }
    return std::sqrt(sum);
}

bool valid_query(std::span<const float> query) {
    return query.size() == embedding_dimension && std::ranges::all_of(query, [](float v) { return std::isfinite(v); });
}

std::optional<std::vector<std::string>> type_texts(const std::optional<std::vector<SourceType>>& source_types) {
    if (!source_types) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (SourceType type : *source_types) {
        names.emplace_back(source_type_name(type));
    }
    return names;
}

// " WHERE source_type IN (?,…)" for the bound type texts, or nothing.
std::string type_condition(const std::optional<std::vector<std::string>>& type_names, std::vector<Param>& params) {
    if (!type_names) {
        return {};
    }
    std::string sql = " WHERE source_type IN (";
    for (std::size_t i = 0; i < type_names->size(); ++i) {
        sql += i == 0 ? "?" : ",?";
        params.emplace_back((*type_names)[i]);
    }
    return sql + ')';
}

// The k chunks nearest to `query` among the chunk rows of the wanted types, by exact distance from their stored
// floats (a blob that is not 384 floats has no vector row either and is passed over), nearest first, ties by id.
core::Result<std::vector<std::pair<float, std::int64_t>>> exact_nearest(
    Connection& c, std::span<const float> query, const std::optional<std::vector<std::string>>& type_names,
    std::size_t k) {
    std::vector<std::pair<float, std::int64_t>> best;  // a max-heap of the k nearest so far
    if (k == 0) {
        return best;
    }
    std::vector<Param> params;
    const std::string sql = "SELECT id, vector FROM unified_embeddings" + type_condition(type_names, params);
    TRY(database_result(c.for_each(sql, params, [&](const RowView& row) {
        const auto blob = row.blob(1);
        if (blob.size() != embedding_blob_size) {
            return true;
        }
        const std::pair<float, std::int64_t> entry(l2_distance(query, blob.data()), row.int64(0));
        if (best.size() < k) {
            best.push_back(entry);
            std::ranges::push_heap(best);
        } else if (entry < best.front()) {
            std::ranges::pop_heap(best);
            best.back() = entry;
            std::ranges::push_heap(best);
        }
        return true;
    })));
    std::ranges::sort_heap(best);
    return best;
}

// The chunk rows of `ranked` (distance, id) as hits, in the order of `ranked`.
core::Result<std::vector<VectorSearchHit>> read_ranked_hits(Connection& c,
                                                             const std::vector<std::pair<float, std::int64_t>>& ranked,
                                                             std::size_t& rows_read, std::size_t& unknown_types) {
    std::vector<std::int64_t> top;
    std::map<std::int64_t, double> distances;
    for (const auto& [distance, id] : ranked) {
        top.push_back(id);
        distances[id] = distance;
    }
    std::vector<VectorSearchHit> hits;
    if (top.empty()) {
        return hits;
    }
    std::optional<core::Error> failure;
    TRY(database_result(c.for_each(
        "SELECT e.id, e.content_id, e.source_type, e.local_id, e.chunk_index, e.chunk_text, e.section_title, "
        "e.page_number FROM unified_embeddings e WHERE e.id IN (SELECT value FROM json_each(?))",
        std::array<Param, 1>{json_id_list(top)}, [&](const RowView& row) {
            ++rows_read;
            return decode_hit(row, distances[row.int64(0)], hits, unknown_types, failure);
        })));
    if (failure) {
        return core::fail(embedding_database_error(*failure));
    }
    std::map<std::int64_t, std::size_t> rank;
    for (std::size_t i = 0; i < top.size(); ++i) {
        rank[top[i]] = i;
    }
    std::ranges::sort(hits, {}, [&](const VectorSearchHit& hit) { return rank[hit.id]; });
    return hits;
}

}  // namespace

std::size_t UnifiedStore::sign_candidate_count(std::size_t wanted, std::size_t entries) {
    return std::clamp<std::size_t>(std::max(wanted * 16, entries / 1000), 512, sign_candidate_max);
}

core::Result<std::optional<std::vector<VectorSearchHit>>> UnifiedStore::search_by_signs(
    Connection& c, std::span<const float> query, const std::optional<std::vector<SourceType>>& source_types,
    std::size_t limit, std::size_t k, std::size_t& rows_read, std::size_t& unknown_types) const {
    if (!valid_query(query)) {
        return std::nullopt;  // the exact query reports the error as it always has
    }
    // No stored centre: the index is not built yet (its one-time migration still waits in the background at
    // start-up) or holds raw signs, and may lack chunks written before it; the exact scan answers meanwhile.
    if (!TRY(database_result(vector_signs_table_exists(c))) || !TRY(database_result(load_sign_centre(c)))) {
        return std::nullopt;
    }
    const auto type_names = type_texts(source_types);
    // The scan keeps the most candidates any index size takes; how many are ranked follows the entries scanned.
    const auto scan = TRY(database_result(nearest_by_signs(c, query, type_names, sign_candidate_max)));
    if (scan.entries_scanned < sign_search_rows_) {
        return std::nullopt;
    }
    // Exact distances from the stored floats, a block of candidates at a time down the sign order, until a block
    // adds none of the k nearest. Where many chunks are about as near as the tenth (a query between the documents
    // of one topic) the sign order cannot tell them apart, and the true ten lie further down than for a query
    // near one document; a block that changes nothing shows the order has passed them.
    const std::size_t block = sign_candidate_count(limit, scan.entries_scanned);
    std::vector<std::pair<float, std::int64_t>> ranked;
    for (std::size_t taken = 0; taken < scan.nearest.size();) {
        const std::size_t end = std::min(scan.nearest.size(), taken + block);
        std::vector<std::int64_t> candidates;
        candidates.reserve(end - taken);
        for (std::size_t i = taken; i < end; ++i) {
            candidates.push_back(scan.nearest[i].id);
        }
        taken = end;
        const std::size_t before = ranked.size();
        // The type is checked again on the chunk row: an entry left behind by another program must not let a
        // chunk of another type through the filter.
        TRY(database_result(c.for_each("SELECT id, vector, source_type FROM unified_embeddings WHERE id IN (SELECT "
                                       "value FROM json_each(?))",
                                       std::array<Param, 1>{json_id_list(candidates)}, [&](const RowView& row) {
                                           const auto blob = row.blob(1);
                                           if (type_names && std::ranges::find(*type_names, row.text(2)) ==
                                                                 type_names->end()) {
                                               return true;
                                           }
                                           if (blob.size() == embedding_blob_size) {
                                               ranked.emplace_back(l2_distance(query, blob.data()), row.int64(0));
                                           }
                                           return true;
                                       })));
        const std::set<std::int64_t> added(candidates.begin(), candidates.end());
        std::ranges::sort(ranked);
        if (ranked.size() > k) {
            ranked.resize(k);
        }
        const bool changed = before < k || std::ranges::any_of(ranked, [&](const auto& hit) { return added.contains(hit.second); });
        if (!changed) {
            break;
        }
    }
    return read_ranked_hits(c, ranked, rows_read, unknown_types);
}

std::size_t UnifiedStore::neighbour_count(std::size_t limit, bool filtered, bool has_min_similarity) {
    if (!has_min_similarity) {
        return limit;
    }
    return std::max<std::size_t>(limit * (filtered ? 2 : 5), 50);
}

float UnifiedStore::similarity_from_distance(double distance) {
    const auto d = static_cast<float>(distance);
    return (d * d) * -0.5f + 1.0f;
}

core::Result<std::vector<VectorSearchHit>> UnifiedStore::vector_search(
    std::span<const float> query, const std::optional<std::vector<SourceType>>& requested_types, std::size_t limit,
    std::optional<float> min_similarity) const {
    // The chunks a bulk removal fenced are out of every search while their rows go: a type wholly fenced is left
    // out, the fenced chunks of a type stored again since are passed over.
    std::optional<std::vector<SourceType>> source_types;
    std::vector<ChunkFence> fences;
    {
        auto connection = TRY(database_result(pool_->acquire()));
        source_types = TRY(database_result(searchable_source_types(*connection, requested_types)));
        fences = TRY(database_result(partial_chunk_fences(*connection)));
    }
    if (source_types && source_types->empty()) {
        // An empty IN () list matches nothing.
        log::debug("vector_search", fmt::format("vec0 returned 0 rows, 0 passed similarity floor (min={})",
                                                describe_minimum(min_similarity)));
        return std::vector<VectorSearchHit>{};
    }
    const std::size_t filter_count = source_types ? source_types->size() : 0;
    const std::size_t k = neighbour_count(limit, source_types.has_value(), min_similarity.has_value());
    if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return core::fail(embedding_storage_error(fmt::format("neighbour count {} is too large", k)));
    }

    // The query goes to sqlite-vec as JSON array text, the form the vector rows are written in; a value that is
    // not a finite number does not parse there and fails the query instead of yielding meaningless distances.
    const std::string query_json = vector_to_json(query);
    std::vector<Param> params;
    params.reserve(2 + filter_count);
    params.emplace_back(query_json);
    params.emplace_back(static_cast<std::int64_t>(k));
    if (source_types) {
        for (SourceType type : *source_types) {
            params.emplace_back(source_type_name(type));
        }
    }

    std::vector<VectorSearchHit> hits;
    std::size_t rows_read = 0;
    std::size_t unknown_types = 0;
    std::optional<core::Error> decode_failure;
    {
        auto connection = TRY(database_result(pool_->acquire()));
        // A type filter that leaves few chunks (or none): their rows are ranked exactly, found through the type's
        // index, rather than by sqlite-vec, which reads every vector of the table to apply the filter. The rows
        // are counted in the chunk table, not the sign index, which may lag behind another program's writes.
        std::optional<std::vector<VectorSearchHit>> by_type;
        if (source_types && valid_query(query)) {
            // The parameters borrow their texts: the type names live as long as the statement.
            const auto type_names = type_texts(source_types);
            std::vector<Param> count_params;
            const std::string count_sql =
                fmt::format("SELECT COUNT(*) FROM (SELECT 1 FROM unified_embeddings{} LIMIT {})",
                            type_condition(type_names, count_params), sign_search_rows_);
            std::int64_t rows = 0;
            TRY(database_result(connection->for_each(count_sql, count_params, [&](const RowView& row) {
                rows = row.int64(0);
                return false;
            })));
            if (static_cast<std::size_t>(rows) < sign_search_rows_) {
                const auto ranked = TRY(exact_nearest(*connection, query, type_names, k));
                by_type = TRY(read_ranked_hits(*connection, ranked, rows_read, unknown_types));
            }
        }
        auto by_signs = by_type ? std::move(by_type)
                                : TRY(search_by_signs(*connection, query, source_types, limit, k, rows_read,
                                                      unknown_types));
        if (by_signs) {
            hits = std::move(*by_signs);
        } else {
            TRY(database_result(connection->for_each(search_statement(filter_count), params, [&](const RowView& row) {
                ++rows_read;
                return decode_hit(row, row.real(8), hits, unknown_types, decode_failure);
            })));
        }
    }
    if (decode_failure) {
        return core::fail(embedding_database_error(*decode_failure));
    }
    if (unknown_types > 0) {
        log::warn("vector_search", fmt::format("Skipped {} hits with an unknown source type", unknown_types));
    }
    if (min_similarity) {
        const float floor = *min_similarity;
        std::erase_if(hits, [floor](const VectorSearchHit& hit) { return !(hit.similarity >= floor); });
    }
    std::erase_if(hits, [&](const VectorSearchHit& hit) { return hidden_by_fence(fences, hit.source_type, hit.id); });
    log::debug("vector_search", fmt::format("vec0 returned {} rows, {} passed similarity floor (min={})", rows_read,
                                            hits.size(), describe_minimum(min_similarity)));
    if (hits.size() > limit) {
        hits.resize(limit);
    }
    return hits;
}

core::Result<std::vector<VectorSearchHit>> UnifiedStore::exact_search(
    std::span<const float> query, const std::optional<std::vector<SourceType>>& source_types, std::size_t limit,
    std::optional<float> min_similarity) const {
    if (!valid_query(query)) {
        return core::fail(embedding_database_error(core::Error(
            DbErrorCode::InvalidArgument,
            fmt::format("a query vector must be {} finite values", embedding_dimension))));
    }
    auto connection = TRY(database_result(pool_->acquire()));
    // As in vector_search: the chunks a bulk removal fenced are out.
    const auto searched = TRY(database_result(searchable_source_types(*connection, source_types)));
    const auto fences = TRY(database_result(partial_chunk_fences(*connection)));
    if (searched && searched->empty()) {
        return std::vector<VectorSearchHit>{};
    }
    const auto ranked = TRY(exact_nearest(*connection, query, type_texts(searched), limit));
    std::size_t rows_read = 0;
    std::size_t unknown_types = 0;
    auto hits = TRY(read_ranked_hits(*connection, ranked, rows_read, unknown_types));
    if (min_similarity) {
        const float floor = *min_similarity;
        std::erase_if(hits, [floor](const VectorSearchHit& hit) { return !(hit.similarity >= floor); });
    }
    std::erase_if(hits, [&](const VectorSearchHit& hit) { return hidden_by_fence(fences, hit.source_type, hit.id); });
    return hits;
}

}  // namespace lumora::store
