#include "store/fts_heads_parts.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/db_error.h"
#include "store/schema.h"
#include "store/sqlite_callback.h"

namespace lumora::store::fts_heads_detail {

struct Tokenizer::Module {
    fts5_tokenizer api{};
};

Tokenizer::Tokenizer() : module_(std::make_unique<Module>()) {}

Tokenizer::~Tokenizer() {
    if (tokenizer_ != nullptr) module_->api.xDelete(tokenizer_);
}

core::Result<void> Tokenizer::open(sqlite3* db) {
    fts5_api* api = detail::fts5_api_of(db);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < FTS_TOKENIZER.size();) {
        const auto end = std::min(FTS_TOKENIZER.find(' ', at), FTS_TOKENIZER.size());
        if (end > at) words.emplace_back(FTS_TOKENIZER.substr(at, end - at));
        at = end + 1;
    }
    void* user = nullptr;
    if (api == nullptr || words.empty() ||
        api->xFindTokenizer(api, words[0].c_str(), &user, &module_->api) != SQLITE_OK) {
        return core::fail(core::Error(DbErrorCode::Sql, "the full-text tokenizer is not available"));
    }
    std::vector<const char*> args;
    for (std::size_t i = 1; i < words.size(); ++i) args.push_back(words[i].c_str());
    if (module_->api.xCreate(user, args.data(), static_cast<int>(args.size()), &tokenizer_) != SQLITE_OK) {
        tokenizer_ = nullptr;
        return core::fail(core::Error(DbErrorCode::Sql, "the full-text tokenizer could not be made"));
    }
    return {};
}

std::vector<std::string> Tokenizer::tokens(std::string_view text, bool query) {
    struct Output {
        std::vector<std::string> tokens;
        CallbackExceptions exceptions;
    } out;
    if (text.empty()) return {};
    module_->api.xTokenize(tokenizer_, &out, query ? FTS5_TOKENIZE_QUERY : FTS5_TOKENIZE_DOCUMENT, text.data(),
                           static_cast<int>(text.size()),
                           [](void* context, int flags, const char* token, int size, int, int) {
                               auto& output = *static_cast<Output*>(context);
                               return output.exceptions.run([&] {
                                   if ((flags & FTS5_TOKEN_COLOCATED) == 0) output.tokens.emplace_back(token, size);
                                   return SQLITE_OK;
                               });
                           });
    out.exceptions.rethrow();
    return std::move(out.tokens);
}

std::int64_t first_depth(const FtsHeadOptions& options, std::int64_t rows) {
    return std::min(std::max(options.depth, rows / std::max<std::int64_t>(1, options.depth_share)),
                    std::max(options.max_depth, options.depth));
}

HeadTerm head_term_at(const RowView& row, int first) {
    return HeadTerm{row.real(first), row.real(first + 1), row.int64(first + 2), row.int64(first + 3),
                    row.int64(first + 4)};
}

core::Result<std::optional<HeadTerm>> head_term(Connection& c, const std::string& term, std::string_view scope) {
    std::optional<HeadTerm> out;
    TRY(c.for_each(
        fmt::format("SELECT {} FROM unified_chunks_head_terms WHERE term = ? AND scope = ?", head_term_columns),
        std::array<Param, 2>{term, scope}, [&](const RowView& row) {
            out = head_term_at(row, 0);
            return false;
        }));
    return out;
}

// Whether the head tables exist (their set-up may have failed; keyword ranking then reads every match).
core::Result<bool> head_tables_present(Connection& c) {
    const auto found = TRY(c.fetch_int(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name IN (?, ?, ?, ?)",
        {std::string(head_tables[0]), std::string(head_tables[1]), std::string(head_tables[2]),
         std::string(head_tables[3])}));
    return found == 4;
}

core::Result<bool> heads_exist(Connection& c) {
    return TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_chunks_head_terms)")) != 0;
}

