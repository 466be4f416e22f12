/*
 * Keeps OneNote pages in onenote_pages and builds the text each page is embedded with. The
 * statement table gives the shared TableStorage its SQL, while this class maps rows, writes synced
 * pages and lists the pages awaiting embeddings. An upsert stores the page and clears its embedded
 * mark; pending_embeddings then selects it and puts the title, the notebook and section names and
 * the body into one text. Those names are looked up in the notebook and section tables at that
 * moment, not stored with the page.
 */
#include "store/onenote_storage.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "log/logger.h"
#include "store/index_text.h"

namespace lumora::store {

namespace {

using namespace storage_detail;


// The display name of a notebook or section, or its id when there is none (or the lookup fails).
std::string container_name(Connection& c, std::string_view sql, const std::string& id) {
    auto row = c.fetch_optional(sql, {id});
    // A failed query, a missing row and a NULL name all fall through to the id, so a page whose
    // notebook is not stored yet is still embedded, with the id after "Libreta: ".
    if (row && *row) {
        if (auto name = optional_text_at(**row, 0); name && *name) {
            return std::move(**name);
        }
    }
    return id;
}

}  // namespace

// read_content takes the get_content columns by position, from 0 rowid to 4 content, and
// basis_by_id follows the order of row_basis in upsert. A change to either list has to be made on
// both sides.
const TableStatements storage_detail::onenote_statements{
    .source_type = SourceType::OneNotePage,
    .table = "onenote_pages",
    .get_content = "SELECT rowid, id, section_id, title, content FROM onenote_pages WHERE id = ?",
    .get_content_by_id = "SELECT rowid, id, section_id, title, content FROM onenote_pages WHERE rowid = ?",
    .exists = "SELECT COUNT(*) FROM onenote_pages WHERE id = ?",
    .deleted_remote = "DELETE FROM onenote_pages WHERE id = ?",
    .deleted_remote_by_id = "DELETE FROM onenote_pages WHERE rowid = ?",
    .remove = "DELETE FROM onenote_pages WHERE id = ?",
    .deleted_local = "DELETE FROM onenote_pages WHERE id = ?",
    .restore = {},
    .set_ignored = {},
    // The time (Unix seconds) goes in `rag_indexed_at` too.
    .embedded = "UPDATE onenote_pages SET has_embeddings = 1, needs_embedding = 0, rag_indexed_at = "
                "CAST(strftime('%s', 'now') AS INTEGER) WHERE id = ?",
    .embedded_by_id = "UPDATE onenote_pages SET has_embeddings = 1, needs_embedding = 0, rag_indexed_at = "
                      "CAST(strftime('%s', 'now') AS INTEGER) WHERE rowid = ?",
    // The row keeps no embedding text: what the page's texts are made of, and the page's own version.
    .basis_by_id = "SELECT title, content, notebook_id, section_id, last_modified_date_time FROM onenote_pages WHERE "
                   "rowid = ? AND id = ?",
    // The failure is remembered in needs_embedding (0): offered again only once the page is stored anew.
    .embedding_failed = "UPDATE onenote_pages SET has_embeddings = 0, needs_embedding = 0 WHERE rowid = ?",
    .failure_keeps_error = false,
    .count_without_deleted = {},
    .count_time_column = "last_modified_date_time",
};

OneNoteStorage::OneNoteStorage(std::shared_ptr<DbPool> pool) : TableStorage(std::move(pool), onenote_statements) {}

core::Result<StoredContent> OneNoteStorage::read_content(const Row& row) const {
    auto content = TRY(optional_text_at(row, 4));
    // Has to come before the content is moved out below. Only the presence of text counts; the
    // row's own needs_embedding mark is not read here.
    const bool needs = content && !content->empty();
    return StoredContent{.content_id = TRY(text_at(row, 1)),
                         .parent = TRY(text_at(row, 2)),
                         .title = TRY(optional_text_at(row, 3)).value_or("(Sin titulo)"),
                         .content = std::move(content),
                         .local_id = TRY(int_at(row, 0)),
                         .needs_embedding = needs,
                         .source_type = SourceType::OneNotePage};
}

core::Result<StoredContent> OneNoteStorage::upsert(const SyncItem& item) const {
    const core::Json metadata = item.metadata_json();
    const std::string_view key = item.key();
    const auto notebook = meta_text(metadata, "notebook_id");
    const auto section = meta_text(metadata, "section_id");
    const auto title = meta_text(metadata, "title");
    const auto content = meta_text(metadata, "content");
    const auto preview = meta_text(metadata, "content_preview");
    const auto modified = meta_text(metadata, "last_modified_date_time");
    const auto url = meta_text(metadata, "web_url");
    auto html = meta_text(metadata, "html_content");
    // The limit is 4 << 20, or 4194304 bytes: a page of exactly that size keeps its HTML, and one
    // byte more drops it.
    if (html && html->size() > max_onenote_html_bytes) {
        log::warn("onenote_storage", fmt::format("Page {}: HTML of {} bytes is over the limit of {}; only its text is kept",
                                                 key, html->size(), max_onenote_html_bytes));
        // Only the HTML is given up; the page goes on to be stored and embedded from its content,
        // so an oversized page does not fail the sync.
        html.reset();
    }

    auto c = TRY(connection());
    const auto existing = TRY(find(*c, key));
    std::int64_t local_id = 0;
    if (!existing) {
        // The creation time is written only here; the update below leaves the stored one alone.
        const auto done = TRY(stored(c->execute(
            "INSERT INTO onenote_pages ( id, notebook_id, section_id, title, content, content_preview, html_content, "
            "created_date_time, last_modified_date_time, web_url, has_embeddings ) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, 0)",
            {key, notebook, section, title, content, preview, html, meta_text(metadata, "created_date_time"),
             modified, url})));
        local_id = done.last_insert_rowid;
    } else {
        // The existing rowid is reported again, since an update creates no new row and has no
        // insert id to offer.
        local_id = existing->local_id;
        // An HTML over the limit clears the stored one too: it would show the page as it was before.
        TRY(stored(c->execute("UPDATE onenote_pages SET notebook_id = ?, section_id = ?, title = ?, content = ?, "
                              "content_preview = ?, html_content = ?, last_modified_date_time = ?, web_url = ?, "
                              "has_embeddings = 0, needs_embedding = 1 WHERE id = ?",
                              {notebook, section, title, content, preview, html, modified, url, key})));
    }
    // Title, content, notebook, section and modification time, in the order of basis_by_id. The
    // pending query selects them in another order, which is why its basis positions read 4, 5, 2,
    // 3, 7.
    return upserted(item, local_id, row_basis({title, content, notebook, section, modified}));
}

core::Result<std::vector<EmbeddingJob>> OneNoteStorage::pending_embeddings(std::int64_t limit) const {
    auto c = TRY(connection());
    // Pages with NULL or empty content are left out, so a page with only a title gives no job.
    // NULL marks count as pending, and the most recently inserted pages come first when the limit
    // cuts the list.
    const auto rows = TRY(stored(c->fetch_all(
        "SELECT rowid, id, notebook_id, section_id, title, content, content_preview, last_modified_date_time FROM "
        "onenote_pages WHERE "
        "COALESCE(has_embeddings, 0) = 0 AND COALESCE(needs_embedding, 1) = 1 AND content IS NOT NULL AND content != "
        "'' ORDER BY rowid DESC LIMIT ?",
        {limit})));
    // The name lookups reuse the connection already borrowed, so building the texts takes no
    // second one from the pool. The rows were fetched in full beforehand, and c must stay alive
    // until jobs_from returns.
    Connection& names = *c;
    // The positions index the SELECT list above; the container is the notebook id, not the
    // section.
    return jobs_from(names, rows, {.local_id = 0, .key = 1, .container = 2, .retire = {}, .title = 4, .basis = {4, 5, 2, 3, 7}},
                     [&names](const Row& row) -> core::Result<std::optional<std::string>> {
                         const auto title = TRY(optional_text_at(row, 4));
                         const auto content = TRY(optional_text_at(row, 5));
                         std::vector<std::string> parts;
                         if (title && !title->empty()) {
                             parts.push_back(fmt::format("Titulo: {}", *title));
                         }
                         parts.push_back(fmt::format(
                             "Libreta: {}", container_name(names, "SELECT display_name FROM onenote_notebooks WHERE id = ?",
                                                           TRY(text_at(row, 2)))));
                         parts.push_back(fmt::format(
                             "Seccion: {}", container_name(names, "SELECT display_name FROM onenote_sections WHERE id = ?",
                                                           TRY(text_at(row, 3)))));
                         if (content && !content->empty()) {
                             // Only the body goes through cut_body; the lines naming the page are
                             // added whole.
                             parts.push_back(cut_body(*content));
                         }
                         // Notebook and section always give two parts, so fewer than three means
                         // there is neither a title nor a body, and no text is returned.
                         if (parts.size() < 3) {
                             return std::optional<std::string>{};
                         }
                         // Blank lines separate the parts: title "Acta", notebook "Trabajo" and
                         // section "Enero" give "Titulo: Acta", "Libreta: Trabajo", "Seccion:
                         // Enero" and then the body.
                         return fmt::format("{}", fmt::join(parts, "\n\n"));
                     });
}

}  // namespace lumora::store
