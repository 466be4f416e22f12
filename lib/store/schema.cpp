/*
 * Builds and upgrades the database layout from small SQL helpers that the per-area table steps
 * share. initialize_schema borrows a single connection and passes it through those steps, then the
 * one-time migrations, then the search-index work, stopping at the first error that a step
 * returns. The table steps call back into the helpers here for statement text, column checks and
 * full-text tables. Order matters: the migrations update rows in tables that the earlier steps
 * create.
 */
#include "store/schema.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/files_fts.h"
#include "store/identifiers.h"
#include "store/schema_steps.h"
#include "store/unified_schema.h"
#include "store/cjk_grams.h"
#include "store/vector_signs.h"

namespace lumora::store {

namespace schema_detail {

// Joins the definitions as given: table t with "a INTEGER" and "b TEXT" yields "CREATE TABLE IF
// NOT EXISTS t (a INTEGER, b TEXT);". On a file that already has the table the statement changes
// nothing, so a column added to a list reaches older files only through an ALTER as well.
std::string create_table_statement(std::string_view table, const std::vector<std::string_view>& definitions) {
    return fmt::format("CREATE TABLE IF NOT EXISTS {} ({});", table, fmt::join(definitions, ", "));
}

core::Result<void> fatal(Connection& connection, std::string_view sql) {
    TRY(connection.execute(sql));
    return {};
}

// For statements whose failure is an expected outcome, such as adding a column that is already
// there. The error is dropped without a log line, so nothing later may depend on the statement
// having worked.
void tolerated(Connection& connection, std::string_view sql) { (void)connection.execute(sql); }

core::Result<std::int64_t> column_count(Connection& connection, std::string_view table, std::string_view column) {
    return connection.fetch_int("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?", {table, column});
}

// Check, drop, create and refill share one write transaction, and the commit is reached only when
// all of them succeed.
core::Result<void> ensure_fts_table(Connection& c, const FtsTable& table) {
    auto transaction = TRY(c.begin_immediate());
    // Must be read before the create below: IF NOT EXISTS would keep an old table together with
    // its old tokenizer.
    const bool migrate = fts_tokenizer_outdated(c, table.name);
    if (migrate) {
        log::info(table.log_module, fmt::format("Migrating {} tokenizer to unicode61", table.name));
        TRY(fatal(c, fmt::format("DROP TABLE IF EXISTS {}", table.name)));
    }
    if (auto created = c.execute(table.create_if_missing); !created) {
        if (!table.recreate_when_broken) {
            return core::fail(created.error());
        }
        if (!table.repair_line.empty()) {
            log::info(table.log_module, table.repair_line);
        }
        // The new table starts without rows. With no settle function, the emptiness check below
        // notices this and refills it if the source has rows, although migrate is false.
        TRY(fatal(c, fmt::format("DROP TABLE IF EXISTS {}", table.name)));
        TRY(fatal(c, table.create));
    }
    // Every full-text table here keeps the default document-size shadow table: one row per indexed document.
    const bool left_empty =
        !migrate && table.settle == nullptr && TRY(c.fetch_int(fmt::format("SELECT NOT EXISTS (SELECT 1 FROM {}_docsize) AND EXISTS (SELECT 1 "
                                                "FROM {})",
                                                table.name, table.source))) != 0;
    // A settle function takes over filling the table entirely: refill is then not run, even after
    // a tokenizer change.
    if (table.settle != nullptr) {
        TRY(table.settle(c));
    } else if (migrate || left_empty) {
        TRY(fatal(c, table.refill));
        log::info(table.log_module, left_empty
                                        ? fmt::format("{} was empty while {} has rows; refilled", table.name,
                                                      table.source)
                                        : fmt::format("{} rebuilt with unicode61 tokenizer", table.name));
    }
    return transaction.commit();
}

}  // namespace schema_detail

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

// Compares the CREATE statement text that SQLite stored, so the match is literal: a table made
// with tokenize='unicode61' is outdated, and so is one whose setting differs only in spacing or
// quoting.
bool fts_tokenizer_outdated(Connection& connection, std::string_view table) {
    auto row = connection.fetch_optional("SELECT sql FROM sqlite_master WHERE type='table' AND name = ?", {table});
    if (!row || !*row) {
        return false;
    }
    auto sql = (*row)->get<std::optional<std::string>>("sql");
    if (!sql || !*sql) {
        return false;
    }
    return !contains(**sql, fmt::format("tokenize='{}'", FTS_TOKENIZER));
}

bool fts_tokenizer_outdated(DbPool& pool, std::string_view table) {
    auto connection = pool.acquire();
    return connection && fts_tokenizer_outdated(**connection, table);
}

core::Result<void> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                         std::string_view definition) {
    // Table, column and definition are pasted into the ALTER text, since SQLite cannot bind them
    // as values; this check has to come before that.
    TRY(check_column_addition(table, column, definition));
    auto present = schema_detail::column_count(connection, table, column);
    if (!present || *present != 0) {
        return {};
    }
    auto added = connection.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column, definition));
    if (added) {
        log::debug("schema_sync", fmt::format("Added column {}.{}", table, column));
        return {};
    }
    // SQLite reports these cases under its general error code, so only the message tells them
    // apart. A duplicate can still occur after a count of 0 if another connection adds the column
    // in between.
    const std::string& text = added.error().message();
    if (contains(text, "duplicate column") || contains(text, "already exists") || contains(text, "no such table")) {
        return {};
    }
    return std::unexpected(std::move(added.error()));
}