core::Result<void> ensure_vocab(Connection& c) {
    TRY(c.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.unified_chunks_vocab USING fts5vocab(main, "
                  "unified_chunks_fts, row)"));
    TRY(c.execute("CREATE VIRTUAL TABLE IF NOT EXISTS temp.unified_chunks_instances USING fts5vocab(main, "
                  "unified_chunks_fts, instance)"));
    return {};
}

core::Result<std::int64_t> rows_holding(Connection& c, const std::string& term) {
    std::int64_t rows = 0;
    TRY(c.for_each("SELECT doc FROM temp.unified_chunks_vocab WHERE term = ?", std::array<Param, 1>{term},
                   [&](const RowView& row) {
                       rows = row.int64(0);
                       return false;
                   }));
    return rows;
}

// The table's row count and token total (FTS5's averages record: varints, the row count then one total per column).
core::Result<std::pair<std::int64_t, std::int64_t>> table_totals(Connection& c) {
    std::int64_t rows = 0;
    std::int64_t tokens = 0;
    TRY(c.for_each("SELECT block FROM unified_chunks_fts_data WHERE id = 1", {}, [&](const RowView& row) {
        const auto bytes = row.blob(0);
        // The first varint alone, then the rest.
        std::size_t first = 0;
        while (first < bytes.size() && first < 8 && (bytes[first] & 0x80) != 0) ++first;
        first = std::min(first + 1, bytes.size());
        rows = detail::record_total(bytes.subspan(0, first));
        tokens = detail::record_total(bytes.subspan(first));
        return false;
    }));
    return std::pair{rows, tokens};
}

core::Result<std::vector<std::uint8_t>> structure_record(Connection& c) {
    std::vector<std::uint8_t> out;
    TRY(c.for_each("SELECT block FROM unified_chunks_fts_data WHERE id = 10", {}, [&](const RowView& row) {
        const auto bytes = row.blob(0);
        out.assign(bytes.begin(), bytes.end());
        return false;
    }));
    return out;
}

// The largest weight a row outside the head can have at mean length `avgdl`: for each frequency, the shortest row
// whose weight at the head's mean length is at most its floor.
double outside_bound(const HeadTerm& head, double avgdl) {
    if (head.floor <= 0) return 0;
    constexpr double k1 = 1.2;
    constexpr double b = 0.75;
    double best = 0;
    for (std::int64_t tf = 1; tf <= head.max_tf; ++tf) {
        const double f = static_cast<double>(tf);
        const double x = head.avgdl * (f * (k1 + 1.0) / head.floor - f - k1 * (1 - b)) / (k1 * b);
        const double length = std::max(1.0, std::floor(x) - 1.0);
        best = std::max(best, detail::bm25_weight(f, length, avgdl));
    }
    return best * (1 + tolerance);
}

core::Result<void> clear_heads(Connection& c) {
    if (TRY(heads_exist(c))) TRY(c.execute("UPDATE unified_chunks_write_counts SET drops = drops + 1 WHERE id = 1"));
    // A few thousand entries at most (the common words, per type): with none left, searches take the full ranking and
    // writers note nothing, whatever of the rest is still there.
    TRY(c.execute("DELETE FROM unified_chunks_head_terms"));
    TRY(c.execute("DELETE FROM unified_chunks_heads_state"));
    return {};
}

core::Result<bool> heads_dropping(Connection& c) {
    return TRY(c.fetch_int("SELECT NOT EXISTS (SELECT 1 FROM unified_chunks_head_terms) AND (EXISTS (SELECT 1 FROM "
                           "unified_chunks_heads) OR EXISTS (SELECT 1 FROM unified_chunks_changes))")) != 0;
}

