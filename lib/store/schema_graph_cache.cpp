// Step 7 of the schema set-up: the Graph response cache, then the removal of the calendar tables and rows an
// older version kept.
#include <fmt/format.h>

#include "log/logger.h"
#include "store/cjk_grams.h"
#include "store/fts_heads.h"
#include "store/vector_signs.h"
#include "store/schema_steps.h"

namespace lumora::store {

core::Result<void> create_graph_cache_table(Connection& c) {
    using schema_detail::create_table_statement;
    using schema_detail::fatal;
    TRY(fatal(c, create_table_statement("graph_cache", {
                                                           "cache_key TEXT PRIMARY KEY",
                                                           "namespace TEXT NOT NULL",
                                                           "data_json TEXT NOT NULL",
                                                           "expires_at INTEGER NOT NULL",
                                                           "last_refreshed_at INTEGER NOT NULL",
                                                       })));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_graph_cache_namespace ON graph_cache(namespace);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_graph_cache_expires ON graph_cache(expires_at);"));
    log::info("database", "graph_cache table ready");

    // The keyword and vector statements read every row of their tables (the type is not indexed there): seconds
    // at a million chunks, at every start. They run only while something is left to remove; the chunk rows, found
    // through their type's index, go last, so a step that fails is tried again at the next start.
    // (A statement naming a missing table does not compile: on a new file the chunk table comes later.)
    auto left = c.fetch_int(
        "SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table' AND name IN ('calendar_events_fts', "
        "'calendar_events', 'calendar_sync_state'))");
    auto chunks = c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'unified_embeddings'");
    if (left && chunks && *left == 0 && *chunks > 0) {
        left = c.fetch_int("SELECT EXISTS (SELECT 1 FROM unified_embeddings WHERE source_type = 'Calendar')");
    }
    if (!left || !chunks) {
        log::warn("database", fmt::format("legacy calendar cleanup skipped: {}",
                                          (!left ? left.error() : chunks.error()).message()));
        return {};
    }
    if (*left == 0) {
        return {};
    }
    // The vector rows are found through their chunks; any left without one go with the comparison of the vector
    // rows with the chunk rows in the background. The sign and CJK rows go with them, as when a type is switched off.
    // (Those two tables may not be made yet in an older file.)
    struct Step {
        std::string_view sql;
        bool typed;  // takes the type as its bound value
        std::string_view table;  // run only where this table exists; empty: always
    };
    constexpr Step calendar_cleanup[] = {
        {"DROP TABLE IF EXISTS calendar_events_fts", false, {}},
        {"DROP TABLE IF EXISTS calendar_events", false, {}},
        {"DROP TABLE IF EXISTS calendar_sync_state", false, {}},
        {"DELETE FROM unified_chunks_fts WHERE source_type = 'Calendar'", false, {}},
        {"DELETE FROM unified_vec_embeddings WHERE embedding_id IN (SELECT id FROM unified_embeddings WHERE "
         "source_type = 'Calendar')",
         false, {}},
        {delete_signs_of_type_sql, true, "unified_vec_signs"},
        {delete_cjk_grams_of_type_sql, true, "unified_chunks_cjk"},
    };
    // Its keyword rows are noted before they go (nothing to note on a new file, where the word heads are not made yet).
    if (auto noted = note_fts_rows_of_type(c, "Calendar", FtsRowChange::Removed); !noted) {
        log::warn("database", fmt::format("legacy calendar cleanup skipped (noting keyword rows): {}",
                                          noted.error().message()));
    }
    bool every_step_done = true;
    for (const auto& step : calendar_cleanup) {
        if (!step.table.empty()) {
            auto present = c.fetch_int("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?",
                                       {step.table});
            if (present && *present == 0) continue;
        }
        auto done = step.typed ? c.execute(step.sql, {std::string_view("Calendar")}) : c.execute(step.sql);
        if (!done) {
            log::warn("database", fmt::format("legacy calendar cleanup skipped ({}): {}", step.sql, done.error().message()));
            every_step_done = false;
        }
    }
    if (every_step_done) {
        if (auto done = c.execute("DELETE FROM unified_embeddings WHERE source_type = 'Calendar'"); !done) {
            log::warn("database", fmt::format("legacy calendar cleanup skipped (chunk rows): {}", done.error().message()));
        }
    }
    log::info("database", "Legacy calendar tables/embeddings cleanup attempted");
    return {};
}

}  // namespace lumora::store
