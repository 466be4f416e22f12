/*
 * Turns a free-text query into a ranked list of pages along two paths. The keyword path quotes the
 * query's words into a full-text expression, reads ranked chunk rows in growing batches and keeps
 * the first row of each page. The hybrid path takes ranked chunks from the shared search, looks up
 * their pages in one statement and folds the chunks by page. Both paths end in the same stable
 * sort and cut to the result limit, so pages with equal scores stay in the order they were first
 * seen. A query without words on the keyword path, or a missing hybrid search on the other, gives
 * an empty list and not an error.
 */
#include "onenote/onenote_search.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/text/case_mapping.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/source_type.h"
#include "onenote/onenote_error.h"
#include "store/desktop_rows.h"

namespace lumora::onenote {

namespace {

constexpr const char* search_log = "onenote_search";

// ASCII is decided by hand and ICU is asked only from 0x80 up. Quotes and all other ASCII
// punctuation except "_" must stay false here, because build_fts_or_query wraps words in quotes
// without escaping them.
bool is_word_char(char32_t c) {
    if (c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    if (c < 0x80) return false;
    return u_isalpha(static_cast<UChar32>(c)) || u_isdigit(static_cast<UChar32>(c));
}

// A NULL and a column that cannot be read both come back as nullopt, so callers cannot tell the
// two apart.
std::optional<std::string> optional_text(const store::Row& row, std::string_view column) {
    return row.get<std::optional<std::string>>(column).value_or(std::nullopt);
}

// A keyword hit and, in the column after the hit's own, the page's row id (the agent's tools name a page by it).
struct FtsHitWithNoteId {
    store::OneNoteFtsHitRow hit;
    std::int64_t note_id = 0;
};

// Reuses the column readers of the plain hit row, so a column added there is read here too. The
// layout is built on the first call and shared afterwards; initialising a function-local static is
// thread-safe in C++.
const store::RowLayout<FtsHitWithNoteId>& fts_hit_layout() {
    static const store::RowLayout<FtsHitWithNoteId> layout = [] {
        store::RowLayout<FtsHitWithNoteId> out;
        for (const auto& field : store::OneNoteFtsHitRow::layout().fields) {
            // Each wrapper holds its own copy of the reader and points it at the nested `hit`,
            // since the original reader knows nothing of the outer struct.
            out.fields.push_back({field.name, [read = field.read](FtsHitWithNoteId& r, const store::Value& value) {
                                      return read(r.hit, value);
                                  }});
        }
        out.fields.push_back(store::row_field("note_id", &FtsHitWithNoteId::note_id));
        return out;
    }();
    return layout;
}

}  // namespace

// Scans the query one code point at a time, collecting word characters and closing the word at
// anything else. `plan-B (2024)` becomes `"plan" OR "B" OR "2024"`.
std::string build_fts_or_query(std::string_view query) {
    std::string out;
    std::string word;
    auto flush = [&] {
        // Separators in a row, like the space and bracket in `B (2024`, call this with no word
        // collected and must add neither quotes nor an OR.
        if (word.empty()) return;
        if (!out.empty()) out += " OR ";
        // A word holds no quote, so wrapping it is enough to make it a plain string.
        out += '"';
        out += word;
        out += '"';
        word.clear();
    };
    while (!query.empty()) {
        const auto decoded = core::decode_utf8(query);
        // At least one byte is consumed even when decoding reports length 0, otherwise the loop
        // would never end. An invalid sequence acts as a separator.
        const auto length = std::max<std::size_t>(decoded.length, 1);
        if (decoded.valid && is_word_char(decoded.code_point)) {
            word.append(query.substr(0, length));
        } else {
            flush();
        }
        query.remove_prefix(std::min(length, query.size()));
    }
    // The end of the query is not a separator, so the last word is still pending here.
    flush();
    return out;
}

void sort_page_hits(std::vector<OneNotePageMatch>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const OneNotePageMatch& a, const OneNotePageMatch& b) {
        return a.score > b.score;  // NaN compares false both ways: equal to everything
    });
}

// For the hits A 0.4, B 0.9, A 0.7 the result is A with score 0.7, the third hit's text and a
// chunk count of 2, then B with 0.9 and a count of 1. The order is that of first appearance, so
// callers sort afterwards.
std::vector<OneNotePageMatch> fold_chunk_hits(const std::vector<search::RankedChunk>& hits,
                                              const std::unordered_map<std::string, PageDetails>& details,
                                              const std::vector<std::string>& terms) {
    std::vector<OneNotePageMatch> pages;
    // Maps a page id to its index in `pages`; an index stays valid when the vector grows, where a
    // pointer or reference would not.
    std::unordered_map<std::string, std::size_t> by_page;
    for (const auto& hit : hits) {
        if (auto known = by_page.find(hit.content_id); known != by_page.end()) {
            auto& match = pages[known->second];
            ++match.chunk_count;
            if (hit.score > match.score) {
                match.score = hit.score;
                match.content = hit.chunk_text;
            }
            continue;
        }
        OneNotePageMatch match;
        match.page_id = hit.content_id;
        if (auto page = details.find(hit.content_id); page != details.end()) {
            match.note_id = page->second.note_id;
            match.title = page->second.title;
            match.section_name = page->second.section_name;
            match.notebook_name = page->second.notebook_name;
            match.last_modified_date_time = page->second.last_modified_date_time;
            match.web_url = page->second.web_url;
        } else {
            // Without stored details only the hit's own id and source name are available; section,
            // notebook, date and address stay empty.
            match.note_id = hit.local_id;
            match.title = hit.source_name;
        }
        match.content = hit.chunk_text;
        match.score = hit.score;
        // Every match carries the same list as passed in, whether or not its own chunk holds each
        // term.
        match.matched_keywords = terms;
        match.chunk_count = 1;
        by_page.emplace(hit.content_id, pages.size());
        pages.push_back(std::move(match));
    }
    return pages;
}