core::Result<void> add_column_if_missing(DbPool& pool, std::string_view table, std::string_view column,
                                         std::string_view definition) {
    auto connection = TRY(pool.acquire());
    return add_column_if_missing(*connection, table, column, definition);
}

core::Result<void> initialize_schema(DbPool& pool, SchemaSetup setup) {
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    TRY(create_core_tables(c));
    if (setup == SchemaSetup::Everything) {
        TRY(update_query_statistics(c));
    }
    TRY(create_onenote_tables(c));
    TRY(create_teams_tables(c));
    TRY(create_email_tables(c));
    TRY(create_sync_tables(c));
    TRY(create_scheduler_tables(c));
    TRY(create_graph_cache_table(c));
    if (auto unified = ensure_unified_embeddings_tables(c); !unified) {
        return core::fail(quoting(DbErrorCode::Sql,
                                  fmt::format("Failed to initialize unified_embeddings: {}", unified.error().message()),
                                  unified.error()));
    }
    if (setup == SchemaSetup::TablesFirst) {
        // Stops at the first migration that rebuilds an index: a file at version 0 gets 1 to 5 and
        // stays at 5, so the quick migration 7 waits behind 6. A file at 6 gets 7 and stops before
        // 8.
        TRY(run_one_time_migrations(c, Migrations::Quick));
        TRY(create_vector_signs_table(c));
        TRY(create_cjk_grams_table(c));
        log::info("database", "Database tables initialized; the search indexes are checked in the background");
        return {};
    }
    // The migrations first, as the background preparation runs them: the sign index they make is built by the
    // comparison.
    TRY(run_one_time_migrations(c));
    // Made by migrations already applied to this file; a reset drops them with the other indexes, and every chunk
    // writer needs them back.
    TRY(create_vector_signs_table(c));
    TRY(create_cjk_grams_table(c));
    if (auto unified = reconcile_unified_vectors(c); !unified) {
        return core::fail(quoting(DbErrorCode::Sql,
                                  fmt::format("Failed to initialize unified_embeddings: {}", unified.error().message()),
                                  unified.error()));
    }
    TRY(continue_files_fts_refill(c));
    log::info("database", "All database tables initialized successfully");
    return {};
}

}  // namespace lumora::store
