// The compact copy of the chunk vectors that lets a nearest-neighbour search skip the full scan of the float
// vectors: per vector its 384 sign bits (bit i set when value i is above zero), compared by Hamming distance. Two
// unit vectors at a small angle agree on most signs, so the few hundred chunks nearest by signs hold the nearest
// ones by true distance, which are then computed exactly from the stored floats.
//
// Table `unified_vec_signs`: one row per (block, source type) with the entries of the chunks whose id falls in the
// block (id >> 9), each entry the id (8 bytes, little-endian) followed by the 48 sign bytes, sorted by id. Blocks
// keep a scan at a few thousand rows for a million chunks; the source type as a column lets whole types be
// dropped with one statement and skipped by a filtered search.
//
// It mirrors `unified_vec_embeddings` row for row; every writer of that table updates it in the same transaction
// (`put_vector_signs`, `delete_vector_signs`, or the statements below), and start-up repairs any gap left by
// another program (`reconcile_vector_signs`).
// Thread-safety: each call uses only the connection given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/connection.h"
#include "store/vector_codec.h"

namespace lumora::store {

inline constexpr std::size_t sign_bytes = embedding_dimension / 8;
using VectorSigns = std::array<std::uint8_t, sign_bytes>;

// Removing a source type's or every chunk's signs, for writers that remove vector rows the same way.
inline constexpr std::string_view delete_signs_of_type_sql = "DELETE FROM unified_vec_signs WHERE source_type = ?";
inline constexpr std::string_view delete_all_signs_sql = "DELETE FROM unified_vec_signs";

// Bit i (byte i / 8, bit i % 8) set when vector[i] > 0. REQUIRES: vector.size() == embedding_dimension.
VectorSigns vector_signs(std::span<const float> vector);

// Creates the table when missing.
core::Result<void> create_vector_signs_table(Connection& connection);
core::Result<bool> vector_signs_table_exists(Connection& connection);

// Adds (or replaces) the entry of chunk `id`. A vector that is not 384 values is refused (DbErrorCode::Decode).
core::Result<void> put_vector_signs(Connection& connection, std::int64_t id, std::span<const float> vector,
                                    std::string_view source_type);
// Removes the entries of these chunks (absent ones are ignored).
core::Result<void> delete_vector_signs(Connection& connection, std::span<const std::int64_t> ids);

// Refills the table for the chunks that have a vector row (`unified_vec_embeddings`), from their stored floats.
// The caller holds the transaction.
core::Result<std::size_t> rebuild_vector_signs(Connection& connection);

// Compares the table's ids with the vector rows' (`vector_ids`, ascending) and rebuilds it when they differ. Runs
// its own transaction.
core::Result<void> reconcile_vector_signs(Connection& connection, std::span<const std::int64_t> vector_ids);

struct SignNeighbour {
    std::int64_t id = 0;
    std::uint32_t distance = 0;  // differing bits
};

struct SignScan {
    std::vector<SignNeighbour> nearest;  // ascending distance, then id
    std::size_t entries_scanned = 0;     // entries of the wanted types
};

// The `count` entries nearest to `query` by Hamming distance, limited to `source_types` when given (texts bound,
// never pasted). REQUIRES: query.size() == embedding_dimension.
core::Result<SignScan> nearest_by_signs(Connection& connection, std::span<const float> query,
                                        const std::optional<std::vector<std::string>>& source_types,
                                        std::size_t count);

}  // namespace lumora::store
