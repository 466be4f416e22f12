#include "store/vector_signs.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <queue>

#include "log/logger.h"
#include "store/db_error.h"

namespace lumora::store {

namespace {

static_assert(std::endian::native == std::endian::little, "entry ids are copied as little-endian integers");
static_assert(sign_bytes % 8 == 0);

constexpr std::size_t entry_size = 8 + sign_bytes;
constexpr int block_shift = 9;

constexpr std::string_view create_signs =
    "CREATE TABLE IF NOT EXISTS unified_vec_signs ( block INTEGER NOT NULL, source_type TEXT NOT NULL, entries BLOB "
    "NOT NULL, UNIQUE(block, source_type) )";

std::int64_t entry_id(const std::uint8_t* entry) {
    std::int64_t id = 0;
    std::memcpy(&id, entry, 8);
    return id;
}

// The entries of one block, sorted by id.
struct Block {
    std::vector<std::uint8_t> bytes;

    std::size_t size() const { return bytes.size() / entry_size; }
    std::int64_t id_at(std::size_t i) const { return entry_id(bytes.data() + i * entry_size); }
    // Index of the first entry whose id is not below `id`.
    std::size_t lower_bound(std::int64_t id) const {
        std::size_t low = 0, high = size();
        while (low < high) {
            const std::size_t mid = (low + high) / 2;
            if (id_at(mid) < id) {
                low = mid + 1;
            } else {
                high = mid;
            }
        }
        return low;
    }
    void put(std::int64_t id, const VectorSigns& signs) {
        const std::size_t at = lower_bound(id);
        std::uint8_t entry[entry_size];
        std::memcpy(entry, &id, 8);
        std::memcpy(entry + 8, signs.data(), sign_bytes);
        if (at < size() && id_at(at) == id) {
            std::memcpy(bytes.data() + at * entry_size, entry, entry_size);
        } else {
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at * entry_size), entry, entry + entry_size);
        }
    }
    bool erase(std::int64_t id) {
        const std::size_t at = lower_bound(id);
        if (at >= size() || id_at(at) != id) {
            return false;
        }
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at * entry_size);
        bytes.erase(first, first + entry_size);
        return true;
    }
};

core::Result<void> write_block(Connection& c, std::int64_t block, std::string_view source_type, const Block& entries) {
    if (entries.bytes.empty()) {
        TRY(c.execute("DELETE FROM unified_vec_signs WHERE block = ? AND source_type = ?", {block, source_type}));
        return {};
    }
    TRY(c.execute("INSERT INTO unified_vec_signs (block, source_type, entries) VALUES (?, ?, ?) ON CONFLICT(block, "
                  "source_type) DO UPDATE SET entries = excluded.entries",
                  {block, source_type, BlobView{entries.bytes.data(), entries.bytes.size()}}));
    return {};
}

// The Hamming distances of a block's entries, kept in `best` (a max-heap of at most `count`). Built twice so that
// processors with a population-count instruction use it; the rest count bits in software.
using Heap = std::priority_queue<std::pair<std::uint32_t, std::int64_t>>;

__attribute__((target_clones("popcnt", "default"))) void scan_entries(std::span<const std::uint8_t> bytes,
                                                                        const std::uint64_t* query,
                                                                        std::size_t count, Heap& best) {
    const std::size_t entries = bytes.size() / entry_size;
    for (std::size_t i = 0; i < entries; ++i) {
        const std::uint8_t* entry = bytes.data() + i * entry_size;
        std::uint32_t distance = 0;
        for (std::size_t w = 0; w < sign_bytes / 8; ++w) {
            std::uint64_t word = 0;
            std::memcpy(&word, entry + 8 + w * 8, 8);
            distance += static_cast<std::uint32_t>(__builtin_popcountll(word ^ query[w]));
        }
        if (best.size() < count) {
            best.emplace(distance, entry_id(entry));
        } else if (distance < best.top().first) {
            best.pop();
            best.emplace(distance, entry_id(entry));
        }
    }
}

core::Result<std::vector<std::int64_t>> sorted_sign_ids(Connection& c) {
    std::vector<std::int64_t> ids;
    TRY(c.for_each("SELECT entries FROM unified_vec_signs", {}, [&](const RowView& row) {
        const auto bytes = row.blob(0);
        for (std::size_t at = 0; at + entry_size <= bytes.size(); at += entry_size) {
            ids.push_back(entry_id(bytes.data() + at));
        }
        return true;
    }));
    std::ranges::sort(ids);
    return ids;
}

}  // namespace

VectorSigns vector_signs(std::span<const float> vector) {
    VectorSigns signs{};
    for (std::size_t i = 0; i < vector.size() && i < embedding_dimension; ++i) {
        if (vector[i] > 0.0F) {
            signs[i / 8] = static_cast<std::uint8_t>(signs[i / 8] | (1U << (i % 8)));
        }
    }
    return signs;
}

core::Result<void> create_vector_signs_table(Connection& c) {
    TRY(c.execute(create_signs));
    return {};
}

core::Result<bool> vector_signs_table_exists(Connection& c) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'unified_vec_signs'")) > 0;
}