// Two keys differ from the field names: `title` goes out as page_title and `content` as
// content_preview. The row id, chunk count, modification time and web address are not written.
core::Json search_result_json(const OneNotePageMatch& match) {
    core::Json out = core::Json::object();
    out["page_id"] = match.page_id;
    out["page_title"] = match.title;
    out["section_name"] = match.section_name;
    out["notebook_name"] = match.notebook_name;
    out["content_preview"] = match.content;
    out["score"] = match.score;
    out["matched_keywords"] = match.matched_keywords;
    return out;
}

core::Result<std::vector<OneNotePageMatch>> OneNoteSearchService::fts_search(std::string_view query) const {
    log::info(search_log, fmt::format("FTS-only search for: '{}'", query));
    const std::string expression = build_fts_or_query(query);
    if (expression.empty()) return std::vector<OneNotePageMatch>{};
    const auto terms = collect_query_terms(query);
    // The exact best page rows by bm25 (store/fts_heads.h, through the page type's own heads), read a growing
    // batch at a time with their pages, sections and notebooks, until `max_results_` pages have their best chunk;
    // the scores are spread over the chunk rows read.
    auto rows = [&]() -> core::Result<std::vector<FtsHitWithNoteId>> {
        auto connection = TRY(pool_.acquire());
        const std::string page_type(store::source_type_name(store::SourceType::OneNotePage));
        // The limit is clamped to 16..1024 and doubled: a limit of 10 starts with 32 rows, one of
        // 5000 with 2048. Later rounds double again (32, 64, 128), so a query whose hits crowd
        // into a few pages needs few rounds.
        std::size_t batch = std::clamp<std::size_t>(max_results_, 16, 1024) * 2;
        auto ranking = TRY(store::rank_top_by_bm25(*connection, "unified_chunks_fts", expression, batch, {},
                                                   std::span(&page_type, 1)));
        std::vector<FtsHitWithNoteId> out;
        std::unordered_set<std::string> pages;
        // A batch can give fewer pages than rows, because several rows may belong to one page and
        // the inner joins drop rows whose page, section or notebook is not stored. Reading goes on
        // until enough distinct pages are found or the ranking runs out.
        while (pages.size() < max_results_) {
            const auto best = ranking.next(batch);
            if (best.empty()) break;
            batch *= 2;
            const std::string ranked = store::json_ranked_rows(best);
            const store::Param params[] = {ranked};
            // The ranked rows travel as one JSON parameter whose items hold the row id at [0] and
            // the rank at [1]. Ordering by the array key keeps the ranking's order, which the join
            // alone would not guarantee and which the page limit below depends on.
            auto page_rows = TRY(store::read_rows(
                *connection, fts_hit_layout(),
                "SELECT p.id, p.title, s.display_name AS section_name, n.display_name AS notebook_name, fts.chunk_text "
                "AS content_preview, CAST(json_extract(j.value, '$[1]') AS REAL) AS rank, p.web_url, p.rowid AS "
                "note_id FROM json_each(?) AS j JOIN unified_chunks_fts fts ON fts.rowid = json_extract(j.value, "
                "'$[0]') INNER JOIN onenote_pages p ON fts.content_id = p.id INNER JOIN onenote_sections s ON "
                "p.section_id = s.id INNER JOIN onenote_notebooks n ON p.notebook_id = n.id WHERE fts.source_type = "
                "'OneNotePage' ORDER BY j.key",
                params, "onenote_fts_search"));
            for (auto& row : page_rows) {
                // With the limit reached, rows of pages already taken are still kept and reading
                // stops at the first new page. With a limit of 2 and rows A, B, A, C, the second A
                // is kept and C ends the batch; that extra row still counts towards the score
                // spread.
                if (pages.size() >= max_results_ && !pages.contains(row.hit.id)) break;
                pages.insert(row.hit.id);
                out.push_back(std::move(row));
            }
        }
        return out;
    }();
    if (!rows) {
        return core::fail(make_error(OneNoteError::Database, fmt::format("FTS search failed: {}", rows.error().message())));
    }
    log::debug(search_log, fmt::format("Found {} FTS-only chunk matches", rows->size()));
    double min_rank = 0;
    double max_rank = 0;
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const double rank = (*rows)[i].hit.rank;
        // The first row seeds both bounds. Starting from the initial 0 would be wrong for ranks
        // that all lie below zero, as the maximum would stay 0.
        if (i == 0 || rank < min_rank) min_rank = rank;
        if (i == 0 || rank > max_rank) max_rank = rank;
    }
    const double spread = max_rank - min_rank;
    std::vector<OneNotePageMatch> pages;
    std::unordered_map<std::string, std::size_t> by_page;
    for (auto& [hit, note_id] : *rows) {
        if (by_page.contains(hit.id)) continue;  // rows come most relevant first: the page keeps its best chunk
        OneNotePageMatch match;
        match.page_id = hit.id;
        match.note_id = note_id;
        match.title = std::move(hit.title);
        match.section_name = std::move(hit.section_name);
        match.notebook_name = std::move(hit.notebook_name);
        match.content = std::move(hit.content_preview);
        // A lower rank is a better match, so the scale is turned round: ranks -8, -6 and -4 give a
        // spread of 4 and scores 1.0, 0.5 and 0.0. A single row, or rows of equal rank, have no
        // spread and score 1.0, which also avoids dividing by zero.
        match.score = spread > 0 ? static_cast<float>((max_rank - hit.rank) / spread) : 1.0F;
        match.matched_keywords = terms;
        match.web_url = std::move(hit.web_url);
        match.chunk_count = 1;
        // The id can be moved only here, after it was copied into `match.page_id` and looked up
        // above.
        by_page.emplace(std::move(hit.id), pages.size());
        pages.push_back(std::move(match));
    }
    sort_page_hits(pages);
    if (pages.size() > max_results_) pages.resize(max_results_);
    log::info(search_log, fmt::format("Returning {} unique pages", pages.size()));
    return pages;
}

