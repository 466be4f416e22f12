// The OneNote tables as the OneNote commands read and write them: notebook and section rows (written before their
// pages, so the pages' foreign keys hold), page rows, statistics, citation checks and the look-ups behind page
// links. (The notebook, section and page lists of the OneNote view are read by its commands.) Results are JSON values whose keys follow the records' field order, with
// absent values written as null. Every identifier is bound as a statement parameter.
//
// Thread-safety: functions over a pool; each call borrows one connection at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"
#include "graph/account_fence.h"
#include "graph/content_records.h"
#include "store/db_pool.h"

namespace lumora::onenote {

// Every writer here holds `fence`, the account fence of the call whose data it stores (its Graph client's): once
// another account took the data over it writes nothing and fails with graph::GraphError::AccountChanged.

// Notebook row: inserted whole; a known id changes only its name, modification time and last_sync.
core::Result<void> upsert_notebook(store::DbPool& pool, const graph::AccountFence& fence, const graph::Notebook& notebook,
                                   std::int64_t now);
// Section row: inserted whole; a known id changes only its name and modification time.
core::Result<void> upsert_section(store::DbPool& pool, const graph::AccountFence& fence, const graph::Section& section,
                                  std::string_view notebook_id);

struct PageTexts {
    std::string content;
    std::string preview;
    std::string html;
};
// Page row of a listed page: a known id rewrites title, content, preview, HTML, modification time, rag_indexed_at
// (= now) and web link, keeping its place and its first creation data. has_embeddings is left as it is.
core::Result<void> upsert_page(store::DbPool& pool, const graph::AccountFence& fence, std::string_view notebook_id,
                               std::string_view section_id, const graph::Page& page, const PageTexts& texts,
                               std::int64_t now);
// The page's text, preview, HTML, modification time and rag_indexed_at; false when the page has no row.
core::Result<bool> update_page_texts(store::DbPool& pool, const graph::AccountFence& fence, std::string_view page_id,
                                     const PageTexts& texts, std::string_view last_modified, std::int64_t now);

// The notebook as the view lists it.
core::Json notebook_json(const graph::Notebook& notebook);

// OneNoteStats; a failed count reads as 0, a failed last sync as null.
core::Json onenote_stats(store::DbPool& pool);

// [NoteCitationValidation], one per identifier in order. Error "Database error: {}".
core::Result<core::Json> validate_citations(store::DbPool& pool, std::span<const std::string> page_ids);

// The stored web link of a page; nullopt when the page or its link is missing. Error "Database error: {}".
core::Result<std::optional<std::string>> page_web_url(store::DbPool& pool, std::string_view page_id);
// The page id of a row number; nullopt when none. Error "Database error: {}".
core::Result<std::optional<std::string>> page_id_for_note(store::DbPool& pool, std::int64_t note_id);

// Removes the pages, their index rows and the sections of every stored notebook not in `enabled` (exact text);
// an empty `enabled` removes nothing. The notebook rows stay. A batch of pages goes per transaction, each with its
// index rows. Returns the notebooks cleaned (one whose removal failed is left out, its pages whole).
std::vector<std::string> remove_disabled_notebooks(store::DbPool& pool, std::span<const std::string> enabled);

// Whether a stored web link may be handed to the desktop: https addresses only.
bool is_openable_page_link(std::string_view url);

}  // namespace lumora::onenote
