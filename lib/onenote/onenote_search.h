// OneNoteSearchService: finds whole OneNote pages for a free-text query, by keyword only (the full-text table of
// the unified chunks) or through the shared hybrid search restricted to OneNote chunks. Chunk hits are folded into
// one match per page (its best chunk's text and score) and sorted by score, best first. Log module "onenote_search".
//
// Keyword queries quote every word, so words such as AND, OR, NOT or NEAR are searched for, never read as
// operators.
//
// Thread-safety: a service is built per call and used by one thread; the pool and the hybrid search are shared.
#pragma once

#include "search/query_terms.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json/json_value.h"
#include "search/hybrid_search.h"
#include "store/db_pool.h"

namespace lumora::onenote {

struct OneNotePageMatch {
    std::string page_id;
    std::int64_t note_id = 0;
    std::string title;
    std::string notebook_name;
    std::string section_name;
    std::string content;
    std::optional<std::string> last_modified_date_time;
    std::optional<std::string> web_url;
    std::vector<std::string> matched_keywords;
    float score = 0;
    std::uint32_t chunk_count = 0;
};

// The words a hit reports as matched (one rule for every search service).
using search::collect_query_terms;
// Every run of letters, digits and "_" as one quoted word, joined with " OR "; empty when there is no word.
std::string build_fts_or_query(std::string_view query);
// Stable sort by score, highest first.
void sort_page_hits(std::vector<OneNotePageMatch>& hits);

// What the page tables tell of a hit page.
struct PageDetails {
    std::int64_t note_id = 0;
    std::string title;
    std::string section_name;
    std::string notebook_name;
    std::optional<std::string> last_modified_date_time;
    std::optional<std::string> web_url;
};
// Folds chunk hits, in their order, into one match per page: the first hit makes the match (from its page's
// details, or from the hit itself when the page is not stored); a later hit counts as one more chunk and takes over
// score and text only with a strictly higher score. Matches in order of first appearance.
std::vector<OneNotePageMatch> fold_chunk_hits(const std::vector<search::RankedChunk>& hits,
                                              const std::unordered_map<std::string, PageDetails>& details,
                                              const std::vector<std::string>& terms);

// The search result record of the OneNote view: page_id, page_title, section_name, notebook_name,
// content_preview, score, matched_keywords.
core::Json search_result_json(const OneNotePageMatch& match);

class OneNoteSearchService {
public:
    // `pool` must outlive the service.
    OneNoteSearchService(store::DbPool& pool, std::shared_ptr<const search::HybridSearch> search, std::size_t max_results)
        : pool_(pool), search_(std::move(search)), max_results_(max_results) {}

    // Keyword-only: the best `max_results` pages (their best chunk each) among the matching OneNote chunks whose
    // page, section and notebook are stored, in bm25 order, ranks normalised to 0..1 over the chunks read to find
    // them. Error "FTS search failed: {}".
    core::Result<std::vector<OneNotePageMatch>> fts_search(std::string_view query) const;
    // Hybrid: an empty list without a hybrid search. Errors "HybridSearch failed: {}" and the database's text.
    core::Result<std::vector<OneNotePageMatch>> search(std::string_view query) const;

private:
    store::DbPool& pool_;
    std::shared_ptr<const search::HybridSearch> search_;
    std::size_t max_results_;
};

}  // namespace lumora::onenote
