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

core::Result<core::Json> visible_view_stats(store::DbPool& pool) {
    auto connection = TRY(pool.acquire());
    // One read transaction, so the three answers describe the same rows.
    TRY(connection->execute("BEGIN"));
    struct Rollback {
        store::Connection& c;
        ~Rollback() { (void)c.execute("COMMIT"); }
    } end{*connection};
    const auto total = TRY(connection->fetch_int("SELECT COUNT(*) FROM VisibleIndexedFiles"));
    auto rows = TRY(connection->fetch_all(
        "SELECT ext, COUNT(*) as count FROM VisibleIndexedFiles GROUP BY ext ORDER BY count DESC LIMIT 10"));
    core::Json extensions = core::Json::array();
    for (const auto& row : rows) {
        const auto* ext = std::get_if<std::string>(&row.at(0));
        extensions.push_back(core::Json{{"extension", ext ? *ext : std::string("no_extension")},
                                        {"count", TRY(row.get<std::int64_t>("count"))}});
    }
    auto sizes = TRY(connection->fetch_one(
        "SELECT MIN(size_bytes), MAX(size_bytes), AVG(size_bytes) FROM VisibleIndexedFiles WHERE size_bytes IS NOT NULL"));
    const auto as_int = [](const store::Value& v) -> core::Json {
        if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
        return nullptr;
    };
    const auto as_real = [](const store::Value& v) -> core::Json {
        if (const auto* d = std::get_if<double>(&v)) return *d;
        if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
        return nullptr;
    };
    return core::Json{{"total_count", total},
                      {"extensions", std::move(extensions)},
                      {"size_stats",
                       {{"min_size", as_int(sizes.at(0))}, {"max_size", as_int(sizes.at(1))},
                        {"avg_size", as_real(sizes.at(2))}}}};
}

}  // namespace lumora::files
