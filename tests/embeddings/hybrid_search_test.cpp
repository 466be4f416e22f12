#include "search/hybrid_search.h"

#include <gtest/gtest.h>

#include "byte_tokenizer.h"
#include "core/json/writer.h"
#include "embeddings/embedding_processor.h"
#include "index_fixture.h"
#include "log/logger.h"
#include "search/cjk_words.h"
#include "search/retrieval_stage.h"

#include <fstream>

namespace {

using namespace lumora::search;
using lumora::embeddings::EmbeddingProcessor;
using lumora::embeddings::SmartChunker;
using lumora::store::SourceType;

struct HybridSearchTest : ::testing::Test {
    testing_support::TempDir dir;
    std::shared_ptr<lumora::store::DbPool> pool = embeddings_test::open_index(dir);
    std::shared_ptr<embeddings_test::WordGenerator> generator = std::make_shared<embeddings_test::WordGenerator>();
    std::shared_ptr<core::BlockingPool> blocking = std::make_shared<core::BlockingPool>(2);
    EmbeddingProcessor processor{nullptr, pool,
                                 std::make_shared<SmartChunker>(std::make_shared<embeddings_test::ByteTokenizer>()),
                                 generator, blocking, lumora::embeddings::EmbeddingConfig{}};

    std::int64_t add_file(const std::string& name) {
        auto connection = pool->acquire();
        auto row = (*connection)->execute("INSERT INTO files (path, name, folder) VALUES (?, ?, ?)",
                                          {"/docs/" + name, name, "/docs"});
        EXPECT_TRUE(row);
        return row->last_insert_rowid;
    }
    void index(const std::string& content_id, const std::string& text, std::int64_t local_id,
               SourceType type = SourceType::LocalFile) {
        auto result = processor.embed_content_immediately(content_id, text, local_id, type);
        ASSERT_TRUE(result) << result.error().chain();
    }
    HybridSearch service(std::shared_ptr<const LlmReranker> reranker = nullptr) {
        return HybridSearch(pool, std::make_shared<lumora::store::UnifiedStore>(pool), generator, std::move(reranker));
    }
};

TEST_F(HybridSearchTest, FindsByWordsAndByMeaningWithLabelsAndSummary) {
    const auto informe = add_file("Informe.docx");
    index("/docs/Informe.docx", "### Introducción\ninforme trimestral de ventas del norte con cifras y tablas largas.", informe);
    index("/docs/Otro.txt", "recetas de cocina y postres caseros para toda la familia reunida.", add_file("Otro.txt"));
    index("m1", "Subject: hola\n\nla reunión del informe trimestral es el lunes por la mañana.", 3, SourceType::Email);

    std::vector<std::string> observed;
    HybridSearch::StageObserver observer = [&](const SearchStageInfo& info) { observed.push_back(info.name); };
    auto outcome = service().hybrid_search("informe trimestral", std::nullopt, 10, &observer);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(observed, (std::vector<std::string>{"Retrieval", "RRF", "Reranker"}));
    ASSERT_GE(outcome->results.size(), 2U);
    EXPECT_EQ(outcome->results[0].match_kind, MatchKind::Both);
    bool labelled = false;
    for (const auto& hit : outcome->results) {
        if (hit.content_id == "/docs/Informe.docx") {
            EXPECT_EQ(hit.source_name, "Informe.docx > Introducción");
            labelled = true;
        }
        if (hit.content_id == "m1") {
            EXPECT_EQ(hit.source_name, "Email Body");  // no row in emails: its section title
        }
    }
    EXPECT_TRUE(labelled);
    const auto& meta = outcome->metadata;
    ASSERT_EQ(meta.stages.size(), 3U);
    EXPECT_EQ(meta.stages[0].input_count, 0U);
    EXPECT_EQ(meta.stages[1].input_count, 0U);
    EXPECT_EQ(meta.stages[2].input_count, meta.stages[1].output_count);
    EXPECT_EQ(meta.unique_files, outcome->results.size());
    ASSERT_TRUE(meta.source_counts);
    EXPECT_EQ(meta.source_counts->at("Email"), 1U);

    const auto json = core::json::write_record(metadata_to_json(meta));
    EXPECT_EQ(json.find("\"source_counts\""), 1U);
    EXPECT_NE(json.find("{\"details\":null,\"elapsed_ms\":"), std::string::npos);
}

TEST_F(HybridSearchTest, EmptyResultsKeywordlessQueriesAndAFailingModel) {
    index("/docs/a.txt", "contrato de alquiler firmado en enero por ambas partes del acuerdo.", add_file("a.txt"));
    auto none = service().search("zzzz", std::nullopt, 5);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->results.empty());
    EXPECT_EQ(none->metadata.unique_files, 0U);
    EXPECT_FALSE(none->metadata.source_counts);
    EXPECT_EQ(core::json::write_record(metadata_to_json(none->metadata)).find("source_counts"), std::string::npos);

