// UnifiedStore: the read side of the retrieval tables. `vector_search` finds the chunks nearest to a query vector
// with one sqlite-vec k-nearest-neighbour query joined to the chunk rows, optionally limited to some source types
// (applied inside the neighbour search) and to a minimum similarity (1 − d²/2 for the distance d of unit vectors).
// Thread-safety: safe from any thread; each search borrows one pool connection for its single statement.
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
    explicit UnifiedStore(std::shared_ptr<DbPool> pool) : pool_(std::move(pool)) {}

    // Hits in ascending distance, at most `limit`. Errors are EmbeddingError::Database (a query vector that is not
    // 384 values, a neighbour count above sqlite-vec's maximum, a missing table).
    core::Result<std::vector<VectorSearchHit>> vector_search(std::span<const float> query,
                                                             const std::optional<std::vector<SourceType>>& source_types,
                                                             std::size_t limit,
                                                             std::optional<float> min_similarity) const;

    // How many neighbours sqlite-vec is asked for: the limit, or with a similarity floor an over-fetch (five times
    // the limit without a type filter, twice with one, at least 50) so the floor has candidates to keep.
    static std::size_t neighbour_count(std::size_t limit, bool filtered, bool has_min_similarity);

    // 1 − d²/2 in 32-bit arithmetic.
    static float similarity_from_distance(double distance);

private:
    std::shared_ptr<DbPool> pool_;
};

}  // namespace lumora::store
