// The compact copy of the chunk vectors that lets a nearest-neighbour search skip the full scan of the float
// vectors: per vector 384 sign bits, compared by Hamming distance. Two vectors at a small angle agree on most
// signs, so the few hundred chunks nearest by signs hold the nearest ones by true distance, which are then
// computed exactly from the stored floats.
//
// The bits are taken from the vector's offset from the centre of the corpus (the mean of its vectors), turned by
// a fixed orthogonal mixing of the coordinates. Sentence embeddings share a large common direction: unrelated
// texts sit at a cosine near 0.8 and most coordinates have the same sign in nearly every chunk, so raw signs
// would carry little. Around the centre every bit splits the corpus, and the mixing spreads coordinates that
// hold most of the differences over all the bits.
//
// Table `unified_vec_signs_centre`: one row, the centre (384 floats, little-endian), the number of vectors it was
// taken over and the number of entries put or removed since. Every entry is signed against the stored centre, so
// adds and removes keep the index exact whatever the centre; once the changes outnumber the vectors it was taken
// over (the corpus may have moved) the centre is taken again and every entry re-signed (`rebuild_vector_signs`):
// by the writer that crosses the mark while the index is small, otherwise at the next start.
//
// Table `unified_vec_signs`: one row per (block, source type) with the entries of the chunks whose id falls in the
// block (id >> 9), each entry the id (8 bytes, little-endian) followed by the 48 sign bytes, sorted by id. Blocks
// keep a scan at a few thousand rows for a million chunks; the source type as a column lets whole types be
// dropped with one statement and skipped by a filtered search.
//
// It mirrors `unified_vec_embeddings` row for row; every writer of that table updates it in the same transaction
// (`put_vector_signs`, `delete_vector_signs`, or the statements below), and start-up repairs any gap left by
// another program (`reconcile_vector_signs`). A search reads the centre and the entries from one state of the
// database, so it never compares a query signed around one centre with entries signed around another.
// Thread-safety: each call uses only the connection given.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

using SignCentre = std::array<float, embedding_dimension>;

// Bit i (byte i / 8, bit i % 8) set when value i of the mixed offset (vector − centre) is above zero.
// REQUIRES: vector.size() == embedding_dimension.
VectorSigns vector_signs(std::span<const float> vector, const SignCentre& centre);

struct StoredCentre {
    SignCentre centre{};
    std::int64_t vectors = 0;  // vectors the centre was taken over
    std::int64_t changes = 0;  // entries put or removed since
};

// The stored centre, or nothing when the row (or its table) is missing.
core::Result<std::optional<StoredCentre>> load_sign_centre(Connection& connection);

// Whether the centre should be taken again: the changes since outnumber the vectors it was taken over (and a
// small floor, so a new index is not re-signed at every write).
bool sign_centre_is_stale(const StoredCentre& centre);

// Up to this many vectors a writer that finds the centre stale re-signs the index in its own transaction; a
// larger index is re-signed at the next start.
inline constexpr std::int64_t inline_centre_refresh_max = 50'000;

// Creates the tables (entries and centre) when missing.
core::Result<void> create_vector_signs_table(Connection& connection);
core::Result<bool> vector_signs_table_exists(Connection& connection);

// Adds (or replaces) the entry of chunk `id`. A vector that is not 384 values is refused (DbErrorCode::Decode).
// Outside a transaction it takes the write lock for the call, so the entry is signed around the centre stored
// with the index it goes into.
core::Result<void> put_vector_signs(Connection& connection, std::int64_t id, std::span<const float> vector,
                                    std::string_view source_type);
// Removes the entries of these chunks (absent ones are ignored).
core::Result<void> delete_vector_signs(Connection& connection, std::span<const std::int64_t> ids);

// Takes the centre of the chunks that have a vector row (`unified_vec_embeddings`) and refills the table for them
// around it, from their stored floats, in the caller's transaction (or in a write transaction of its own when
// there is none).
core::Result<std::size_t> rebuild_vector_signs(Connection& connection);

// The pause the background upkeep leaves after each batch of a re-signing. A writer kept waiting by SQLite's busy
// handler tries again every 100 ms at most: batches one after the other would leave it gaps of microseconds, which
// it could miss for many batches.
inline constexpr std::chrono::milliseconds background_batch_pause{110};

struct ResignOptions {
    // Blocks (of 512 ids) signed in one write transaction: other writers wait for one batch at most.
    std::int64_t blocks_per_transaction = 8;
    // Called after each batch of blocks in order is committed, with the last block it covered.
    std::function<void(std::int64_t)> after_batch;
    // The pause after each write transaction: background_batch_pause in the background, none where nothing waits
    // for the lock (the start-up before the window, the migrations).
    std::chrono::milliseconds pause{0};
};

// rebuild_vector_signs without holding the write lock long, for background upkeep: the centre is taken outside any
// write transaction, the entries are signed around it a batch of blocks a transaction into a table beside the
// index, and that table replaces the index (with its centre) in one short transaction at the end. Meanwhile
// searches use the index and centre as they were (every entry still signed around the stored centre, so the two
// never mix). Writers keep the index as always; any change of a chunk row (added, removed or changed, by whatever
// statement) in a block already passed marks that block, and marked blocks are signed again from the vector rows
// before the swap, so the table that takes over holds exactly the vectors stored then. A re-signing cut short
// (an exit, a failure) leaves the index and its centre as they were; the next start begins it again.
// Returns the entries signed, or 0 when a writer rebuilt the whole index meanwhile (which ends the re-signing).
// Runs its own transactions.
core::Result<std::size_t> resign_vector_signs(Connection& connection, const ResignOptions& options = {});

// Compares the table's ids with the vector rows' (`vector_ids`, ascending) and re-signs it (resign_vector_signs)
// when they differ, when no centre is stored or when the centre is stale. Runs its own transactions.
core::Result<void> reconcile_vector_signs(Connection& connection, std::span<const std::int64_t> vector_ids,
                                          const ResignOptions& options = {});

struct SignNeighbour {
    std::int64_t id = 0;
    std::uint32_t distance = 0;  // differing bits
};

struct SignScan {
    // The entries nearest by Hamming distance, nearest first by the query's values weighed against the entry's
    // bits (see nearest_by_signs), then by id.
    std::vector<SignNeighbour> nearest;
    std::size_t entries_scanned = 0;     // entries of the wanted types
};

// The `count` entries nearest to `query` by Hamming distance, limited to `source_types` when given (texts bound,
// never pasted), ordered by the dot product of the query's mixed offset with each entry's signs (±1), which ranks
// them by true distance far better than the bit count does. REQUIRES: query.size() == embedding_dimension.
core::Result<SignScan> nearest_by_signs(Connection& connection, std::span<const float> query,
                                        const std::optional<std::vector<std::string>>& source_types,
                                        std::size_t count);

}  // namespace lumora::store
