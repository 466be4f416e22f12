// The database start-up: opens the pool over lumora.db (sqlite-vec loaded and every connection configured) and
// brings the schema up to date. The errors read "Failed to create database: {}" when the pool cannot be opened and
// "Failed to initialize database: {}" when the schema set-up fails, the cause kept in the chain.
// Thread-safety: call once, before the pool is shared.
#pragma once

#include <memory>

#include "core/error.h"
#include "store/db_pool.h"
#include "store/schema.h"

namespace lumora::store {

// The whole set-up, the search indexes' start-up work included (see index_preparation.h for the program's way).
core::Result<std::shared_ptr<DbPool>> init_database(DbPoolOptions options);
core::Result<std::shared_ptr<DbPool>> open_database_with(DbPoolOptions options, SchemaSetup setup);

}  // namespace lumora::store
