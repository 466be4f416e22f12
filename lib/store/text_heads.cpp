#include "store/text_heads.h"

#include <sqlite3.h>

#include <string_view>

#include "core/text/utf8.h"
#include "store/db_error.h"

namespace lumora::store {

core::Result<std::optional<std::string>> read_text_head(Connection& connection, const char* table,
                                                        const char* column, std::int64_t rowid, std::size_t max_bytes) {
    sqlite3* db = connection.handle();
    sqlite3_blob* blob = nullptr;
    const int opened = sqlite3_blob_open(db, "main", table, column, rowid, 0, &blob);
    if (opened != SQLITE_OK) {
        const std::string_view message = sqlite3_errmsg(db);
        sqlite3_blob_close(blob);
        // A NULL value and a row gone meanwhile both mean no text; anything else (a table or column missing) fails.
        if (opened == SQLITE_ERROR &&
            (message.starts_with("cannot open value of type null") || message.starts_with("no such rowid"))) {
            return std::optional<std::string>();
        }
        return core::fail(sqlite_error(opened, std::string(message)));
    }
    const auto size = static_cast<std::size_t>(sqlite3_blob_bytes(blob));
    // One byte past the bound shows whether a character is cut there; the cut is made below.
    const std::size_t wanted = size <= max_bytes ? size : max_bytes + 1;
    std::string text(wanted, '\0');
    const int read = wanted == 0 ? SQLITE_OK : sqlite3_blob_read(blob, text.data(), static_cast<int>(wanted), 0);
    if (read != SQLITE_OK) {
        auto error = sqlite_error(db, read);
        sqlite3_blob_close(blob);
        return core::fail(std::move(error));
    }
    sqlite3_blob_close(blob);
    if (size > max_bytes) text.resize(core::cut_at_bytes(text, max_bytes).size());
    return std::optional<std::string>(std::move(text));
}

core::Result<std::map<std::int64_t, std::string>> file_indexed_text_heads(Connection& connection,
                                                                           std::span<const std::int64_t> ids,
                                                                           std::size_t max_bytes) {
    std::map<std::int64_t, std::string> heads;
    for (const std::int64_t id : ids) {
        if (heads.contains(id)) continue;
        auto head = TRY(read_text_head(connection, "files", "embedding_content", id, max_bytes));
        if (!head) head = TRY(read_text_head(connection, "files", "text_excerpt", id, max_bytes));
        if (head) heads.emplace(id, std::move(*head));
    }
    return heads;
}

core::Result<std::optional<std::string>> onedrive_text_head(Connection& connection, std::int64_t rowid,
                                                            std::size_t max_bytes) {
    return read_text_head(connection, "onedrive_files", "text_excerpt", rowid, max_bytes);
}

}  // namespace lumora::store
