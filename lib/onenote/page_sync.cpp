/*
 * Brings OneNote pages from Microsoft Graph into the page table and the search index, and finds
 * out which pages need it. Indexing and incremental sync take the same path: download the HTML,
 * derive the texts, write the row, then embed the text, or clear the chunks when the page is
 * blank. The row must come first, since embedding compares the text with the stored content. The
 * stored modification time links the steps: a sync writes it, the update check compares it with
 * the remote one, and a failed indexing blanks it so that the page comes up again. Clean-up
 * removes pages that a completely read section listing no longer names.
 */
#include "onenote/page_sync.h"

#include <fmt/format.h>

#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/text/time_format.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "graph/graph_requests.h"
#include "log/logger.h"
#include "onenote/onenote_error.h"
#include "onenote/page_index.h"
#include "onenote/page_store.h"
#include "store/embedding_rows.h"
#include "store/onenote_text.h"

namespace lumora::onenote {

namespace {

// Null and a failed read both become nullopt, while a stored empty text stays a value. The update
// check relies on telling a null time from a blank one only for its log; both lead to a new read.
std::optional<std::string> text_column(const store::Row& row, std::string_view column) {
    return row.get<std::optional<std::string>>(column).value_or(std::nullopt);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Takes the HTML by value so that a caller can move a large page in without a copy.
PageTexts texts_of(std::string html) {
    PageTexts texts;
    texts.content = store::onenote_html_to_text(html);
    texts.preview = store::onenote_text_preview(html);
    // Moved last: the text and the preview above are both made from this string, which must not be
    // relied on after the move.
    texts.html = std::move(html);
    return texts;
}

// A page whose index could not be brought up to date with its stored text: its stored time (none) no longer
// matches the page's, so the next update check reads it again.
void check_page_again(store::DbPool& pool, const graph::AccountFence& fence, std::string_view page_id) {
    (void)fence.write(pool, [&](store::Connection& c) -> core::Result<void> {
        // An empty text does not parse as a time, so page_times_differ falls back to comparing the
        // texts, and "" differs from any time the service reports. The write goes through the
        // fence, so it leaves the row alone once another account owns the data.
        TRY(c.execute("UPDATE onenote_pages SET last_modified_date_time = '' WHERE id = ?", {page_id}));
        return {};
    });
}

// Embeds the page's new text within the time limit and records the outcome on its row. True when the
// embedding finished in time.
bool embed_page_text(store::DbPool& pool, const graph::AccountFence& fence, const PageEmbedder& embedder,
                     std::string_view page_id, std::string_view label, std::string_view text) {
    // The text is passed twice: as what to embed, and as the content the row must still hold when
    // the chunks are written. The time limit starts at this call, so each page has the whole limit
    // to itself.
    auto embedded = embed_onenote_page(pool, fence, embedder, page_id, text, text,
                                       std::chrono::steady_clock::now() + page_embedding_limit);
    if (!embedded) {
        log::warn(log_module, fmt::format("Failed to generate embeddings for {}: {}", label, embedded.error().message()));
        check_page_again(pool, fence, page_id);
        return false;
    }
    // The page's mark was written with its chunks.
    if (embedded->superseded) return false;
    // The windows embedded before the deadline are already stored. False only keeps the page out
    // of the caller's count of updated pages.
    if (embedded->timed_out) {
        log::error(log_module, fmt::format("Timeout generating embeddings for {} (exceeded 120s) - skipping this page", label));
        return false;
    }
    log::debug(log_module, fmt::format("Generated {} embeddings for page {}", embedded->stored, label));
    return true;
}

// The page's chunks are gone with its text: the row says so, in the same transaction (a row marked embedded
// without chunks, or chunks of a text that is gone, would never be mended by a later run). False, logged, when the
// change could not be written.
bool clear_page_chunks(store::DbPool& pool, const graph::AccountFence& fence, std::string_view page_id,
                       std::string_view label) {
    auto cleared = fence.write(pool, [&](store::Connection& c) -> core::Result<void> {
        // TRY leaves the lambda with the error, so a failed delete never reaches the update of the
        // mark below.
        TRY(store::delete_content_chunks(c, page_id, page_source_type));
        TRY(c.execute("UPDATE onenote_pages SET has_embeddings = 0 WHERE id = ?", {page_id}));
        return {};
    });
    if (!cleared) {
        log::warn(log_module, fmt::format("Failed to remove the chunks of blank page {}: {}", label,
                                          cleared.error().message()));
        check_page_again(pool, fence, page_id);
    }
    return cleared.has_value();
}

}  // namespace

// A time with an offset or "Z" parses at the first attempt. One that ends in plain "10:00:00"
// fails there, gets a "Z" and is read as UTC. A text that is no time fails both attempts, as does
// an empty one.
std::optional<std::chrono::system_clock::time_point> parse_graph_timestamp(std::string_view text) {
    if (auto t = core::parse_rfc3339(text)) return *t;
    if (auto t = core::parse_rfc3339(std::string(text) + "Z")) return *t;
    return std::nullopt;
}

// Decides whether a stored page is out of date. The direction does not matter: a remote time older
// than the local one counts as a difference too.
bool page_times_differ(std::string_view local, std::string_view remote) {
    const auto a = parse_graph_timestamp(local);
    const auto b = parse_graph_timestamp(remote);
    // One unreadable side is enough to fall back to exact text, so two equal texts count as the
    // same even if neither is a time.
    if (!a || !b) {
        log::debug(log_module, fmt::format("Timestamp parse failed, using string comparison: local=Some(\"{}\"), remote={}",
                                           local, remote));
        return local != remote;
    }
    using std::chrono::floor;
    using std::chrono::seconds;
    // Both times are cut to whole seconds before they are subtracted, and a difference of one is
    // tolerated. For 10:00:00.0 and 10:00:01.9 the result is 1, the same; for 10:00:00.9 and
    // 10:00:02.1 it is 2, different, although the real gap is only 1.2 seconds.
    const auto difference = floor<seconds>(*a).time_since_epoch().count() - floor<seconds>(*b).time_since_epoch().count();
    return difference >= 2 || difference <= -2;
}

// True means that the page's row was stored, and for a blank page also that its old chunks are
// gone. The notebook and section rows it refers to must already exist.
bool index_onenote_page(store::DbPool& pool, const PageEmbedder& embedder, const graph::GraphClient& client,
                        const PageContext& where, const graph::Page& page, std::int64_t now) {
    // Downloaded before anything is written, so a failed request leaves the stored row and its
    // chunks as they were.
    auto html = graph::get_page_content(client, page.id);
    if (!html) {
        log::warn(log_module, fmt::format("Failed to get content for page {}: {}", page.title, html.error().message()));
        return false;
    }
    const PageTexts texts = texts_of(std::move(*html));
    // Must come before the embedding, which needs the page's rowid for its chunks and checks the
    // stored content against the text it was given.
    if (auto written = upsert_page(pool, client.fence(), where.notebook_id, where.section_id, page, texts, now);
        !written) {
        log::warn(log_module, fmt::format("Failed to store page {}: {}", page.title, written.error().message()));
        return false;
    }
    // A page of white space only has nothing to embed, so the chunks of its former text are
    // removed and its mark is cleared instead.
    if (core::trim(texts.content).empty()) return clear_page_chunks(pool, client.fence(), page.id, page.title);
    // The outcome of the embedding is dropped on purpose in the return value: a page whose
    // embedding failed or ran out of time still counts as indexed, and embed_page_text has logged
    // it.
    log::debug(log_module, fmt::format("Starting embedding generation for page: {}", page.title));
    (void)embed_page_text(pool, client.fence(), embedder, page.id, page.title, texts.content);
    return true;
}

// Refreshes known pages only: an id without a row is skipped, because its section and notebook are
// read from that row. A page that cannot be fetched is logged and passed over, and the result
// counts pages whose embedding finished.
std::uint32_t sync_pages_incrementally(store::DbPool& pool, const PageEmbedder& embedder,
                                       const graph::GraphClient& client, const IncrementalRequest& request,
                                       const std::function<std::int64_t()>& now) {
    std::uint32_t updated = 0;
    for (const auto& page_id : request.page_ids) {
        // The row is moved out of the query result so that the connection can go back at the end
        // of the block; the requests and the embedding below can take long. A failed borrow or
        // query leaves this empty and is treated like an unknown page.
        std::optional<store::Row> stored;
        if (auto connection = pool.acquire()) {
            if (auto row = (*connection)->fetch_optional("SELECT section_id, notebook_id FROM onenote_pages WHERE id = ?",
                                                         {page_id});
                row && *row) {
                stored = std::move(**row);
            }
        }
        if (!stored) {
            log::warn(log_module, fmt::format("Skipping page {} - not found in database (needs full sync)", page_id));
            continue;
        }
        const auto section = text_column(*stored, "section_id").value_or("");
        const auto notebook = text_column(*stored, "notebook_id").value_or("");
        // A section list, when present, decides alone and the notebook list is not looked at. A
        // page in section S of notebook N is skipped if the section list lacks S, even if the
        // notebook list has N. A list that is present but empty skips every page, while no list at
        // all lets every page through.
        if (request.section_ids) {
            if (!contains(*request.section_ids, section)) {
                log::debug(log_module, fmt::format("Skipping page {} - section {} not RAG-enabled", page_id, section));
                continue;
            }
        } else if (request.notebook_ids && !contains(*request.notebook_ids, notebook)) {
            log::debug(log_module, fmt::format("Skipping page {} - notebook {} not RAG-enabled", page_id, notebook));
            continue;
        }
        // Asked before the content, so that a page edited between the two requests is stored with
        // the older time and its newer text. The next update check then sees a difference and
        // reads it again; in the other order, old text could be stored under the new time and go
        // unnoticed.
        auto metadata = graph::get_page(client, page_id);
        if (!metadata) {
            log::warn(log_module, fmt::format("Failed to get metadata for page {}: {}", page_id, metadata.error().message()));
            continue;
        }
        auto html = graph::get_page_content(client, page_id);
        if (!html) {
            log::warn(log_module, fmt::format("Failed to get content for page {}: {}", page_id, html.error().message()));
            continue;
        }
        const PageTexts texts = texts_of(std::move(*html));
        // Only a changed account ends the loop, since every later write would be refused as well.
        // After another write error the run goes on, and embed_onenote_page stores chunks only if
        // the row's content equals this text. The clock is read anew for each page, so
        // rag_indexed_at follows the actual progress.
        if (auto written = update_page_texts(pool, client.fence(), page_id, texts, metadata->lastModifiedDateTime, now());
            !written && written.error().is(graph::GraphError::AccountChanged)) {
            break;
        }
        // A page that has become blank loses its chunks but is not added to the count, which
        // covers finished embeddings only.
        if (core::trim(texts.content).empty()) {
            (void)clear_page_chunks(pool, client.fence(), page_id, page_id);
            continue;
        }
        log::debug(log_module, fmt::format("Replacing embeddings for page: {}", page_id));
        if (embed_page_text(pool, client.fence(), embedder, page_id, page_id, texts.content)) ++updated;
    }
    log::info(log_module, "Rebuilding FTS index after incremental sync...");
    // Runs after an early break too, and even if no page was updated, so the keyword entries match
    // the chunk rows when the call ends. A failure here is logged and does not change the count.
    if (auto rebuilt = rebuild_onenote_fts_entries(pool); !rebuilt) {
        log::warn(log_module, fmt::format("Failed to rebuild FTS index: {}", rebuilt.error().message()));
    }
    log::info(log_module, fmt::format("Incremental sync complete (silent) - {} pages updated", updated));
    return updated;
}

// Compares the remote pages with the stored ones and changes nothing. A failure of the local
// database is an error, while a missing token or an unreadable notebook list gives a normal status
// without updates, so being offline does not look like a broken store.
core::Result<core::Json> check_for_updates(
    store::DbPool& pool, const std::function<std::expected<graph::GraphClient, std::string>()>& client,
    const RunControl& control) {
    log::info(log_module, "Checking for OneNote updates (page-level comparison)...");
    std::int64_t total = 0;
    core::Json last_sync = nullptr;
    {
        // The block returns this connection before the token is requested and before the second
        // borrow further down, so the call does not hold two at once.
        auto connection = pool.acquire();
        if (!connection) {
            return core::fail(make_error(OneNoteError::Database,
                                         fmt::format("Failed to count pages: {}", connection.error().message())));
        }
        auto count = (*connection)->fetch_int("SELECT COUNT(*) FROM onenote_pages");
        if (!count) {
            return core::fail(make_error(OneNoteError::Database, fmt::format("Failed to count pages: {}", count.error().message())));
        }
        total = *count;
        auto last = (*connection)->fetch_optional(
            "SELECT MAX(rag_indexed_at) AS last_sync FROM onenote_pages WHERE rag_indexed_at IS NOT NULL");
        if (!last) {
            return core::fail(make_error(OneNoteError::Database, fmt::format("Failed to get last sync: {}", last.error().message())));
        }
        if (*last) {
            if (auto value = (*last)->get<std::optional<std::int64_t>>("last_sync"); value && *value) last_sync = **value;
        }
    }
    // Builds the answer for every outcome, so that all of them carry the same keys in the same
    // order along with the local total and the last sync read above.
    auto status = [&](bool initial, core::Json notebooks, core::Json pages) {
        core::Json out = core::Json::object();
        // Read before the array is moved into the result; afterwards its content can no longer be
        // relied on.
        const bool any = !pages.empty();
        out["needs_initial_sync"] = initial;
        out["notebooks_with_updates"] = std::move(notebooks);
        out["pages_with_updates"] = std::move(pages);
        out["last_sync_timestamp"] = last_sync;
        out["total_local_pages"] = total;
        // An initial sync counts as an update although both lists are empty in that case.
        out["has_updates"] = initial || any;
        return out;
    };
    // Settled before the client is requested, so an empty store is reported without a token or any
    // network call.
    if (total == 0) {
        log::info(log_module, "No local data, initial sync needed");
        return status(true, core::Json::array(), core::Json::array());
    }
    auto graph_client = client();
    if (!graph_client) {
        log::warn(log_module, fmt::format("Could not get access token for update check: {}", graph_client.error()));
        return status(false, core::Json::array(), core::Json::array());
    }
    auto connection = pool.acquire();
    auto rows = connection ? (*connection)->fetch_all("SELECT id, last_modified_date_time FROM onenote_pages")
                           : core::Result<std::vector<store::Row>>(core::fail(connection.error()));
    if (!rows) {
        return core::fail(make_error(OneNoteError::Database, fmt::format("Failed to fetch local pages: {}", rows.error().message())));
    }
    std::unordered_map<std::string, std::optional<std::string>> local;
    // A null time is kept as nullopt and not turned into a text, so the comparison below can treat
    // it as never dated.
    for (const auto& row : *rows) local.emplace(text_column(row, "id").value_or(""), text_column(row, "last_modified_date_time"));
    auto notebooks = graph::list_notebooks(*graph_client);
    if (!notebooks) {
        log::warn(log_module, fmt::format("Could not fetch remote notebooks: {}", notebooks.error().message()));
        return status(false, core::Json::array(), core::Json::array());
    }
    core::Json changed_notebooks = core::Json::array();
    core::Json changed_pages = core::Json::array();
    std::uint64_t checked = 0;
    for (const auto& notebook : *notebooks) {
        // Reports the number of notebooks finished before this one: with three notebooks the loop
        // reports 0, 1 and 2 of 3, and the call after it reports 3 of 3. A notebook whose sections
        // cannot be listed is counted as well.
        control.report(checked++, notebooks->size(), notebook.displayName);
        // Checked once per notebook. Cancelling returns an error and drops the changes found so
        // far, so a partial list is never mistaken for a full result.
        if (control.stop()) {
            log::info(log_module, "Update check cancelled");
            return core::fail(make_error(OneNoteError::Cancelled, "Update check cancelled"));
        }
        auto sections = graph::list_notebook_sections(*graph_client, notebook.id);
        if (!sections) {
            log::debug(log_module, fmt::format("Could not fetch sections for {}: {}", notebook.displayName,
                                               sections.error().message()));
            // Pages that cannot be listed are neither new nor changed as far as this check knows;
            // they are left out and the other notebooks are still compared.
            continue;
        }
        for (const auto& section : *sections) {
            auto pages = graph::list_section_pages(*graph_client, section.id);
            if (!pages) {
                log::debug(log_module, fmt::format("Could not fetch pages for section {}: {}", section.displayName,
                                                   pages.error().message()));
                continue;
            }
            for (const auto& page : *pages) {
                const auto known = local.find(page.id);
                bool updated = false;
                if (known == local.end()) {
                    log::debug(log_module, fmt::format("New page detected: {}", page.title));
                    updated = true;
                } else {
                    // The null test comes first and guards the dereference after it. A page
                    // without a stored time is read again, and so is one whose time was blanked
                    // after a failed embedding.
                    updated = !known->second || page_times_differ(*known->second, page.lastModifiedDateTime);
                    if (updated) {
                        log::debug(log_module, fmt::format("Modified page detected: {} (local: {}, remote: {})", page.title,
                                                           known->second ? fmt::format("Some(\"{}\")", *known->second)
                                                                         : std::string("None"),
                                                           page.lastModifiedDateTime));
                    }
                }
                if (!updated) continue;
                changed_pages.push_back(page.id);
                // Keeps each notebook in the list once, however many of its pages changed: three
                // changed pages in one notebook give three page ids and one notebook id.
                if (std::find(changed_notebooks.begin(), changed_notebooks.end(), notebook.id) == changed_notebooks.end()) {
                    changed_notebooks.push_back(notebook.id);
                }
            }
        }
    }
    control.report(checked, notebooks->size(), "");
    log::info(log_module, fmt::format("Update check complete: {} pages with updates in {} notebooks", changed_pages.size(),
                                      changed_notebooks.size()));
    return status(false, std::move(changed_notebooks), std::move(changed_pages));
}

// Deletes local pages the service no longer lists and returns how many rows went. Whenever a
// listing is in doubt the section's pages are kept, since a page wrongly kept can go at the next
// run while a wrongly deleted one must be fetched and embedded again.
std::uint32_t cleanup_deleted_pages(store::DbPool& pool, const graph::GraphClient& client,
                                    const std::optional<std::vector<std::string>>& section_ids,
                                    const RunControl& control) {
    log::info(log_module, "Checking for deleted pages to clean up...");
    std::vector<store::Row> rows;
    // A failed borrow or query leaves the rows empty, so the call ends below with 0 and deletes
    // nothing.
    if (auto connection = pool.acquire()) {
        std::string sql = "SELECT id, section_id FROM onenote_pages";
        std::vector<store::Param> params;
        if (section_ids) {
            std::string list;
            for (const auto& id : *section_ids) {
                // The parameter list shows whether this is the first id: three ids give "?,?,?".
                // The ids are bound and not written into the statement. An empty list gives "IN
                // ()", which SQLite accepts and which matches no row.
                if (!params.empty()) list += ',';
                list += '?';
                params.emplace_back(id);
            }
            sql += " WHERE section_id IN (" + list + ")";
        }
        if (auto read = (*connection)->fetch_all(sql, params)) rows = std::move(*read);
    }
    if (rows.empty()) {
        log::info(log_module, "No local pages to check");
        return 0;
    }
    // Grouped so that each section is listed once, however many of its pages are stored.
    std::map<std::string, std::vector<std::string>> by_section;
    for (const auto& row : rows) {
        by_section[text_column(row, "section_id").value_or("")].push_back(text_column(row, "id").value_or(""));
    }
    std::uint32_t deleted = 0;
    std::uint64_t cleaned = 0;
    for (const auto& [section, pages] : by_section) {
        control.report(cleaned++, by_section.size(), section);
        // Leaves the loop and not the function, so pages already deleted are still followed by the
        // rebuild of the keyword entries and are counted in the result.
        if (control.stop()) {
            log::info(log_module, fmt::format("Cleanup cancelled after {} pages deleted", deleted));
            break;
        }
        // Every answer of the listing is read before anything is deleted: a page beyond the first answer still exists.
        auto listed = graph::section_page_listing(client, section);
        // A failed request says nothing about the pages, so the whole section is left alone.
        if (!listed) {
            log::warn(log_module, fmt::format("Could not fetch pages for section {}: {}", section, listed.error().message()));
            continue;
        }
        // A listing an item of which did not read may leave out any page.
        if (!listed->complete) {
            log::warn(log_module, fmt::format("Pages of section {} not listed whole: {}", section,
                                              listed->fault.value_or("")));
            continue;
        }
        // With a, b and c stored and a and c listed, only b is removed. A listing that was read
        // whole and is empty removes all stored pages of the section.
        std::unordered_set<std::string> remote;
        for (const auto& page : listed->items) remote.insert(page.id);
        for (const auto& page_id : pages) {
            if (remote.contains(page_id)) continue;
            log::info(log_module, fmt::format("Page {} no longer exists remotely - cleaning up", page_id));
            auto done = remove_page(pool, page_id);
            if (!done) {
                log::warn(log_module, fmt::format("Failed to delete page {}: {}", page_id, done.error().message()));
                continue;
            }
            // False means that the row was already gone when the removal ran, so it is not counted
            // as deleted here.
            if (*done) ++deleted;
        }
    }
    // Without a deletion the chunk rows have not changed here, so the rebuild over all OneNote
    // chunks is spared.
    if (deleted > 0) {
        if (auto rebuilt = rebuild_onenote_fts_entries(pool); !rebuilt) {
            log::warn(log_module, fmt::format("Failed to rebuild FTS index: {}", rebuilt.error().message()));
        }
    }
    control.report(cleaned, by_section.size(), "");
    log::info(log_module, fmt::format("Cleanup complete - {} pages deleted", deleted));
    return deleted;
}

}  // namespace lumora::onenote