    // Punctuation only: no keyword statement, the meaning still finds nothing close.
    auto punctuation = service().search("?!", std::nullopt, 5);
    ASSERT_TRUE(punctuation);

    generator->fail_queries = true;
    auto keyword_only = service().search("contrato alquiler", std::nullopt, 5);
    ASSERT_TRUE(keyword_only);
    ASSERT_EQ(keyword_only->results.size(), 1U);
    EXPECT_EQ(keyword_only->results[0].match_kind, MatchKind::Keyword);
}

TEST_F(HybridSearchTest, FilterRestrictsBothHalves) {
    index("/docs/a.txt", "presupuesto anual del proyecto con todas las partidas detalladas aquí.", add_file("a.txt"));
    index("t1", "presupuesto anual del proyecto comentado en el canal general hoy.", 1, SourceType::TeamsMessage);
    auto teams = service().search("presupuesto anual", std::vector<SourceType>{SourceType::TeamsMessage}, 5);
    ASSERT_TRUE(teams);
    ASSERT_EQ(teams->results.size(), 1U);
    EXPECT_EQ(teams->results[0].content_id, "t1");
    EXPECT_EQ(teams->results[0].source_name, "Teams Message");
}

TEST_F(HybridSearchTest, TheQueryStaysOutOfInfoLines) {
    index("/docs/a.txt", "nómina confidencial de marzo para el equipo directivo completo.", add_file("a.txt"));
    ASSERT_TRUE(service().search("nómina confidencial", std::nullopt, 5));
    std::ifstream in(lumora::log::lock_logger()->path());
    bool completed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"INFO\"") == std::string::npos) continue;
        EXPECT_EQ(line.find("confidencial"), std::string::npos) << line;
        completed = completed || line.find("Search completed") != std::string::npos;
    }
    EXPECT_TRUE(completed);
}

// Japanese is written without blanks and the index keeps a run of such characters as one token, so a word
// inside a run is found by looking for it in the stored text; chunks holding more of the words come first.
TEST_F(HybridSearchTest, WordsInsideACjkRunAreFound) {
    index("/docs/acta.txt", "昨日の会議の議事録を送ります。", add_file("acta.txt"));
    index("/docs/tiempo.txt", "東京の天気は晴れです。", add_file("tiempo.txt"));
    index("t1", "来週の予算会議の議事録と予算案を共有します。", 1, SourceType::TeamsMessage);
    struct Case {
        std::string_view query;
        std::optional<std::vector<SourceType>> types;
        std::vector<std::string> expected;  // content ids, best first
    };
    const Case cases[] = {
        {"議事録", std::nullopt, {"/docs/acta.txt", "t1"}},
        {"予算の議事録", std::nullopt, {"t1", "/docs/acta.txt"}},
        {"議事録", std::vector<SourceType>{SourceType::LocalFile}, {"/docs/acta.txt"}},
        {"晴れ", std::nullopt, {"/docs/tiempo.txt"}},
        {"大阪", std::nullopt, {}},
        // A particle alone would match nearly every Japanese text: it is not looked for.
        {"の", std::nullopt, {}},
        // The whole run is an index token; the scan finds the same chunk, which is listed once.
        {"東京の天気は晴れです", std::nullopt, {"/docs/tiempo.txt"}},
    };
    for (const auto& c : cases) {
        auto hits = keyword_search(*pool, c.query, c.types, 10);
        ASSERT_TRUE(hits) << hits.error().message();
        std::vector<std::string> ids;
        for (const auto& hit : *hits) ids.push_back(hit.content_id);
        EXPECT_EQ(ids, c.expected) << c.query;
        for (const auto& hit : *hits) EXPECT_EQ(hit.match_kind, MatchKind::Keyword);
    }
    // The limit holds for the scanned hits too.
    auto one = keyword_search(*pool, "議事録", std::nullopt, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->size(), 1U);
}

