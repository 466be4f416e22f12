// The schema set-up of lumora.db: `initialize_schema` brings any database file, fresh or created by an older
// version, to the current schema. It runs at every start, before anything else uses the pool, as a fixed sequence
// of steps whose statements are idempotent (IF NOT EXISTS, column-presence checks, tolerated migrations); one-time
// data migrations run once, recorded in the file's user_version. A step's fatal statement ends the set-up with its
// SQL error; what already ran stays applied and the next start repeats the sequence.
//
// Thread-safety: the functions borrow one pool connection each; run the set-up before handing the pool out.
#pragma once

#include <string_view>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::store {

// The tokenizer setting of every FTS5 table.
inline constexpr std::string_view FTS_TOKENIZER = "porter unicode61 remove_diacritics 2";

// `Everything`: the whole set-up. `TablesFirst`: every table and the quick migrations, leaving to
// `prepare_search_indexes` (index_preparation.h) the work that reads every chunk; the tables that work fills are
// created (empty) when missing, so writers can use them meanwhile.
enum class SchemaSetup { Everything, TablesFirst };
core::Result<void> initialize_schema(DbPool& pool, SchemaSetup setup = SchemaSetup::Everything);

// Adds `column` with `definition` to `table` unless it is there already. A failing presence query and the ALTER
// errors "duplicate column", "already exists" and "no such table" count as success. The table must be one of the
// program's tables, the column a plain identifier and the definition a plain type with an optional default.
core::Result<void> add_column_if_missing(DbPool& pool, std::string_view table, std::string_view column,
                                         std::string_view definition);
core::Result<void> add_column_if_missing(Connection& connection, std::string_view table, std::string_view column,
                                         std::string_view definition);

// True when the FTS5 table `table` exists and was created with another tokenizer setting. Never fails: a failed
// lookup counts as "not outdated".
bool fts_tokenizer_outdated(DbPool& pool, std::string_view table);
bool fts_tokenizer_outdated(Connection& connection, std::string_view table);

}  // namespace lumora::store
