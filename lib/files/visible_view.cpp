#include "files/visible_view.h"

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "store/file_queries.h"
#include "store/visible_files_schema.h"

namespace lumora::files {

core::Result<void> ensure_visible_view(store::DbPool& pool, store::ViewManager& view) {
    bool exists = false;
    if (auto connection = pool.acquire()) {
        auto found = (*connection)->fetch_int(
            "SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='view' AND name='VisibleIndexedFiles'");
        exists = found && *found != 0;
    }
    if (exists) return {};
    core::Result<std::int64_t> created = core::fail("no connection");
    {
        auto connection = pool.acquire();
        if (!connection) return core::fail(fmt::format("Failed to create view: {}", connection.error().message()));
        if (auto defined = store::ensure_visible_files_view(**connection); !defined)
            return core::fail(fmt::format("Failed to create view: {}", defined.error().message()));
    }
    created = view.create_default_view();
    if (!created) return core::fail(fmt::format("Failed to create view: {}", created.error().message()));
    return {};
}

core::Result<std::int64_t> visible_files_count(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    return connection->fetch_int("SELECT COUNT(*) FROM VisibleIndexedFiles");
}

core::Result<core::Json> visible_files_page(store::DbPool& pool, std::int64_t offset, std::int64_t limit) {
    auto connection = TRY(pool.acquire());
    auto rows = TRY(connection->fetch_all("SELECT * FROM VisibleIndexedFiles LIMIT ? OFFSET ?",
                                          {static_cast<long long>(limit), static_cast<long long>(offset)}));
    core::Json out = core::Json::array();
    for (const auto& row : rows) out.push_back(core::json::record_to_json(TRY(store::file_row_from(row))));
    return out;
}

}  // namespace lumora::files
