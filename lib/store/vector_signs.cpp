#include "store/vector_signs.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <queue>
#include <thread>

#include <sqlite3.h>

#include "log/logger.h"
#include "store/background_turn.h"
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
constexpr std::string_view create_centre =
    "CREATE TABLE IF NOT EXISTS unified_vec_signs_centre ( id INTEGER PRIMARY KEY CHECK (id = 1), centre BLOB NOT "
    "NULL, vectors INTEGER NOT NULL, changes INTEGER NOT NULL DEFAULT 0 )";

// Below this many changes a centre is never stale: a new index is not re-signed at every write.
constexpr std::int64_t centre_refresh_floor = 1024;

// The mixing: three rounds of a sign flip per coordinate and a Walsh-Hadamard transform over 512 values (the
// vector padded with zeros); the first 384 values give the bits. Orthogonal, so angles are kept, and every output
// mixes every coordinate. The flips come from a fixed seed: stored bits and query bits must agree.
constexpr std::size_t mixed_size = 512;
constexpr int mixing_rounds = 3;

using Flips = std::array<std::array<float, mixed_size>, mixing_rounds>;

Flips make_flips() {
    Flips flips{};
    std::uint64_t state = 0x5eed0f5167a1b175ULL;
    for (auto& round : flips) {
        for (auto& flip : round) {
            // splitmix64
            state += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            z ^= z >> 31;
            flip = (z & 1U) != 0 ? 1.0F : -1.0F;
        }
    }
    return flips;
}

const Flips& flips() {
    static const Flips table = make_flips();
    return table;
}

void walsh_hadamard(float* values) {
    for (std::size_t half = 1; half < mixed_size; half *= 2) {
        for (std::size_t start = 0; start < mixed_size; start += 2 * half) {
            float* low = values + start;
            float* high = low + half;
            for (std::size_t i = 0; i < half; ++i) {
                const float a = low[i];
                const float b = high[i];
                low[i] = a + b;
                high[i] = a - b;
            }
        }
    }
}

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

constexpr std::string_view signs_table = "unified_vec_signs";
// The entries signed around the next centre while a re-signing is under way (see resign_vector_signs).
constexpr std::string_view next_table = "unified_vec_signs_next";

core::Result<void> write_block(Connection& c, std::int64_t block, std::string_view source_type, const Block& entries,
                               std::string_view table = signs_table) {
    if (entries.bytes.empty()) {
        TRY(c.execute(fmt::format("DELETE FROM {} WHERE block = ? AND source_type = ?", table), {block, source_type}));
        return {};
    }
    TRY(c.execute(fmt::format("INSERT INTO {} (block, source_type, entries) VALUES (?, ?, ?) ON CONFLICT(block, "
                              "source_type) DO UPDATE SET entries = excluded.entries",
                              table),
                  {block, source_type, BlobView{entries.bytes.data(), entries.bytes.size()}}));
    return {};
}

core::Result<Block> read_block(Connection& c, std::int64_t block, std::string_view source_type,
                               std::string_view table = signs_table) {
    Block entries;
    auto stored = TRY(c.fetch_optional(fmt::format("SELECT entries FROM {} WHERE block = ? AND source_type = ?", table),
                                       {block, source_type}));
    if (stored) {
        entries.bytes = TRY(stored->get<Blob>("entries"));
    }
    return entries;
}

// A re-signing under way: the next centre and the last block the next table has reached. Blocks up to it that a
// writer changed afterwards are marked in the dirty table, to be signed again; later blocks are read from the
// vector rows when reached.
constexpr std::string_view create_resign =
    "CREATE TABLE IF NOT EXISTS unified_vec_signs_resigning ( id INTEGER PRIMARY KEY CHECK (id = 1), centre BLOB NOT "
    "NULL, done_block INTEGER NOT NULL )";
constexpr std::string_view create_dirty =
    "CREATE TABLE IF NOT EXISTS unified_vec_signs_dirty ( block INTEGER PRIMARY KEY )";
