#include "store/bulk_removal.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <thread>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/embedding_rows.h"
#include "store/files_fts.h"
#include "store/id_list.h"
#include "store/vector_signs.h"

namespace lumora::store {

namespace {

constexpr std::string_view kBulkRemovalLog = "database";

constexpr std::string_view removal_record_table =
    "CREATE TABLE IF NOT EXISTS pending_bulk_removals ( name TEXT PRIMARY KEY, chunks_up_to INTEGER NOT NULL, "
    "fenced_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')) )";

// Chunks of one type per slice: with their vector, sign, gram and keyword rows, a few thousand rows.
constexpr std::int64_t removal_chunk_slice = 200;

core::Result<bool> removal_table_exists(Connection& c, std::string_view table) {
    return TRY(c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?", {table})) > 0;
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
core::Result<bool> row_step_slice(Connection& c, const RowStep& step, std::int64_t& after, std::int64_t limit) {
    const std::string condition = step.where.empty() ? std::string() : fmt::format(" AND ({})", step.where);
    std::vector<std::int64_t> rowids;
    TRY(c.for_each(fmt::format("SELECT rowid FROM {} WHERE rowid > ?{} ORDER BY rowid LIMIT {}", step.table,
                               condition, limit),
                   std::array<Param, 1>{after}, [&](const RowView& row) {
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
    if (!TRY(removal_table_exists(c, step.table))) return false;
    const std::string condition = step.where.empty() ? std::string() : fmt::format(" AND ({})", step.where);
    if (auto prepared = c.execute(fmt::format("EXPLAIN {} WHERE 0{}", step.action, condition)); !prepared) {
        log::warn(kBulkRemovalLog, fmt::format("Removal step skipped ({}): {}", step.action, prepared.error().message()));
        return false;
    }
    return true;
}

core::Result<void> run_row_step(Connection& c, const RowStep& step, const BatchPacing& pacing) {
    if (!TRY(step_applies(c, step))) return {};
    std::int64_t after = std::numeric_limits<std::int64_t>::min();
    return write_in_timed_batches(
        immediate_transactions(c), [&](Connection& tx) { return row_step_slice(tx, step, after, 500); }, pacing);
}

// A slice of the chunks of `type` up to the fence's bound, with their vector, sign, gram and keyword rows (noted
// for the ranking heads in the same transaction as their removal).
core::Result<bool> chunk_slice_of_type(Connection& c, SourceType type, std::int64_t up_to) {
    const std::string_view name = source_type_name(type);
    std::vector<std::int64_t> ids;
    TRY(c.for_each(fmt::format("SELECT id FROM unified_embeddings WHERE source_type = ? AND id <= ? ORDER BY id "
                               "LIMIT {}",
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
    TRY(c.execute("INSERT INTO pending_bulk_removals (name, chunks_up_to) VALUES (?, ?) ON CONFLICT(name) DO NOTHING",
                  {removal.name, up_to}));
    for (const auto& step : removal.fence_steps) {
        if (!TRY(step_applies(c, step))) continue;
        TRY(c.execute(step.where.empty() ? std::string(step.action) : fmt::format("{} WHERE {}", step.action, step.where)));
    }
    // Files leave the files screen with the fence; their keyword index goes with them without reading an excerpt.
    if (removal.name == removal_indexed_files) TRY(delete_all_files_rows(c));
    return {};
}

core::Result<void> remove_fenced(Connection& c, const Removal& removal, const BatchPacing& pacing) {
    const auto bound = TRY(c.fetch_optional("SELECT chunks_up_to FROM pending_bulk_removals WHERE name = ?",
                                            {removal.name}));
    if (!bound) return {};
    const std::int64_t up_to = TRY(bound->get<std::int64_t>("chunks_up_to"));
    if (removal.name == removal_embeddings) {
        for (const auto& step : embedding_marks()) TRY(run_row_step(c, step, pacing));
    }
    for (auto type : removal.types) {
        TRY(write_in_timed_batches(
            immediate_transactions(c), [&](Connection& tx) { return chunk_slice_of_type(tx, type, up_to); }, pacing));
    }
    for (const auto& step : removal.row_steps) TRY(run_row_step(c, step, pacing));
    auto transaction = TRY(c.begin_immediate());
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
    TRY(c.execute("DELETE FROM pending_bulk_removals WHERE name = ?", {removal.name}));
    return transaction.commit();
}

}  // namespace

WriteTransaction immediate_transactions(Connection& connection) {
    return [&connection](const std::function<core::Result<void>(Connection&)>& body) -> core::Result<void> {
        auto transaction = TRY(connection.begin_immediate());
        TRY(body(connection));
        return transaction.commit();
    };
}

core::Result<void> write_in_timed_batches(const WriteTransaction& transaction,
                                          const std::function<core::Result<bool>(Connection&)>& slice,
                                          const BatchPacing& pacing) {
    for (;;) {
        bool done = false;
        TRY(transaction([&](Connection& c) -> core::Result<void> {
            const auto started = std::chrono::steady_clock::now();
            do {
                done = TRY(slice(c));
            } while (!done && std::chrono::steady_clock::now() - started < pacing.transaction_time);
            return {};
        }));
        if (pacing.after_batch) pacing.after_batch();
        if (done) return {};
        if (pacing.pause.count() > 0) std::this_thread::sleep_for(pacing.pause);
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

std::vector<std::string> finish_pending_bulk_removals(DbPool& pool, const BatchPacing& pacing) {
    std::vector<std::string> finished;
    std::vector<std::string> names;
    {
        auto connection = pool.acquire();
        if (!connection) {
            log::warn(kBulkRemovalLog, fmt::format("Could not read the pending removals: {}", connection.error().message()));
            return finished;
        }
        auto exists = removal_table_exists(**connection, "pending_bulk_removals");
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
        auto done = [&]() -> core::Result<void> {
            auto connection = TRY(pool.acquire());
            return remove_fenced(*connection, *removal, pacing);
        }();
        if (!done) {
            log::warn(kBulkRemovalLog, fmt::format("The removal of '{}' is not finished: {}", name, done.error().message()));
            continue;
        }
        finished.push_back(name);
    }
    return finished;
}

core::Result<std::vector<SourceType>> fenced_source_types(Connection& c) {
    std::vector<SourceType> fenced;
    if (!TRY(removal_table_exists(c, "pending_bulk_removals"))) return fenced;
    TRY(c.for_each("SELECT name FROM pending_bulk_removals", std::span<const Param>{}, [&](const RowView& row) {
        if (const Removal* removal = find_removal(row.text(0))) {
            for (auto type : removal->types) {
                if (std::ranges::find(fenced, type) == fenced.end()) fenced.push_back(type);
            }
        }
        return true;
    }));
    return fenced;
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
