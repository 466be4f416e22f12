/*
 * Gives the source tables the columns that track embedding, and brings older rows of `files` into
 * line with them. ensure_pipeline_schema walks the tables on one connection; for most of them
 * ensure_indexer_columns adds what is missing, after check_column_addition has passed the names.
 * For local files it then runs updates whose order matters, since the later ones select on
 * needs_embedding = 0, which the earlier ones set. The steps can be repeated: present columns are
 * skipped, and updated rows no longer meet their condition. embedding_error_for words failures as
 * those updates do.
 */
#include "store/indexer_columns.h"

#include <fmt/format.h>

#include <algorithm>

#include "store/identifiers.h"
#include "store/schema_steps.h"

namespace lumora::store {

namespace {

// default_value is SQL text pasted into the statement, so a string carries its own quotes, as in
// 'synced', and must pass is_plain_column_definition.
struct IndexerColumn {
    std::string_view name;
    std::string_view type;
    std::string_view default_value;
};

// SQLite gives existing rows the default of an added column, so they all start with
// needs_embedding = 1 and has_embeddings = 0.
constexpr IndexerColumn indexer_columns[] = {
    {"needs_embedding", "INTEGER", "1"},
    {"has_embeddings", "INTEGER", "0"},
    {"embedding_content", "TEXT", "NULL"},
    {"deleted_locally", "INTEGER", "0"},
    {"ignored", "INTEGER", "0"},
    {"sync_state", "TEXT", "'synced'"},
    {"embedding_error", "TEXT", "NULL"},  // local files only
    // Local files only: when a remote deletion was recorded. The files store writes it; no other step creates it.
    {"deleted_at", "TEXT", "NULL"},
};

// Selects waiting files whose extension is not listed. Extensions are compared in lower case and
// without a dot. NULL needs its own test, because NULL NOT IN (...) is not true in SQL. Rows with
// a recorded error are left alone.
constexpr std::string_view skip_unembeddable_types =
    "needs_embedding = 1 AND has_embeddings = 0 AND embedding_error IS NULL AND ( ext IS NULL OR LOWER(ext) NOT IN ( 'pdf','docx','doc','pptx','ppt','xlsx','xls', "
    "'html','htm','xhtml', 'txt','md','csv','json','xml','yaml','yml','toml','ini','cfg','log','rst','tex','rtf', "
    "'rs','py','js','ts','jsx','tsx','java','c','cpp','h','hpp','cs','go','rb','php', "
    "'swift','kt','scala','r','m','sh','bash','zsh','fish','ps1','bat','cmd','sql','graphql','proto', "
    "'css','scss','sass','less', 'jpg','jpeg','png','gif','bmp','webp','svg','ico','tiff','heic' ) )";

struct EmbeddingErrorText {
    std::string_view excerpt_method;
    std::string_view message;
};

// Read by embedding_error_for and by the update loop in ensure_indexer_columns, so an entry added
// here reaches both new results and stored rows.
constexpr EmbeddingErrorText embedding_errors[] = {
    {excerpt_method_pdf_crashed, "Extraction failed: PDF caused a crash"},
    {excerpt_method_pdf_unreadable, "Extraction failed: PDF could not be read"},
    {excerpt_method_pdf_image_only, "PDF contains only images (no extractable text)"},
    {excerpt_method_vision_error, "Image processing failed"},
};

constexpr std::string_view extraction_failed = "Extraction failed";
constexpr std::string_view failed_prefix = "error:";

// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a column added only to this
// list never reaches a database that already has the table.
const std::vector<std::string_view> onedrive_files_columns = {
    "remote_id TEXT PRIMARY KEY NOT NULL",
    "name TEXT NOT NULL",
    "remote_path TEXT",
    "size_bytes INTEGER",
    "mime_type TEXT",
    "parent_folder_id TEXT",
    "web_url TEXT",
    "modified_at TEXT NOT NULL",
    "text_excerpt TEXT",
    "excerpt_method TEXT",
    "has_embeddings INTEGER DEFAULT 0",
    "created_at TEXT DEFAULT (datetime('now'))",
    "updated_at TEXT DEFAULT (datetime('now'))",
};

}  // namespace

// The fixed messages win over the prefix rules below. A method that matches no rule gives nullopt,
// meaning there is no error to show.
std::optional<std::string> embedding_error_for(std::string_view excerpt_method) {
    for (const auto& error : embedding_errors) {
        if (error.excerpt_method == excerpt_method) {
            return std::string(error.message);
        }
    }
    const auto trimmed = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t\r\n");
        // Blank text must leave here, since substr throws when it starts at npos.
        if (first == std::string_view::npos) return std::string_view();
        return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    };
    if (excerpt_method.starts_with(extraction_method::skipped_prefix)) {
        const auto reason = trimmed(excerpt_method.substr(extraction_method::skipped_prefix.size()));
        // A skip without a reason falls through to the checks below instead of giving an empty
        // message.
        if (!reason.empty()) return std::string(reason);
    }
    if (excerpt_method == "error") return std::string(extraction_failed);
    if (excerpt_method.starts_with(failed_prefix)) {
        const auto reason = trimmed(excerpt_method.substr(failed_prefix.size()));
        if (reason.empty()) return std::string(extraction_failed);
        // "error: timeout" becomes "Extraction failed: timeout"; "error:" with nothing but blanks
        // after it gives the bare message.
        return fmt::format("{}: {}", extraction_failed, reason);
    }
    return std::nullopt;
}

