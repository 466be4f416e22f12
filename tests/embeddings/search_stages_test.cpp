#include <gtest/gtest.h>

#include "llm/llm_client.h"
#include "llm/llm_records.h"
#include "search/llm_reranker.h"
#include "search/rrf_stage.h"

namespace {

using namespace lumora::search;
using lumora::store::SourceType;

RankedChunk hit(std::string id, SourceType type = SourceType::LocalFile, std::string text = "") {
    RankedChunk chunk;
    chunk.content_id = std::move(id);
    chunk.source_type = type;
    chunk.chunk_text = text.empty() ? chunk.content_id : std::move(text);
    return chunk;
}

SearchContext run_rrf(std::vector<RankedChunk> keyword, std::vector<RankedChunk> vector) {
    SearchContext context;
    context.results = {hit("stale")};
    context.keyword_results = std::move(keyword);
    context.vector_results = std::move(vector);
    RrfStage stage;
    EXPECT_TRUE(stage.execute(context));
    EXPECT_TRUE(context.keyword_results.empty());
    EXPECT_TRUE(context.vector_results.empty());
    return context;
}

TEST(RrfStage, FusedScoresAndKinds) {
    struct Case {
        const char* name;
        std::vector<RankedChunk> keyword, vector;
        std::string first_id;
        float score;
        MatchKind kind;
        std::size_t count;
    };
    std::vector<RankedChunk> five = {hit("a"), hit("b"), hit("c"), hit("d"), hit("e")};
    const std::vector<Case> cases = {
        {"first in both", {hit("x", SourceType::LocalFile, "keyword chunk")}, {hit("x", SourceType::LocalFile, "vector chunk")},
         "x", 1.0F, MatchKind::Both, 1},
        {"first in vector only", {}, {hit("v")}, "v", 0.5F, MatchKind::Vector, 1},
        {"two chunks of one item in one list stay Keyword", {hit("k"), hit("k")}, {}, "k",
         (1.0F / 61 + 1.0F / 62) / (2.0F / 61), MatchKind::Keyword, 1},
        {"capped at one", {hit("c"), hit("c"), hit("c")}, {hit("c")}, "c", 1.0F, MatchKind::Both, 1},
        {"same id under two kinds stays two hits", {hit("42", SourceType::Email)}, {hit("42", SourceType::TeamsChat)},
         "42", 0.5F, MatchKind::Keyword, 2},
    };
    for (const auto& c : cases) {
        auto context = run_rrf(c.keyword, c.vector);
        ASSERT_EQ(context.results.size(), c.count) << c.name;
        EXPECT_EQ(context.results[0].content_id, c.first_id) << c.name;
        EXPECT_NEAR(context.results[0].score, c.score, 1e-6) << c.name;
        EXPECT_EQ(context.results[0].match_kind, c.kind) << c.name;
    }
    EXPECT_EQ(run_rrf({hit("x", SourceType::LocalFile, "keyword chunk")}, {hit("x")}).results[0].chunk_text,
              "keyword chunk");
    auto fifth = run_rrf(five, {});
    EXPECT_NEAR(fifth.results[4].score, (1.0F / 65) / (2.0F / 61), 1e-6);
    EXPECT_TRUE(run_rrf({}, {}).results.empty());
}

TEST(RrfStage, KeepsFiftyAndOrdersTiesByFirstAppearance) {
    std::vector<RankedChunk> keyword, vector;
    for (int i = 0; i < 40; ++i) keyword.push_back(hit("k" + std::to_string(i)));
    for (int i = 0; i < 40; ++i) vector.push_back(hit("v" + std::to_string(i)));
    auto context = run_rrf(keyword, vector);
    ASSERT_EQ(context.results.size(), 50U);
    // Equal scores at each rank: the keyword item comes first, then the vector item, every time.
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(context.results[2 * i].content_id, "k" + std::to_string(i));
        EXPECT_EQ(context.results[2 * i + 1].content_id, "v" + std::to_string(i));
    }
}