core::Result<bool> drop_heads_step(Connection& c, std::chrono::milliseconds budget) {
    const auto started = std::chrono::steady_clock::now();
    // Small statements, so that the budget is overrun by one of them at most. The notes carry their rows' texts:
    // fewer of them a statement.
    constexpr std::int64_t heads_a_statement = 4096;
    constexpr std::int64_t notes_a_statement = 512;
    for (bool first = true;; first = false) {
        if (!first && std::chrono::steady_clock::now() - started >= budget) return TRY(heads_dropping(c));
        if (TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_chunks_heads)")) != 0) {
            TRY(c.execute("DELETE FROM unified_chunks_heads WHERE (term, above, row) IN (SELECT term, above, row FROM "
                          "unified_chunks_heads LIMIT ?)",
                          {heads_a_statement}));
            continue;
        }
        // The notes go from the first one on, so those left stay numbered without gaps.
        std::optional<std::int64_t> first_note;
        TRY(c.for_each("SELECT MIN(seq) FROM unified_chunks_changes", {}, [&](const RowView& row) {
            if (!row.is_null(0)) first_note = row.int64(0);
            return false;
        }));
        if (!first_note) return false;
        TRY(c.execute("DELETE FROM unified_chunks_changes WHERE seq < ?", {*first_note + notes_a_statement}));
    }
}

namespace {

constexpr const char* counts_table = "unified_chunks_write_counts";
constexpr const char* sizes_table = "unified_chunks_fts_docsize";
constexpr const char* content_table = "unified_chunks_fts_content";

// The counts table has no constraint, nor do the triggers' updates of it: an update that could fail a constraint
// makes every FTS5 write firing it open a statement journal, and FTS5 flushes its pending terms at each statement
// savepoint, so a bulk write would store a segment a row (twice its time, as measured).
core::Result<bool> counts_table_unconstrained(Connection& c) {
    return TRY(c.fetch_int("SELECT (SELECT COUNT(*) FROM pragma_table_info(?) WHERE \"notnull\") + (SELECT COUNT(*) "
                           "FROM sqlite_master WHERE type = 'table' AND name = ? AND sql LIKE '%CHECK%')",
                           {std::string(counts_table), std::string(counts_table)})) == 0;
}

core::Result<bool> counts_row_present(Connection& c) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                           {std::string(counts_table)})) == 1 &&
           TRY(c.fetch_int(fmt::format("SELECT COUNT(*) FROM {} WHERE id = 1", counts_table))) == 1;
}

// Whether the three triggers exist by name, wherever they are: the counts they kept are whole.
core::Result<bool> count_triggers_named(Connection& c) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name IN (?, ?, ?)",
                           {std::string(write_count_triggers[0]), std::string(write_count_triggers[1]),
                            std::string(write_count_triggers[2])})) == 3;
}

}  // namespace

core::Result<bool> ensure_write_counts(Connection& c) {
    // (A reset of the data empties the table and drops the full-text table with its triggers.)
    const bool row = TRY(counts_row_present(c));
    if (row && TRY(write_counts_present(c)) && TRY(counts_table_unconstrained(c))) return false;
    // Counts an earlier layout kept whole (triggers on the content table, a table with constraints) count the same
    // rows: they are carried over, and the heads kept.
    const bool whole = row && TRY(count_triggers_named(c));
    std::array<std::int64_t, 5> kept{};
    if (row) {
        TRY(c.for_each(fmt::format("SELECT written, removed, seen_written, seen_removed, drops FROM {} WHERE id = 1",
                                   counts_table),
                       {}, [&](const RowView& r) {
                           for (std::size_t i = 0; i < kept.size(); ++i) {
                               const int column = static_cast<int>(i);
                               kept[i] = r.is_null(column) ? 0 : r.int64(column);
                           }
                           return false;
                       }));
    }
    for (const char* name : write_count_triggers) TRY(c.execute(fmt::format("DROP TRIGGER IF EXISTS {}", name)));
    TRY(c.execute(fmt::format("DROP TABLE IF EXISTS {}", counts_table)));
    TRY(c.execute(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, written INTEGER, removed INTEGER, "
                              "seen_written INTEGER, seen_removed INTEGER, drops INTEGER)",
                              counts_table)));
    TRY(c.execute(fmt::format("INSERT INTO {} VALUES (1, ?, ?, ?, ?, ?)", counts_table),
                  {kept[0], kept[1], kept[2], kept[3], kept[4]}));
    // FTS5 writes a row's size record once per row written and deletes it once per row removed (a rewrite is
    // both), whoever writes; unlike its content row, whose insert can fail on its row id and so would open a
    // statement journal for the trigger. It never updates a content row in place: a row updated there was changed
    // behind the index's back.
    TRY(c.execute(fmt::format("CREATE TRIGGER {} AFTER INSERT ON {} BEGIN UPDATE {} SET written = written + 1 WHERE "
                              "id = 1; END",
                              write_count_triggers[0], sizes_table, counts_table)));
    TRY(c.execute(fmt::format("CREATE TRIGGER {} AFTER DELETE ON {} BEGIN UPDATE {} SET removed = removed + 1 WHERE "
                              "id = 1; END",
                              write_count_triggers[1], sizes_table, counts_table)));
    TRY(c.execute(fmt::format("CREATE TRIGGER {} AFTER UPDATE ON {} BEGIN UPDATE {} SET written = written + 1, "
                              "removed = removed + 1 WHERE id = 1; END",
                              write_count_triggers[2], content_table, counts_table)));
    if (whole) return false;
    // Writes made while the counts were missing were not counted: heads kept from then cannot be trusted.
    TRY(clear_heads(c));
    return true;
}

