// Step 7 of the schema set-up: the Graph response cache, then the removal of the calendar tables and rows an
// older version kept.
#include <fmt/format.h>

#include "log/logger.h"
#include "store/fts_heads.h"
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

    constexpr std::string_view calendar_cleanup[] = {
        "DROP TABLE IF EXISTS calendar_events_fts",
        "DROP TABLE IF EXISTS calendar_events",
        "DROP TABLE IF EXISTS calendar_sync_state",
        "DELETE FROM unified_embeddings WHERE source_type = 'Calendar'",
        "DELETE FROM unified_chunks_fts WHERE source_type = 'Calendar'",
        "DELETE FROM unified_vec_embeddings WHERE source_type = 'Calendar'",
    };
    // Its keyword rows are noted before they go (nothing to note on a new file, where the word heads are not made yet).
    if (auto noted = note_fts_rows_of_type(c, "Calendar", FtsRowChange::Removed); !noted) {
        log::warn("database", fmt::format("legacy calendar cleanup skipped (noting keyword rows): {}",
                                          noted.error().message()));
    }
    for (std::string_view statement : calendar_cleanup) {
        if (auto done = c.execute(statement); !done) {
            log::warn("database",
                      fmt::format("legacy calendar cleanup skipped ({}): {}", statement, done.error().message()));
        }
    }
    log::info("database", "Legacy calendar tables/embeddings cleanup attempted");
    return {};
}

}  // namespace lumora::store
