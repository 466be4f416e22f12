// The steps of `initialize_schema`, one per area of the schema, each on the connection the set-up holds. Each
// returns the error of its first fatal statement. Exposed so that maintenance code and tests can run one area.
// Thread-safety: as for any use of one connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/bulk_removal.h"
#include "store/connection.h"

namespace lumora::store {

core::Result<void> create_core_tables(Connection& connection);        // files, files_fts, chat, tool servers, view
// ANALYZE: reads every index of every table (seconds at a million chunks, tens of seconds when the file is not in
// the page cache), so the program's start leaves it to the background work (index_preparation.h). The reading is
// done outside the write lock and the analysis an object or a few at a time, paced as `pacing` (bulk_removal.h).
core::Result<void> update_query_statistics(Connection& connection, const BatchPacing& pacing = {});
core::Result<void> create_onenote_tables(Connection& connection);
core::Result<void> create_teams_tables(Connection& connection);
core::Result<void> create_email_tables(Connection& connection);
core::Result<void> create_sync_tables(Connection& connection);
core::Result<void> migrate_sync_columns(Connection& connection);
core::Result<void> create_scheduler_tables(Connection& connection);
core::Result<void> create_graph_cache_table(Connection& connection);  // with the legacy calendar clean-up
// Data migrations that must run once per database file, in order, each recorded in PRAGMA user_version. Some
// rebuild an index from every chunk (tens of seconds at a million chunks): `Quick` runs the migrations before the
// first such one, `All` every one left (the start-up runs those in the background, see index_preparation.h).
enum class Migrations { Quick, All };
core::Result<void> run_one_time_migrations(Connection& connection, Migrations which = Migrations::All);
// Whether a migration is left for `Migrations::All`.
core::Result<bool> one_time_migrations_pending(Connection& connection);

namespace schema_detail {

// "CREATE TABLE IF NOT EXISTS <table> (<definitions joined by ", ">);"
std::string create_table_statement(std::string_view table, const std::vector<std::string_view>& definitions);

// The creating statement of the synchronisation state table under the name `table`.
std::string sync_metadata_statement(std::string_view table);

// Runs a statement whose failure ends the step.
core::Result<void> fatal(Connection& connection, std::string_view sql);
// Runs a statement whose outcome is discarded.
void tolerated(Connection& connection, std::string_view sql);
// A full-text table kept on the current tokenizer (FTS_TOKENIZER) and filled from its source table.
struct FtsTable {
    std::string_view log_module;
    std::string_view name;
    std::string create_if_missing;  // CREATE VIRTUAL TABLE IF NOT EXISTS …
    std::string create;             // the same without IF NOT EXISTS
    std::string_view refill;        // fills the table from its source (none with `settle`)
    std::string_view source;        // the table the full-text rows are made from
    // A table that cannot be created is dropped and created once more (logging `repair_line` when not empty);
    // without this the failure ends the step.
    bool recreate_when_broken = false;
    std::string_view repair_line{};
    // Run last in the same transaction, in place of `refill`: a table kept by triggers refills itself as it sees fit.
    core::Result<void> (*settle)(Connection&) = nullptr;
};
// Creates `table`, moving it to the current tokenizer when it was made with another one. The drop, the new table
// and its refill commit together, so a start stopped half-way leaves the old table, never an empty one. A table
// left empty by an older version stopped between those steps (its source has rows, the index has none) is
// refilled here as well.
core::Result<void> ensure_fts_table(Connection& connection, const FtsTable& table);

// COUNT(*) of pragma_table_info(table) rows named `column`, both bound.
core::Result<std::int64_t> column_count(Connection& connection, std::string_view table, std::string_view column);

}  // namespace schema_detail

}  // namespace lumora::store