// The marks come from the chunk rows, which every writer of vectors adds, removes or changes with them, whatever
// statement it uses (by id, by type, all at once): a mark per block is right whatever the next table held there.
constexpr std::array<std::string_view, 3> create_dirty_triggers = {
    "CREATE TRIGGER IF NOT EXISTS unified_vec_signs_chunk_added AFTER INSERT ON unified_embeddings WHEN new.id >> 9 "
    "<= (SELECT done_block FROM unified_vec_signs_resigning) BEGIN INSERT OR IGNORE INTO unified_vec_signs_dirty "
    "(block) VALUES (new.id >> 9); END",
    "CREATE TRIGGER IF NOT EXISTS unified_vec_signs_chunk_removed AFTER DELETE ON unified_embeddings WHEN old.id >> 9 "
    "<= (SELECT done_block FROM unified_vec_signs_resigning) BEGIN INSERT OR IGNORE INTO unified_vec_signs_dirty "
    "(block) VALUES (old.id >> 9); END",
    "CREATE TRIGGER IF NOT EXISTS unified_vec_signs_chunk_changed AFTER UPDATE OF id, source_type, vector ON "
    "unified_embeddings BEGIN INSERT OR IGNORE INTO unified_vec_signs_dirty (block) SELECT old.id >> 9 WHERE old.id "
    ">> 9 <= (SELECT done_block FROM unified_vec_signs_resigning); INSERT OR IGNORE INTO unified_vec_signs_dirty "
    "(block) SELECT new.id >> 9 WHERE new.id >> 9 <= (SELECT done_block FROM unified_vec_signs_resigning); END",
};
// The triggers name only tables made and dropped with them, so a program that knows none of this (an earlier
// version, which dropped its own re-signing tables by other names) cannot leave a trigger that fails every write of
// a chunk. The last one is the trigger that earlier form kept on the index itself.
constexpr std::array<std::string_view, 4> drop_dirty_triggers = {
    "DROP TRIGGER IF EXISTS unified_vec_signs_chunk_added",
    "DROP TRIGGER IF EXISTS unified_vec_signs_chunk_removed",
    "DROP TRIGGER IF EXISTS unified_vec_signs_chunk_changed",
    "DROP TRIGGER IF EXISTS unified_vec_signs_resign_delete",
};

struct Resigning {
    SignCentre centre{};
    std::int64_t done_block = -1;
};

core::Result<std::optional<Resigning>> load_resigning(Connection& c) {
    if (TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                        "'unified_vec_signs_resigning'")) == 0) {
        return std::nullopt;
    }
    auto row = TRY(c.fetch_optional("SELECT centre, done_block FROM unified_vec_signs_resigning WHERE id = 1"));
    if (!row) return std::nullopt;
    const auto bytes = TRY(row->get<Blob>("centre"));
    if (bytes.size() != sizeof(float) * embedding_dimension) return std::nullopt;
    Resigning resigning;
    std::memcpy(resigning.centre.data(), bytes.data(), bytes.size());
    resigning.done_block = TRY(row->get<std::int64_t>("done_block"));
    return resigning;
}

// Ends a re-signing without using its work (the index was rebuilt whole meanwhile, or one starts again).
core::Result<void> drop_resigning(Connection& c) {
    for (const auto sql : drop_dirty_triggers) TRY(c.execute(sql));
    TRY(c.execute("DROP TABLE IF EXISTS unified_vec_signs_next"));
    TRY(c.execute("DROP TABLE IF EXISTS unified_vec_signs_dirty"));
    TRY(c.execute("DROP TABLE IF EXISTS unified_vec_signs_resigning"));
    TRY(c.execute("DROP TABLE IF EXISTS unified_vec_signs_resign"));  // the earlier form's
    return {};
}

// Runs `work` in the caller's transaction, or in a write transaction of its own when there is none, so that the
// centre it reads and the entries it writes belong to one state of the index.
template <typename Work>
auto in_write_transaction(Connection& c, Work&& work) -> decltype(work()) {
    if (sqlite3_get_autocommit(c.handle()) == 0) return work();
    auto transaction = TRY(c.begin_immediate());
    auto done = work();
    if (done) TRY(transaction.commit());
    return done;
}

// An entry kept by the Hamming pass, with its bits for the second ordering.
struct SignKept {
    std::uint32_t distance;
    std::int64_t id;
    VectorSigns signs;
    bool operator<(const SignKept& other) const {
        return distance != other.distance ? distance < other.distance : id < other.id;
    }
};

