#include "store/bulk_removal.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "core/concurrency/concurrency_error.h"
#include "log/logger.h"
#include "store/db_error.h"
#include "store/embedding_rows.h"
#include "store/files_fts.h"
#include "store/id_list.h"
#include "store/vector_signs.h"

namespace lumora::store {

namespace {

constexpr std::string_view kBulkRemovalLog = "database";

// `rows_up_to` holds, as a JSON object, the highest rowid at the fence of each table the removal works on: rows
// stored later (the source switched on again meanwhile) are never its business.
constexpr std::string_view removal_record_table =
    "CREATE TABLE IF NOT EXISTS pending_bulk_removals ( name TEXT PRIMARY KEY, chunks_up_to INTEGER NOT NULL, "
    "fenced_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')), rows_up_to TEXT NOT NULL DEFAULT '{}' )";

// Chunks of one type per slice: with their vector, sign, gram and keyword rows, a few thousand rows.
constexpr std::int64_t removal_chunk_slice = 500;

core::Error stopped_between_batches() {
    return core::make_error(core::ConcurrencyError::Cancelled, "bulk write stopped between batches");
}

// A step over a source's own rows: `action` applied to `table`'s rows matching `where`, a slice of rowids at a time.
struct RowStep {
    std::string_view table;
    std::string_view action;  // "DELETE FROM {table}" or "UPDATE {table} SET …"
    std::string_view where;   // a condition on the table's columns, or empty for every row
};

struct Removal {
    std::string_view name;
    std::vector<SourceType> types;
    // Run once, in the fence transaction: what must disappear at once along with the fence (files leave the files
    // screen) or before the chunks go (an embedded mark never outlives its chunks).
    std::vector<RowStep> fence_steps;
    // After the chunks, a slice of rows at a time.
    std::vector<RowStep> row_steps;
    // After the rows: small statements over a few rows each.
    std::vector<std::string_view> closing;
};

// Teams also loses its chat chunks (stored under their own source type); e-mail folders go with the e-mails, so a
// later synchronisation recreates them switched on. A row that stays while its chunks go loses its embedded mark
// and its stored text with them, and the source's run state and read marks go too: the next run takes it as never
// stored and makes its chunks again, reading everything afresh.
const std::vector<Removal>& removals() {
    static const std::vector<Removal> table = {
        {removal_calendar, {SourceType::Calendar}, {}, {}, {}},
        {removal_outlook,
         {SourceType::Email},
         {},
         {{"emails", "DELETE FROM emails", ""}, {"email_folders", "DELETE FROM email_folders", ""}},
         {"DELETE FROM sync_metadata WHERE integration = 'email'", "UPDATE email_sync_status SET last_sync = NULL"}},
        {removal_teams,
         {SourceType::TeamsMessage, SourceType::TeamsChat},
         {{"teams_chats", "UPDATE teams_chats SET has_embeddings = 0, needs_embedding = 1, embedding_content = NULL",
           "has_embeddings != 0 OR needs_embedding != 1 OR embedding_content IS NOT NULL"}},
         {{"teams_messages", "DELETE FROM teams_messages", ""}},
         {"UPDATE teams_channels SET include_in_rag = 0", "UPDATE teams_chats SET include_in_rag = 0",
          "UPDATE teams_chats SET last_message_sync = NULL", "DELETE FROM sync_metadata WHERE integration = 'teams'"}},
        {removal_onenote,
         {SourceType::OneNotePage},
         {{"onenote_notebooks", "UPDATE onenote_notebooks SET has_embeddings = 0", "has_embeddings != 0"}},
         {{"onenote_pages", "DELETE FROM onenote_pages", ""}, {"onenote_sections", "DELETE FROM onenote_sections", ""}},
         {"DELETE FROM sync_metadata WHERE integration = 'onenote'"}},
        {removal_indexed_files,
         {SourceType::LocalFile, SourceType::OneDriveFile},
         {{"onedrive_files", "DELETE FROM onedrive_files", ""}},
         {},
         {"DELETE FROM sync_metadata WHERE integration = 'onedrive'"}},
        {removal_embeddings, {all_source_types.begin(), all_source_types.end()}, {}, {}, {}},
        {removal_email_embeddings,
         {SourceType::Email},
         {{"emails", "UPDATE emails SET has_embeddings = 0", "has_embeddings != 0"}},
         {},
         {}},
        {removal_account_chunks,
         {SourceType::Email, SourceType::TeamsMessage, SourceType::TeamsChat, SourceType::OneNotePage,
          SourceType::OneDriveFile},
         {},
         {},
         {}},
    };
    return table;
}

// The marks of every source row, cleared before the chunks go (their removal then never leaves a row marked
// embedded without chunks). A slice at a time: at 100,000 mails each is a long statement.
const std::vector<RowStep>& embedding_marks() {
    static const std::vector<RowStep> steps = {
        {"files", "UPDATE files SET has_embeddings = 0, needs_embedding = 1, embedding_time_ms = NULL",
         "has_embeddings != 0 OR needs_embedding != 1 OR embedding_time_ms IS NOT NULL"},
        {"onenote_pages", "UPDATE onenote_pages SET has_embeddings = 0, needs_embedding = 1, rag_indexed_at = NULL",
         "has_embeddings != 0 OR needs_embedding != 1 OR rag_indexed_at IS NOT NULL"},
        {"onenote_notebooks", "UPDATE onenote_notebooks SET has_embeddings = 0", "has_embeddings != 0"},
        {"onedrive_files", "UPDATE onedrive_files SET has_embeddings = 0", "has_embeddings != 0"},
        {"emails", "UPDATE emails SET has_embeddings = 0, needs_embedding = 1, rag_indexed_at = NULL",
         "has_embeddings != 0 OR needs_embedding != 1 OR rag_indexed_at IS NOT NULL"},
        {"teams_messages", "UPDATE teams_messages SET has_embeddings = 0, needs_embedding = 1",
         "has_embeddings != 0 OR needs_embedding != 1"},
        {"teams_chats", "UPDATE teams_chats SET has_embeddings = 0, needs_embedding = 1",
         "has_embeddings != 0 OR needs_embedding != 1"},
    };
    return steps;
}

const Removal* find_removal(std::string_view name) {
    for (const auto& removal : removals()) {
        if (removal.name == name) return &removal;
    }
    return nullptr;
}

// One slice of a row step from `after` on (rowids in order, so each slice starts where the last ended and a
// step that updates rows never meets them again); true once the table has no row left past the slice.
core::Result<bool> row_step_slice(Connection& c, const RowStep& step, std::int64_t& after, std::int64_t up_to,
                                 std::int64_t limit) {
    const std::string condition = step.where.empty() ? std::string() : fmt::format(" AND ({})", step.where);
    std::vector<std::int64_t> rowids;
    TRY(c.for_each(fmt::format("SELECT rowid FROM {} WHERE rowid > ? AND rowid <= ?{} ORDER BY rowid LIMIT {}",
                               step.table, condition, limit),
                   std::array<Param, 2>{after, up_to}, [&](const RowView& row) {
                       rowids.push_back(row.int64(0));
                       return true;
                   }));
    if (rowids.empty()) return true;
    after = rowids.back();
    TRY(c.execute(fmt::format("{} WHERE rowid IN (SELECT value FROM json_each(?))", step.action),
                  {json_id_list(rowids)}));
    return static_cast<std::int64_t>(rowids.size()) < limit;
}

// Whether the step has rows to work on: a table another part of the program has not created yet holds none, and a
// table of an older schema that lacks a column the step sets is left alone (logged), the other steps still running.
core::Result<bool> step_applies(Connection& c, const RowStep& step) {
    if (!TRY(table_exists(c, step.table))) return false;
    const std::string condition = step.where.empty() ? std::string() : fmt::format(" AND ({})", step.where);
    if (auto prepared = c.execute(fmt::format("EXPLAIN {} WHERE 0{}", step.action, condition)); !prepared) {
        log::warn(kBulkRemovalLog, fmt::format("Removal step skipped ({}): {}", step.action, prepared.error().message()));
        return false;
    }
    return true;
}

// The step over the rows that were there at the fence (`bounds`, the record's rows_up_to; a table it does not name
// had none).
core::Result<void> run_row_step(Connection& c, std::string_view name, const RowStep& step, const BatchPacing& pacing) {
    const auto bound = TRY(c.fetch_optional(
        "SELECT json_extract(rows_up_to, '$.' || ?) AS up_to FROM pending_bulk_removals WHERE name = ?",
        {step.table, name}));
    if (!bound) return {};
    const auto up_to = TRY(bound->get<std::optional<std::int64_t>>("up_to"));
    if (!up_to || !TRY(step_applies(c, step))) return {};
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    return write_in_timed_batches(
        immediate_transactions(c), [&](Connection& tx) { return row_step_slice(tx, step, after, *up_to, 500); },
        pacing);
}

// The steps a removal takes over rows after the fence, each bounded by the table's highest rowid at the fence.
std::vector<const RowStep*> bounded_steps(const Removal& removal) {
    std::vector<const RowStep*> steps;
    if (removal.name == removal_embeddings) {
        for (const auto& step : embedding_marks()) steps.push_back(&step);
    }
    for (const auto& step : removal.row_steps) steps.push_back(&step);
    return steps;
}

// A slice of the chunks of `type` up to the fence's bound, with their vector, sign, gram and keyword rows (noted
// for the ranking heads in the same transaction as their removal).
core::Result<bool> chunk_slice_of_type(Connection& c, SourceType type, std::int64_t up_to) {
    const std::string_view name = source_type_name(type);
    std::vector<std::int64_t> ids;
    // In the type index's order, not the ids': each slice starts where the last one's deletes ended, whereas an
    // order by id would sort every chunk of the type again each slice.
    TRY(c.for_each(fmt::format("SELECT id FROM unified_embeddings WHERE source_type = ? AND id <= ? LIMIT {}",
                               removal_chunk_slice),
                   std::array<Param, 2>{name, up_to}, [&](const RowView& row) {
                       ids.push_back(row.int64(0));
                       return true;
                   }));
    if (!ids.empty()) {
        TRY(delete_vector_and_text_rows(c, ids));
        TRY(c.execute("DELETE FROM unified_embeddings WHERE id IN (SELECT value FROM json_each(?))",
                      {json_id_list(ids)}));
    }
    if (static_cast<std::int64_t>(ids.size()) == removal_chunk_slice) return false;
    // With the type's last chunk gone, the sign blocks kept for it go too (a block may outlive its entries).
    if (TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_embeddings WHERE source_type = ?)", {name})) == 0) {
        TRY(c.execute(delete_signs_of_type_sql, {name}));
    }
    return true;
}

core::Result<void> fence_in(Connection& c, const Removal& removal) {
    TRY(c.execute(removal_record_table));
    const auto up_to = TRY(c.fetch_int("SELECT COALESCE(MAX(id), 0) FROM unified_embeddings"));
    // A record written before the rows were bounded lacks the column (it then bounds nothing but its chunks).
    if (TRY(c.fetch_int("SELECT COUNT(*) FROM pragma_table_info('pending_bulk_removals') WHERE name = 'rows_up_to'")) ==
        0) {
        TRY(c.execute("ALTER TABLE pending_bulk_removals ADD COLUMN rows_up_to TEXT NOT NULL DEFAULT '{}'"));
    }
    const bool recorded =
        TRY(c.fetch_int("SELECT COUNT(*) FROM pending_bulk_removals WHERE name = ?", {removal.name})) > 0;
    // A removal fenced again (switched off again before the first one ended) takes the bounds of now: the rows the
    // first fence covered are among them, and so are the ones stored since.
    std::string rows_up_to = "{}";
    for (const RowStep* step : bounded_steps(removal)) {
        if (!TRY(table_exists(c, step->table))) continue;
        const auto highest = TRY(c.fetch_int(fmt::format("SELECT COALESCE(MAX(rowid), 0) FROM {}", step->table)));
        const auto set = TRY(c.fetch_optional("SELECT json_set(?, '$.' || ?, ?) AS bounds",
                                              {rows_up_to, step->table, highest}));
        if (set) rows_up_to = TRY(set->get<std::string>("bounds"));
    }
    if (recorded) {
        TRY(c.execute("UPDATE pending_bulk_removals SET chunks_up_to = ?, rows_up_to = ? WHERE name = ?",
                      {up_to, rows_up_to, removal.name}));
    } else {
        TRY(c.execute("INSERT INTO pending_bulk_removals (name, chunks_up_to, rows_up_to) VALUES (?, ?, ?)",
                      {removal.name, up_to, rows_up_to}));
    }
    for (const auto& step : removal.fence_steps) {
        if (!TRY(step_applies(c, step))) continue;
        TRY(c.execute(step.where.empty() ? std::string(step.action) : fmt::format("{} WHERE {}", step.action, step.where)));
    }
    // Files leave the files screen with the fence; their keyword index goes with them without reading an excerpt.
    if (removal.name == removal_indexed_files) TRY(delete_all_files_rows(c));
    // The source's settings and run state go with the fence, not after the rows: a source switched on again
    // meanwhile keeps what its new runs and the user set.
    for (auto statement : removal.closing) {
        // A table another part of the program has not created yet (or of an older schema) holds nothing to change.
        if (auto done = c.execute(statement); !done) {
            const auto& text = done.error().message();
            if (text.find("no such table") == std::string::npos && text.find("no such column") == std::string::npos) {
                return core::fail(done.error());
            }
            log::warn(kBulkRemovalLog, fmt::format("Removal statement skipped ({}): {}", statement, text));
        }
    }
    return {};
}

// The page cache a removal's connection works with: a slice's vector deletes rewrite a vector block of more
// than a megabyte, which the default cache of 2 MB spills to the log in the middle of the transaction and then
// reads back (a later slice of the same transaction took five times the first one's time).
constexpr std::int64_t removal_cache_kib = 65536;

core::Result<void> remove_fenced_rows(Connection& c, const Removal& removal, const BatchPacing& pacing);

core::Result<void> remove_fenced(Connection& c, const Removal& removal, const BatchPacing& pacing) {
    // The pool's connection gets its own cache size back for whoever borrows it next.
    const auto cache = TRY(c.fetch_int("PRAGMA cache_size"));
    TRY(c.execute(fmt::format("PRAGMA cache_size = {}", -removal_cache_kib)));
    auto removed = remove_fenced_rows(c, removal, pacing);
    auto restored = c.execute(fmt::format("PRAGMA cache_size = {}", cache));
    TRY(removed);
    TRY(restored);
    return {};
}

// The record's bounds as read when a pass over them begins.
struct FenceBounds {
    std::int64_t chunks_up_to = 0;
    std::string rows_up_to;
};

core::Result<std::optional<FenceBounds>> recorded_bounds(Connection& c, std::string_view name) {
    if (!TRY(table_exists(c, "pending_bulk_removals"))) return std::nullopt;
    const auto row = TRY(c.fetch_optional("SELECT chunks_up_to, rows_up_to FROM pending_bulk_removals WHERE name = ?",
                                          {name}));
    if (!row) return std::nullopt;
    return FenceBounds{TRY(row->get<std::int64_t>("chunks_up_to")), TRY(row->get<std::string>("rows_up_to"))};
}

core::Result<void> remove_fenced_rows(Connection& c, const Removal& removal, const BatchPacing& pacing) {
    for (;;) {
        const auto bounds = TRY(recorded_bounds(c, removal.name));
        if (!bounds) return {};
        if (removal.name == removal_embeddings) {
            for (const auto& step : embedding_marks()) TRY(run_row_step(c, removal.name, step, pacing));
        }
        for (auto type : removal.types) {
            TRY(write_in_timed_batches(
                immediate_transactions(c),
                [&](Connection& tx) { return chunk_slice_of_type(tx, type, bounds->chunks_up_to); }, pacing));
        }
        for (const auto& step : removal.row_steps) TRY(run_row_step(c, removal.name, step, pacing));
        // The record goes only with the bounds this pass covered: a request made meanwhile fenced more, which
        // another pass removes (its record dropped here would show those rows again, never removed).
        // Every row is gone by now: a stop meanwhile does not keep the record (the removal would be reported stopped
        // and run again at the next start for nothing). The wait is at most another writer's transaction and pause.
        const auto turn = background_turn(c).take(pacing.pause);
        auto transaction = TRY(c.begin_immediate());
        const auto gone = TRY(c.execute(
            "DELETE FROM pending_bulk_removals WHERE name = ? AND chunks_up_to = ? AND rows_up_to = ?",
            {removal.name, bounds->chunks_up_to, bounds->rows_up_to}));
        TRY(transaction.commit());
        if (gone.rows_affected > 0) return {};
    }
}

}  // namespace

