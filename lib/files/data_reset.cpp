#include "files/data_reset.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "store/schema.h"
#include "store/view_manager.h"

namespace lumora::files {

namespace {

constexpr std::string_view kModule = "maintenance";

std::string sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::vector<std::string> names(store::Connection& c, std::string_view sql) {
    std::vector<std::string> out;
    auto rows = c.fetch_all(sql);
    if (!rows) return out;
    for (const auto& row : *rows) {
        if (auto name = row.get<std::string>("name")) out.push_back(*name);
    }
    return out;
}

// Drops the virtual tables and empties the others, in one transaction. The virtual tables go whole: emptying the
// internal tables of a vector index one by one would leave it inconsistent.
core::Result<std::size_t> empty_tables(store::Connection& c) {
    auto transaction = TRY(c.begin_immediate());
    // The triggers first (the schema set-up after the reset makes them again): those that keep a dropped index
    // would fail every delete of their table's rows.
    for (const auto& name : names(c, "SELECT name FROM sqlite_master WHERE type='trigger'")) {
        if (auto dropped = c.execute(fmt::format("DROP TRIGGER IF EXISTS {}", sql_identifier(name))); !dropped) {
            log::error(kModule, fmt::format("Failed to drop trigger '{}': {}", name, dropped.error().message()));
        }
    }
    // Each comes back empty, as it was declared, before the transaction ends: a read beside the reset sees the
    // tables full or empty, never missing.
    std::vector<std::pair<std::string, std::string>> virtual_tables;
    if (auto rows = c.fetch_all("SELECT name, sql FROM sqlite_master WHERE type='table' AND sql LIKE 'CREATE VIRTUAL "
                                "TABLE%'")) {
        for (const auto& row : *rows) {
            auto name = row.get<std::string>("name");
            auto sql = row.get<std::string>("sql");
            if (name && sql) virtual_tables.emplace_back(std::move(*name), std::move(*sql));
        }
    }
    for (const auto& [name, sql] : virtual_tables) {
        if (auto dropped = c.execute(fmt::format("DROP TABLE IF EXISTS {}", sql_identifier(name)))) {
            log::info(kModule, fmt::format("Dropped virtual table '{}'", name));
        } else {
            log::error(kModule, fmt::format("Failed to drop virtual table '{}': {}", name, dropped.error().message()));
        }
    }
    auto listed = c.fetch_all("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    if (!listed) return core::fail(fmt::format("Failed to list tables: {}", listed.error().message()));
    std::vector<std::string> tables;
    for (const auto& row : *listed) {
        if (auto name = row.get<std::string>("name")) tables.push_back(*name);
    }
    for (const auto& name : tables) {
        auto deleted = c.execute(fmt::format("DELETE FROM {}", sql_identifier(name)));
        if (!deleted) {
            log::error(kModule, fmt::format("Failed to clear table '{}': {}", name, deleted.error().message()));
        } else if (deleted->rows_affected > 0) {
            log::info(kModule, fmt::format("Cleared table '{}': {} rows deleted", name, deleted->rows_affected));
        }
    }
    (void)c.execute("DELETE FROM sqlite_sequence");
    for (const auto& [name, sql] : virtual_tables) {
        if (auto created = c.execute(sql); !created) {
            log::error(kModule, fmt::format("Failed to recreate virtual table '{}': {}", name, created.error().message()));
        }
    }
    TRY(transaction.commit());
    return tables.size();
}

}  // namespace

core::Result<std::size_t> reset_database(store::DbPool& pool, store::ViewManager* view) {
    std::size_t tables = 0;
    {
        auto connection = TRY(pool.acquire());
        store::Connection& c = *connection;
        (void)c.execute("DROP VIEW IF EXISTS VisibleIndexedFiles");
        if (auto off = c.execute("PRAGMA foreign_keys = OFF"); !off) {
            return core::fail(fmt::format("Failed to disable foreign keys: {}", off.error().message()));
        }
        auto emptied = empty_tables(c);
        (void)c.execute("PRAGMA foreign_keys = ON");
        tables = TRY(std::move(emptied));
    }
    // The dropped indexes and the view come back empty, so searches and listings work before the next start.
    if (auto schema = store::initialize_schema(pool); !schema) {
        log::error(kModule, fmt::format("Failed to recreate the schema after the reset: {}", schema.error().message()));
    }
    if (view != nullptr) {
        if (auto created = view->create_default_view(); !created) {
            log::error(kModule, fmt::format("Failed to recreate the default view: {}", created.error().message()));
        }
    }
    return tables;
}

}  // namespace lumora::files