// The Hamming distances of a block's entries, kept in `best` (a max-heap of at most `count`). Built twice so that
// processors with a population-count instruction use it; the rest count bits in software.
using Heap = std::priority_queue<SignKept>;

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
        if (best.size() < count || distance < best.top().distance) {
            if (best.size() == count) best.pop();
            SignKept kept{distance, entry_id(entry), {}};
            std::memcpy(kept.signs.data(), entry + 8, sign_bytes);
            best.push(kept);
        }
    }
}

core::Result<void> count_changes(Connection& c, std::size_t changes) {
    if (changes > 0) {
        TRY(c.execute("UPDATE unified_vec_signs_centre SET changes = changes + ? WHERE id = 1",
                      {static_cast<std::int64_t>(changes)}));
    }
    return {};
}

core::Result<void> store_centre(Connection& c, const SignCentre& centre, std::int64_t vectors) {
    TRY(c.execute("INSERT INTO unified_vec_signs_centre (id, centre, vectors, changes) VALUES (1, ?, ?, 0) ON "
                  "CONFLICT(id) DO UPDATE SET centre = excluded.centre, vectors = excluded.vectors, changes = 0",
                  {BlobView{reinterpret_cast<const std::uint8_t*>(centre.data()), sizeof(float) * centre.size()},
                   vectors}));
    return {};
}

// The stored centre, or the zero centre (raw signs) of an index that has none yet.
core::Result<StoredCentre> centre_or_zero(Connection& c) {
    auto stored = TRY(load_sign_centre(c));
    return stored ? *stored : StoredCentre{};
}

// The statement over the floats of every chunk with a vector row, for the rebuild's passes: the floats come from
// the chunk rows (the same numbers the vector rows were written from), since sqlite-vec reads a stored vector
// through its block's overflow pages from the start, and reading all of them from it takes time that grows with
// the square of the block size.
constexpr std::string_view indexed_floats =
    "SELECT v.embedding_id, e.vector, v.source_type FROM unified_vec_embeddings v JOIN unified_embeddings e ON e.id "
    "= v.embedding_id";

// The mean of the vectors with a vector row, summed in double precision (zero for none).
core::Result<SignCentre> corpus_centre(Connection& c) {
    std::array<double, embedding_dimension> sum{};
    std::int64_t summed = 0;
    TRY(c.for_each(indexed_floats, {}, [&](const RowView& row) {
        const auto bytes = row.blob(1);
        if (bytes.size() == embedding_blob_size) {
            for (std::size_t i = 0; i < embedding_dimension; ++i) {
                float value = 0.0F;
                std::memcpy(&value, bytes.data() + i * sizeof(float), sizeof(float));
                sum[i] += value;
            }
            ++summed;
        }
        return true;
    }));
    SignCentre centre{};
    for (std::size_t i = 0; summed > 0 && i < embedding_dimension; ++i) {
        centre[i] = static_cast<float>(sum[i] / static_cast<double>(summed));
    }
    return centre;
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

namespace {

// The mixed offset (vector − centre) whose signs are the bits; the first 384 of `values` are used.
void mixed_offset(std::span<const float> vector, const SignCentre& centre, float (&values)[mixed_size]) {
    std::fill(std::begin(values), std::end(values), 0.0F);
    for (std::size_t i = 0; i < vector.size() && i < embedding_dimension; ++i) {
        values[i] = vector[i] - centre[i];
    }
    for (const auto& round : flips()) {
        const float* flip = round.data();
        for (std::size_t i = 0; i < mixed_size; ++i) {
            values[i] *= flip[i];
        }
        walsh_hadamard(values);
    }
}

}  // namespace

VectorSigns vector_signs(std::span<const float> vector, const SignCentre& centre) {
    float values[mixed_size];
    mixed_offset(vector, centre, values);
    VectorSigns signs{};
    for (std::size_t i = 0; i < embedding_dimension; ++i) {
        if (values[i] > 0.0F) {
            signs[i / 8] = static_cast<std::uint8_t>(signs[i / 8] | (1U << (i % 8)));
        }
    }
    return signs;
}

namespace {

using SignedBlocks = std::map<std::pair<std::int64_t, std::string>, Block>;

// Signs every row of `sql` (id, vector, source_type) around `centre` into its block; a row that is not one vector
// is counted in `skipped` and left out. Returns how many rows were signed.
core::Result<std::size_t> sign_rows(Connection& c, std::string_view sql, std::span<const Param> params,
                                    const SignCentre& centre, SignedBlocks& blocks, std::size_t& skipped) {
    std::size_t count = 0;
    TRY(c.for_each(sql, params, [&](const RowView& row) {
        const auto bytes = row.blob(1);
        if (bytes.size() != embedding_blob_size) {
            ++skipped;
            return true;
        }
        std::array<float, embedding_dimension> vector{};
        std::memcpy(vector.data(), bytes.data(), embedding_blob_size);
        const std::int64_t id = row.int64(0);
        blocks[{id >> block_shift, std::string(row.text(2))}].put(id, vector_signs(vector, centre));
        ++count;
        return true;
    }));
    return count;
}

void warn_skipped_rows(std::size_t skipped) {
    if (skipped > 0) {
        log::warn("embeddings_v2", fmt::format("Skipped {} vector rows that are not {} floats when indexing signs",
                                               skipped, embedding_dimension));
    }
}

}  // namespace

core::Result<std::optional<StoredCentre>> load_sign_centre(Connection& c) {
    if (TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = "
                        "'unified_vec_signs_centre'")) == 0) {
        return std::nullopt;
    }
    auto row = TRY(c.fetch_optional("SELECT centre, vectors, changes FROM unified_vec_signs_centre WHERE id = 1"));
    if (!row) {
        return std::nullopt;
    }
    const auto bytes = TRY(row->get<Blob>("centre"));
    StoredCentre stored;
    if (bytes.size() != sizeof(float) * embedding_dimension) {
        return std::nullopt;  // unreadable: the caller re-signs as for a missing centre
    }
    std::memcpy(stored.centre.data(), bytes.data(), bytes.size());
    stored.vectors = TRY(row->get<std::int64_t>("vectors"));
    stored.changes = TRY(row->get<std::int64_t>("changes"));
    return stored;
}