// The names returned here go into statement text, so each must also stand in the schema_tables
// list of identifiers.cpp.
std::string_view source_table(SourceType type) {
    switch (type) {
    case SourceType::LocalFile:
        return "files";
    case SourceType::Calendar:
        return "calendar_events";
    case SourceType::Email:
        return "emails";
    case SourceType::TeamsMessage:
        return "teams_messages";
    case SourceType::TeamsChat:
        return "teams_chats";
    case SourceType::OneNotePage:
        return "onenote_pages";
    case SourceType::OneDriveFile:
        return "onedrive_files";
    }
    // Reached only by a value that has no case above.
    return "files";
}

namespace {

// Sets `set` on the rows of `files` that meet `condition`: every start runs these over the whole table, so the
// rows are found by a read (no other writer waits for it, however many files there are) and changed a few hundred
// at a time, each batch checking the condition again.
core::Result<void> update_files_in_batches(Connection& c, std::string_view set, std::vector<Param> set_params,
                                           std::string_view condition, std::vector<Param> condition_params) {
    // Bounds the values bound to one statement as well as the time it holds the write lock: 1200
    // ids make batches of 500, 500 and 200.
    constexpr std::size_t per_batch = 500;
    std::vector<std::int64_t> ids;
    // The ids are gathered in full before the first update, so no row is changed under the open
    // read.
    TRY(c.for_each(fmt::format("SELECT id FROM files WHERE {}", condition), condition_params,
                   [&](const RowView& row) {
                       ids.push_back(row.int64(0));
                       return true;
                   }));
    for (std::size_t start = 0; start < ids.size(); start += per_batch) {
        const std::size_t count = std::min(per_batch, ids.size() - start);
        // Values are bound by position, so they follow the statement's text: those of `set`, then
        // the ids, then those of `condition`.
        std::vector<Param> params = set_params;
        params.insert(params.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                      ids.begin() + static_cast<std::ptrdiff_t>(start + count));
        params.insert(params.end(), condition_params.begin(), condition_params.end());
        // The brackets around the condition keep an OR inside it from reaching rows outside this
        // batch.
        TRY(c.execute(fmt::format("UPDATE files SET {} WHERE id IN ({}) AND ({})", set,
                                  fmt::join(std::vector<std::string_view>(count, "?"), ","), condition),
                      params));
    }
    return {};
}

}  // namespace

