// UnifiedStore: the read side of the retrieval tables. `vector_search` finds the chunks nearest to a query vector,
// optionally limited to some source types (applied inside the neighbour search) and to a minimum similarity
// (1 − d²/2 for the distance d of unit vectors). A small index is searched exactly with one sqlite-vec
// k-nearest-neighbour query joined to the chunk rows. A type filter that leaves fewer than `sign_search_min_rows`
// chunks (or none) ranks those chunks' stored floats exactly, found through the type's index (sqlite-vec would
// read every vector of the table to filter them). From `sign_search_min_rows` vectors of the wanted types on, the
// sign index (vector_signs.h) picks a few hundred to a few thousand candidates and their exact distances decide
// (blocks of candidates down the sign order until one changes nothing), which finds the same hits as the full
// scan unless a neighbour is far down the sign order.
// Thread-safety: safe from any thread; each search borrows one pool connection for its few statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/db_pool.h"
#include "store/source_type.h"

namespace lumora::store {

struct VectorSearchHit {
    std::int64_t id = 0;
    std::string content_id;
    SourceType source_type = SourceType::LocalFile;
    std::int64_t local_id = 0;
    std::int64_t chunk_index = 0;
    std::string chunk_text;
    std::optional<std::string> section_title;
    std::optional<std::int32_t> page_number;
    float similarity = 0;
};

class UnifiedStore {
public:
    // `sign_search_rows`: from how many vectors of the wanted types on the sign index is used.
    explicit UnifiedStore(std::shared_ptr<DbPool> pool, std::size_t sign_search_rows = sign_search_min_rows)
        : pool_(std::move(pool)), sign_search_rows_(sign_search_rows) {}

    // Hits in ascending distance, at most `limit`. Errors are EmbeddingError::Database (a query vector that is not
    // 384 values, a neighbour count above sqlite-vec's maximum, a missing table).
    core::Result<std::vector<VectorSearchHit>> vector_search(std::span<const float> query,
                                                             const std::optional<std::vector<SourceType>>& source_types,
                                                             std::size_t limit,
                                                             std::optional<float> min_similarity) const;

    // Every chunk vector of the wanted types (every type when absent) ranked by exact distance from the stored
    // floats: the same hits as `vector_search` answers from its index, in the same order (ties by id), at the cost
    // of reading every vector of those types. For a search that must see every hit above a floor, and as the
    // reference the index is measured against. Errors: EmbeddingError::Database.
    core::Result<std::vector<VectorSearchHit>> exact_search(std::span<const float> query,
                                                            const std::optional<std::vector<SourceType>>& source_types,
                                                            std::size_t limit, std::optional<float> min_similarity) const;

    // How many neighbours sqlite-vec is asked for: the limit, or with a similarity floor an over-fetch (five times
    // the limit without a type filter, twice with one, at least 50) so the floor has candidates to keep.
    static std::size_t neighbour_count(std::size_t limit, bool filtered, bool has_min_similarity);

    // 1 − d²/2 in 32-bit arithmetic.
    static float similarity_from_distance(double distance);

    // Below this many vectors (of the wanted types) the exact scan is about as fast as the sign pass.
    static constexpr std::size_t sign_search_min_rows = 4096;
    // Candidates taken from the sign order at a time for `wanted` hits among `entries` vectors of the wanted
    // types: sixteen per hit, and one per thousand entries in a large index, where more chunks crowd the nearest
    // ones. Blocks are taken until one adds none of the nearest. Each candidate is one chunk row read for its
    // floats, the larger part of a search's time once the rows are not cached.
    static std::size_t sign_candidate_count(std::size_t wanted, std::size_t entries);
    static constexpr std::size_t sign_candidate_max = 8192;

private:
    // The k nearest through the sign index (ascending distance), or nothing when the exact scan should run.
    core::Result<std::optional<std::vector<VectorSearchHit>>> search_by_signs(
        Connection& connection, std::span<const float> query,
        const std::optional<std::vector<SourceType>>& source_types, std::size_t limit, std::size_t k,
        std::size_t& rows_read, std::size_t& unknown_types) const;

    std::shared_ptr<DbPool> pool_;
    std::size_t sign_search_rows_;
};

}  // namespace lumora::store