bool sign_centre_is_stale(const StoredCentre& centre) {
    return centre.changes > std::max(centre.vectors, centre_refresh_floor);
}

core::Result<void> create_vector_signs_table(Connection& c) {
    TRY(c.execute(create_signs));
    TRY(c.execute(create_centre));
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
    return in_write_transaction(c, [&]() -> core::Result<void> {
        auto centre = TRY(centre_or_zero(c));
        const std::int64_t block = id >> block_shift;
        Block entries = TRY(read_block(c, block, source_type));
        entries.put(id, vector_signs(vector, centre.centre));
        TRY(write_block(c, block, source_type, entries));
        TRY(count_changes(c, 1));
        ++centre.changes;
        if (sign_centre_is_stale(centre) && centre.vectors < inline_centre_refresh_max) {
            const std::size_t count = TRY(rebuild_vector_signs(c));
            log::info("embeddings_v2",
                      fmt::format("Vector sign index re-signed around a new centre: {} vectors", count));
        }
        return {};
    });
}

core::Result<void> delete_vector_signs(Connection& c, std::span<const std::int64_t> ids) {
    std::map<std::int64_t, std::vector<std::int64_t>> by_block;
    for (std::int64_t id : ids) {
        by_block[id >> block_shift].push_back(id);
    }
    std::size_t removed = 0;
    for (const auto& [block, members] : by_block) {
        auto rows = TRY(c.fetch_all("SELECT source_type, entries FROM unified_vec_signs WHERE block = ?", {block}));
        for (const auto& row : rows) {
            const auto type = TRY(row.get<std::string>("source_type"));
            Block entries{TRY(row.get<Blob>("entries"))};
            std::size_t erased = 0;
            for (std::int64_t id : members) {
                erased += entries.erase(id) ? 1 : 0;
            }
            if (erased > 0) {
                TRY(write_block(c, block, type, entries));
                removed += erased;
            }
        }
    }
    // A removal never makes an entry wrong, so the centre is only taken again at a later write or start.
    TRY(count_changes(c, removed));
    return {};
}

