// The database start-up: opens the pool over lumora.db (sqlite-vec loaded and every connection configured) and
// brings the schema up to date. The errors read "Failed to create database: {}" when the pool cannot be opened and
// "Failed to initialize database: {}" when the schema set-up fails, the cause kept in the chain.
// Thread-safety: call once, before the pool is shared.
#pragma once

#include <memory>

#include "core/error.h"
#include "store/db_pool.h"

namespace lumora::store {

core::Result<std::shared_ptr<DbPool>> init_database(DbPoolOptions options);

}  // namespace lumora::store
