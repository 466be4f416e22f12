#include "chat/commands/indexed_file_lookup.h"

#include <filesystem>

namespace lumora::chat {

namespace {

enum class Found { Yes, No, Failed };

Found query(store::DbPool& pool, std::string_view sql, std::string_view value, IndexedFileRef& out) {
    auto connection = pool.acquire();
    if (!connection) return Found::Failed;
    auto row = (*connection)->fetch_optional(sql, {value});
    if (!row) return Found::Failed;
    if (!*row) return Found::No;
    auto id = (*row)->get<std::int64_t>("id");
    auto name = (*row)->get<std::string>("name");
    auto path = (*row)->get<std::string>("path");
    if (!id || !name || !path) return Found::Failed;
    out = IndexedFileRef{*id, *name, *path};
    return Found::Yes;
}

// The last named component; none for a root or a path ending in "..".
std::optional<std::string> file_name_of(std::string_view path) {
    std::filesystem::path p{std::string(path)};
    while (!p.empty() && !p.has_filename() && p.has_relative_path()) p = p.parent_path();
    if (!p.has_filename()) return std::nullopt;
    const std::string name = p.filename().string();
    if (name == ".." || name == ".") return std::nullopt;
    return name;
}

}  // namespace

SourceLookup indexed_file_lookup(std::shared_ptr<store::DbPool> pool) {
    return [pool = std::move(pool)](std::string_view path) -> std::optional<IndexedFileRef> {
        const std::string owned(path);
        IndexedFileRef found;
        switch (query(*pool, "SELECT id, name, path FROM files WHERE path = ?1 LIMIT 1", owned, found)) {
            case Found::Yes: return found;
            case Found::Failed: return std::nullopt;
            case Found::No: break;
        }
        auto name = file_name_of(owned);
        if (!name) return std::nullopt;
        if (query(*pool, "SELECT id, name, path FROM files WHERE name = ?1 LIMIT 1", *name, found) == Found::Yes)
            return found;
        return std::nullopt;
    };
}

}  // namespace lumora::chat
