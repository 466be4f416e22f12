#include "files/data_reset.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "store/bulk_removal.h"
#include "store/retired_tables.h"
#include "store/schema.h"
#include "store/view_manager.h"
#include "store/sql_identifier.h"

namespace lumora::files {

namespace {

constexpr std::string_view kModule = "maintenance";

// The chunk store: emptied by the fenced removal of every chunk, which keeps its tables in step with each other.
bool in_chunk_store(std::string_view name) { return name.starts_with("unified_"); }

// The records of the removals under way (the reset's own among them) and the tables they work on.
bool removal_bookkeeping(std::string_view name) {
    return name == "pending_bulk_removals" || name == "retirement_records" || name.starts_with("retired_");
}

struct ResetPlan {
    std::vector<std::string> retired;          // ordinary tables, set aside whole
    std::vector<std::string> keyword_indexes;  // virtual tables outside the chunk store, emptied at once
    std::size_t chunk_tables = 0;
};

core::Result<ResetPlan> plan_reset(store::Connection& c) {
    auto listed = c.fetch_all("SELECT name, sql FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                              "ORDER BY rowid");
    if (!listed) return core::fail(fmt::format("Failed to list tables: {}", listed.error().message()));
    std::vector<std::string> virtual_tables;
    std::vector<std::string> ordinary;
    for (const auto& row : *listed) {
        auto name = row.get<std::string>("name");
        if (!name) continue;
        if (row.get<std::string>("sql").value_or("").starts_with("CREATE VIRTUAL TABLE")) {
            virtual_tables.push_back(std::move(*name));
        } else {
            ordinary.push_back(std::move(*name));
        }
    }
    ResetPlan plan;
    for (const auto& name : virtual_tables) {
        if (in_chunk_store(name)) {
            ++plan.chunk_tables;
        } else {
            plan.keyword_indexes.push_back(name);
        }
    }
    for (const auto& name : ordinary) {
        // A virtual table's own storage goes with it.
        const bool shadow = std::ranges::any_of(virtual_tables, [&](const std::string& v) {
            return name.size() > v.size() && name.starts_with(v) && name[v.size()] == '_';
        });
        if (shadow || removal_bookkeeping(name)) continue;
        if (in_chunk_store(name)) {
            ++plan.chunk_tables;
        } else {
            plan.retired.push_back(name);
        }
    }
    return plan;
}

// An index whose rows are kept elsewhere (the files' and the pages' keywords) is emptied without reading them;
// one that keeps its own text loses its rows.
core::Result<void> empty_keyword_index(store::Connection& c, const std::string& name) {
    const auto quoted = store::sql_identifier(name);
    if (c.execute(fmt::format("INSERT INTO {0}({0}) VALUES('delete-all')", quoted))) return {};
    TRY(c.execute(fmt::format("DELETE FROM {}", quoted)));
    return {};
}

core::Result<std::size_t> set_everything_aside(store::Connection& c) {
    auto transaction = TRY(c.begin_immediate());
    const auto plan = TRY(plan_reset(c));
    const std::vector<std::string_view> names(plan.retired.begin(), plan.retired.end());
    TRY(store::retire_tables(c, names));
    for (const auto& name : plan.keyword_indexes) {
        TRY(empty_keyword_index(c, name));
        log::info(kModule, fmt::format("Cleared table '{}'", name));
    }
    // After the tables: the fence then bounds no row of the new ones.
    TRY(store::fence_bulk_removal(c, store::removal_embeddings));
    TRY(transaction.commit());
    log::info(kModule, fmt::format("Set {} tables aside and fenced the chunk store; their rows are removed in the "
                                   "background",
                                   plan.retired.size()));
    return plan.retired.size() + plan.keyword_indexes.size() + plan.chunk_tables;
}

}  // namespace

core::Result<std::size_t> reset_database(store::DbPool& pool, store::ViewManager* view) {
    std::size_t tables = 0;
    {
        auto connection = TRY(pool.acquire());
        tables = TRY(set_everything_aside(*connection));
    }
    // The rows the schema set-up seeds (a status row, a default filter) come back.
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
