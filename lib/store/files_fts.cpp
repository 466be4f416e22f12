#include "store/files_fts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <thread>

#include "core/text/case_mapping.h"
#include "log/logger.h"
#include "store/background_turn.h"

namespace lumora::store {

namespace {

constexpr std::string_view kLog = "database";

// A row is in the index unless a refill is under way and has not reached it yet.
#define FILES_FTS_INDEXED(id) "NOT EXISTS (SELECT 1 FROM files_fts_refill WHERE " id " > indexed_through)"

constexpr std::string_view trigger_names[] = {"files_fts_after_insert", "files_fts_after_delete",
                                              "files_fts_after_update"};

constexpr std::string_view trigger_statements[] = {
    "CREATE TRIGGER IF NOT EXISTS files_fts_after_insert AFTER INSERT ON files WHEN " FILES_FTS_INDEXED("NEW.id")
    " BEGIN INSERT INTO files_fts(rowid, name, text_excerpt) VALUES (NEW.id, NEW.name, NEW.text_excerpt); END",
    "CREATE TRIGGER IF NOT EXISTS files_fts_after_delete AFTER DELETE ON files WHEN " FILES_FTS_INDEXED("OLD.id")
    " BEGIN INSERT INTO files_fts(files_fts, rowid, name, text_excerpt) VALUES ('delete', OLD.id, OLD.name, "
    "OLD.text_excerpt); END",
    // An update that sets the columns to what they were (every upsert of an unchanged file) leaves the index be.
    "CREATE TRIGGER IF NOT EXISTS files_fts_after_update AFTER UPDATE OF id, name, text_excerpt ON files WHEN "
    "OLD.id IS NOT NEW.id OR OLD.name IS NOT NEW.name OR OLD.text_excerpt IS NOT NEW.text_excerpt BEGIN "
    "INSERT INTO files_fts(files_fts, rowid, name, text_excerpt) SELECT 'delete', OLD.id, OLD.name, OLD.text_excerpt "
    "WHERE " FILES_FTS_INDEXED("OLD.id") "; "
    "INSERT INTO files_fts(rowid, name, text_excerpt) SELECT NEW.id, NEW.name, NEW.text_excerpt WHERE "
    FILES_FTS_INDEXED("NEW.id") "; END",
};

#undef FILES_FTS_INDEXED

// Below every id: nothing is indexed yet.
constexpr std::int64_t nothing_indexed = std::numeric_limits<std::int64_t>::min();

core::Result<void> mark_not_indexed(Connection& c) {
    TRY(c.execute("DELETE FROM files_fts_refill"));
    TRY(c.execute("INSERT INTO files_fts_refill (indexed_through) VALUES (?)", {nothing_indexed}));
    return {};
}

}  // namespace

core::Result<bool> files_fts_refill_pending(Connection& c) {
    return TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM files_fts_refill)")) != 0;
}

std::vector<Param> UnreachedRowsTest::params() const {
    std::vector<Param> params(words.begin(), words.end());
    params.emplace_back(indexed_through);
    params.emplace_back(files_fts_unreached_rows_read);
    return params;
}

core::Result<std::optional<UnreachedRowsTest>> unreached_rows_test(Connection& c,
                                                                   const std::vector<std::string>& words) {
    if (words.empty()) return std::optional<UnreachedRowsTest>{};
    const auto indexed_through = TRY(files_fts_indexed_through(c));
    if (!indexed_through) return std::optional<UnreachedRowsTest>{};
    UnreachedRowsTest test;
    test.indexed_through = *indexed_through;
    for (const auto& word : words) {
        test.word_tests.push_back(fmt::format(
            "(instr(lower(f.name), ?{0}) > 0 OR instr(lower(COALESCE(f.text_excerpt, '')), ?{0}) > 0)",
            test.word_tests.size() + 1));
        test.words.push_back(core::ascii_lower(word));
    }
    test.among = fmt::format("f.id IN (SELECT id FROM files WHERE id > ?{} ORDER BY id LIMIT ?{})", words.size() + 1,
                             words.size() + 2);
    return std::optional<UnreachedRowsTest>(std::move(test));
}

core::Result<std::optional<std::int64_t>> files_fts_indexed_through(Connection& c) {
    const auto row = TRY(c.fetch_optional("SELECT indexed_through FROM files_fts_refill LIMIT 1"));
    if (!row) return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(row->get<std::int64_t>("indexed_through")));
}

