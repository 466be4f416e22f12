// Tables set aside whole, to be emptied in the background: a removal of every row of large tables (the data of an
// account another one replaced, the data reset) that must show at once and must not hold the write lock while it
// deletes.
//
// Retiring a table, inside the caller's short write transaction, renames it out of the way (`retired_<n>_<name>`)
// and creates an empty table under its name from its stored definition, with its indexes, so every reader and
// writer of the name finds only what is stored from then on; nothing of theirs needs to know about the retired
// rows. The triggers and views that name a retired table are made again as they were, over the new tables.
// References between retired tables follow them (SQLite rewrites the REFERENCES clauses naming a renamed table);
// the new tables refer to each other. The table `retirement_records` records each retired table; the removal then
// deletes its rows a slice at a time (a table no other retired one refers to first) in transactions bounded by
// time with a pause between them (store/bulk_removal.h) and drops each one once empty, its record with it. A
// removal cut by an exit is finished at the next start (remove_retired_tables).
//
// Thread-safety: every function may be called from any thread. Two removals at once share the work: each slice
// runs in its own write transaction and looks the table up there.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "core/error.h"
#include "store/bulk_removal.h"
#include "store/db_pool.h"

namespace lumora::store {

// Inside the caller's write transaction: retires each of `tables` (names of the schema, never from outside; quoted
// in the statements) that exists; tables missing are passed over. Returns how many were retired.
core::Result<std::size_t> retire_tables(Connection& connection, std::span<const std::string_view> tables);

// Empties and drops the retired tables, paced as `pacing` says; nothing when none is recorded.
// A failure or a stop leaves the rest recorded for the next call.
core::Result<void> remove_retired_tables(DbPool& pool, const BatchPacing& pacing = {});

// How many retired tables are still waiting for their removal (0 when none was ever retired).
core::Result<std::int64_t> retired_table_count(Connection& connection);

}  // namespace lumora::store