WriteTransaction immediate_transactions(Connection& connection) {
    return {[&connection](const WriteTransaction::Body& body) -> core::Result<void> {
                auto transaction = TRY(connection.begin_immediate());
                TRY(body(connection));
                return transaction.commit();
            },
            background_turn(connection)};
}

core::Result<void> write_in_timed_batches(const WriteTransaction& transaction,
                                          const std::function<core::Result<bool>(Connection&)>& slice,
                                          const BatchPacing& pacing) {
    const auto stopped = [] { return core::fail(stopped_between_batches()); };
    for (;;) {
        if (pacing.stop.is_cancelled()) return stopped();
        // The pause after this writer's own last commit is the turn's too.
        auto turn = transaction.turn->take(pacing.pause, [&] { return pacing.stop.is_cancelled(); });
        if (!turn) return stopped();
        bool done = false;
        TRY(transaction.run([&](Connection& c) -> core::Result<void> {
            const auto started = std::chrono::steady_clock::now();
            do {
                done = TRY(slice(c));
            } while (!done && std::chrono::steady_clock::now() - started < pacing.transaction_time);
            return {};
        }));
        // Let go before the hook: a test holding this writer there lets the others take their turns.
        turn.reset();
        if (pacing.after_batch) pacing.after_batch();
        if (done) return {};
    }
}

