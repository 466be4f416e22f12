#include "store/visible_files_schema.h"

#include <fmt/format.h>

#include "store/schema_steps.h"

namespace lumora::store {

// Each condition is a CASE that gives 1 while its value or table is empty, so an unset part never
// filters and MATCH is not run without a search text. A missing row 1 reads as NULL, just like an
// unset column. Once a part is set, a file whose own value is NULL fails it. Folders are compared
// by substr, not LIKE, so % and _ in a name are plain characters: the prefix "/docs/" is checked
// against the first six characters of the path. Any edit here, even of spacing, makes
// `ensure_visible_files_view` replace the stored view.
const std::string_view visible_files_select =
    "SELECT * FROM files WHERE COALESCE(ignored, 0) = 0"
    " AND CASE WHEN (SELECT search_query FROM visible_files_filter WHERE id = 1) IS NULL THEN 1"
    " ELSE id IN (SELECT rowid FROM files_fts WHERE files_fts MATCH"
    " (SELECT search_query FROM visible_files_filter WHERE id = 1))"
    " OR (id IN (SELECT id FROM visible_files_filter_unreached) AND EXISTS (SELECT 1 FROM files_fts_refill)) END"
    " AND CASE WHEN NOT EXISTS (SELECT 1 FROM visible_files_filter_extensions) THEN 1"
    " ELSE LOWER(ext) IN (SELECT ext FROM visible_files_filter_extensions) END"
    " AND CASE WHEN NOT EXISTS (SELECT 1 FROM visible_files_filter_folders) THEN 1"
    " ELSE EXISTS (SELECT 1 FROM visible_files_filter_folders AS d"
    " WHERE substr(files.path, 1, length(d.prefix)) = d.prefix) END"
    " AND CASE WHEN (SELECT file_size_min FROM visible_files_filter WHERE id = 1) IS NULL THEN 1"
    " ELSE size_bytes >= (SELECT file_size_min FROM visible_files_filter WHERE id = 1) END"
    " AND CASE WHEN (SELECT file_size_max FROM visible_files_filter WHERE id = 1) IS NULL THEN 1"
    " ELSE size_bytes <= (SELECT file_size_max FROM visible_files_filter WHERE id = 1) END"
    " AND CASE WHEN (SELECT modified_after FROM visible_files_filter WHERE id = 1) IS NULL THEN 1"
    " ELSE modified_at >= (SELECT modified_after FROM visible_files_filter WHERE id = 1) END"
    " AND CASE WHEN (SELECT modified_before FROM visible_files_filter WHERE id = 1) IS NULL THEN 1"
    " ELSE modified_at <= (SELECT modified_before FROM visible_files_filter WHERE id = 1) END"
    " ORDER BY modified_at DESC";

core::Result<void> ensure_visible_files_view(Connection& connection) {
    using schema_detail::create_table_statement;
    using schema_detail::fatal;
    // The CHECK allows a single row, the one with id 1 that the view's subqueries read.
    TRY(fatal(connection, create_table_statement("visible_files_filter",
                                                 {"id INTEGER PRIMARY KEY CHECK (id = 1)", "search_query TEXT",
                                                  "file_size_min INTEGER", "file_size_max INTEGER",
                                                  "modified_after INTEGER", "modified_before INTEGER"})));
    // The primary keys here and on the folders are what let the writer's INSERT OR IGNORE skip
    // duplicates.
    TRY(fatal(connection, create_table_statement("visible_files_filter_extensions", {"ext TEXT PRIMARY KEY"})));
    TRY(fatal(connection, create_table_statement("visible_files_filter_folders", {"prefix TEXT PRIMARY KEY"})));
    // The rows a refill of the keyword index had not reached that hold the search's words, found when the filter
    // was set; they count only while the refill is under way (then the index answers for them).
    TRY(fatal(connection, create_table_statement("visible_files_filter_unreached", {"id INTEGER PRIMARY KEY"})));

    auto stored = TRY(connection.fetch_optional(
        "SELECT sql FROM sqlite_master WHERE type = 'view' AND name = 'VisibleIndexedFiles'"));
    if (stored) {
        auto sql = TRY(stored->get<std::optional<std::string>>("sql"));
        // SQLite keeps the text of the CREATE statement, so comparing its end with the SELECT is
        // enough, whatever stands before it. A match returns without opening the transaction
        // below.
        if (sql && sql->ends_with(visible_files_select)) {
            return {};
        }
    }
    // Dropping and creating in one transaction means no other connection finds the view missing in
    // between.
    auto transaction = TRY(connection.begin_immediate());
    TRY(fatal(connection, "DROP VIEW IF EXISTS VisibleIndexedFiles"));
    TRY(fatal(connection, fmt::format("CREATE VIEW VisibleIndexedFiles AS {}", visible_files_select)));
    return transaction.commit();
}

}  // namespace lumora::store
