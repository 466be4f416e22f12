/*
 * Keeps the OneNote tables: rows go in through upserts, and statistics, citation checks and link
 * look-ups read them back. The upserts bind their values by position and share one helper that
 * executes a single statement on a connection handed out by the account fence, so the fence is
 * asked before anything is written. Read functions borrow straight from the pool and fold a failed
 * borrow into the query's result, which leaves one error path. Notebook rows must be written
 * before their sections, and sections before their pages. Removal of disabled notebooks goes the
 * other way, pages first, and works on the pool without a fence.
 */
#include "onenote/page_store.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/text/case_mapping.h"
#include "graph/graph_error.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"
#include "onenote/page_index.h"
#include "store/bulk_removal.h"
#include "store/embedding_rows.h"

namespace lumora::onenote {

namespace {

// Puts the "Database error: " prefix before the text for the look-ups; the write path passes the
// database's text on without it.
core::Error database_error(const core::Error& error) {
    return make_error(OneNoteError::Database, fmt::format("Database error: {}", error.message()));
}

// Reading a column can fail, and a column that was read can be null. The first value_or turns a
// failed read into null, the second turns null into "", so the caller cannot tell these cases from
// a stored empty text.
std::string text_of(const store::Row& row, std::string_view column) {
    return row.get<std::optional<std::string>>(column).value_or(std::nullopt).value_or("");
}

// A refused fence keeps its own error, so that a run can tell it from a database failure and stop.
core::Error write_error(const core::Error& error) {
    if (error.is(graph::GraphError::AccountChanged)) return error;
    return make_error(OneNoteError::Database, error.message());
}

// The fence is asked when the connection is borrowed, so AccountChanged can only come from that
// step; a failure of the statement itself is always reported as OneNoteError::Database. The number
// of rows touched is dropped here, which is why update_page_texts does not use this helper.
core::Result<void> run(store::DbPool& pool, const graph::AccountFence& fence, std::string_view sql,
                       std::span<const store::Param> params) {
    auto connection = fence.acquire(pool);
    if (!connection) return core::fail(write_error(connection.error()));
    auto done = (*connection)->execute(sql, params);
    if (!done) return core::fail(make_error(OneNoteError::Database, done.error().message()));
    return {};
}

// Both the links object and the web address in it may be absent, and either gives nullopt.
// upsert_page then binds null, which also replaces a link stored earlier.
std::optional<std::string> web_link(const graph::Page& page) {
    if (page.links && page.links->oneNoteWebUrl) return page.links->oneNoteWebUrl->href;
    return std::nullopt;
}

}  // namespace

// The conflict clause changes the existing row instead of replacing it, and "excluded" names the
// values this call tried to insert. Columns not listed there, such as the role, the shared flag
// and the URLs, keep what the first insert stored.
core::Result<void> upsert_notebook(store::DbPool& pool, const graph::AccountFence& fence, const graph::Notebook& notebook,
                                   std::int64_t now) {
    // Values are bound by position: their order must follow the column list of the statement, so a
    // new column needs its name, its placeholder and its value at the same place. A flag the
    // notebook does not carry is stored as 0, the same as an explicit false.
    const std::vector<store::Param> params = {notebook.id,
                                              notebook.displayName,
                                              notebook.createdDateTime,
                                              notebook.lastModifiedDateTime,
                                              std::int64_t{notebook.isDefault.value_or(false) ? 1 : 0},
                                              notebook.userRole,
                                              std::int64_t{notebook.isShared.value_or(false) ? 1 : 0},
                                              notebook.sectionsUrl,
                                              notebook.sectionGroupsUrl,
                                              notebook.self,
                                              now};
    return run(pool, fence,
               "INSERT INTO onenote_notebooks (id, display_name, created_date_time, last_modified_date_time, "
               "is_default, user_role, is_shared, sections_url, section_groups_url, self_url, last_sync) VALUES (?, ?, "
               "?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, "
               "last_modified_date_time = excluded.last_modified_date_time, last_sync = excluded.last_sync",
               params);
}

// A known section keeps its notebook_id even when the caller passes another one, because the
// conflict clause does not list that column.
core::Result<void> upsert_section(store::DbPool& pool, const graph::AccountFence& fence, const graph::Section& section,
                                  std::string_view notebook_id) {
    // Params view their texts: every text bound here outlives the statement.
    const std::vector<store::Param> params = {section.id,
                                              notebook_id,
                                              section.displayName,
                                              section.createdDateTime,
                                              section.lastModifiedDateTime,
                                              std::int64_t{section.isDefault.value_or(false) ? 1 : 0},
                                              section.pagesUrl,
                                              section.self};
    return run(pool, fence,
               "INSERT INTO onenote_sections (id, notebook_id, display_name, created_date_time, "
               "last_modified_date_time, is_default, pages_url, self_url) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON "
               "CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, last_modified_date_time = "
               "excluded.last_modified_date_time",
               params);
}

// Updating in place keeps the page's rowid. The index stores that number as the local id of the
// page's chunks, and page_id_for_note looks pages up by it, so a delete followed by an insert
// could cut both ties.
core::Result<void> upsert_page(store::DbPool& pool, const graph::AccountFence& fence, std::string_view notebook_id,
                               std::string_view section_id, const graph::Page& page, const PageTexts& texts,
                               std::int64_t now) {
    // Widened to the integer type the parameters take; a page without a level keeps null rather
    // than becoming level 0.
    std::optional<std::int64_t> level;
    if (page.level) level = *page.level;
    // Held in a local of its own because the parameters only view their texts; a temporary would
    // be gone before the statement runs.
    const std::optional<std::string> web_url = web_link(page);
    const std::vector<store::Param> params = {page.id,
                                              section_id,
                                              notebook_id,
                                              page.title,
                                              texts.content,
                                              texts.preview,
                                              texts.html,
                                              page.createdDateTime,
                                              page.lastModifiedDateTime,
                                              level,
                                              page.contentUrl,
                                              page.self,
                                              web_url,
                                              now};
    return run(pool, fence,
               "INSERT INTO onenote_pages (id, section_id, notebook_id, title, content, content_preview, "
               "html_content, created_date_time, last_modified_date_time, level, content_url, self_url, web_url, "
               "rag_indexed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET title "
               "= excluded.title, content = excluded.content, content_preview = excluded.content_preview, "
               "html_content = excluded.html_content, last_modified_date_time = excluded.last_modified_date_time, "
               "rag_indexed_at = excluded.rag_indexed_at, web_url = excluded.web_url",
               params);
}

// Borrows its own fenced connection because it needs the affected row count. It writes neither
// title nor web link, so those stay as upsert_page last stored them.
core::Result<bool> update_page_texts(store::DbPool& pool, const graph::AccountFence& fence, std::string_view page_id,
                                     const PageTexts& texts, std::string_view last_modified, std::int64_t now) {
    auto connection = fence.acquire(pool);
    if (!connection) return core::fail(write_error(connection.error()));
    // The string copies made in the parameter list live until the end of this full expression, so
    // they outlast the execution that views them.
    auto done = (*connection)->execute(
        "UPDATE onenote_pages SET content = ?, content_preview = ?, html_content = ?, rag_indexed_at = ?, "
        "last_modified_date_time = ? WHERE id = ?",
        {texts.content, texts.preview, texts.html, now, std::string(last_modified), std::string(page_id)});
    if (!done) return core::fail(make_error(OneNoteError::Database, done.error().message()));
    // SQLite counts each row the WHERE clause matches, even if the new values equal the old ones,
    // so false means that no row has this id and not that the text was unchanged.
    return done->rows_affected > 0;
}

core::Json notebook_json(const graph::Notebook& notebook) {
    core::Json out = core::Json::object();
    out["id"] = notebook.id;
    out["display_name"] = notebook.displayName;
    out["created_date_time"] = notebook.createdDateTime;
    out["last_modified_date_time"] = notebook.lastModifiedDateTime;
    return out;
}

// Has no error to return: without a connection every count is 0 and last_sync stays null, which
// looks the same as an empty store.
core::Json onenote_stats(store::DbPool& pool) {
    log::debug(log_module, "Fetching OneNote statistics");
    auto connection = pool.acquire();
    // Captures the connection result by reference and tests it on each call, so one failed borrow
    // or one failed count does not keep the other fields from being filled.
    auto count = [&](std::string_view sql) -> std::int64_t {
        if (!connection) return 0;
        return (*connection)->fetch_int(sql).value_or(0);
    };
    core::Json out = core::Json::object();
    out["total_notebooks"] = count("SELECT COUNT(*) FROM onenote_notebooks");
    out["total_sections"] = count("SELECT COUNT(*) FROM onenote_sections");
    out["total_pages"] = count("SELECT COUNT(*) FROM onenote_pages");
    out["pages_with_embeddings"] = count("SELECT COUNT(*) FROM onenote_pages WHERE has_embeddings = 1");
    // Set before the query so that the key is present, and in its place, whatever the query gives.
    out["last_sync"] = nullptr;
    if (connection) {
        auto row = (*connection)->fetch_optional(
            "SELECT MAX(rag_indexed_at) AS last_sync FROM onenote_pages WHERE rag_indexed_at IS NOT NULL");
        // MAX over no rows still returns one row, holding null. The code therefore checks three
        // things in turn: that the query worked, that a row came back, and that its value is not
        // null.
        if (row && *row) {
            if (auto last = (*row)->get<std::optional<std::int64_t>>("last_sync"); last && *last) out["last_sync"] = **last;
        }
    }
    log::write("DEBUG", log_module, "Statistics retrieved", out);
    return out;
}

// Gives one verdict per identifier, so a repeated id is checked and listed again and an empty list
// gives an empty array. The first database error drops all verdicts gathered so far, so a caller
// never takes a partial list for a full one.
core::Result<core::Json> validate_citations(store::DbPool& pool, std::span<const std::string> page_ids) {
    log::info(log_module, fmt::format("Validating {} note citations", page_ids.size()));
    core::Json out = core::Json::array();
    std::size_t valid = 0;
    for (const auto& id : page_ids) {
        // Borrowed inside the loop, so the connection goes back to the pool between two
        // identifiers.
        auto connection = pool.acquire();
        auto row = connection ? (*connection)->fetch_optional("SELECT title FROM onenote_pages WHERE id = ?", {id})
                              : core::Result<std::optional<store::Row>>(core::fail(connection.error()));
        if (!row) {
            log::error(log_module, fmt::format("Failed to validate page_id {}: {}", id, row.error().message()));
            return core::fail(database_error(row.error()));
        }
        std::optional<std::string> title;
        // The title doubles as the proof that the page exists: a row whose title is null or cannot
        // be read leaves it empty and is reported as not valid, like an id without a row.
        if (*row) title = (*row)->get<std::optional<std::string>>("title").value_or(std::nullopt);
        core::Json verdict = core::Json::object();
        verdict["page_id"] = id;
        verdict["valid"] = title.has_value();
        verdict["title"] = title ? core::Json(*title) : core::Json(nullptr);
        if (title) {
            ++valid;
        } else {
            log::warn(log_module, fmt::format("Invalid/hallucinated citation detected: {}", id));
        }
        out.push_back(std::move(verdict));
    }
    // The subtraction cannot wrap below zero, since the counter rises at most once per identifier.
    log::info(log_module, fmt::format("Citation validation complete: {} valid, {} invalid/hallucinated", valid,
                                      page_ids.size() - valid));
    return out;
}

// Three cases end in nullopt: no such page, a null link, and a link column that cannot be read.
// Only a failed borrow or query is an error.
core::Result<std::optional<std::string>> page_web_url(store::DbPool& pool, std::string_view page_id) {
    auto connection = pool.acquire();
    auto row = connection ? (*connection)->fetch_optional("SELECT web_url FROM onenote_pages WHERE id = ?",
                                                          {std::string(page_id)})
                          : core::Result<std::optional<store::Row>>(core::fail(connection.error()));
    if (!row) {
        log::error(log_module, fmt::format("Failed to query page: {}", row.error().message()));
        return core::fail(database_error(row.error()));
    }
    if (!*row) return std::optional<std::string>();
    return (*row)->get<std::optional<std::string>>("web_url").value_or(std::nullopt);
}

// The note id is the page row's rowid, the same number the index keeps as the local id of the
// page's chunks, so a search hit can be led back to its page.
core::Result<std::optional<std::string>> page_id_for_note(store::DbPool& pool, std::int64_t note_id) {
    log::debug(log_module, fmt::format("Looking up page_id for note_id: {}", note_id));
    auto connection = pool.acquire();
    auto row = connection ? (*connection)->fetch_optional("SELECT id FROM onenote_pages WHERE rowid = ?", {note_id})
                          : core::Result<std::optional<store::Row>>(core::fail(connection.error()));
    if (!row) {
        log::error(log_module, fmt::format("Failed to query page_id: {}", row.error().message()));
        return core::fail(database_error(row.error()));
    }
    if (!*row) return std::optional<std::string>();
    // A row was found, so a value is returned in any case; an id that cannot be read comes back as
    // "" and not as nullopt.
    return std::optional<std::string>(text_of(**row, "id"));
}

// With A, B and C stored and only B enabled, A and C are cleaned. Their notebook rows stay, so a
// later call finds them again, has little left to delete and lists them as cleaned once more.
std::vector<std::string> remove_disabled_notebooks(store::DbPool& pool, std::span<const std::string> enabled) {
    std::vector<std::string> disabled;
    // Without this return an empty list would make every stored notebook count as disabled and
    // empty the tables.
    if (enabled.empty()) return disabled;
    const std::unordered_set<std::string> keep(enabled.begin(), enabled.end());
    {
        // The inner block gives this connection back before the removal below borrows its own. If
        // the notebooks cannot be read, the list is still empty and nothing is removed.
        auto connection = pool.acquire();
        if (!connection) return disabled;
        auto rows = (*connection)->fetch_all("SELECT id FROM onenote_notebooks");
        if (!rows) return disabled;
        for (const auto& row : *rows) {
            auto id = text_of(row, "id");
            if (!keep.contains(id)) disabled.push_back(std::move(id));
        }
    }
    // Pages with their index rows in transactions bounded by time (store/bulk_removal.h); the sections once the pages are gone. A
    // notebook whose removal stopped keeps whole pages and is not counted as cleaned.
    std::vector<std::string> cleaned;
    for (const auto& notebook : disabled) {
        const store::Param params[] = {notebook};
        // A lambda called on the spot: TRY returns from it and not from the function, so a failure
        // ends the work on this notebook while the loop goes on with the next.
        auto removed = [&]() -> core::Result<void> {
            auto connection = TRY(pool.acquire());
            TRY(store::write_in_timed_batches(
                store::immediate_transactions(*connection), [&](store::Connection& c) -> core::Result<bool> {
                    const auto picked = TRY(store::remove_content_batch(
                        c, "SELECT id FROM onenote_pages WHERE notebook_id = ?", params,
                        "DELETE FROM onenote_pages WHERE id = ? AND notebook_id = ?", page_source_type));
                    // True ends the batches: a slice with fewer pages than the limit was the last
                    // one. A full slice does not show whether more pages follow, so another is
                    // asked for, and that one may pick none.
                    return picked < store::removal_slice_items;
                }));
            // If this statement fails, the pages are already gone but the notebook is not reported
            // as cleaned; the next call takes it up again because its row still exists.
            TRY(connection->execute("DELETE FROM onenote_sections WHERE notebook_id = ?", {notebook}));
            return {};
        }();
        if (!removed) {
            log::warn(log_module, fmt::format("Failed to clean disabled notebook {}: {}", notebook,
                                              removed.error().message()));
            continue;
        }
        log::info(log_module, fmt::format("Deleted pages, sections, and embeddings for disabled notebook {}", notebook));
        cleaned.push_back(notebook);
    }
    return cleaned;
}

bool is_openable_page_link(std::string_view url) {
    return core::to_lower(url.substr(0, 8)) == "https://" && url.size() > 8;
}

}  // namespace lumora::onenote