core::Result<bool> write_counts_present(Connection& c) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND ((tbl_name = ? AND name IN "
                           "(?, ?)) OR (tbl_name = ? AND name = ?))",
                           {std::string(sizes_table), std::string(write_count_triggers[0]),
                            std::string(write_count_triggers[1]), std::string(content_table),
                            std::string(write_count_triggers[2])})) == 3;
}

core::Result<void> record_state(Connection& c, Tokenizer& tokenizer, std::optional<std::int64_t> scanned) {
    // (Recorded once the drop is over: no head to account for meanwhile, and the notes left are not to be read.)
    if (TRY(heads_dropping(c))) return {};
    auto [rows, tokens] = TRY(table_totals(c));
    const auto structure = TRY(structure_record(c));
    // Notes still pending (a bulk rewrite is applied a batch of notes a transaction) are taken out again: the heads
    // account for the table as it was before them.
    const NotesTotals notes = TRY(notes_totals(c, tokenizer));
    rows -= notes.rows;
    tokens -= notes.tokens;
    std::optional<std::int64_t> kept = scanned;
    if (!kept) {
        TRY(c.for_each("SELECT scanned FROM unified_chunks_heads_state WHERE id = 1 AND scanned IS NOT NULL", {},
                       [&](const RowView& row) {
                           kept = row.int64(0);
                           return false;
                       }));
    }
    TRY(c.execute("INSERT OR REPLACE INTO unified_chunks_heads_state (id, rows, tokens, structure, scanned) VALUES (1, "
                  "?, ?, ?, ?)",
                  {rows, tokens, Blob(structure.begin(), structure.end()), kept ? Param(*kept) : Param(nullptr)}));
    TRY(c.execute("UPDATE unified_chunks_write_counts SET seen_written = written - ?, seen_removed = removed - ? WHERE "
                  "id = 1",
                  {notes.written, notes.removed}));
    return {};
}

// The notes are removed from the first one on, so those left are numbered without gaps: their count is read from
// the first and the last (COUNT(*) would read every note's texts).
core::Result<std::int64_t> pending_notes(Connection& c) {
    return c.fetch_int("SELECT COALESCE((SELECT MAX(seq) FROM unified_chunks_changes) - (SELECT MIN(seq) FROM "
                       "unified_chunks_changes) + 1, 0)");
}