core::Result<std::size_t> rebuild_vector_signs(Connection& c) {
    return in_write_transaction(c, [&]() -> core::Result<std::size_t> {
        TRY(create_vector_signs_table(c));
        // The whole index is made here: a re-signing under way has nothing left to do.
        TRY(drop_resigning(c));
        TRY(c.execute(delete_all_signs_sql));
        // First pass: the centre.
        const SignCentre centre = TRY(corpus_centre(c));
        // Second pass: the entries around it.
        SignedBlocks blocks;
        std::size_t skipped = 0;
        const std::size_t count = TRY(sign_rows(c, indexed_floats, {}, centre, blocks, skipped));
        for (const auto& [key, entries] : blocks) {
            TRY(write_block(c, key.first, key.second, entries));
        }
        TRY(store_centre(c, centre, static_cast<std::int64_t>(count)));
        warn_skipped_rows(skipped);
        return count;
    });
}

namespace {

// Signs the vectors of blocks [first, end) around `centre` into the next table, in place of what it held there.
core::Result<void> resign_blocks(Connection& c, std::int64_t first, std::int64_t end, const SignCentre& centre) {
    // The vector rows of a range of ids, from the chunk rows (see indexed_floats), each looked up in the vector table
    // by its id.
    constexpr std::string_view range_floats =
        "SELECT e.id, e.vector, v.source_type FROM unified_embeddings e CROSS JOIN unified_vec_embeddings v ON "
        "v.embedding_id = e.id WHERE e.id >= ? AND e.id < ?";
    TRY(c.execute(fmt::format("DELETE FROM {} WHERE block >= ? AND block < ?", next_table), {first, end}));
    SignedBlocks entries;
    std::size_t skipped = 0;
    TRY(sign_rows(c, range_floats, std::array<Param, 2>{first << block_shift, end << block_shift}, centre, entries,
                  skipped));
    for (const auto& [key, block] : entries) {
        TRY(write_block(c, key.first, key.second, block, next_table));
    }
    warn_skipped_rows(skipped);
    return {};
}

}  // namespace

core::Result<std::size_t> resign_vector_signs(Connection& c, const ResignOptions& options) {
    {
        auto transaction = TRY(c.begin_immediate());
        TRY(create_vector_signs_table(c));
        TRY(transaction.commit());
    }
    // The centre is read outside any write transaction: any centre keeps the entries exact, so writes meanwhile
    // only move it a little from the corpus's.
    const SignCentre centre = TRY(corpus_centre(c));
    {
        auto transaction = TRY(c.begin_immediate());
        TRY(drop_resigning(c));
        TRY(c.execute(fmt::format("CREATE TABLE {} ( block INTEGER NOT NULL, source_type TEXT NOT NULL, entries BLOB "
                                  "NOT NULL, UNIQUE(block, source_type) )",
                                  next_table)));
        TRY(c.execute(create_resign));
        TRY(c.execute(create_dirty));
        for (const auto sql : create_dirty_triggers) TRY(c.execute(sql));
        TRY(c.execute("INSERT INTO unified_vec_signs_resigning (id, centre, done_block) VALUES (1, ?, -1)",
                      {BlobView{reinterpret_cast<const std::uint8_t*>(centre.data()), sizeof(float) * centre.size()}}));
        TRY(transaction.commit());
    }
    const std::int64_t blocks = std::max<std::int64_t>(1, options.blocks_per_transaction);
    std::int64_t from = std::numeric_limits<std::int64_t>::min();
    for (;;) {
        // Paced in the background: the pause is the background writers' turn's, left closed after each commit.
        auto turn = take_turn_if_paced(c, options.pause);
        auto transaction = TRY(c.begin_immediate());
        const auto resigning = TRY(load_resigning(c));
        if (!resigning || resigning->centre != centre) {
            // Rebuilt whole by a writer meanwhile, or replaced by another re-signing: nothing is left to do here.
            TRY(transaction.commit());
            return 0;
        }
        // Blocks changed by writers after they were passed go first.
        const auto dirty =
            TRY(c.fetch_all("SELECT block FROM unified_vec_signs_dirty ORDER BY block LIMIT ?", {blocks}));
        if (!dirty.empty()) {
            for (const auto& row : dirty) {
                const auto block = TRY(row.get<std::int64_t>("block"));
                TRY(resign_blocks(c, block, block + 1, centre));
                TRY(c.execute("DELETE FROM unified_vec_signs_dirty WHERE block = ?", {block}));
            }
            TRY(transaction.commit());
            continue;
        }
        const std::int64_t from_id = from == std::numeric_limits<std::int64_t>::min() ? from : from << block_shift;
        auto first =
            TRY(c.fetch_optional("SELECT id FROM unified_embeddings WHERE id >= ? ORDER BY id LIMIT 1", {from_id}));
        if (!first) {
            // Every block is in the next table and none is marked: it becomes the index, its centre the stored one.
            const std::int64_t count =
                TRY(c.fetch_int(fmt::format("SELECT COALESCE(SUM(length(entries)), 0) / {} FROM {}", entry_size,
                                            next_table)));
            for (const auto sql : drop_dirty_triggers) TRY(c.execute(sql));
            TRY(c.execute("DROP TABLE unified_vec_signs"));
            TRY(c.execute(fmt::format("ALTER TABLE {} RENAME TO unified_vec_signs", next_table)));
            TRY(c.execute("DROP TABLE unified_vec_signs_dirty"));
            TRY(c.execute("DROP TABLE unified_vec_signs_resigning"));
            TRY(store_centre(c, centre, count));
            TRY(transaction.commit());
            return static_cast<std::size_t>(count);
        }
        const std::int64_t start = TRY(first->get<std::int64_t>("id")) >> block_shift;
        const std::int64_t end = start + blocks;
        TRY(resign_blocks(c, start, end, centre));
        TRY(c.execute("UPDATE unified_vec_signs_resigning SET done_block = ? WHERE id = 1", {end - 1}));
        TRY(transaction.commit());
        turn.reset();
        if (options.after_batch) options.after_batch(end - 1);
        from = end;
    }
}