namespace {

// Indexes the rows after the mark up to one chunk, moving the mark past them; the last chunk removes the mark.
// Returns the rows indexed and whether the refill is over. Inside the caller's write transaction, which keeps other
// writers from adding rows meanwhile.
struct Chunk {
    std::int64_t rows = 0;
    bool last = false;
};
core::Result<Chunk> refill_chunk(Connection& c, std::int64_t chunk_bytes, std::int64_t chunk_rows) {
    auto mark = TRY(c.fetch_optional("SELECT indexed_through FROM files_fts_refill"));
    if (!mark) return Chunk{.rows = 0, .last = true};
    const auto through = TRY(mark->get<std::int64_t>("indexed_through"));
    // octet_length reads the sizes from the row headers, without the excerpts' overflow pages; the rows are read
    // only until the chunk is full.
    Chunk chunk;
    std::int64_t bytes = 0, upto = through;
    bool more = false;
    const std::array<Param, 2> params{through, chunk_rows + 1};
    TRY(c.for_each("SELECT id, COALESCE(octet_length(name), 0) + COALESCE(octet_length(text_excerpt), 0) FROM files "
                   "WHERE id > ? ORDER BY id LIMIT ?",
                   params, [&](const RowView& row) {
                       if (chunk.rows == chunk_rows || (chunk.rows > 0 && bytes >= chunk_bytes)) {
                           more = true;
                           return false;
                       }
                       upto = row.int64(0);
                       bytes += row.int64(1);
                       ++chunk.rows;
                       return true;
                   }));
    chunk.last = !more;
    if (chunk.rows > 0) {
        TRY(c.execute("INSERT INTO files_fts(rowid, name, text_excerpt) SELECT id, name, text_excerpt FROM files "
                      "WHERE id > ? AND id <= ?",
                      {through, upto}));
    }
    if (chunk.last) {
        TRY(c.execute("DELETE FROM files_fts_refill"));
    } else {
        TRY(c.execute("UPDATE files_fts_refill SET indexed_through = ?", {upto}));
    }
    return chunk;
}

// Whether the index holds one entry for each row it should: every row, or while a refill runs, the rows up to its
// mark (the triggers keep those, the refill has not reached the others).
core::Result<bool> index_holds_its_rows(Connection& c) {
    // `+id` keeps the count on the small path index rather than walking the table's pages, excerpts and all.
    return TRY(c.fetch_int("SELECT (SELECT COUNT(*) FROM files_fts_docsize) = (SELECT COUNT(*) FROM files WHERE NOT "
                           "EXISTS (SELECT 1 FROM files_fts_refill WHERE +files.id > indexed_through))")) != 0;
}

}  // namespace

core::Result<void> start_files_fts_refill(Connection& c) {
    // 'delete-all' drops the index's own rows without reading the content table.
    TRY(c.execute("INSERT INTO files_fts(files_fts) VALUES('delete-all')"));
    TRY(mark_not_indexed(c));
    if (TRY(refill_chunk(c, files_fts_refill_chunk_bytes, files_fts_refill_chunk_rows)).last) return {};
    log::info(kLog, fmt::format("files_fts is refilled in the background: {} files",
                                TRY(c.fetch_int("SELECT COUNT(*) FROM files"))));
    return {};
}

core::Result<void> settle_files_fts(Connection& c) {
    TRY(c.execute("CREATE TABLE IF NOT EXISTS files_fts_refill (indexed_through INTEGER NOT NULL)"));
    const auto present =
        TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'files' AND name IN "
                        "(?, ?, ?)",
                        {trigger_names[0], trigger_names[1], trigger_names[2]}));
    for (const auto statement : trigger_statements) TRY(c.execute(statement));
    if (present != static_cast<std::int64_t>(std::size(trigger_names))) {
        // Written by a version that rebuilt the index after its runs (or new): whatever it left is replaced once.
        if (TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM files)")) != 0) {
            log::info(kLog, "files_fts is kept by triggers from now on; refilling it once");
        }
        return start_files_fts_refill(c);
    }
    // A table created anew, or an index left behind, holds other rows than the mark says; a refill under way
    // would then go on past rows that are in no index, and the triggers' 'delete' of such a row breaks the index.
    if (TRY(index_holds_its_rows(c))) return {};
    log::info(kLog, TRY(files_fts_refill_pending(c))
                        ? "files_fts lost rows its refill had indexed; refilling it from the first row"
                        : "files_fts does not hold every file; refilling it");
    return start_files_fts_refill(c);
}

core::Result<std::int64_t> continue_files_fts_refill(Connection& c, const FilesFtsRefillOptions& options) {
    std::int64_t indexed = 0;
    const std::int64_t chunk_bytes = std::max<std::int64_t>(options.chunk_bytes, 1);
    const std::int64_t chunk_rows = std::max<std::int64_t>(options.chunk_rows, 1);
    if (!TRY(files_fts_refill_pending(c))) return indexed;
    for (;;) {
        bool last = false;
        {
            // The pause is the background writers' turn's, left closed after the commit.
            auto turn = take_turn_if_paced(c, options.pause);
            auto transaction = TRY(c.begin_immediate());
            const auto started = std::chrono::steady_clock::now();
            do {
                const auto chunk = TRY(refill_chunk(c, chunk_bytes, chunk_rows));
                indexed += chunk.rows;
                last = chunk.last;
            } while (!last && std::chrono::steady_clock::now() - started < options.transaction_time);
            TRY(transaction.commit());
        }
        if (options.after_batch) options.after_batch(indexed);
        if (last) break;
    }
    log::info(kLog, fmt::format("files_fts refilled: {} files", indexed));
    return indexed;
}

core::Result<std::int64_t> delete_all_files_rows(Connection& c) {
    // With every row marked as not indexed the triggers leave the index alone; it is emptied at once instead.
    TRY(mark_not_indexed(c));
    TRY(c.execute("INSERT INTO files_fts(files_fts) VALUES('delete-all')"));
    const auto deleted = TRY(c.execute("DELETE FROM files")).rows_affected;
    TRY(c.execute("DELETE FROM files_fts_refill"));
    return deleted;
}

}  // namespace lumora::store
