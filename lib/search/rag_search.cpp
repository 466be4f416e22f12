#include "search/rag_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text/time_format.h"
#include "log/logger.h"
#include "store/file_queries.h"

namespace lumora::search {

const core::json::Record<FileSearchResult>& json_record(core::json::Tag<FileSearchResult>) {
    using core::json::field;
    using T = FileSearchResult;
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

}  // namespace

core::Result<std::vector<FileSearchResult>> rag_search(store::DbPool& pool, const HybridSearch* service,
                                                       std::string_view query, std::int32_t limit,
                                                       const std::optional<ChatScopeArg>& scope) {
    // A negative limit would mean "no limit" to SQLite; a huge one is cut to what one search returns.
    limit = std::clamp<std::int32_t>(limit, 0, static_cast<std::int32_t>(max_search_limit));
    log::info("rag_search", fmt::format("Query: {} chars, Limit: {}, Scope: {}", query.size(), limit,
                                        scope ? (scope->all.value_or(false) ? "all" : "local files") : "None"));
    log::debug("rag_search", fmt::format("Query: '{}'", query));
    std::vector<FileSearchResult> results;
    if (service == nullptr) {
        log::info("rag_search", "HybridSearch not available, falling back to FTS");
        auto rows = store::search_visible_files(pool, query, limit);
        if (!rows) return core::fail(rows.error().message());
        for (std::size_t i = 0; i < rows->size(); ++i) {
            const auto& row = (*rows)[i];
            results.push_back(FileSearchResult{std::to_string(row.id), row.path, row.name,
                                               row.text_excerpt.value_or(""),
                                               1.0F - 0.03F * static_cast<float>(i), row.ext.value_or(""),
                                               modified_text(row.modified_at), std::vector<std::string>{std::string(query)},
                                               std::nullopt, std::nullopt});
        }
        return results;
    }
    std::optional<std::vector<store::SourceType>> types;
    if (!(scope && scope->all.value_or(false))) types = std::vector<store::SourceType>{store::SourceType::LocalFile};
    auto outcome = service->search(query, types, static_cast<std::uint64_t>(std::max(limit, 0)));
    if (!outcome) return core::fail(outcome.error().message());
    if (outcome->results.empty()) return results;
    std::vector<std::int64_t> ids;
    // Only local-file hits name a `files` row; another kind's local id belongs to its own table.
    for (const auto& hit : outcome->results) {
        if (hit.source_type == store::SourceType::LocalFile) ids.push_back(hit.local_id);
    }
    if (ids.empty()) return results;
    // Through the view: files removed from the index stay out even while their chunks remain.
    std::string placeholders;
    std::vector<store::Param> params;
    for (const auto& id : ids) {
        placeholders += placeholders.empty() ? "?" : ",?";
        params.emplace_back(id);
    }
    auto connection = pool.acquire();
    if (!connection) return core::fail(connection.error().message());
    auto rows = (*connection)->fetch_all(
        fmt::format("SELECT * FROM VisibleIndexedFiles WHERE id IN ({})", placeholders), std::span<const store::Param>(params));
    if (!rows) return core::fail(rows.error().message());
    std::map<std::int64_t, store::FileRow> by_id;
    for (const auto& row : *rows) {
        auto file = store::file_row_from(row);
        if (file) by_id.emplace(file->id, std::move(*file));
    }
    for (const auto& hit : outcome->results) {
        if (hit.source_type != store::SourceType::LocalFile) continue;
        auto found = by_id.find(hit.local_id);
        if (found == by_id.end()) continue;
        const auto& row = found->second;
        std::vector<std::string> matched;
        if (hit.match_kind != MatchKind::Vector) matched.emplace_back(query);
        if (hit.match_kind != MatchKind::Keyword) matched.emplace_back("semantic search");
        results.push_back(FileSearchResult{std::to_string(hit.local_id), row.path, row.name, hit.chunk_text,
                                           hit.score, row.ext.value_or(""), modified_text(row.modified_at),
                                           std::move(matched), hit.page_number, std::nullopt});
    }
    return results;
}

}  // namespace lumora::search
