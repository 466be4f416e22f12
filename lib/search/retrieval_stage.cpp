/*
 * Gathers the candidate chunks of a query in two lists, one by keywords and one by embedding
 * similarity. RetrievalStage::execute narrows the source types, runs both halves at the same time
 * and joins them before it writes either list to the SearchContext. keyword_search fills its list
 * from the full-text ranking and, if room is left, from a substring search for CJK words.
 * resolve_source_names then gives the chunks readable labels. A half that fails is logged and
 * leaves its list empty, so the other half still answers.
 */
#include "search/retrieval_stage.h"

#include <fmt/format.h>

#include <bit>
#include <future>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "log/logger.h"
#include "search/cjk_words.h"
#include "store/cjk_grams.h"
#include "store/bulk_removal.h"
#include "store/embedding_error.h"
#include "store/fts_heads.h"
#include "store/fts_query.h"
#include "store/id_list.h"

namespace lumora::search {

namespace {

using store::SourceType;

std::string placeholders(std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ",?";
    return out;
}

// Columns by position: the statements' column names are not all plain names.
std::optional<std::string> optional_text(const store::Row& row, std::size_t column) {
    const auto& value = row.at(column);
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    // An integer column comes back as decimal text, so a numeric key can still serve as a content
    // id; NULL gives no text.
    if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
    return std::nullopt;
}

std::string text_at(const store::Row& row, std::size_t column) { return optional_text(row, column).value_or(""); }

std::optional<std::int64_t> int_at(const store::Row& row, std::size_t column) {
    const auto& value = row.at(column);
    if (const auto* number = std::get_if<std::int64_t>(&value)) return *number;
    return std::nullopt;
}

}  // namespace

// Both passes feed one list through `take`. A database error in either ends the search, and the
// chunks found so far are not returned.
core::Result<std::vector<RankedChunk>> keyword_search(store::DbPool& pool, std::string_view query,
                                                      const std::optional<std::vector<SourceType>>& types,
                                                      std::size_t limit) {
    // The type texts come from the enumeration, never from the caller.
    std::string filter;
    if (types) {
        std::vector<std::string> names;
        for (auto type : *types) names.push_back(fmt::format("'{}'", store::source_type_name(type)));
        filter = fmt::format("AND e.source_type IN ({})", fmt::join(names, ","));
    }
    const std::string expression = store::build_fts_or_query(query);
    // A query that yields no index expression ends both passes, the CJK text search included.
    if (expression.empty()) return std::vector<RankedChunk>{};
    auto connection = TRY(store::database_result(pool.acquire()));
    // The fenced chunks of a type stored again since its removal began are passed over (the text scans too).
    filter += store::fence_exclusion_sql(TRY(store::database_result(store::partial_chunk_fences(*connection))), "e");
    std::vector<RankedChunk> chunks;
    // Chunks are told apart by type, content id and stored text, not by row id, so equal text
    // stored twice for one item appears once. The separator keeps neighbouring fields from running
    // together: without it "ab" with "c" and "a" with "bc" would make one key.
    std::unordered_set<std::string> seen;
    auto take = [&](const store::Row& row, float score) {
        if (!seen.insert(fmt::format("{}\x1f{}\x1f{}", text_at(row, 1), text_at(row, 0), text_at(row, 3))).second) return;
        RankedChunk chunk;
        chunk.content_id = text_at(row, 0);
        chunk.source_type = store::parse_source_type(text_at(row, 1)).value_or(SourceType::LocalFile);
        chunk.local_id = int_at(row, 2).value_or(0);
        chunk.chunk_text = chunk_preview(text_at(row, 3));
        chunk.section_title = optional_text(row, 4);
        if (auto page = int_at(row, 5)) chunk.page_number = static_cast<std::int32_t>(*page);
        chunk.score = score;
        chunk.match_kind = MatchKind::Keyword;
        // A provisional label: resolve_source_names replaces it when it finds the item, and
        // otherwise keeps it unless it is empty.
        chunk.source_name = chunk.section_title.value_or("");
        chunks.push_back(std::move(chunk));
    };
    // The exact best rows by BM25 (store/fts_heads.h), common words included: the best-matching chunks are found
    // wherever they sit in the index. Their chunk rows are read best first, a batch at a time, until the list is
    // full (chunks of other types or already taken are passed over; the batches grow, so a filter that passes few
    // chunks costs a few rounds).
    // A type filter is the ranking's own (each type has its heads), so a rare or empty type costs no more than the
    // whole index; the chunk rows keep the filter too.
    std::vector<std::string> type_names;
    if (types) {
        for (auto type : *types) type_names.emplace_back(store::source_type_name(type));
    }
    // At least 64, so a limit of 10 starts at 64 and one of 50 at 100. The surplus makes up for
    // rows that the filter or `take` passes over.
    std::size_t batch = std::max<std::size_t>(limit * 2, 64);
    // A list that allows no type finds nothing. It must stop here, since it leaves type_names
    // empty just as a missing filter does, and the ranking could not tell the two apart.
    if (types && types->empty()) return chunks;
    auto ranking = TRY(store::database_result(
        store::rank_top_by_bm25(*connection, "unified_chunks_fts", expression, batch, {}, type_names)));
    // The ids travel as one JSON parameter, so the same statement text serves batches of any size.
    // Columns 0 to 5 are in the order `take` reads them; column 6 is only for finding the row's
    // rank.
    const std::string chunk_rows = fmt::format(
        "SELECT e.content_id, e.source_type, e.local_id, e.chunk_text, e.section_title, e.page_number, e.id FROM "
        "unified_embeddings e WHERE e.id IN (SELECT value FROM json_each(?)) {}",
        filter);
    while (chunks.size() < limit) {
        const auto best = ranking.next(batch);
        if (best.empty()) break;
        batch *= 2;
        std::vector<std::int64_t> rowids;
        std::unordered_map<std::int64_t, std::size_t> rank;
        for (std::size_t i = 0; i < best.size(); ++i) {
            rowids.push_back(best[i].rowid);
            rank.emplace(best[i].rowid, i);
        }
        const std::string ids = store::json_id_list(rowids);
        auto rows = TRY(store::database_result(connection->fetch_all(chunk_rows, {ids})));
        // IN returns rows in no promised order, so they are put back in rank order by column 6.
        // The lookup cannot miss, as the statement returns only ids that were just sent.
        std::ranges::sort(rows, {}, [&](const store::Row& row) { return rank.at(int_at(row, 6).value_or(0)); });
        for (const auto& row : rows) {
            if (chunks.size() == limit) break;
            // SQLite's BM25 gives better matches lower values, so the sign is turned to make
            // higher better: -7.2 becomes 7.2.
            take(row, -static_cast<float>(best[rank.at(int_at(row, 6).value_or(0))].score));
        }
    }

    // Words inside a run of CJK characters are not tokens of the index: look for them in the stored texts, the
    // chunks holding more of them first, after the index's own hits.
    if (chunks.size() < limit) {
        const auto words = cjk_query_words(query);
        if (!words.empty()) {
            std::vector<std::string> tests;
            std::vector<store::Param> params;
            for (std::size_t i = 0; i < words.size(); ++i) {
                // Each test is worth 0 or 1, and their sum is the number of words the chunk holds.
                // The COALESCE matters: with a NULL title, a word absent from the text would make
                // its test NULL and the sum NULL as well, and a chunk holding other words would be
                // lost. The numbered parameter lets one bound word serve both places.
                tests.push_back(fmt::format("(instr(e.chunk_text, ?{0}) > 0 OR instr(COALESCE(e.section_title, ''), "
                                            "?{0}) > 0)",
                                            i + 1));
                params.emplace_back(words[i]);
            }
            // Parameters are bound by position, so the order of the pushes must follow these
            // numbers: with two words, ?1 and ?2 are the words, ?3 the limit and ?4 the gram
            // expression.
            const std::size_t limit_at = words.size() + 1, match_at = words.size() + 2;
            // The inner SELECT is left open at WHERE 1: both uses append their AND conditions,
            // close the parenthesis and then filter on found.
            const std::string head = fmt::format(
                "SELECT content_id, source_type, local_id, chunk_text, section_title, page_number FROM (SELECT e.id, "
                "e.content_id, e.source_type, e.local_id, e.chunk_text, e.section_title, e.page_number, {} AS found "
                "FROM unified_embeddings e WHERE 1",
                fmt::join(tests, " + "));
            // The gram index names the chunks that can hold a word; the same tests then decide, so the hits are
            // those of reading every text, which is what happens without the index.
            std::vector<std::string> word_expressions;
            if (TRY(store::database_result(store::cjk_grams_ready(*connection)))) {
                for (const auto& word : words) {
                    auto expression = store::cjk_gram_query(std::span<const std::string>(&word, 1));
                    // One word without an expression rules the index out for the whole query,
                    // since a level could then miss chunks that hold that word; the empty list
                    // sends the search to the full scan.
                    if (!expression) {
                        word_expressions.clear();
                        break;
                    }
                    word_expressions.push_back(std::move(*expression));
                }
            }
            std::vector<store::Row> found;
            if (word_expressions.empty()) {
                params.emplace_back(static_cast<std::int64_t>(limit));
                // With one word every hit holds it once: the order is the ids', and the read stops at the limit.
                const std::string scan =
                    fmt::format("{} {}) WHERE found > 0 ORDER BY {} LIMIT ?{}", head, filter,
                                words.size() == 1 ? "id" : "found DESC, id", limit_at);
                found = TRY(store::database_result(connection->fetch_all(scan, std::span<const store::Param>(params))));
            } else {
                // The order (more words first, then by id) a level at a time: the chunks that may hold `level` of
                // the words are those matching some `level` of their expressions, and each level's chunks are
                // read in id order only until the list is full, so a common word costs no more than the hits.
                for (std::size_t level = words.size(); level >= 1 && found.size() < limit; --level) {
                    std::string expression;
                    // Each bit of subset stands for a word. For three words at level 2 the masks
                    // 3, 5 and 6 pass, giving (w1 AND w2) OR (w1 AND w3) OR (w2 AND w3). The mask
                    // has 32 bits, so the word list must stay shorter than that, and each further
                    // word doubles the loop.
                    for (std::uint32_t subset = 1; subset < (1U << words.size()); ++subset) {
                        if (static_cast<std::size_t>(std::popcount(subset)) != level) continue;
                        std::vector<std::string_view> parts;
                        for (std::size_t i = 0; i < words.size(); ++i) {
                            if ((subset >> i) & 1U) parts.push_back(word_expressions[i]);
                        }
                        expression += fmt::format("{}({})", expression.empty() ? "" : " OR ", fmt::join(parts, " AND "));
                    }
                    // A copy, because the words stay bound for the next level while limit and
                    // expression change. With a limit of 20 and 6 rows found, this level asks for
                    // 14.
                    auto level_params = params;
                    level_params.emplace_back(static_cast<std::int64_t>(limit - found.size()));
                    level_params.emplace_back(expression);
                    // Testing found for equality keeps the levels apart: a chunk with all three of
                    // three words also matches the expression for two, but is read only once, at
                    // level 3.
                    const std::string scan = fmt::format(
                        "{} AND e.id IN (SELECT rowid FROM unified_chunks_cjk WHERE unified_chunks_cjk MATCH ?{}) {}) "
                        "WHERE found = {} ORDER BY id LIMIT ?{}",
                        head, match_at, filter, level, limit_at);
                    auto rows = TRY(
                        store::database_result(connection->fetch_all(scan, std::span<const store::Param>(level_params))));
                    std::ranges::move(rows, std::back_inserter(found));
                }
            }
            for (const auto& row : found) {
                if (chunks.size() == limit) break;
                // Substring hits carry no BM25, so they score 0 and follow the ranked ones; those
                // the ranking already gave are dropped by `take`.
                take(row, 0.0F);
            }
        }
    }
    return chunks;
}

// Works in place and reports no error: ids are sorted by kind, read with one statement for each
// group, and the labels are then handed out. Without a connection the chunks keep the labels they
// came with.
void resolve_source_names(store::DbPool& pool, std::vector<RankedChunk>& chunks) {
    std::vector<std::int64_t> files, drive;
    std::vector<std::string> calendar, emails, pages, teams;
    for (const auto& chunk : chunks) {
        switch (chunk.source_type) {
            case SourceType::LocalFile: files.push_back(chunk.local_id); break;
            case SourceType::OneDriveFile: drive.push_back(chunk.local_id); break;
            case SourceType::Calendar: calendar.push_back(chunk.content_id); break;
            case SourceType::Email: emails.push_back(chunk.content_id); break;
            case SourceType::OneNotePage: pages.push_back(chunk.content_id); break;
            case SourceType::TeamsMessage:
            case SourceType::TeamsChat: teams.push_back(chunk.content_id); break;
        }
    }
    if (files.empty() && drive.empty() && calendar.empty() && emails.empty() && pages.empty() && teams.empty()) return;
    // Keyed by type and number together, because a local file and a OneDrive row can have the same
    // id.
    std::map<std::pair<SourceType, std::int64_t>, std::string> names;
    std::map<std::string, std::string> labels;
    auto connection = pool.acquire();
    if (!connection) return;
    auto run = [&](const std::string& sql, const std::vector<store::Param>& params,
                   const std::function<void(const store::Row&)>& take) {
        auto rows = (*connection)->fetch_all(sql, std::span<const store::Param>(params));
        if (!rows) return;  // that kind keeps its fallback labels
        for (const auto& row : *rows) take(row);
    };
    auto by_ids = [](const std::vector<std::int64_t>& ids) {
        return std::vector<store::Param>(ids.begin(), ids.end());
    };
    auto by_texts = [](const std::vector<std::string>& ids) {
        std::vector<store::Param> params;
        for (const auto& id : ids) params.emplace_back(id);
        return params;
    };
    auto text_or = [](const store::Row& row, int column, std::string_view fallback) {
        auto text = optional_text(row, column);
        return text && !text->empty() ? *text : std::string(fallback);
    };
    if (!files.empty()) {
        run(fmt::format("SELECT id, name FROM files WHERE id IN ({})", placeholders(files.size())), by_ids(files),
            [&](const store::Row& row) { names[{SourceType::LocalFile, int_at(row, 0).value_or(-1)}] = text_at(row, 1); });
    }
    if (!drive.empty()) {
        run(fmt::format("SELECT rowid, name FROM onedrive_files WHERE rowid IN ({})", placeholders(drive.size())),
            by_ids(drive),
            [&](const store::Row& row) { names[{SourceType::OneDriveFile, int_at(row, 0).value_or(-1)}] = text_at(row, 1); });
    }
    if (!calendar.empty()) {
        run(fmt::format("SELECT id, subject FROM calendar_events WHERE id IN ({})", placeholders(calendar.size())),
            by_texts(calendar), [&](const store::Row& row) { labels[text_at(row, 0)] = text_or(row, 1, "Evento"); });
    }
    if (!emails.empty()) {
        run(fmt::format("SELECT message_id, subject FROM emails WHERE message_id IN ({})", placeholders(emails.size())),
            by_texts(emails), [&](const store::Row& row) { labels[text_at(row, 0)] = text_or(row, 1, "Email"); });
    }
    if (!pages.empty()) {
        run(fmt::format("SELECT id, title FROM onenote_pages WHERE id IN ({})", placeholders(pages.size())),
            by_texts(pages), [&](const store::Row& row) { labels[text_at(row, 0)] = text_or(row, 1, "OneNote"); });
    }
    if (!teams.empty()) {
        // The source_type tests sit in the join conditions, not in WHERE, so a message survives
        // even if its channel or chat is gone; only one kind of join can match a message, and
        // COALESCE takes its name.
        run(fmt::format("SELECT tm.id, tm.from_user_name, COALESCE(tc.display_name, tch.topic) as context_name "
                        "FROM teams_messages tm LEFT JOIN teams_channels tc ON tm.source_type = 'channel' AND "
                        "tm.source_id = tc.id LEFT JOIN teams_chats tch ON tm.source_type = 'chat' AND "
                        "tm.source_id = tch.id WHERE tm.id IN ({})",
                        placeholders(teams.size())),
            by_texts(teams), [&](const store::Row& row) {
                auto sender = optional_text(row, 1);
                auto context = optional_text(row, 2);
                // Blank parts are dropped first so that the label has no dangling " - ": a channel
                // "Design" without a sender gives just "Design".
                if (sender && sender->empty()) sender.reset();
                if (context && context->empty()) context.reset();
                std::string label = context && sender ? fmt::format("{} - {}", *context, *sender)
                                    : context         ? *context
                                    : sender          ? *sender
                                                      : std::string("Teams");
                labels[text_at(row, 0)] = std::move(label);
            });
    }
    for (auto& chunk : chunks) {
        if (chunk.source_type == SourceType::LocalFile || chunk.source_type == SourceType::OneDriveFile) {
            auto found = names.find({chunk.source_type, chunk.local_id});
            if (found != names.end()) {
                // A file report.pdf with the section Budget reads "report.pdf > Budget".
                chunk.source_name = chunk.section_title && !chunk.section_title->empty()
                                        ? fmt::format("{} > {}", found->second, *chunk.section_title)
                                        : found->second;
            } else if (chunk.source_name.empty()) {
                chunk.source_name = "Document";
            }
            continue;
        }
        auto found = labels.find(chunk.content_id);
        if (found != labels.end()) {
            chunk.source_name = found->second;
        } else if (chunk.source_name.empty()) {
            // Reached when the item's row was not found or its query failed, and the chunk brought
            // no label of its own.
            switch (chunk.source_type) {
                case SourceType::Calendar: chunk.source_name = "Calendar"; break;
                case SourceType::Email: chunk.source_name = "Email"; break;
                case SourceType::TeamsMessage: chunk.source_name = "Teams Message"; break;
                case SourceType::TeamsChat: chunk.source_name = "Teams Chat"; break;
                case SourceType::OneNotePage: chunk.source_name = "OneNote"; break;
                default: break;
            }
        }
    }
}

core::Result<void> RetrievalStage::execute(SearchContext& context) {
    // Each half may return twice the limit: a limit of 10 means up to 20 chunks per list.
    const std::size_t wanted = context.limit * 2;
    // The types a bulk removal fenced are out of the search while their rows go (the text scans of CJK words too).
    {
        // The block ends this connection's use before the two halves start. An error here ends the
        // stage, while an error in either half is only logged. The narrowed types are written to
        // the context, so both halves search the same list.
        auto connection = TRY(store::database_result(pool_->acquire()));
        context.source_types = TRY(store::database_result(store::searchable_source_types(*connection, context.source_types)));
    }
    // Carries both results through the future, so the worker does not write to the context.
    struct Semantic {
        std::vector<RankedChunk> chunks;
        std::vector<float> embedding;
    };
    // The semantic half runs on its own thread while this one runs the keyword half.
    auto semantic = std::async(std::launch::async, [&]() -> core::Result<Semantic> {
        auto vector = TRY(generator_->embed_cancellable(context.query));
        auto hits = TRY(unified_store_->vector_search(vector, context.source_types, wanted, 0.3F));
        Semantic out;
        for (auto& hit : hits) {
            RankedChunk chunk;
            chunk.content_id = std::move(hit.content_id);
            chunk.source_type = hit.source_type;
            chunk.local_id = hit.local_id;
            chunk.chunk_text = chunk_preview(hit.chunk_text);
            chunk.section_title = std::move(hit.section_title);
            chunk.page_number = hit.page_number;
            // Similarity is on another scale than the keyword half's BM25 scores, so the two must
            // not be compared directly.
            chunk.score = hit.similarity;
            chunk.match_kind = MatchKind::Vector;
            chunk.source_name = chunk.section_title.value_or("");
            out.chunks.push_back(std::move(chunk));
        }
        out.embedding = std::move(vector);
        return out;
    });
    auto keyword = keyword_search(*pool_, context.query, context.source_types, wanted);
    // Waits for the worker, which borrows context and wanted by reference. Until this returns,
    // both threads may read the context but neither may write to it, so the results are stored
    // only below.
    auto vector = semantic.get();
    if (!keyword) {
        log::error("hybrid_search", fmt::format("FTS search failed: {}", keyword.error().message()));
        context.keyword_results.clear();
    } else {
        context.keyword_results = std::move(*keyword);
    }
    if (!vector) {
        log::error("hybrid_search", fmt::format("Vector search failed: {}", vector.error().message()));
        context.vector_results.clear();
    } else {
        context.vector_results = std::move(vector->chunks);
        context.query_embedding = std::move(vector->embedding);
    }
    resolve_source_names(*pool_, context.keyword_results);
    resolve_source_names(*pool_, context.vector_results);
    // Success even when both halves failed: the caller then sees two empty lists.
    return {};
}

}  // namespace lumora::search
