// search_files: hybrid, keyword, vector-only and filtered-listing strategies over the index, with per-file
// merging and the source filter.
#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "core/json/json_value.h"
#include "core/text/case_mapping.h"
#include "log/logger.h"
#include "search/file_keyword_search.h"
#include "search/rag_search.h"
#include "search/retrieval_stage.h"
#include "store/file_queries.h"
#include "store/fts_query.h"
#include "store/path_prefix.h"
#include "store/unified_store.h"
#include "store/onedrive_storage.h"
#include "store/text_heads.h"
#include "search/document_words.h"
#include "tools/files/file_rows.h"
#include "tools/files/files_helpers.h"
#include "tools/files/files_service.h"

namespace lumora::tools::files {

using search::document_words;
using search::IndexedFile;

namespace {

constexpr std::string_view kSearchModule = "files_search";

// One file of the answer, with what the merge and filters look at.
struct Hit {
    // Both the merge key in the hybrid search and the text the source filter tests. OneDrive
    // entries carry an "OneDrive:" prefix here, which keeps them apart from local paths.
    std::string file_path;
    // Empty when a local row has no extension; the extension filter in search_files drops such a
    // hit.
    std::optional<std::string> extension;
    // The score as ranked, kept beside the JSON so that the merge compares plain floats.
    float score = 0;
    // The entry as it goes into the answer. It is built with the hit, so changing the fields above
    // later does not alter what the caller sees.
    core::Json json;
};

// What each strategy returns. Only the hybrid search fills the metadata; for the others the
// answer's pipeline_metadata is null.
struct Outcome {
    std::vector<Hit> files;
    std::optional<search::SearchPipelineMetadata> metadata;
};

// Takes the text after the last dot, lowercased: "Report.PDF" gives "pdf" and "a.tar.gz" gives
// "gz". A name without a dot comes back whole, so "Makefile" gives "makefile".
std::string onedrive_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return core::ascii_lower(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// Copies path and extension out of the row and leaves the JSON to search_result_of_row, so local
// entries look the same here as in the other tools that use it.
Hit local_hit(const store::FileRow& row, float score, std::string_view match_type) {
    return Hit{row.path, row.ext, score, search_result_of_row(row, score, match_type)};
}

// Builds the OneDrive entry field by field from the database columns. An unknown size becomes 0,
// while an unknown date or preview becomes null, so these keys are present in the entry whatever
// the row lacks.
Hit onedrive_hit(std::int64_t id, const std::string& name, const std::string& remote_path,
                 std::optional<std::int64_t> size, std::optional<std::string> modified_at, float score,
                 std::string_view match_type, std::optional<std::string> preview) {
    const std::string ext = onedrive_extension(name);
    core::Json out = core::Json::object();
    out["file_id"] = id;
    out["file_name"] = name;
    out["file_path"] = "OneDrive:" + remote_path;
    out["extension"] = ext;
    out["size_bytes"] = size.value_or(0);
    out["modified_at"] = modified_at ? core::Json(*modified_at) : core::Json(nullptr);
    out["relevance_score"] = score_value(score);
    out["match_type"] = std::string(match_type);
    out["preview"] = preview ? core::Json(*preview) : core::Json(nullptr);
    out["capabilities"] = file_capabilities(ext, true);
    return Hit{"OneDrive:" + remote_path, ext, score, std::move(out)};
}

// Tells the two sources apart by path prefix alone, so the prefix must stay the one onedrive_hit
// writes. A source other than "local" or "onedrive", such as the default "all", lets everything
// through.
bool matches_source(std::string_view source, std::string_view path) {
    if (source == "local") return !path.starts_with("OneDrive:");
    if (source == "onedrive") return path.starts_with("OneDrive:");
    return true;
}

std::string_view match_type_of(search::MatchKind kind) {
    switch (kind) {
        case search::MatchKind::Keyword: return "fts";
        case search::MatchKind::Vector: return "vector";
        case search::MatchKind::Both: return "hybrid";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new kind is added to the enum but not to the switch.
    return "fts";
}

// Each term may be found in the name or in the excerpt: {"tax", "2023"} matches the name "Tax.pdf"
// with the excerpt "Year 2023". The terms must already be lowercase, since only the other side is
// lowered here. With no terms everything matches, which makes a blank query a plain listing.
bool matches_all_terms(const std::vector<std::string>& terms, std::string_view name,
                       const std::optional<std::string>& excerpt) {
    const std::string lname = core::ascii_lower(name);
    const std::string lexcerpt = excerpt ? core::ascii_lower(*excerpt) : std::string{};
    for (const auto& term : terms)
        if (lname.find(term) == std::string::npos && lexcerpt.find(term) == std::string::npos) return false;
    return true;
}

// "%" and "_" and the escape character itself taken literally in a LIKE pattern with ESCAPE '\'.
std::string like_literal(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Holds the strategies for one request. It keeps references only, so the options and the token
// must outlive it; search_files creates it on the stack and drops it before returning.
class Search {
public:
    Search(const FilesServiceOptions& options, const core::CancellationToken& token)
        : options_(options), token_(token) {}

    // Turns ranked chunks into file hits in two passes: first it loads the rows of both sources in
    // bulk, then it walks the chunks in order and looks each one up. The result keeps the chunks'
    // order and has one hit per surviving chunk, so a file with three matching chunks appears
    // three times until a caller merges them.
    core::Result<std::vector<Hit>> chunk_hits_to_files(const std::vector<search::RankedChunk>& hits,
                                                       const std::optional<std::string>& folder) const {
        // Ids may repeat when several chunks share a file. That is harmless in an IN list, and the
        // maps below keep one row per id.
        std::vector<std::int64_t> local_ids, onedrive_ids;
        for (const auto& h : hits) {
            if (h.source_type == store::SourceType::LocalFile) local_ids.push_back(h.local_id);
            if (h.source_type == store::SourceType::OneDriveFile) onedrive_ids.push_back(h.local_id);
        }
        std::unordered_map<std::int64_t, store::FileRow> local_rows;
        if (!local_ids.empty()) {
            // From the view, so a file removed from the index is not found again through its kept chunks.
            std::vector<store::Param> params(local_ids.begin(), local_ids.end());
            // One placeholder per id, so the list and params must stay the same length. The column
            // list belongs with file_row_from, which reads the rows back.
            const std::string sql = fmt::format("SELECT {} FROM VisibleIndexedFiles WHERE id IN ({})",
                                                store::file_hit_columns,
                                                fmt::join(store::repeat_sql_placeholder(local_ids.size()), ","));
            auto conn = options_.pool->acquire(token_);
            if (!conn) return core::fail("Failed to fetch file details: " + conn.error().message());
            auto rows = (*conn)->fetch_all(sql, params);
            if (!rows) return core::fail("Failed to fetch file details: " + rows.error().message());
            for (const auto& raw : *rows)
                if (auto row = store::file_row_from(raw)) local_rows.emplace(row->id, std::move(*row));
        }
        // The start of the text each file was chunked from, where a chunk's place in it is found.
        std::map<std::int64_t, std::string> local_indexed;
        // Best effort: if no connection is free or the read fails, the map stays empty and the
        // previews are made from the chunk text with an empty file text, without failing the
        // search.
        if (!local_rows.empty()) {
            if (auto conn = options_.pool->acquire(token_))
                if (auto heads = store::file_indexed_text_heads(**conn, local_ids)) local_indexed = std::move(*heads);
        }
        // The columns a OneDrive entry needs, held by value so they remain usable after the
        // query's rows are gone.
        struct OneDriveRow {
            std::string name, remote_path;
            std::optional<std::int64_t> size;
            std::optional<std::string> modified_at;
            // The name, path and text head put together by onedrive_indexed_text; file_preview
            // locates the chunk in it.
            std::string indexed;
        };
        std::unordered_map<std::int64_t, OneDriveRow> onedrive_rows;
        if (!onedrive_ids.empty()) {
            std::vector<store::Param> params(onedrive_ids.begin(), onedrive_ids.end());
            const auto marks = store::repeat_sql_placeholder(onedrive_ids.size());
            const std::string sql =
                fmt::format("SELECT rowid, name, remote_path, size_bytes, modified_at FROM onedrive_files WHERE rowid "
                            "IN ({})",
                            fmt::join(marks, ","));
            // Unlike the local lookup, a failure here is not returned. The map stays empty, and
            // the OneDrive chunks are then dropped one by one in the loop below.
            if (auto conn = options_.pool->acquire(token_))
                if (auto rows = (*conn)->fetch_all(sql, params))
                    for (const auto& row : *rows) {
                        // The first value_or covers a column that could not be read, the second a
                        // NULL in it, so either case ends as an empty string or an empty optional.
                        OneDriveRow file{row.get<std::string>("name").value_or(""),
                                         row.get<std::optional<std::string>>("remote_path").value_or(std::nullopt).value_or(""),
                                         row.get<std::optional<std::int64_t>>("size_bytes").value_or(std::nullopt),
                                         row.get<std::optional<std::string>>("modified_at").value_or(std::nullopt), {}};
                        const std::int64_t id = row.get<std::int64_t>("rowid").value_or(0);
                        file.indexed = store::onedrive_indexed_text(
                            file.name, file.remote_path,
                            store::onedrive_text_head(**conn, id).value_or(std::nullopt));
                        onedrive_rows.emplace(id, std::move(file));
                    }
        }
        std::vector<Hit> out;
        // Whole path segments: "/docs" does not take "/docs2/…".
        const std::optional<std::string> prefix = folder ? std::optional(store::folder_prefix(*folder)) : std::nullopt;
        for (const auto& h : hits) {
            // The folder test reads the chunk's content_id, not the path of the row that was
            // loaded for it.
            if (prefix && !h.content_id.starts_with(*prefix)) continue;
            Hit hit;
            if (h.source_type == store::SourceType::LocalFile) {
                auto it = local_rows.find(h.local_id);
                // The chunk outlived its file's place in the view, so it is left out of the
                // answer.
                if (it == local_rows.end()) continue;
                hit = local_hit(it->second, h.score, match_type_of(h.match_kind));
                hit.json["file_id"] = h.local_id;
            } else if (h.source_type == store::SourceType::OneDriveFile) {
                auto it = onedrive_rows.find(h.local_id);
                if (it == onedrive_rows.end()) continue;
                // No preview is passed, because the one worked out below is written for both
                // sources.
                hit = onedrive_hit(h.local_id, it->second.name, it->second.remote_path, it->second.size,
                                   it->second.modified_at, h.score, match_type_of(h.match_kind), std::nullopt);
            } else {
                continue;
            }
            // The preview, which becomes a citation's excerpt, is the document's words: a chunk cut inside the
            // frame loses the frame, and one holding nothing else (the lines naming a file found by its name)
            // gives the start of the file's words, as a file found by its name in the files index shows.
            std::string words;
            if (h.source_type == store::SourceType::OneDriveFile) {
                const auto& row = onedrive_rows.at(h.local_id);
                words = search::file_preview(h.chunk_text, row.indexed, IndexedFile{row.name, row.remote_path});
            } else {
                const auto indexed = local_indexed.find(h.local_id);
                const std::string_view text = indexed == local_indexed.end() ? std::string_view{} : indexed->second;
                words = search::file_preview(h.chunk_text, text, IndexedFile{local_rows.at(h.local_id).name, std::nullopt});
            }
            // Replaces whatever preview the entry was built with. An empty result is written as
            // null, so a reader need not treat "" as a separate case.
            hit.json["preview"] = words.empty() ? core::Json(nullptr) : core::Json(std::move(words));
            // Section and page are added only when the chunk has them; otherwise the keys are
            // absent, not null.
            if (h.section_title) hit.json["section_title"] = *h.section_title;
            if (h.page_number) hit.json["page_number"] = *h.page_number;
            out.push_back(std::move(hit));
        }
        return out;
    }

    core::Result<Outcome> hybrid(std::string_view query, const std::optional<std::string>& folder,
                                 std::size_t strategy_limit) const {
        log::info(kSearchModule, "Performing v2 hybrid search (FTS + vector)");
        const std::vector<store::SourceType> types = {store::SourceType::LocalFile, store::SourceType::OneDriveFile};
        // Asks for two chunks per wanted file, because several chunks can fall in the same file:
        // 20 files ask for 40 chunks, up to the search's own maximum.
        const std::uint64_t chunk_limit = std::min<std::uint64_t>(2 * strategy_limit, search::max_search_limit);
        auto found = options_.hybrid_search->hybrid_search(query, types, chunk_limit, nullptr);
        if (!found) return core::fail("Hybrid search failed: " + found.error().message());
        log::debug(kSearchModule, fmt::format("v2 hybrid search returned {} raw results", found->results.size()));
        Outcome outcome;
        // Taken before the check for an empty result, so an answer without files still reports how
        // the search ran.
        outcome.metadata = std::move(found->metadata);
        if (found->results.empty()) return outcome;
        auto files = TRY(chunk_hits_to_files(found->results, folder));
        // One entry per file, at its first position, holding its best-scoring chunk (the earlier on a tie).
        std::unordered_map<std::string, std::size_t> position;
        for (auto& hit : files) {
            // The map holds indexes, which stay valid while the vector grows. Chunks A 0.9, B 0.8,
            // A 0.95 give A 0.95 then B 0.8: the better chunk replaces the entry in place and
            // nothing is sorted again. The path is copied as the key before the hit is moved from.
            auto [it, inserted] = position.emplace(hit.file_path, outcome.files.size());
            if (inserted) {
                outcome.files.push_back(std::move(hit));
            } else if (hit.score > outcome.files[it->second].score) {
                outcome.files[it->second] = std::move(hit);
            }
        }
        if (outcome.files.size() > strategy_limit) outcome.files.resize(strategy_limit);
        // Counted after the cut but before search_files applies its source and extension filters,
        // so it can be larger than the answer's count.
        outcome.metadata->unique_files = outcome.files.size();
        log::info(kSearchModule, fmt::format("v2 hybrid search returning {} unique files", outcome.files.size()));
        return outcome;
    }

    core::Result<Outcome> keyword(std::string_view query, const std::optional<std::string>& folder,
                                  std::int32_t limit) const {
        log::info(kSearchModule, "Performing FTS-only search");
        Outcome outcome;
        // The files screen's keyword search: the exact bm25 order of every match, then the files holding the
        // query's CJK words inside longer runs.
        auto rows = search::keyword_search_files(*options_.pool, query, limit);
        if (!rows) return core::fail("FTS search failed: " + rows.error().message());
        std::size_t i = 0;
        for (const auto& row : *rows) {
            // The folder is applied to rows already fetched under the limit, so fewer than limit
            // files can come back.
            if (folder && !row.path.starts_with(store::folder_prefix(*folder))) continue;
            // The score only expresses rank: the first kept row gets 1.0, the second 0.97, the
            // third 0.94. The counter moves only for rows inside the folder, so skipped rows leave
            // no gaps.
            outcome.files.push_back(local_hit(row, 1.0f - 0.03f * static_cast<float>(i++), "fts"));
        }
        return outcome;
    }

    core::Result<Outcome> vector_only(std::string_view query, const std::optional<std::string>& folder,
                                      std::int32_t limit) const {
        log::info(kSearchModule, "Performing v2 vector-only search");
        Outcome outcome;
        auto embedding = options_.hybrid_search->generator()->embed_cancellable(query);
        if (!embedding) return core::fail("Vector search failed: " + embedding.error().message());
        store::UnifiedStore store(options_.hybrid_search->pool());
        const std::vector<store::SourceType> types = {store::SourceType::LocalFile, store::SourceType::OneDriveFile};
        // Fetches twice the limit in chunks, since the lookup and the folder test below can drop
        // some; the list is cut to the limit at the end.
        auto hits = store.vector_search(*embedding, types, 2 * static_cast<std::size_t>(limit), 0.3f);
        if (!hits) return core::fail("Vector search failed: " + hits.error().message());
        std::vector<search::RankedChunk> chunks;
        // Reshapes the store's hits so they can go through the same chunk_hits_to_files as the
        // hybrid search. The similarity becomes the score, and the Vector kind becomes the
        // match_type "vector". The values are given by position, so their order must follow the
        // fields of RankedChunk.
        for (const auto& h : *hits)
            chunks.push_back(search::RankedChunk{h.content_id, h.source_type, h.local_id, {},
                                                 truncate_with_ellipsis(h.chunk_text), h.section_title, h.page_number,
                                                 h.similarity, search::MatchKind::Vector});
        if (chunks.empty()) return outcome;
        search::resolve_source_names(*options_.pool, chunks);
        outcome.files = TRY(chunk_hits_to_files(chunks, folder));
        if (outcome.files.size() > static_cast<std::size_t>(limit)) outcome.files.resize(static_cast<std::size_t>(limit));
        return outcome;
    }

    // Lists files by extension and keeps those that hold every query term, local ones first and
    // OneDrive ones after. No index ranks these results; the scores fall with the position in the
    // listing.
    core::Result<Outcome> filtered_listing(std::string_view query, const std::vector<std::string>& extensions,
                                           const std::optional<std::string>& folder, std::int32_t limit,
                                           std::string_view source) const {
        Outcome outcome;
        std::vector<std::string> terms;
        {
            const std::string lower = core::ascii_lower(query);
            std::size_t i = 0;
            // Splits on whitespace and drops pieces of a single byte: "a tax form" gives "tax" and
            // "form". The length is in bytes, so one CJK character in UTF-8 still counts as a
            // term. The casts to unsigned char are needed because isspace is undefined for
            // negative values.
            while (i < lower.size()) {
                while (i < lower.size() && std::isspace(static_cast<unsigned char>(lower[i]))) ++i;
                std::size_t j = i;
                while (j < lower.size() && !std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
                if (j - i > 1) terms.push_back(lower.substr(i, j - i));
                i = j;
            }
        }
        std::vector<Hit> combined;
        // Local rows; the source filter applies before the cut so a "onedrive" request is not crowded out.
        if (source != "onedrive") {
            auto rows = store::query_visible_files(*options_.pool, extensions, folder, std::nullopt, limit, 0);
            if (!rows) return core::fail("Search failed: " + rows.error().message());
            std::size_t i = 0;
            for (const auto& row : *rows)
                if (matches_all_terms(terms, row.name, row.text_excerpt))
                    combined.push_back(local_hit(row, 1.0f - 0.05f * static_cast<float>(i++), "filter"));
        }
        // Lets the OneDrive scores carry on where the local ones stop: after 3 local matches (1.0,
        // 0.95, 0.90) the first OneDrive row read is given 0.85.
        const std::size_t local_count = combined.size();
        if (source != "local") {
            std::vector<std::string> patterns;
            // The WHERE clause consists of these conditions alone, so extensions must not be
            // empty. search_files ensures this by passing either one extension or the non-empty
            // list of a known file type.
            std::string conditions;
            for (const auto& ext : extensions) {
                if (!conditions.empty()) conditions += " OR ";
                conditions += "LOWER(name) LIKE ? ESCAPE '\\'";
                // Matches names that end in a dot and the extension: "PDF" becomes "%.pdf". An
                // underscore is escaped, as it would otherwise match any character. One pattern is
                // added per condition, in the same order as the question marks.
                patterns.push_back("%." + like_literal(core::ascii_lower(ext)));
            }
            std::vector<store::Param> params(patterns.begin(), patterns.end());
            // A failed connection or query here leaves the local matches as the answer, whereas a
            // failed local listing ends the search with an error.
            if (auto conn = options_.pool->acquire(token_)) {
                auto rows = (*conn)->fetch_all(
                    "SELECT rowid, name, remote_path, size_bytes, text_excerpt, modified_at FROM onedrive_files WHERE " +
                        conditions,
                    params);
                if (rows) {
                    std::size_t j = 0;
                    for (const auto& row : *rows) {
                        const std::string name = row.get<std::string>("name").value_or("");
                        const auto excerpt = row.get<std::optional<std::string>>("text_excerpt").value_or(std::nullopt);
                        const float score = 1.0f - 0.05f * static_cast<float>(local_count + j++);
                        if (!matches_all_terms(terms, name, excerpt)) continue;
                        const std::string remote_path =
                            row.get<std::optional<std::string>>("remote_path").value_or(std::nullopt).value_or("");
                        combined.push_back(onedrive_hit(
                            row.get<std::int64_t>("rowid").value_or(0), name, remote_path,
                            row.get<std::optional<std::int64_t>>("size_bytes").value_or(std::nullopt),
                            row.get<std::optional<std::string>>("modified_at").value_or(std::nullopt), score, "filter",
                            excerpt ? std::optional(take_chars(document_words(*excerpt, IndexedFile{name, remote_path}), 500))
                                    : std::nullopt));
                    }
                }
            }
        }
        // Local matches were added first, so the cut removes OneDrive entries before it touches
        // local ones.
        if (combined.size() > static_cast<std::size_t>(limit)) combined.resize(static_cast<std::size_t>(limit));
        outcome.files = std::move(combined);
        return outcome;
    }

private:
    const FilesServiceOptions& options_;
    const core::CancellationToken& token_;
};

}  // namespace

// Picks the strategy from the mode and the filter, then writes one answer for all of them.
// Failures are returned as an error JSON string as well, so the caller gets text in either case.
std::string FilesService::search_files(const SearchFilesRequest& request, const Token& token) {
    // A negative limit has no meaning: it would become an unbounded request, so it is clamped like a large one.
    const std::int32_t limit = std::clamp(request.limit.value_or(20), 0, 50);
    // Without a loaded model the hybrid service finds nothing (its chunks come from the embedding step): the
    // request is served as if there were no service, by the keyword index of files.
    const bool hybrid_available = !search::keyword_search_only(options_.hybrid_search.get());
    // The answer repeats this mode even when another strategy served the request; the match_type
    // of each file tells how it was really found.
    const std::string mode = request.mode.value_or(hybrid_available || options_.has_embeddings ? "hybrid" : "fts");
    const std::string source = request.source.value_or("all");
    log::info(kSearchModule, fmt::format("Search query='{}', mode={}, limit={}, folder={}, source={}", request.query, mode,
                                   limit, request.folder ? fmt::format("Some(\"{}\")", *request.folder) : "None",
                                   source));

    std::optional<std::vector<std::string>> filter;
    // An extension takes precedence over a file type when both are given. Leading dots are
    // removed, so ".pdf" and "pdf" ask for the same thing.
    if (request.extension) {
        std::string_view ext = *request.extension;
        while (ext.starts_with('.')) ext.remove_prefix(1);
        filter = std::vector<std::string>{std::string(ext)};
    } else if (request.file_type) {
        filter = file_type_extensions(*request.file_type);
        // An empty list means the type is not known. Stopping here also keeps an empty extension
        // list away from filtered_listing.
        if (filter->empty()) return tool_error_json("Unknown file type: " + *request.file_type);
    }

    Search search(options_, token);
    // Each path below either assigns this or returns, so the check after the branches sees a real
    // outcome.
    core::Result<Outcome> outcome;
    if (!filter) {
        if (mode == "hybrid") {
            if (hybrid_available) {
                outcome = search.hybrid(request.query, request.folder, static_cast<std::size_t>(limit));
            } else {
                if (options_.has_embeddings) log::warn(kSearchModule, "HybridSearch not available, falling back to FTS");
                outcome = search.keyword(request.query, request.folder, limit);
            }
        } else if (mode == "vector" || mode == "semantic") {
            // An explicit request for vector search is refused, not quietly answered by keywords
            // as the hybrid mode is.
            if (!hybrid_available)
                return tool_error_json("Vector/semantic search requested but HybridSearch not available");
            outcome = search.vector_only(request.query, request.folder, limit);
        } else {
            // Takes "fts" and any mode name not handled above.
            outcome = search.keyword(request.query, request.folder, limit);
        }
        // Runs after the strategy has cut its list to the limit, so a request for one source can
        // return fewer files than the limit. A failed outcome is left alone and reported below.
        if (outcome) std::erase_if(outcome->files, [&](const Hit& h) { return !matches_source(source, h.file_path); });
    } else {
        // Both sides of the extension comparison are lowercased, so a filter "PDF" finds a file
        // stored with "pdf" and the reverse.
        std::vector<std::string> lowered;
        for (const auto& e : *filter) lowered.push_back(core::ascii_lower(e));
        bool done = false;
        // With a filter the mode is not consulted: the hybrid search is tried whenever it is
        // available, and the listing steps in when it leaves nothing.
        if (hybrid_available) {
            // Asks for three times the limit because the filter below discards files: a limit of
            // 20 considers up to 60 before the list is cut back to 20.
            outcome = search.hybrid(request.query, request.folder, 3 * static_cast<std::size_t>(limit));
            // An error ends the request here; only an empty result leads on to the listing.
            if (!outcome) return tool_error_json(outcome.error().message());
            std::erase_if(outcome->files, [&](const Hit& h) {
                return !matches_source(source, h.file_path) || !h.extension ||
                       std::find(lowered.begin(), lowered.end(), core::ascii_lower(*h.extension)) == lowered.end();
            });
            if (outcome->files.size() > static_cast<std::size_t>(limit))
                outcome->files.resize(static_cast<std::size_t>(limit));
            done = !outcome->files.empty();
        }
        // Replaces the whole outcome, including any metadata of the hybrid attempt, so
        // pipeline_metadata is null for a listing.
        if (!done) outcome = search.filtered_listing(request.query, *filter, request.folder, limit, source);
    }
    if (!outcome) return tool_error_json(outcome.error().message());

    core::Json files = core::Json::array();
    for (auto& hit : outcome->files) files.push_back(std::move(hit.json));
    core::Json out = core::Json::object();
    out["type"] = "search_results";
    out["query"] = request.query;
    out["mode"] = mode;
    // Must be read before the next line moves the array away.
    out["count"] = files.size();
    out["files"] = std::move(files);
    out["pipeline_metadata"] = outcome->metadata ? search::metadata_to_json(*outcome->metadata) : core::Json(nullptr);
    return write_sorted_answer(out);
}

FilesService::FilesService(FilesServiceOptions options) : options_(std::move(options)) {}

}  // namespace lumora::tools::files