TEST(RerankAnswer, ParsedStrictlyAsData) {
    struct Case {
        const char* name;
        std::string answer;
        std::vector<RerankScore> scores;
        bool ok = true;
    };
    const std::vector<Case> cases = {
        {"fenced array after a sentence", "Here:\n```json\n[{\"index\":1,\"score\":0.9},{\"index\":0,\"score\":0.1}]\n```",
         {{1, 0.9F}, {0, 0.1F}}},
        {"threshold values pass through, cap at one", R"([{"index":0,"score":0.2},{"index":1,"score":0.19},{"index":2,"score":1.7}])",
         {{2, 1.0F}, {0, 0.2F}, {1, 0.19F}}},
        {"zero, negative, text and float indexes skipped",
         R"([{"index":0,"score":0},{"index":1,"score":-1},{"index":"2","score":0.5},{"index":2.0,"score":0.5},{"index":-1,"score":0.5}])",
         {}},
        {"index equal to the count skipped", R"([{"index":3,"score":0.9}])", {}},
        {"one index named twice counts once", R"([{"index":1,"score":0.5},{"index":1,"score":0.9}])", {{1, 0.5F}}},
        {"equal scores keep the answer's order", R"([{"index":2,"score":0.5},{"index":0,"score":0.5}])",
         {{2, 0.5F}, {0, 0.5F}}},
        {"not json", "no", {}, false},
        {"closing bracket first", "] and [", {}, false},
        {"an object, not an array", R"({"index":0,"score":1})", {}, false},
    };
    for (const auto& c : cases) {
        auto scores = parse_rerank_answer(c.answer, 3);
        ASSERT_EQ(scores.has_value(), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(scores.error().message(), "Invalid JSON array in rerank response") << c.name;
            continue;
        }
        EXPECT_EQ(*scores, c.scores) << c.name;
    }
}

TEST(RerankPrompt, DocumentsCutOnCharacterBoundaries) {
    const std::string exact(300, 'a');
    const std::string longer = std::string(299, 'a') + "é" + "zz";  // é takes bytes 300 and 301
    auto message = rerank_user_message("consulta", {exact, longer});
    EXPECT_EQ(message, "Query: consulta\n\nDocuments:\n[0] " + exact + "\n[1] " + std::string(299, 'a') + "é...\n");
    EXPECT_EQ(rerank_system_prompt.size(), 416U);
}

class ScriptedClient final : public lumora::llm::LlmClient {
public:
    std::string answer;
    bool fail = false;
    int calls = 0;
    core::Result<lumora::llm::LlmResponse> chat(lumora::llm::LlmRequest request, const core::CancellationToken&) override {
        ++calls;
        last_request = std::move(request);
        if (fail) return core::fail("HTTP 500");
        lumora::llm::LlmResponse response;
        response.content = answer;
        return response;
    }
    core::Result<std::unique_ptr<lumora::llm::LlmEventStream>> chat_stream(lumora::llm::LlmRequest,
                                                                           const core::CancellationToken&) override {
        return core::fail("not used");
    }
    bool is_ready() const override { return true; }
    std::string model_name() const override { return "scripted"; }
    lumora::llm::LlmRequest last_request;
};

TEST(RerankerStage, UsesTheModelOrderOrFallsBackToTheFusedOrder) {
    struct Case {
        const char* name;
        bool has_client;
        bool fail;
        std::string answer;
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"model order with its threshold", true, false, R"([{"index":2,"score":0.9},{"index":0,"score":0.3},{"index":1,"score":0.1}])",
         {"c", "a"}},
        {"every hit below the threshold", true, false, R"([{"index":0,"score":0.1}])", {"a", "b"}},
        {"unreadable answer", true, false, "no", {"a", "b"}},
        {"model call fails", true, true, "", {"a", "b"}},
        {"no client yet", false, false, "", {"a", "b"}},
    };
    for (const auto& c : cases) {
        auto client = std::make_shared<ScriptedClient>();
        client->answer = c.answer;
        client->fail = c.fail;
        auto reranker = std::make_shared<LlmReranker>([&]() -> std::shared_ptr<lumora::llm::LlmClient> {
            if (!c.has_client) return nullptr;
            return client;
        });
        SearchContext context;
        context.query = "q";
        context.limit = 2;
        context.results = {hit("a"), hit("b"), hit("c"), hit("d")};
        RerankerStage stage(reranker);
        ASSERT_TRUE(stage.execute(context)) << c.name;
        std::vector<std::string> ids;
        for (const auto& r : context.results) ids.push_back(r.content_id);
        EXPECT_EQ(ids, c.ids) << c.name;
    }
    // Switched off: only the cut, no model call.
    SearchContext context;
    context.limit = 1;
    context.results = {hit("a"), hit("b")};
    RerankerStage off(nullptr);
    ASSERT_TRUE(off.execute(context));
    EXPECT_EQ(context.results.size(), 1U);
}

TEST(RerankerStage, RequestIsTwoMessagesAtTemperatureZero) {
    auto client = std::make_shared<ScriptedClient>();
    client->answer = "[]";
    LlmReranker reranker([client] { return client; });
    ASSERT_TRUE(reranker.rerank("q", {"uno", "dos"}, 2));
    ASSERT_EQ(client->last_request.messages.size(), 2U);
    EXPECT_EQ(client->last_request.messages[0].role, "system");
    EXPECT_EQ(client->last_request.messages[1].content, "Query: q\n\nDocuments:\n[0] uno\n[1] dos\n");
    EXPECT_EQ(client->last_request.max_tokens, 1000U);
    EXPECT_EQ(client->last_request.temperature, 0.0F);
    EXPECT_TRUE(reranker.rerank("q", {}, 0)->empty());
    EXPECT_EQ(client->calls, 1);
}

}  // namespace