core::Result<std::int64_t> delete_rows_in_timed_batches(Connection& c, std::string_view table,
                                                        std::string_view select_rowids, std::span<const Param> params,
                                                        const BatchPacing& pacing, std::int64_t slice_rows) {
    slice_rows = std::max<std::int64_t>(slice_rows, 1);
    const std::string statement = fmt::format("DELETE FROM {} WHERE rowid IN (SELECT * FROM ({}) LIMIT {})", table,
                                              select_rowids, slice_rows);
    std::int64_t deleted = 0;
    TRY(write_in_timed_batches(
        immediate_transactions(c),
        [&](Connection& tx) -> core::Result<bool> {
            const auto gone = TRY(tx.execute(statement, params)).rows_affected;
            deleted += gone;
            return gone < slice_rows;
        },
        pacing));
    return deleted;
}

core::Result<bool> table_exists(Connection& c, std::string_view table) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table})) > 0;
}

bool is_bulk_removal(std::string_view name) { return find_removal(name) != nullptr; }

core::Result<void> fence_bulk_removal(Connection& connection, std::string_view name) {
    const Removal* removal = find_removal(name);
    if (removal == nullptr) return core::fail(fmt::format("unknown bulk removal '{}'", name));
    return fence_in(connection, *removal);
}

core::Result<void> run_bulk_removal(DbPool& pool, std::string_view name, const BatchPacing& pacing) {
    const Removal* removal = find_removal(name);
    if (removal == nullptr) return core::fail(fmt::format("unknown bulk removal '{}'", name));
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    {
        auto transaction = TRY(c.begin_immediate());
        TRY(fence_in(c, *removal));
        TRY(transaction.commit());
    }
    if (pacing.after_batch) pacing.after_batch();
    return remove_fenced(c, *removal, pacing);
}

