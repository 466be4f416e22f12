#include "mail/mail_retrieval_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "log/logger.h"
#include "store/desktop_rows.h"
#include "store/fts_bm25.h"
#include "store/fts_heads.h"
#include "store/source_type.h"
#include "store/unified_store.h"

namespace lumora::mail {

namespace {

constexpr std::string_view retrieval_log = "email";
constexpr std::size_t preview_chars = 200;
constexpr float min_vector_score = 0.3F;
// The most chunks one search asks the index for: twice as many neighbours is sqlite-vec's own maximum (4096), and
// as many e-mails as a list holds are far fewer chunks unless each e-mail is dozens of windows long.
constexpr std::size_t max_chunks_asked = 2048;

std::string result_preview(std::string_view text) { return std::string(core::first_chars(text, preview_chars)); }

std::string result_text(const store::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value && *value ? **value : std::string();
}

std::optional<std::string> result_optional_text(const store::Row& row, std::string_view column) {
    auto value = row.get<std::optional<std::string>>(column);
    return value ? *value : std::nullopt;
}

}  // namespace

const core::json::Record<EmailSearchResult>& json_record(core::json::Tag<EmailSearchResult>) {
    using core::json::field;
    using T = EmailSearchResult;
    static const core::json::Record<T> record(
        "EmailSearchResult", field("message_id", &T::message_id), field("subject", &T::subject),
        field("from_name", &T::from_name), field("from_email", &T::from_email),
        field("received_datetime", &T::received_datetime), field("content_preview", &T::content_preview),
        field("score", &T::score), field("web_link", &T::web_link), field("folder_id", &T::folder_id),
        field("matched_keywords", &T::matched_keywords));
    return record;
}

std::string email_match_expression(std::string_view query) {
    std::string expression;
    for (const auto word : core::split_white_space(query)) {
        std::string bare;
        // FTS5 reads a string up to a NUL byte, so one would leave the quoted word unterminated.
        for (const char c : word) {
            if (c != '"' && c != '\0') bare.push_back(c);
        }
        if (bare.empty()) continue;
        if (!expression.empty()) expression += " OR ";
        expression += '"' + bare + '"';
    }
    return expression;
}

core::Result<std::vector<EmailSearchResult>> fts_search_emails(store::DbPool& pool, std::string_view query,
                                                               std::optional<std::int32_t> limit) {
    log::debug(retrieval_log, fmt::format("FTS search for: {}", query));
    const std::int32_t effective = limit ? std::min<std::int32_t>(*limit, 100) : 20;
    const std::string expression = email_match_expression(query);
    if (expression.empty()) return std::vector<EmailSearchResult>{};  // nothing to look for, as on the other screens
    auto connection = pool.acquire();
    if (!connection) return core::fail(fmt::format("FTS search failed: {}", connection.error().message()));
    // The exact best mail rows by bm25 (store/fts_heads.h, through the mail type's own heads), read a growing
    // batch at a time with their e-mails' rows, until the list is full; the rows are those of the whole match
    // ordered by score, each distinct row once.
    const std::size_t wanted = effective < 0 ? std::numeric_limits<std::size_t>::max()
                                             : static_cast<std::size_t>(effective);
    std::size_t batch = std::clamp<std::size_t>(wanted, 16, 1024) * 2;
    const std::string mail_type(store::source_type_name(store::SourceType::Email));
    auto rows = [&]() -> core::Result<std::vector<store::EmailFtsHitRow>> {
        std::vector<store::EmailFtsHitRow> out;
        auto ranking = TRY(store::rank_top_by_bm25(**connection, "unified_chunks_fts", expression, batch, {},
                                                   std::span(&mail_type, 1)));
        std::set<std::tuple<std::string, std::optional<std::string>, std::optional<std::string>,
                            std::optional<std::string>, std::string, std::string, std::optional<std::string>,
                            std::optional<std::string>, double>>
            seen;
        while (out.size() < wanted) {
            const auto best = ranking.next(batch);
            if (best.empty()) break;
            batch *= 2;
            const std::string ranked = store::json_ranked_rows(best);
            const store::Param params[] = {ranked};
            auto page = TRY(store::read_rows(
                **connection, store::EmailFtsHitRow::layout(),
                "SELECT e.message_id, e.subject, e.from_name, e.from_email, e.received_datetime, f.chunk_text, "
                "e.web_link, e.folder_id, CAST(json_extract(j.value, '$[1]') AS REAL) AS score FROM json_each(?) AS j "
                "JOIN unified_chunks_fts AS f ON f.rowid = json_extract(j.value, '$[0]') JOIN emails e ON "
                "f.content_id = e.message_id WHERE f.source_type = 'Email' ORDER BY j.key",
                params, "email_fts_search"));
            for (auto& row : page) {
                if (out.size() >= wanted) break;
                if (!seen.emplace(row.message_id, row.subject, row.from_name, row.from_email, row.received_datetime,
                                  row.chunk_text, row.web_link, row.folder_id, row.score)
                         .second) {
                    continue;
                }
                out.push_back(std::move(row));
            }
        }
        return out;
    }();
    if (!rows) return core::fail(fmt::format("FTS search failed: {}", rows.error().message()));
    std::vector<std::string> keywords;
    for (const auto word : core::split_white_space(query)) keywords.emplace_back(word);
    std::vector<EmailSearchResult> hits;
    hits.reserve(rows->size());
    for (auto& row : *rows) {
        EmailSearchResult hit;
        hit.message_id = std::move(row.message_id);
        hit.subject = std::move(row.subject).value_or("");
        hit.from_name = std::move(row.from_name).value_or("");
        hit.from_email = std::move(row.from_email).value_or("");
        hit.received_datetime = std::move(row.received_datetime);
        hit.content_preview = result_preview(row.chunk_text);
        hit.score = -static_cast<float>(row.score);
        hit.web_link = std::move(row.web_link);
        hit.folder_id = std::move(row.folder_id);
        hit.matched_keywords = keywords;
        hits.push_back(std::move(hit));
    }
    log::info(retrieval_log, fmt::format("FTS search found {} results", hits.size()));
    return hits;
}

core::Result<std::vector<EmailSearchResult>> vector_search_emails(store::DbPool& pool, const QueryEmbedder& embed,
                                                                  std::string_view query,
                                                                  std::optional<std::int32_t> limit) {
    const std::int32_t effective = limit ? std::min<std::int32_t>(*limit, 50) : 10;
    auto vector = embed(query);
    if (!vector) return core::fail(fmt::format("Failed to generate query embedding: {}", vector.error().message()));

    auto any_row = [&]() -> core::Result<std::int64_t> {
        auto connection = TRY(pool.acquire());
        return connection->fetch_int("SELECT EXISTS (SELECT 1 FROM unified_embeddings WHERE source_type = 'Email')");
    }();
    if (!any_row) return core::fail(fmt::format("Vector search failed: {}", any_row.error().message()));
    if (*any_row == 0) {
        log::info(retrieval_log, "No vector results, falling back to FTS");
        return fts_search_emails(pool, query, limit);
    }

    // The nearest mail chunks come from the one vector index, limited to mail; the pool outlives this call, so the
    // store borrows it without owning it.
    const store::UnifiedStore index(std::shared_ptr<store::DbPool>(std::shared_ptr<void>(), &pool));
    const std::vector<store::SourceType> mail_only{store::SourceType::Email};
    // 0 stops the walk after the first hit; a negative limit bounds nothing, so every mail chunk above the floor
    // is ranked, which only reading every mail vector can do.
    const std::size_t wanted = effective < 0 ? std::numeric_limits<std::size_t>::max()
                                             : std::max<std::size_t>(static_cast<std::size_t>(effective), 1);
    // Several chunks of one e-mail, or chunks whose e-mail is gone, take places among the nearest: the chunk count
    // grows until the e-mails fill the list or the chunks above the floor run out.
    std::size_t chunk_count = effective < 0 ? wanted : wanted * 2;
    std::vector<EmailSearchResult> hits;
    std::unordered_map<std::string, std::optional<store::Row>> mails;  // looked up once across the rounds
    for (;;) {
        auto chunks = effective < 0
                          ? index.exact_search(*vector, mail_only, chunk_count, min_vector_score)
                          : index.vector_search(*vector, mail_only, chunk_count, min_vector_score);
        if (!chunks) return core::fail(fmt::format("Vector search failed: {}", chunks.error().message()));
        auto connection = pool.acquire();
        if (!connection) return core::fail(fmt::format("Vector search failed: {}", connection.error().message()));
        hits.clear();
        std::unordered_set<std::string> returned;
        for (const auto& chunk : *chunks) {
            if (returned.contains(chunk.content_id)) continue;
            auto mail = mails.find(chunk.content_id);
            if (mail == mails.end()) {
                auto row = (*connection)->fetch_optional(
                    "SELECT subject, from_name, from_email, received_datetime, web_link, folder_id FROM emails WHERE "
                    "message_id = ? LIMIT 1",
                    {chunk.content_id});
                if (!row) return core::fail(fmt::format("Vector search failed: {}", row.error().message()));
                mail = mails.emplace(chunk.content_id, std::move(*row)).first;
            }
            if (!mail->second) continue;  // the e-mail is no longer stored
            returned.insert(chunk.content_id);
            const store::Row& row = *mail->second;
            EmailSearchResult hit;
            hit.message_id = chunk.content_id;
            hit.subject = result_text(row, "subject");
            hit.from_name = result_text(row, "from_name");
            hit.from_email = result_text(row, "from_email");
            hit.received_datetime = result_text(row, "received_datetime");
            hit.content_preview = result_preview(chunk.chunk_text);
            hit.score = chunk.similarity;
            hit.web_link = result_optional_text(row, "web_link");
            hit.folder_id = result_optional_text(row, "folder_id");
            hits.push_back(std::move(hit));
            if (hits.size() >= wanted) break;
        }
        if (hits.size() >= wanted || chunks->size() < chunk_count || effective < 0) break;
        if (chunk_count >= max_chunks_asked) break;
        chunk_count = std::min(chunk_count * 4, max_chunks_asked);
    }
    log::info(retrieval_log, fmt::format("RAG search found {} results", hits.size()));
    return hits;
}

}  // namespace lumora::mail
