// A source type's full-text rows brought to its chunk rows (store/fts_heads.h), a batch of row ids at a time.
#include "store/fts_heads_parts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "store/db_pool.h"
#include "store/id_list.h"

namespace lumora::store {

using namespace fts_heads_detail;

namespace {

// A full-text row's columns, or a chunk's as its full-text row should hold them.
struct Columns {
    std::string text;
    std::optional<std::string> content_id;
    std::optional<std::string> type;
    std::optional<std::string> title;
    bool operator==(const Columns&) const = default;
};

std::optional<std::string> optional_text(const RowView& row, int column) {
    if (row.is_null(column)) return std::nullopt;
    return std::string(row.text(column));
}

Columns columns_at(const RowView& row) {
    return Columns{row.is_null(1) ? std::string() : std::string(row.text(1)), optional_text(row, 2),
                   optional_text(row, 3), optional_text(row, 4)};
}

// The `batch`-th row id from `from` on in `table` (its `id` column), or none when fewer rows are left.
core::Result<std::optional<std::int64_t>> id_after(Connection& c, std::string_view table, std::int64_t from,
                                                   std::int64_t batch) {
    std::optional<std::int64_t> out;
    TRY(c.for_each(fmt::format("SELECT id FROM {} WHERE id >= ? ORDER BY id LIMIT 1 OFFSET ?", table),
                   std::array<Param, 2>{from, batch - 1}, [&](const RowView& row) {
                       out = row.int64(0);
                       return false;
                   }));
    return out;
}

struct BatchDone {
    std::int64_t rows = 0;     // the type's chunks in the batch
    std::int64_t changed = 0;  // full-text rows written or removed
};

// One write transaction: the ids [from, to] compared and the rows that differ rewritten, noted as every writer notes.
core::Result<BatchDone> sync_batch(Connection& c, std::string_view source_type, std::int64_t from, std::int64_t to) {
    BatchDone done;
    auto transaction = TRY(c.begin_immediate());
    std::map<std::int64_t, Columns> wanted;
    // (The range of ids, not the type's index: a batch reads only its own rows.)
    TRY(c.for_each("SELECT id, chunk_text, content_id, source_type, section_title FROM unified_embeddings WHERE id "
                   "BETWEEN ? AND ? AND +source_type = ?",
                   std::array<Param, 3>{from, to, source_type}, [&](const RowView& row) {
                       wanted.emplace(row.int64(0), columns_at(row));
                       return true;
                   }));
    done.rows = static_cast<std::int64_t>(wanted.size());
    std::vector<std::int64_t> remove;
    std::vector<std::int64_t> kept;
    TRY(c.for_each("SELECT id, c0, c1, c2, c3 FROM unified_chunks_fts_content WHERE id BETWEEN ? AND ?",
                   std::array<Param, 2>{from, to}, [&](const RowView& row) {
                       const std::int64_t id = row.int64(0);
                       const auto at = wanted.find(id);
                       if (at == wanted.end()) {
                           // Another type's row stays; a row of this type without its chunk goes.
                           if (!row.is_null(3) && row.text(3) == source_type) remove.push_back(id);
                       } else if (columns_at(row) == at->second) {
                           kept.push_back(id);
                       } else {
                           remove.push_back(id);
                       }
                       return true;
                   }));
    std::vector<std::int64_t> write;
    for (const auto& [id, columns] : wanted) {
        if (!std::ranges::binary_search(kept, id)) write.push_back(id);
    }
    if (!remove.empty()) {
        TRY(note_fts_rows(c, remove, FtsRowChange::Removed));
        TRY(c.execute("DELETE FROM unified_chunks_fts WHERE rowid IN (SELECT value FROM json_each(?))",
                      {json_id_list(remove)}));
    }
    if (!write.empty()) {
        // The keyword row id is the chunk id, as the pipeline writes it, so a chunk's removal finds its keyword row.
        TRY(c.execute("INSERT INTO unified_chunks_fts (rowid, chunk_text, content_id, source_type, section_title) "
                      "SELECT id, chunk_text, content_id, source_type, section_title FROM unified_embeddings WHERE id "
                      "IN (SELECT value FROM json_each(?))",
                      {json_id_list(write)}));
        TRY(note_fts_rows(c, write, FtsRowChange::Written));
    }
    TRY(transaction.commit());
    done.changed = static_cast<std::int64_t>(remove.size() + write.size());
    return done;
}

}  // namespace

core::Result<std::int64_t> sync_fts_rows_of_type(DbPool& pool, std::string_view source_type,
                                                 const FtsSyncOptions& options) {
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    const std::int64_t batch = std::max<std::int64_t>(1, options.batch);
    std::int64_t rows = 0;
    std::int64_t changed = 0;
    std::int64_t applied_at = 0;  // the changes noted when the notes were last applied here
    std::optional<std::int64_t> from;
    TRY(c.for_each("SELECT MIN(id) FROM (SELECT MIN(id) AS id FROM unified_embeddings UNION ALL SELECT MIN(id) FROM "
                   "unified_chunks_fts_content)",
                   {}, [&](const RowView& row) {
                       if (!row.is_null(0)) from = row.int64(0);
                       return false;
                   }));
    while (from) {
        // At most `batch` rows of either table: the end is the nearer of their batch-th ids.
        const auto chunk_end = TRY(id_after(c, "unified_embeddings", *from, batch));
        const auto row_end = TRY(id_after(c, "unified_chunks_fts_content", *from, batch));
        std::int64_t to = std::numeric_limits<std::int64_t>::max();
        if (chunk_end) to = std::min(to, *chunk_end);
        if (row_end) to = std::min(to, *row_end);
        const auto done = TRY(sync_batch(c, source_type, *from, to));
        rows += done.rows;
        changed += done.changed;
        if (options.after_batch) options.after_batch(to);
        // A rewrite of many rows keeps the heads: its notes are applied before they are too many to apply at once.
        if (changed - applied_at >= change_reset_limit / 2) {
            TRY(apply_notes(c));
            applied_at = changed;
        }
        if (!chunk_end && !row_end) break;
        from = to + 1;
    }
    if (changed > 0) request(c);
    return rows;
}

}  // namespace lumora::store