core::Result<void> finish_bulk_removal(DbPool& pool, std::string_view name, const BatchPacing& pacing) {
    const Removal* removal = find_removal(name);
    if (removal == nullptr) return core::fail(fmt::format("unknown bulk removal '{}'", name));
    auto connection = TRY(pool.acquire());
    return remove_fenced(*connection, *removal, pacing);
}

std::vector<std::string> finish_pending_bulk_removals(DbPool& pool, const BatchPacing& pacing) {
    std::vector<std::string> finished;
    std::vector<std::string> names;
    {
        auto connection = pool.acquire();
        if (!connection) {
            log::warn(kBulkRemovalLog, fmt::format("Could not read the pending removals: {}", connection.error().message()));
            return finished;
        }
        auto exists = table_exists(**connection, "pending_bulk_removals");
        if (!exists || !*exists) return finished;
        auto rows = (*connection)->fetch_all("SELECT name FROM pending_bulk_removals ORDER BY fenced_at, name");
        if (!rows) {
            log::warn(kBulkRemovalLog, fmt::format("Could not read the pending removals: {}", rows.error().message()));
            return finished;
        }
        for (const auto& row : *rows) {
            if (auto name = row.get<std::string>("name")) names.push_back(std::move(*name));
        }
    }
    for (const auto& name : names) {
        const Removal* removal = find_removal(name);
        if (removal == nullptr) {
            log::warn(kBulkRemovalLog, fmt::format("A pending removal of an unknown kind is kept: '{}'", name));
            continue;
        }
        log::info(kBulkRemovalLog, fmt::format("Finishing the removal of '{}' cut by the last exit", name));
        auto done = finish_bulk_removal(pool, name, pacing);
        if (!done) {
            log::warn(kBulkRemovalLog, fmt::format("The removal of '{}' is not finished: {}", name, done.error().message()));
            continue;
        }
        finished.push_back(name);
    }
    return finished;
}