core::Result<std::vector<OneNotePageMatch>> OneNoteSearchService::search(std::string_view query) const {
    if (!search_) {
        log::warn(search_log, "HybridSearch not available, returning empty results");
        return std::vector<OneNotePageMatch>{};
    }
    log::info(search_log, fmt::format("HybridSearch for: '{}' (max={})", query, max_results_));
    auto outcome = search_->search(query, std::vector<store::SourceType>{store::SourceType::OneNotePage}, max_results_);
    if (!outcome) {
        return core::fail(make_error(OneNoteError::Embedding, fmt::format("HybridSearch failed: {}", outcome.error().message())));
    }
    const auto& hits = outcome->results;
    if (hits.empty()) return std::vector<OneNotePageMatch>{};
    // One placeholder per hit, with the ids bound as parameters, so no id becomes part of the SQL
    // text. Several chunks of one page repeat its id, which an IN list allows without returning
    // the row twice.
    std::string list;
    std::vector<store::Param> params;
    params.reserve(hits.size());
    for (const auto& hit : hits) {
        if (!params.empty()) list += ',';
        list += '?';
        params.emplace_back(hit.content_id);
    }
    // A failed acquire is turned into the same result type as a failed query, so the single check
    // below covers both.
    auto connection = pool_.acquire();
    auto rows = connection ? (*connection)->fetch_all(
                                 "SELECT p.id, p.rowid AS note_id, p.title, s.display_name AS section_name, "
                                 "n.display_name AS notebook_name, p.last_modified_date_time, p.web_url FROM "
                                 "onenote_pages p JOIN onenote_sections s ON p.section_id = s.id JOIN onenote_notebooks n "
                                 "ON p.notebook_id = n.id WHERE p.id IN (" + list + ")",
                                 params)
                           : core::Result<std::vector<store::Row>>(core::fail(connection.error()));
    if (!rows) return core::fail(make_error(OneNoteError::Database, rows.error().message()));
    // Keyed by page id, since the rows come in no particular order. A page whose section or
    // notebook row is missing falls out of the joins, and fold_chunk_hits then describes it from
    // the hit itself.
    std::unordered_map<std::string, PageDetails> details;
    for (const auto& row : *rows) {
        PageDetails page;
        page.note_id = row.get<std::int64_t>("note_id").value_or(0);
        page.title = optional_text(row, "title").value_or("");
        page.section_name = optional_text(row, "section_name").value_or("");
        page.notebook_name = optional_text(row, "notebook_name").value_or("");
        page.last_modified_date_time = optional_text(row, "last_modified_date_time");
        page.web_url = optional_text(row, "web_url");
        details.emplace(optional_text(row, "id").value_or(""), std::move(page));
    }
    auto pages = fold_chunk_hits(hits, details, collect_query_terms(query));
    sort_page_hits(pages);
    // Folding comes before the cut, so the limit counts pages and not chunks; several hits on one
    // page can leave fewer pages than the limit.
    if (pages.size() > max_results_) pages.resize(max_results_);
    log::info(search_log, fmt::format("HybridSearch complete: {} results", pages.size()));
    return pages;
}

}  // namespace lumora::onenote