core::Result<void> reconcile_vector_signs(Connection& c, std::span<const std::int64_t> vector_ids,
                                          const ResignOptions& options) {
    const auto centre = TRY(load_sign_centre(c));
    if (centre && !sign_centre_is_stale(*centre) && std::ranges::equal(vector_ids, TRY(sorted_sign_ids(c)))) {
        // A re-signing cut short by the last exit is not needed any more.
        if (TRY(load_resigning(c))) {
            auto transaction = TRY(c.begin_immediate());
            TRY(drop_resigning(c));
            TRY(transaction.commit());
        }
        return {};
    }
    const std::size_t count = TRY(resign_vector_signs(c, options));
    log::info("embeddings_v2", fmt::format("Vector sign index rebuilt: {} vectors", count));
    return {};
}

core::Result<SignScan> nearest_by_signs(Connection& c, std::span<const float> query,
                                        const std::optional<std::vector<std::string>>& source_types,
                                        std::size_t count) {
    // The centre and the entries from one state of the database: a re-signing may replace both between two reads.
    TRY(c.execute("SAVEPOINT nearest_by_signs"));
    struct Release {
        Connection& c;
        ~Release() { (void)c.execute("RELEASE nearest_by_signs"); }
    } release{c};
    const SignCentre centre = TRY(centre_or_zero(c)).centre;
    float mixed[mixed_size];
    mixed_offset(query, centre, mixed);
    const VectorSigns signs = vector_signs(query, centre);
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
    // Hamming distance counts every differing bit alike, so a few thousand entries share each distance near the
    // top. The query's own mixed values weigh the bits: sum over bits of value × (+1 set, −1 clear), the dot
    // product of the query's offset with the entry's signs, which follows the true angle much more closely and
    // puts the nearest entries among the first few hundred. Byte tables make it 48 look-ups per entry.
    std::vector<std::array<float, 256>> table(sign_bytes);
    for (std::size_t b = 0; b < sign_bytes; ++b) {
        for (std::size_t v = 0; v < 256; ++v) {
            float sum = 0.0F;
            for (std::size_t k = 0; k < 8; ++k) {
                sum += ((v >> k) & 1U) != 0 ? mixed[b * 8 + k] : -mixed[b * 8 + k];
            }
            table[b][v] = sum;
        }
    }
    std::vector<std::pair<float, SignKept>> ranked;
    ranked.reserve(best.size());
    for (; !best.empty(); best.pop()) {
        const SignKept& kept = best.top();
        float score = 0.0F;
        for (std::size_t b = 0; b < sign_bytes; ++b) score += table[b][kept.signs[b]];
        ranked.emplace_back(score, kept);
    }
    std::ranges::sort(ranked, [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second.id < b.second.id;
    });
    scan.nearest.reserve(ranked.size());
    for (const auto& [score, kept] : ranked) scan.nearest.push_back(SignNeighbour{kept.id, kept.distance});
    return scan;
}

}  // namespace lumora::store