// Whether the heads can be trusted by their totals: none exist, or the table's totals are those recorded with the
// heads plus the noted rows. A writer that changed rows without noting them (or a table made again) leaves other
// totals.
core::Result<NotesTotals> notes_totals(Connection& c, Tokenizer& tokenizer) {
    NotesTotals out;
    // Each note carries its row's length; one without (its row had no size record) is counted from its texts.
    TRY(c.for_each("SELECT COALESCE(SUM(CASE WHEN added THEN 1 ELSE -1 END), 0), COALESCE(SUM(CASE WHEN added THEN "
                   "len ELSE -len END), 0), COALESCE(SUM(added), 0), COUNT(*) FROM unified_chunks_changes WHERE len IS "
                   "NOT NULL",
                   {}, [&](const RowView& row) {
                       out.rows += row.int64(0);
                       out.tokens += row.int64(1);
                       out.written += row.int64(2);
                       out.removed += row.int64(3) - row.int64(2);
                       return false;
                   }));
    TRY(c.for_each("SELECT added, text, title FROM unified_chunks_changes WHERE len IS NULL", {},
                   [&](const RowView& row) {
                       const bool added = row.int64(0) != 0;
                       const auto length = static_cast<std::int64_t>(
                           tokenizer.tokens(row.is_null(1) ? std::string_view() : row.text(1), false).size() +
                           tokenizer.tokens(row.is_null(2) ? std::string_view() : row.text(2), false).size());
                       out.rows += added ? 1 : -1;
                       out.tokens += added ? length : -length;
                       (added ? out.written : out.removed) += 1;
                       return true;
                   }));
    return out;
}

// Whether the heads can be trusted by their totals: none exist, or the table's totals are those recorded with the
// heads plus the noted rows. A writer that changed rows without noting them (or a table made again) leaves other
// totals.
core::Result<bool> heads_match_table(Connection& c, Tokenizer& tokenizer) {
    if (!TRY(heads_exist(c))) return true;
    std::optional<std::pair<std::int64_t, std::int64_t>> recorded;
    TRY(c.for_each("SELECT rows, tokens FROM unified_chunks_heads_state WHERE id = 1", {}, [&](const RowView& row) {
        recorded = std::pair{row.int64(0), row.int64(1)};
        return false;
    }));
    if (!recorded) return false;
    const NotesTotals notes = TRY(notes_totals(c, tokenizer));
    return std::pair{recorded->first + notes.rows, recorded->second + notes.tokens} == TRY(table_totals(c));
}

core::Result<bool> writes_all_noted(Connection& c, std::int64_t pending) {
    std::optional<std::pair<std::int64_t, std::int64_t>> unseen;
    TRY(c.for_each("SELECT written - seen_written, removed - seen_removed FROM unified_chunks_write_counts WHERE id = 1",
                   {}, [&](const RowView& row) {
                       unseen = std::pair{row.int64(0), row.int64(1)};
                       return false;
                   }));
    if (!unseen) return false;
    if (pending == 0) return unseen->first == 0 && unseen->second == 0;
    // (From the notes' index, without their texts.)
    const auto written = TRY(c.fetch_int(
        "SELECT COALESCE(SUM(added), 0) FROM unified_chunks_changes INDEXED BY unified_chunks_changes_by_row"));
    return unseen->first == written && unseen->second == pending - written;
}

core::Result<bool> heads_follow_table(Connection& c, Tokenizer& tokenizer, std::int64_t pending) {
    if (!TRY(heads_exist(c))) return true;
    if (!TRY(write_counts_present(c)) || !TRY(writes_all_noted(c, pending))) return false;
    return pending == 0 ? structure_unchanged(c) : heads_match_table(c, tokenizer);
}

// Whether the structure is the one recorded at the last upkeep (with no note pending: nothing was written since).
core::Result<bool> structure_unchanged(Connection& c) {
    std::optional<std::vector<std::uint8_t>> recorded;
    TRY(c.for_each("SELECT structure FROM unified_chunks_heads_state WHERE id = 1 AND structure IS NOT NULL", {},
                   [&](const RowView& row) {
                       const auto bytes = row.blob(0);
                       recorded.emplace(bytes.begin(), bytes.end());
                       return false;
                   }));
    return recorded && *recorded == TRY(structure_record(c));
}

}  // namespace lumora::store::fts_heads_detail
