#include "llm/embeddings_request.h"

#include <gtest/gtest.h>

#include "support/http_test_server.h"

namespace {

using lumora::llm::ChatAuth;
using lumora::llm::ChatCompletionsApi;
using testing_support::HttpTestServer;
using testing_support::ScriptedResponse;

std::string base_of(const HttpTestServer& server) {
    auto url = server.url("/base");
    return url;
}

TEST(CreateEmbeddings, DeploymentAddressBodyAndAnswerOrder) {
    HttpTestServer server;
    server.route("POST", "/base/deployments/*",
                 ScriptedResponse::json(R"({"data":[{"embedding":[0.1,2],"index":1},{"embedding":[3.000000001],"index":0}],"model":"x"})"));
    ChatCompletionsApi api(base_of(server), ChatAuth{ChatAuth::ApiKey{"k"}}, "2024-02-01");
    auto vectors = lumora::llm::create_embeddings(api, {"uno", "dos"}, "text-embedding-ada-002");
    ASSERT_TRUE(vectors) << vectors.error().message();
    ASSERT_EQ(vectors->size(), 2U);
    EXPECT_EQ((*vectors)[0], (std::vector<float>{0.1F, 2.0F}));
    EXPECT_EQ((*vectors)[1], (std::vector<float>{3.0F}));
    const auto request = server.last_request();
    EXPECT_EQ(request->target, "/base/deployments/text-embedding-ada-002/embeddings?api-version=2024-02-01");
    EXPECT_EQ(request->body, R"({"model":"text-embedding-ada-002","input":["uno","dos"]})");
    EXPECT_EQ(request->header("api-key"), "k");
}

TEST(CreateEmbeddings, ErrorsAndThePlainAddress) {
    HttpTestServer server;
    ChatCompletionsApi plain(base_of(server), ChatAuth{ChatAuth::Bearer{"t"}}, std::nullopt);
    struct Case {
        const char* name;
        ScriptedResponse answer;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"refused", ScriptedResponse::text("no autorizado", 401), "API error: no autorizado"},
        {"empty refusal", ScriptedResponse::text("", 500), "API error: "},
        {"no data", ScriptedResponse::json(R"({"object":"list"})"), "Failed to parse response"},
        {"text in a vector", ScriptedResponse::json(R"({"data":[{"embedding":["a"],"index":0}]})"), "Failed to parse response"},
    };
    for (const auto& c : cases) {
        server.route("POST", "/base/embeddings", c.answer);
        auto result = lumora::llm::create_embeddings(plain, {}, "m");
        ASSERT_FALSE(result) << c.name;
        EXPECT_TRUE(result.error().message().starts_with(c.error_prefix)) << c.name << ": " << result.error().message();
    }
    server.route("POST", "/base/embeddings", ScriptedResponse::json(R"({"data":[]})"));
    auto empty = lumora::llm::create_embeddings(plain, {}, "m");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(server.last_request()->body, R"({"model":"m","input":[]})");

    ChatCompletionsApi deployed(base_of(server), ChatAuth{}, "v1");
    auto bad_name = lumora::llm::create_embeddings(deployed, {"x"}, "a/b?c");
    ASSERT_FALSE(bad_name);
}

}  // namespace
