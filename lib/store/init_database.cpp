#include "store/init_database.h"

#include <fmt/format.h>

#include "log/logger.h"
#include "store/db_error.h"
#include "store/schema.h"

namespace lumora::store {

core::Result<std::shared_ptr<DbPool>> init_database(DbPoolOptions options) {
    auto pool = DbPool::open(std::move(options));
    if (!pool) {
        return core::fail(quoting(DbErrorCode::Open, fmt::format("Failed to create database: {}", pool.error().message()),
                                  pool.error()));
    }
    log::info("database", "Database pool created with WAL mode and busy timeout configured");
    if (auto schema = initialize_schema(**pool); !schema) {
        return core::fail(quoting(DbErrorCode::Sql,
                                  fmt::format("Failed to initialize database: {}", schema.error().message()),
                                  schema.error()));
    }
    return std::move(*pool);
}

}  // namespace lumora::store