// The gram index only narrows which chunks are read: with it, and without it (the table gone, as in a file from
// before it, or created empty at the start while the migration that fills it still waits in the background), the
// same chunks come back in the same order. Re-indexing an item replaces its rows.
TEST_F(HybridSearchTest, CjkWordsFindTheSameChunksWithAndWithoutTheGramIndex) {
    const auto acta = add_file("acta.txt");
    index("/docs/acta.txt", "会議の予定です。", acta);
    index("/docs/acta.txt", "昨日の会議の議事録を送ります。コーヒーを飲みながら。", acta);
    index("/docs/otro.txt", "愛は勝つ。東京の天気は晴れ、大阪は雨でした。コーヒとケーキ。", add_file("otro.txt"));
    // 議事録 split by a line break is not the word.
    index("/docs/roto.txt", "議事\n録は別の文書です。予定表も。", add_file("roto.txt"));
    index("t1", "来週の予算会議の議事録と予算案を共有します。회의록을 보냅니다.", 1, SourceType::TeamsMessage);
    index("m1", "Reunión sobre 予算 del trimestre", 2, SourceType::Email);
    const std::string_view queries[] = {"議事録", "予算の議事録", "コーヒー", "愛", "雨", "録", "회의록을", "予定",
                                        "予算案を共有", "会議、議事録", "大阪の晴れ", "名古屋"};
    auto search_all = [&] {
        std::vector<std::vector<std::string>> found;
        // A short limit cuts the list inside the chunks holding more of the words.
        for (std::size_t limit : {10, 1}) {
            for (auto query : queries) {
                auto hits = keyword_search(*pool, query, std::nullopt, limit);
                EXPECT_TRUE(hits) << hits.error().message();
                std::vector<std::string> ids;
                for (const auto& hit : hits.value_or(std::vector<RankedChunk>{})) ids.push_back(hit.content_id);
                found.push_back(std::move(ids));
            }
        }
        return found;
    };
    const auto indexed = search_all();
    EXPECT_EQ(indexed[0], (std::vector<std::string>{"/docs/acta.txt", "t1"}));
    EXPECT_EQ(indexed[2], (std::vector<std::string>{"/docs/acta.txt"}));
    EXPECT_EQ(indexed[7], (std::vector<std::string>{"/docs/roto.txt"}));  // the earlier text of acta is gone
    EXPECT_TRUE(indexed.back().empty());
    const std::int64_t version = embeddings_test::scalar(*pool, "PRAGMA user_version");
    const std::pair<const char*, std::vector<std::string>> states[] = {
        {"an empty table before its migration", {"DELETE FROM unified_chunks_cjk", "PRAGMA user_version = 8"}},
        {"no table", {"DROP TABLE unified_chunks_cjk", "PRAGMA user_version = " + std::to_string(version)}},
    };
    for (const auto& [state, statements] : states) {
        SCOPED_TRACE(state);
        {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection);
            for (const auto& statement : statements) ASSERT_TRUE((*connection)->execute(statement));
        }
        const auto scanned = search_all();
        for (std::size_t i = 0; i < indexed.size(); ++i) {
            EXPECT_EQ(indexed[i], scanned[i]) << queries[i % std::size(queries)];
        }
    }
}

TEST(CjkQueryWords, DictionaryWordsWithCompoundsKeptAndParticlesLeftOut) {
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {"会議の議事録", {"会議", "議事録"}},
        {"Excelファイルの共有", {"ファイル", "共有"}},
        {"議事録 議事録", {"議事録"}},
        {"会議、議事録", {"会議", "議事録"}},
        {"회의록을", {"회의록을"}},
        {"の", {}},
        {"informe trimestral", {}},
    };
    for (const auto& [query, words] : cases) EXPECT_EQ(cjk_query_words(query), words) << query;
}

TEST(ChunkPreview, CutsLongTextsOnCharacters) {
    EXPECT_EQ(chunk_preview(std::string(600, 'a')), std::string(600, 'a'));
    EXPECT_EQ(chunk_preview(std::string(601, 'a')), std::string(600, 'a') + "...");
    std::string wide;
    for (int i = 0; i < 400; ++i) wide += "é";  // 400 characters, 800 bytes
    EXPECT_EQ(chunk_preview(wide), wide + "...");
}

}  // namespace
