// Step 2 of the schema set-up: OneNote notebooks, sections, pages and the pages' full-text index.
#include <fmt/format.h>

#include "log/logger.h"
#include "store/schema.h"
#include "store/schema_steps.h"

namespace lumora::store {

namespace {

using schema_detail::create_table_statement;
using schema_detail::ensure_fts_table;
using schema_detail::fatal;
using schema_detail::tolerated;

// Used with CREATE TABLE IF NOT EXISTS, so this list shapes a newly made table only. A column
// added here does not reach a database that already has the table; that takes an ALTER TABLE as
// well.
const std::vector<std::string_view> notebooks_columns = {
    "id TEXT PRIMARY KEY",
    "display_name TEXT NOT NULL",
    "created_date_time TEXT NOT NULL",
    "last_modified_date_time TEXT NOT NULL",
    "is_default BOOLEAN DEFAULT 0",
    "user_role TEXT",
    "is_shared BOOLEAN DEFAULT 0",
    "sections_url TEXT",
    "section_groups_url TEXT",
    "self_url TEXT",
    "has_embeddings BOOLEAN DEFAULT 0",
    "last_sync INTEGER",
};

const std::vector<std::string_view> sections_columns = {
    "id TEXT PRIMARY KEY",
    "notebook_id TEXT NOT NULL",
    "display_name TEXT NOT NULL",
    "created_date_time TEXT NOT NULL",
    "last_modified_date_time TEXT NOT NULL",
    "is_default BOOLEAN DEFAULT 0",
    "pages_url TEXT",
    "self_url TEXT",
    "FOREIGN KEY(notebook_id) REFERENCES onenote_notebooks(id) ON DELETE CASCADE",
};

// A page names both its section and its notebook, so deleting either one cascades to it, provided
// foreign keys are enabled on the connection. Because `id` is TEXT, the table keeps a separate
// implicit rowid, and that rowid is what links a page to its full-text row.
const std::vector<std::string_view> pages_columns = {
    "id TEXT PRIMARY KEY",
    "section_id TEXT NOT NULL",
    "notebook_id TEXT NOT NULL",
    "title TEXT NOT NULL",
    "content TEXT",
    "content_preview TEXT",
    "created_date_time TEXT NOT NULL",
    "last_modified_date_time TEXT NOT NULL",
    "level INTEGER",
    "content_url TEXT",
    "self_url TEXT",
    "web_url TEXT",
    "has_embeddings BOOLEAN DEFAULT 0",
    "rag_indexed_at INTEGER",
    "html_content TEXT",
    "FOREIGN KEY(section_id) REFERENCES onenote_sections(id) ON DELETE CASCADE",
    "FOREIGN KEY(notebook_id) REFERENCES onenote_notebooks(id) ON DELETE CASCADE",
};

// An external-content index: FTS5 stores the search terms but reads `title` and `content_preview`
// back from onenote_pages by rowid, so both names must stay columns of that table. The full
// `content` is not searchable here. The flag changes only the opening, "CREATE VIRTUAL TABLE IF
// NOT EXISTS onenote_pages_fts" for true.
std::string onenote_pages_fts_statement(bool if_not_exists) {
    return fmt::format("CREATE VIRTUAL TABLE {}onenote_pages_fts USING fts5( title, content_preview, "
                       "content='onenote_pages', content_rowid='rowid', tokenize='{}' );",
                       if_not_exists ? "IF NOT EXISTS " : "", FTS_TOKENIZER);
}

}  // namespace

core::Result<void> create_onenote_tables(Connection& c) {
    // The outcome of these drops is discarded: one that fails leaves its object in place and the
    // step goes on.
    tolerated(c, "DROP TRIGGER IF EXISTS onenote_embeddings_ai");
    tolerated(c, "DROP TRIGGER IF EXISTS onenote_embeddings_ad");
    tolerated(c, "DROP TABLE IF EXISTS onenote_vec_embeddings");
    tolerated(c, "DROP TABLE IF EXISTS onenote_embeddings_fts");
    tolerated(c, "DROP INDEX IF EXISTS idx_onenote_embeddings_page");
    tolerated(c, "DROP TABLE IF EXISTS onenote_embeddings");

    TRY(fatal(c, create_table_statement("onenote_notebooks", notebooks_columns)));
    TRY(fatal(c, create_table_statement("onenote_sections", sections_columns)));
    TRY(fatal(c, create_table_statement("onenote_pages", pages_columns)));

    // Has to follow the creation of onenote_pages, which the refill reads. FTS5's 'rebuild'
    // command discards the index and builds it again from the content table.
    // `recreate_when_broken` stays false, so a failure to create the index ends the step.
    TRY(ensure_fts_table(c, {.log_module = "store",
                             .name = "onenote_pages_fts",
                             .create_if_missing = onenote_pages_fts_statement(true),
                             .create = onenote_pages_fts_statement(false),
                             .refill = "INSERT INTO onenote_pages_fts(onenote_pages_fts) VALUES('rebuild')",
                             .source = "onenote_pages"}));

    // SQLite does not index foreign key columns by itself; without these indexes each cascading
    // delete would scan the child table.
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_onenote_sections_notebook ON onenote_sections(notebook_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_onenote_pages_section ON onenote_pages(section_id);"));
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_onenote_pages_notebook ON onenote_pages(notebook_id);"));
    // A partial index: a page with the default 0 is in it, and only an explicit NULL is left out.
    // A condition such as has_embeddings = 1 implies NOT NULL, so it can still use the index.
    TRY(fatal(c, "CREATE INDEX IF NOT EXISTS idx_onenote_pages_has_embeddings ON onenote_pages(has_embeddings) WHERE "
                 "has_embeddings IS NOT NULL;"));
    log::info("store", "OneNote tables and indexes created successfully");
    return {};
}

}  // namespace lumora::store