core::Result<std::vector<ChunkFence>> chunk_fences(Connection& c) {
    std::vector<ChunkFence> fences;
    if (!TRY(table_exists(c, "pending_bulk_removals"))) return fences;
    TRY(c.for_each("SELECT name, chunks_up_to FROM pending_bulk_removals", std::span<const Param>{},
                   [&](const RowView& row) {
                       if (const Removal* removal = find_removal(row.text(0))) {
                           const std::int64_t up_to = row.int64(1);
                           for (auto type : removal->types) {
                               auto known = std::ranges::find(fences, type, &ChunkFence::type);
                               if (known == fences.end()) {
                                   fences.push_back({type, up_to});
                               } else {
                                   known->up_to = std::max(known->up_to, up_to);
                               }
                           }
                       }
                       return true;
                   }));
    return fences;
}

namespace {

// Whether chunks of the fence's type were stored after it (the ids above the bound are only those: few).
core::Result<bool> stored_since(Connection& c, const ChunkFence& fence) {
    return TRY(c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_embeddings WHERE id > ? AND source_type = ?)",
                           {fence.up_to, source_type_name(fence.type)})) != 0;
}

}  // namespace

core::Result<std::vector<SourceType>> fenced_source_types(Connection& c) {
    std::vector<SourceType> fenced;
    for (const auto& fence : TRY(chunk_fences(c))) {
        if (!TRY(stored_since(c, fence))) fenced.push_back(fence.type);
    }
    return fenced;
}