core::Result<void> ensure_indexer_columns(Connection& c, SourceType type) {
    const std::string_view table = source_table(type);
    const bool local_files = type == SourceType::LocalFile;
    for (const auto& column : indexer_columns) {
        // These two columns exist for local files alone; other tables get the remaining six.
        if ((column.name == "embedding_error" || column.name == "deleted_at") && !local_files) {
            continue;
        }
        // SQLite's ADD COLUMN has no IF NOT EXISTS, so presence is looked up first. If a later
        // column fails, a repeated call skips those already added.
        const auto present = TRY(schema_detail::column_count(c, table, column.name));
        if (present == 0) {
            const auto definition = fmt::format("{} DEFAULT {}", column.type, column.default_value);
            TRY(check_column_addition(table, column.name, definition));
            TRY(c.execute(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", table, column.name, definition)));
        }
    }
    if (!local_files) {
        return {};
    }
    // Files with neither embedding content nor an excerpt have nothing to embed. This runs before
    // the error messages are filled in, because that step only takes rows with needs_embedding =
    // 0.
    TRY(update_files_in_batches(c, "needs_embedding = 0", {},
                                "needs_embedding = 1 AND has_embeddings = 0 AND embedding_content IS NULL AND "
                                "text_excerpt IS NULL",
                                {}));
    TRY(update_files_in_batches(c, "needs_embedding = 0", {}, skip_unembeddable_types, {}));
    // Only an empty embedding_error is filled, so a message already stored is kept.
    for (const auto& error : embedding_errors) {
        TRY(update_files_in_batches(c, "embedding_error = ?", {error.message},
                                    "excerpt_method = ? AND needs_embedding = 0 AND embedding_error IS NULL",
                                    {error.excerpt_method}));
    }
    // Rows stored before the reason was kept say only that extraction failed: give them their reason.
    const auto after_prefix = static_cast<std::int64_t>(failed_prefix.size() + 1);
    // SQL's substr counts from 1, so with the six characters of "error:" the reason starts at 7.
    // "error: timeout" yields "Extraction failed: timeout", as embedding_error_for does. Rows with
    // no reason after the prefix keep the bare message.
    TRY(update_files_in_batches(
        c, "embedding_error = ? || ': ' || trim(substr(excerpt_method, ?))", {extraction_failed, after_prefix},
        "embedding_error = ? AND substr(excerpt_method, 1, ?) = ? AND trim(substr(excerpt_method, ?)) <> ''",
        {extraction_failed, static_cast<std::int64_t>(failed_prefix.size()), failed_prefix, after_prefix}));
    return {};
}

core::Result<void> ensure_indexer_columns(DbPool& pool, SourceType type) {
    auto connection = TRY(pool.acquire());
    return ensure_indexer_columns(*connection, type);
}

// One connection serves all the steps, passed to the overload that takes a Connection, so the
// function never waits on the pool while holding a connection from it.
core::Result<void> ensure_pipeline_schema(DbPool& pool) {
    auto connection = TRY(pool.acquire());
    Connection& c = *connection;
    TRY(ensure_indexer_columns(c, SourceType::TeamsMessage));
    // The first six repeat by hand what indexer_columns gives tables other than `files`; a change
    // there must be made here too.
    constexpr std::string_view teams_chats_additions[] = {
        "ALTER TABLE teams_chats ADD COLUMN embedding_content TEXT",
        "ALTER TABLE teams_chats ADD COLUMN needs_embedding INTEGER DEFAULT 1",
        "ALTER TABLE teams_chats ADD COLUMN has_embeddings INTEGER DEFAULT 0",
        "ALTER TABLE teams_chats ADD COLUMN deleted_locally INTEGER DEFAULT 0",
        "ALTER TABLE teams_chats ADD COLUMN ignored INTEGER DEFAULT 0",
        "ALTER TABLE teams_chats ADD COLUMN sync_state TEXT DEFAULT 'synced'",
        "ALTER TABLE teams_chats ADD COLUMN read_back_before TEXT",
        "ALTER TABLE teams_chats ADD COLUMN read_back_until TEXT",
    };
    for (std::string_view statement : teams_chats_additions) {
        // Each statement runs on its own, so a column that is already present does not keep the
        // later ones from being added.
        schema_detail::tolerated(c, statement);  // present from the second set-up on: "duplicate column"
    }
    TRY(ensure_indexer_columns(c, SourceType::Email));
    TRY(ensure_indexer_columns(c, SourceType::OneNotePage));
    // The table must exist before ensure_indexer_columns alters it. has_embeddings is already in
    // its definition, so that call adds the other five columns to a new table.
    TRY(c.execute(
        fmt::format("CREATE TABLE IF NOT EXISTS onedrive_files ({})", fmt::join(onedrive_files_columns, ", "))));
    TRY(c.execute("CREATE INDEX IF NOT EXISTS idx_onedrive_files_parent ON onedrive_files(parent_folder_id)"));
    TRY(ensure_indexer_columns(c, SourceType::OneDriveFile));
    TRY(ensure_indexer_columns(c, SourceType::LocalFile));
    return {};
}

}  // namespace lumora::store
