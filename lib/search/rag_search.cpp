/*
 * Answers a query along one of two paths and returns results of one shape. Without a usable
 * embedding model, rows of the keyword search become results directly. Otherwise the hybrid
 * service returns chunk hits, whose file ids are gathered by source and read in bulk into maps;
 * the hits are then walked in their own order to fill in paths, names, previews and dates. Hits
 * without a stored row drop out in that walk, so fewer results than hits can come back.
 */
#include "search/rag_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text/time_format.h"
#include "log/logger.h"
#include "search/document_words.h"
#include "search/file_keyword_search.h"
#include "store/file_queries.h"
#include "store/onedrive_storage.h"
#include "store/text_heads.h"

namespace lumora::search {

const core::json::Record<FileSearchResult>& json_record(core::json::Tag<FileSearchResult>) {
    using core::json::field;
    using T = FileSearchResult;
    // Built once, on the first call, and shared from then on; each entry ties a JSON name to a
    // member, so a member added to the struct needs its own entry here to be carried.
    static const core::json::Record<T> record(
        "FileSearchResult", field("id", &T::id), field("file_path", &T::file_path),
        field("file_name", &T::file_name), field("content_preview", &T::content_preview),
        field("relevance_score", &T::relevance_score), field("file_type", &T::file_type),
        field("modified_at", &T::modified_at), field("matched_keywords", &T::matched_keywords),
        field("page_number", &T::page_number), field("chunk_index", &T::chunk_index));
    return record;
}

const core::json::Record<ChatScopeArg>& json_record(core::json::Tag<ChatScopeArg>) {
    using core::json::field;
    using T = ChatScopeArg;
    static const core::json::Record<T> record("ChatScope", field("all", &T::all),
                                              field("source_type", &T::source_type),
                                              field("integration", &T::integration));
    return record;
}

namespace {

std::string modified_text(const std::optional<std::int64_t>& seconds) {
    if (!seconds) return "";
    // Far outside the calendar the clock can represent: no date rather than a wrong one.
    if (*seconds < -62135596800LL || *seconds > 253402300799LL) return "";
    const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(*seconds));
    return core::format_rfc3339(t, core::SecondsDigits::Secs, false);
}

// What a OneDrive hit needs from its table; modified_at is read as text and goes to the result as
// it stands, unlike a local file's seconds.
struct OneDriveHitRow {
    std::string name;
    std::string remote_path;
    std::string modified_at;
};

// Three ids give "?,?,?"; zero gives an empty text, and the callers skip their statement in that
// case.
std::string id_placeholders(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += i == 0 ? "?" : ",?";
    return text;
}

std::vector<store::Param> id_params(const std::vector<std::int64_t>& ids) {
    return std::vector<store::Param>(ids.begin(), ids.end());
}

// Whether the item behind a hit of another kind is still stored (teams chats and messages share their table's key).
bool row_exists(store::Connection& connection, store::SourceType type, const std::string& content_id) {
    std::string_view sql;
    switch (type) {
        case store::SourceType::Calendar: sql = "SELECT COUNT(*) FROM calendar_events WHERE id = ?"; break;
        case store::SourceType::Email: sql = "SELECT COUNT(*) FROM emails WHERE message_id = ?"; break;
        case store::SourceType::TeamsMessage: sql = "SELECT COUNT(*) FROM teams_messages WHERE id = ?"; break;
        case store::SourceType::TeamsChat: sql = "SELECT COUNT(*) FROM teams_chats WHERE id = ?"; break;
        case store::SourceType::OneNotePage: sql = "SELECT COUNT(*) FROM onenote_pages WHERE id = ?"; break;
        default: return false;
    }
    // A count that cannot be read is taken as no row, so one failed lookup drops its hit instead
    // of failing the search.
    auto found = connection.fetch_int(sql, {content_id});
    return found && *found > 0;
}

}  // namespace