core::Result<std::vector<ChunkFence>> partial_chunk_fences(Connection& c) {
    std::vector<ChunkFence> partial;
    for (const auto& fence : TRY(chunk_fences(c))) {
        if (TRY(stored_since(c, fence))) partial.push_back(fence);
    }
    return partial;
}

bool hidden_by_fence(std::span<const ChunkFence> fences, SourceType type, std::int64_t chunk_id) {
    return std::ranges::any_of(fences, [&](const ChunkFence& f) { return f.type == type && chunk_id <= f.up_to; });
}

std::string fence_exclusion_sql(std::span<const ChunkFence> fences, std::string_view alias) {
    if (fences.empty()) return {};
    // The type names come from the enumeration and the bounds are numbers: nothing from outside the program.
    std::vector<std::string> parts;
    for (const auto& f : fences) {
        parts.push_back(fmt::format("({0}.source_type = '{1}' AND {0}.id <= {2})", alias, source_type_name(f.type), f.up_to));
    }
    return fmt::format(" AND NOT ({})", fmt::join(parts, " OR "));
}

core::Result<std::int64_t> next_chunk_id(Connection& c) {
    const auto highest = TRY(c.fetch_int("SELECT COALESCE(MAX(id), 0) FROM unified_embeddings"));
    if (!TRY(table_exists(c, "pending_bulk_removals"))) return highest + 1;
    const auto fenced = TRY(c.fetch_int("SELECT COALESCE(MAX(chunks_up_to), 0) FROM pending_bulk_removals"));
    return std::max(highest, fenced) + 1;
}

core::Result<std::string> kept_chunks_sql(Connection& connection, std::string_view alias) {
    return fence_exclusion_sql(TRY(chunk_fences(connection)), alias);
}

core::Result<std::string> kept_chunks_sql(DbPool& pool, std::string_view alias) {
    auto connection = TRY(pool.acquire());
    return kept_chunks_sql(*connection, alias);
}

core::Result<std::optional<std::vector<SourceType>>> searchable_source_types(
    Connection& connection, const std::optional<std::vector<SourceType>>& requested) {
    const auto fenced = TRY(fenced_source_types(connection));
    if (fenced.empty()) return requested;
    std::vector<SourceType> kept;
    const auto candidates = requested ? *requested : std::vector<SourceType>(all_source_types.begin(), all_source_types.end());
    for (auto type : candidates) {
        if (std::ranges::find(fenced, type) == fenced.end()) kept.push_back(type);
    }
    return std::optional<std::vector<SourceType>>(std::move(kept));
}

}  // namespace lumora::store