core::Result<void> put_vector_signs(Connection& c, std::int64_t id, std::span<const float> vector,
                                    std::string_view source_type) {
    if (vector.size() != embedding_dimension) {
        return core::fail(core::Error(DbErrorCode::Decode, fmt::format("vector of {} values has no sign entry; "
                                                                       "expected {}",
                                                                       vector.size(), embedding_dimension)));
    }
    const std::int64_t block = id >> block_shift;
    Block entries;
    auto stored = TRY(c.fetch_optional("SELECT entries FROM unified_vec_signs WHERE block = ? AND source_type = ?",
                                       {block, source_type}));
    if (stored) {
        entries.bytes = TRY(stored->get<Blob>("entries"));
    }
    entries.put(id, vector_signs(vector));
    return write_block(c, block, source_type, entries);
}

core::Result<void> delete_vector_signs(Connection& c, std::span<const std::int64_t> ids) {
    std::map<std::int64_t, std::vector<std::int64_t>> by_block;
    for (std::int64_t id : ids) {
        by_block[id >> block_shift].push_back(id);
    }
    for (const auto& [block, members] : by_block) {
        auto rows = TRY(c.fetch_all("SELECT source_type, entries FROM unified_vec_signs WHERE block = ?", {block}));
        for (const auto& row : rows) {
            const auto type = TRY(row.get<std::string>("source_type"));
            Block entries{TRY(row.get<Blob>("entries"))};
            bool changed = false;
            for (std::int64_t id : members) {
                changed = entries.erase(id) || changed;
            }
            if (changed) {
                TRY(write_block(c, block, type, entries));
            }
        }
    }
    return {};
}

core::Result<std::size_t> rebuild_vector_signs(Connection& c) {
    TRY(c.execute(delete_all_signs_sql));
    std::map<std::pair<std::int64_t, std::string>, Block> blocks;
    std::size_t count = 0;
    std::size_t skipped = 0;
    // The floats come from the chunk rows (the same numbers the vector rows were written from): sqlite-vec reads a
    // stored vector through its block's overflow pages from the start, so reading all of them from it takes time
    // that grows with the square of the block size.
    TRY(c.for_each("SELECT v.embedding_id, e.vector, v.source_type FROM unified_vec_embeddings v JOIN "
                   "unified_embeddings e ON e.id = v.embedding_id",
                   {}, [&](const RowView& row) {
                       const auto bytes = row.blob(1);
                       if (bytes.size() != embedding_blob_size) {
                           ++skipped;
                           return true;
                       }
                       std::array<float, embedding_dimension> vector{};
                       std::memcpy(vector.data(), bytes.data(), embedding_blob_size);
                       const std::int64_t id = row.int64(0);
                       blocks[{id >> block_shift, std::string(row.text(2))}].put(id, vector_signs(vector));
                       ++count;
                       return true;
                   }));
    for (const auto& [key, entries] : blocks) {
        TRY(write_block(c, key.first, key.second, entries));
    }
    if (skipped > 0) {
        log::warn("embeddings_v2", fmt::format("Skipped {} vector rows that are not {} floats when indexing signs",
                                               skipped, embedding_dimension));
    }
    return count;
}

core::Result<void> reconcile_vector_signs(Connection& c, std::span<const std::int64_t> vector_ids) {
    if (std::ranges::equal(vector_ids, TRY(sorted_sign_ids(c)))) {
        return {};
    }
    auto transaction = TRY(c.begin_immediate());
    const std::size_t count = TRY(rebuild_vector_signs(c));
    TRY(transaction.commit());
    log::info("embeddings_v2", fmt::format("Vector sign index rebuilt: {} vectors", count));
    return {};
}

core::Result<SignScan> nearest_by_signs(Connection& c, std::span<const float> query,
                                        const std::optional<std::vector<std::string>>& source_types,
                                        std::size_t count) {
    const VectorSigns signs = vector_signs(query);
    std::uint64_t words[sign_bytes / 8];
    std::memcpy(words, signs.data(), sign_bytes);
    std::string sql = "SELECT entries FROM unified_vec_signs";
    std::vector<Param> params;
    if (source_types) {
        if (source_types->empty()) {
            return SignScan{};
        }
        sql += " WHERE source_type IN (";
        for (std::size_t i = 0; i < source_types->size(); ++i) {
            sql += i == 0 ? "?" : ",?";
            params.emplace_back((*source_types)[i]);
        }
        sql += ')';
    }
    SignScan scan;
    Heap best;
    if (count > 0) {
        TRY(c.for_each(sql, params, [&](const RowView& row) {
            const auto bytes = row.blob(0);
            scan.entries_scanned += bytes.size() / entry_size;
            scan_entries(bytes, words, count, best);
            return true;
        }));
    }
    scan.nearest.resize(best.size());
    for (std::size_t i = best.size(); i > 0; --i) {
        scan.nearest[i - 1] = SignNeighbour{best.top().second, best.top().first};
        best.pop();
    }
    return scan;
}

}  // namespace lumora::store