bool keyword_search_only(const HybridSearch* service) {
    // The tests run in this order because each one dereferences what the one before found present;
    // a false answer also tells rag_search that service is not null.
    return service == nullptr || !service->generator() || !service->generator()->model_ready();
}

core::Result<std::vector<FileSearchResult>> rag_search(store::DbPool& pool, const HybridSearch* service,
                                                       std::string_view query, std::int32_t limit,
                                                       const std::optional<ChatScopeArg>& scope) {
    // A negative limit would mean "no limit" to SQLite; a huge one is cut to what one search returns.
    limit = std::clamp<std::int32_t>(limit, 0, static_cast<std::int32_t>(max_search_limit));
    log::info("rag_search", fmt::format("Query: {} chars, Limit: {}, Scope: {}", query.size(), limit,
                                        scope ? (scope->all.value_or(false) ? "all" : "local files") : "None"));
    log::debug("rag_search", fmt::format("Query: '{}'", query));
    std::vector<FileSearchResult> results;
    if (keyword_search_only(service)) {
        log::info("rag_search", "HybridSearch not available, falling back to FTS");
        auto rows = keyword_search_files(pool, query, limit);
        if (!rows) return core::fail(rows.error().message());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const auto& row = (*rows)[i];
            // Relevance comes from the position alone: the first row gets 1.0, the second 0.97,
            // the fifth 0.88. The whole query stands as the single matched keyword, and page and
            // chunk index stay unset, as a row stands for a file.
            results.push_back(FileSearchResult{std::to_string(row.id), row.path, row.name,
                                               row.text_excerpt.value_or(""),
                                               1.0F - 0.03F * static_cast<float>(i), row.ext.value_or(""),
                                               modified_text(row.modified_at), std::vector<std::string>{std::string(query)},
                                               std::nullopt, std::nullopt});
        }
        return results;
    }
    std::optional<std::vector<store::SourceType>> types;
    // Unset types mean every kind. A missing scope, a missing `all` and an `all` of false each
    // narrow the search to local files.
    if (!(scope && scope->all.value_or(false))) types = std::vector<store::SourceType>{store::SourceType::LocalFile};
    auto outcome = service->search(query, types, static_cast<std::uint64_t>(std::max(limit, 0)));
    if (!outcome) return core::fail(outcome.error().message());
    if (outcome->results.empty()) return results;
    // Each hit is resolved in its own source: local files through the view of visible files (a file removed from
    // the index stays out while its chunks remain), OneDrive files through their table, and the other kinds by the
    // label the search gave them from their own table. A hit whose row is gone is dropped.
    std::vector<std::int64_t> file_ids;
    std::vector<std::int64_t> onedrive_ids;
    for (const auto& hit : outcome->results) {
        if (hit.source_type == store::SourceType::LocalFile) file_ids.push_back(hit.local_id);
        if (hit.source_type == store::SourceType::OneDriveFile) onedrive_ids.push_back(hit.local_id);
    }
    // Taken only after the search has returned, so this function holds no pooled connection while
    // the service works.
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error().message());
    std::map<std::int64_t, store::FileRow> files;
    if (!file_ids.empty()) {
        // Two chunks of one file put its id in the list twice: hits on 7, 7 and 9 bind three
        // parameters but yield at most two rows, and both hits on 7 later share one map entry.
        auto rows = (*connection)->fetch_all(
            fmt::format("SELECT {} FROM VisibleIndexedFiles WHERE id IN ({})", store::file_hit_columns,
                        id_placeholders(file_ids.size())),
            id_params(file_ids));
        if (!rows) return core::fail(rows.error().message());
        for (const auto& row : *rows) {
            auto file = store::file_row_from(row);
            // A row that does not convert is left out, which later drops its hits as if the file
            // were gone.
            if (file) files.emplace(file->id, std::move(*file));
        }
    }
    // The start of the text each file was chunked from, where a chunk's place in it is found (its preview is the
    // document's words, not the frame a first chunk starts with).
    auto indexed = store::file_indexed_text_heads(**connection, file_ids);
    if (!indexed) return core::fail(indexed.error().message());
    std::map<std::int64_t, OneDriveHitRow> onedrive;
    std::map<std::int64_t, std::string> drive_indexed;
    if (!onedrive_ids.empty()) {
        auto rows = (*connection)->fetch_all(
            fmt::format("SELECT rowid, name, remote_path, modified_at FROM onedrive_files WHERE rowid IN ({})",
                        id_placeholders(onedrive_ids.size())),
            id_params(onedrive_ids));
        if (!rows) return core::fail(rows.error().message());
        for (const auto& row : *rows) {
            auto id = row.get<std::int64_t>("rowid");
            auto name = row.get<std::string>("name");
            // Without an id no hit can be matched to the row, and without a name there is nothing
            // to show; a null path or date only becomes an empty text.
            if (!id || !name) continue;
            const std::string path = row.get<std::string>("remote_path").value_or("");
            onedrive.emplace(*id, OneDriveHitRow{*name, path, row.get<std::string>("modified_at").value_or("")});
            auto excerpt = store::onedrive_text_head(**connection, *id);
            if (!excerpt) return core::fail(excerpt.error().message());
            // Stored in the same pass as the onedrive entry, and a failed read returns before this
            // point, so a hit that finds its row below also finds its text.
            drive_indexed.insert_or_assign(*id, store::onedrive_indexed_text(*name, path, *excerpt));
        }
    }
    for (const auto& hit : outcome->results) {
        std::vector<std::string> matched;
        // The two tests exclude rather than select, so a hit whose kind is neither Vector nor
        // Keyword passes both and lists the query as well as "semantic search".
        if (hit.match_kind != MatchKind::Vector) matched.emplace_back(query);
        if (hit.match_kind != MatchKind::Keyword) matched.emplace_back("semantic search");
        // Starts from what the hit itself knows; the branches below fill in the rest. Items that
        // are neither local nor OneDrive files keep the hit's chunk text as preview and an empty
        // path and date.
        FileSearchResult result{std::to_string(hit.local_id), "", "", hit.chunk_text, hit.score, "", "",
                                std::move(matched), hit.page_number, std::nullopt};
        if (hit.source_type == store::SourceType::LocalFile) {
            auto found = files.find(hit.local_id);
            if (found == files.end()) continue;
            const auto& row = found->second;
            result.file_path = row.path;
            result.file_name = row.name;
            result.content_preview =
                file_preview(hit.chunk_text, (*indexed)[hit.local_id], IndexedFile{row.name, std::nullopt});
            result.file_type = row.ext.value_or("");
            result.modified_at = modified_text(row.modified_at);
        } else if (hit.source_type == store::SourceType::OneDriveFile) {
            auto found = onedrive.find(hit.local_id);
            if (found == onedrive.end()) continue;
            const auto& row = found->second;
            result.file_path = row.remote_path.empty() ? std::string("OneDrive") : "OneDrive:" + row.remote_path;
            result.file_name = row.name;
            result.content_preview =
                file_preview(hit.chunk_text, drive_indexed[hit.local_id], IndexedFile{row.name, row.remote_path});
            // Only the part after the last dot counts: "report.v2.pdf" gives "pdf", while a name
            // without a dot or ending in one gives an empty type.
            const auto dot = row.name.rfind('.');
            result.file_type = dot == std::string::npos ? std::string() : row.name.substr(dot + 1);
            result.modified_at = row.modified_at;
        } else {
            if (!row_exists(**connection, hit.source_type, hit.content_id)) continue;
            // These kinds are addressed by their text key, the one row_exists just looked up, so
            // it replaces the numeric local_id set above.
            result.id = hit.content_id;
            result.file_name = hit.source_name;
            result.file_type = std::string(store::source_type_name(hit.source_type));
        }
        results.push_back(std::move(result));
    }
    return results;
}

}  // namespace lumora::search
