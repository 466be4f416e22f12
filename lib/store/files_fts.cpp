#include "store/files_fts.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "log/logger.h"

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

core::Result<void> start_files_fts_refill(Connection& c) {
    // 'delete-all' drops the index's own rows without reading the content table.
    TRY(c.execute("INSERT INTO files_fts(files_fts) VALUES('delete-all')"));
    TRY(c.execute("DELETE FROM files_fts_refill"));
    const auto rows = TRY(c.fetch_int("SELECT COUNT(*) FROM files"));
    if (rows <= files_fts_refill_batch) {
        TRY(c.execute("INSERT INTO files_fts(rowid, name, text_excerpt) SELECT id, name, text_excerpt FROM files"));
        return {};
    }
    TRY(mark_not_indexed(c));
    log::info(kLog, fmt::format("files_fts is refilled in the background: {} files", rows));
    return {};
}

core::Result<void> settle_files_fts(Connection& c) {
    TRY(c.execute("CREATE TABLE IF NOT EXISTS files_fts_refill (indexed_through INTEGER NOT NULL)"));
    const auto present =
        TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'files' AND name IN "
                        "(?, ?, ?)",
                        {trigger_names[0], trigger_names[1], trigger_names[2]}));
    for (const auto statement : trigger_statements) TRY(c.execute(statement));
    if (TRY(files_fts_refill_pending(c))) return {};
    if (present != static_cast<std::int64_t>(std::size(trigger_names))) {
        // Written by a version that rebuilt the index after its runs (or new): whatever it left is replaced once.
        if (TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM files)")) != 0) {
            log::info(kLog, "files_fts is kept by triggers from now on; refilling it once");
        }
        return start_files_fts_refill(c);
    }
    // One entry per row: a count that differs (a table created anew, an index left behind) calls for a refill.
    if (TRY(c.fetch_int("SELECT (SELECT COUNT(*) FROM files_fts_docsize) != (SELECT COUNT(*) FROM files)")) != 0) {
        log::info(kLog, "files_fts does not hold every file; refilling it");
        return start_files_fts_refill(c);
    }
    return {};
}

core::Result<std::int64_t> continue_files_fts_refill(Connection& c, const FilesFtsRefillOptions& options) {
    std::int64_t indexed = 0;
    const std::int64_t batch = std::max<std::int64_t>(options.batch_rows, 1);
    if (!TRY(files_fts_refill_pending(c))) return indexed;
    for (;;) {
        auto transaction = TRY(c.begin_immediate());
        auto mark = TRY(c.fetch_optional("SELECT indexed_through FROM files_fts_refill"));
        if (!mark) {
            TRY(transaction.commit());
            break;
        }
        const auto through = TRY(mark->get<std::int64_t>("indexed_through"));
        const auto end = TRY(c.fetch_one("SELECT MAX(id) AS upto, COUNT(*) AS n FROM (SELECT id FROM files WHERE id > "
                                         "? ORDER BY id LIMIT ?)",
                                         {through, batch}));
        const auto upto = TRY(end.get<std::optional<std::int64_t>>("upto"));
        const auto rows = TRY(end.get<std::int64_t>("n"));
        if (upto) {
            TRY(c.execute("INSERT INTO files_fts(rowid, name, text_excerpt) SELECT id, name, text_excerpt FROM files "
                          "WHERE id > ? AND id <= ?",
                          {through, *upto}));
            TRY(c.execute("UPDATE files_fts_refill SET indexed_through = ?", {*upto}));
        }
        // A short batch took the last rows (the write lock keeps others from adding any meanwhile).
        const bool last = rows < batch;
        if (last) TRY(c.execute("DELETE FROM files_fts_refill"));
        TRY(transaction.commit());
        indexed += rows;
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
