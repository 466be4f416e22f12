// The Chat Completions client against a loopback model peer: URLs, headers and authentication, the one-shot
// exchange with its status texts, and the streamed exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/concurrency/concurrency_error.h"
#include "core/http/url_policy.h"
#include "llm/azure_llm_client.h"
#include "llm/client_factory.h"
#include "llm/llm_error.h"
#include "llm_test_support.h"
#include "support/model_peer.h"

namespace lumora::llm {
namespace {

using namespace std::chrono_literals;
using testing::drain;
using testing::FakeTokenProvider;
using testing_support::ModelPeer;
using testing_support::ScriptedResponse;

// Drives AzureLlmClient, over a ChatCompletionsApi, against a loopback ModelPeer. Most tests
// script the peer, make a call, then compare the recorded request or the returned answer or error.
// Others check what must not happen: a malformed request leaving the program, a key sent in clear
// to a remote host, or message text reaching the log. The API object holds the address,
// authentication and time limits, while the client adds the model name. The peer must be scripted
// before the call it is to answer.
LlmRequest user_says(std::string text) {
    LlmRequest r;
    r.messages.push_back({"user", std::move(text)});
    return r;
}

// The "/base" path lets the tests see that the client appends to the base URL and does not replace
// its path. Without `tokens`, the `auth` value alone decides the authentication header.
std::shared_ptr<const ChatCompletionsApi> api_for(const ModelPeer& peer, ChatAuth auth,
                                                  std::optional<std::string> version = std::nullopt,
                                                  core::http::Headers extra = {},
                                                  std::shared_ptr<auth::BackendTokenProvider> tokens = nullptr) {
    return std::make_shared<const ChatCompletionsApi>(peer.url("/base"), std::move(auth), std::move(version),
                                                      ChatApiTimeouts{}, std::move(extra), std::move(tokens));
}

TEST(ChatCompletionsClient, UrlsAndHeaders) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("hola")));
    const auto token = core::CancellationToken::never();

    // The model name serves as part of the path here. Its slashes stay, the space becomes %20 and
    // the version goes into the query, while the body carries the name unescaped, as checked
    // below.
    AzureLlmClient azure(api_for(peer, {ChatAuth::ApiKey{"k1"}}, "2025-01-01-preview"), "openai/deployments/my dep");
    ASSERT_TRUE(azure.chat(user_says("hi"), token).has_value());
    auto request = *peer.last_request();
    EXPECT_EQ(request.target, "/base/openai/deployments/my%20dep/chat/completions?api-version=2025-01-01-preview");
    EXPECT_EQ(request.header("api-key"), "k1");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(nlohmann::json::parse(request.body)["model"], "openai/deployments/my dep");

    // With a plain model name and no version, the path is just the base plus /chat/completions,
    // with no query.
    AzureLlmClient bearer(api_for(peer, {ChatAuth::Bearer{"k2"}}), "gpt");
    ASSERT_TRUE(bearer.chat(user_says("hi"), token).has_value());
    request = *peer.last_request();
    EXPECT_EQ(request.target, "/base/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer k2");
    EXPECT_EQ(bearer.model_name(), "gpt");

    // The token provider wins over the key; extra headers follow; a Content-Type among them replaces the default.
    auto tokens = std::make_shared<FakeTokenProvider>(std::string("tok"));
    AzureLlmClient relayed(api_for(peer, {ChatAuth::ApiKey{"unused"}}, std::nullopt,
                                   {{"X-User-Email", "ana@example.org"}, {"Content-Type", "application/json; x=1"}},
                                   tokens),
                           "gpt");
    ASSERT_TRUE(relayed.chat(user_says("hi"), token).has_value());
    request = *peer.last_request();
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    // The key named "unused" must be absent, not merely sent beside the token.
    EXPECT_FALSE(request.has_header("api-key"));
    EXPECT_EQ(request.header("X-User-Email"), "ana@example.org");
    EXPECT_EQ(request.header("Content-Type"), "application/json; x=1");
}

TEST(ChatCompletionsClient, RefusedBeforeSending) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("hola")));
    const auto token = core::CancellationToken::never();
    // Each row gives its own API object, as some faults lie in the authentication or the token and
    // others in the model name.
    struct Case {
        std::shared_ptr<const ChatCompletionsApi> api;
        std::string model;
        std::string error;
    };
    auto failing = std::make_shared<FakeTokenProvider>(
        core::fail(std::string("User not authenticated. Please sign in with Microsoft.")));
    // These values would change the request if they were pasted in as they are: ".." would climb
    // out of the deployments path, "?" would start the query early, and a line break in a header
    // value would begin a new header. They are refused with an error, not silently escaped like
    // the space in "my dep". The last row sends nothing because its token provider fails.
    const Case cases[] = {
        {api_for(peer, {ChatAuth::ApiKey{"k"}}, "v"), "openai/deployments/..", "Request failed: invalid model name `..`"},
        {api_for(peer, {ChatAuth::ApiKey{"k"}}, "v"), "a?b", "Request failed: invalid model name: it holds '/', '?', '#' or a control character"},
        {api_for(peer, {ChatAuth::CustomHeader{"Bad Header", "v"}}), "m", "Request failed: invalid header name: not a token"},
        {api_for(peer, {ChatAuth::CustomHeader{"X-Key", "a\r\nInjected: 1"}}), "m",
         "Request failed: invalid value for header `X-Key`: it holds a line break"},
        {api_for(peer, {ChatAuth::NoAuth{}}, std::nullopt, {}, failing), "m",
         "Failed to obtain backend token: User not authenticated. Please sign in with Microsoft."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        AzureLlmClient client(c.api, c.model);
        auto answer = client.chat(user_says("hi"), token);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().message(), c.error);
        // The one-shot and streamed calls must refuse with the same words, so neither can skip the
        // checks.
        auto stream = client.chat_stream(user_says("hi"), token);
        ASSERT_FALSE(stream.has_value());
        EXPECT_EQ(stream.error().message(), c.error);
    }
    // Counted after all rows and both kinds of call: the peer had a good answer ready and was
    // never asked for it.
    EXPECT_EQ(peer.requests().size(), 0u);
}

TEST(ChatCompletionsClient, KeysTravelInClearOnlyToLoopback) {
    // This setting outlives the test, so it is put back right after the call and before the first
    // ASSERT. A failing ASSERT returns from the function at once and would leave the setting off
    // for the tests that follow.
    core::http::set_loopback_only_for_tests(false);
    // Names under .invalid are reserved and never resolve, so no real host can be reached even if
    // the URL check were to let the request through.
    AzureLlmClient keyed(new_chat_api("http://models.example.invalid/v1", {ChatAuth::Bearer{"k"}}, std::nullopt), "m");
    auto answer = keyed.chat(user_says("hi"), core::CancellationToken::never());
    core::http::set_loopback_only_for_tests(true);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("Request failed: ")) << answer.error().message();
    // ASSERT, because the next line dereferences the cause. The message has only a general prefix,
    // and the precise kind is held by the cause.
    ASSERT_NE(answer.error().cause(), nullptr);
    EXPECT_TRUE(answer.error().cause()->is(core::http::HttpErrorKind::InsecureUrl));

    EXPECT_FALSE(keyed.api()->http().options().allow_insecure_remote_http);
    // A model server on the local network without a key may be used over plain http, as there is
    // no credential to expose. The same kind of address with a Bearer key is not allowed.
    const auto keyless = new_chat_api("http://192.168.1.20:11434/v1", {ChatAuth::NoAuth{}}, std::nullopt);
    EXPECT_TRUE(keyless->http().options().allow_insecure_remote_http);
}

TEST(ChatCompletionsClient, OneShotAnswersAndErrors) {
    ModelPeer peer;
    AzureLlmClient client(api_for(peer, {ChatAuth::Bearer{"k"}}), "gpt-x");
    const auto token = core::CancellationToken::never();
    // `ok` tells how to read text_or_error: as the answer's content when true, as the full error
    // message when false.
    struct Case {
        ScriptedResponse response;
        std::string text_or_error;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({ScriptedResponse::json(testing_support::chat_response_body("hola")), "hola", true});
    // Content may also be a list of parts. Text parts are joined with a newline and the image part
    // is passed over, so "a" and "b" give "a\nb".
    cases.push_back({ScriptedResponse::json(
                         R"({"id":"x","choices":[{"message":{"role":"assistant","content":[{"type":"text","text":"a"},{"type":"image_url","image_url":{"url":"u"}},{"type":"text","text":"b"}]}}]})"),
                     "a\nb", true});
    // Null content is a valid answer with empty text, not an error.
    cases.push_back({ScriptedResponse::json(R"({"id":"x","choices":[{"message":{"role":"assistant","content":null}}]})"), "", true});
    cases.push_back({ScriptedResponse::json("busy", 429).with_header("Retry-After", "30"), "RATE_LIMITED:30:busy", false});
    // Only whole seconds are understood, with an optional plus sign: "+7" gives 7. A fraction or
    // an HTTP date gives 0, the same as no header, so a 0 does not mean that the service asked for
    // no wait.
    cases.push_back({ScriptedResponse::json("busy", 429).with_header("Retry-After", "+7"), "RATE_LIMITED:7:busy", false});
    cases.push_back({ScriptedResponse::json("busy", 429).with_header("Retry-After", "30.5"), "RATE_LIMITED:0:busy", false});
    cases.push_back({ScriptedResponse::json("busy", 429).with_header("Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"),
                     "RATE_LIMITED:0:busy", false});
    cases.push_back({ScriptedResponse::json("busy", 429), "RATE_LIMITED:0:busy", false});
    cases.push_back({ScriptedResponse::text("", 503), "API error (503 Service Unavailable): ", false});
    cases.push_back({ScriptedResponse::text("no key", 401), "API error (401 Unauthorized): no key", false});
    cases.push_back({ScriptedResponse::text("oops", 500), "API error (500 Internal Server Error): oops", false});
    // The body parses well, but without a choice there is no answer to return, so a 200 status
    // still ends in an error.
    cases.push_back({ScriptedResponse::json(R"({"id":"x","choices":[]})"), "No choices in API response", false});
    // Not const, because each response is moved into the peer. A row can be used only once.
    for (auto& c : cases) {
        SCOPED_TRACE(c.text_or_error);
        peer.answer(std::move(c.response));
        auto answer = client.chat(user_says("hi"), token);
        if (c.ok) {
            ASSERT_TRUE(answer.has_value()) << answer.error().message();
            EXPECT_EQ(answer->content, c.text_or_error);
            // The hand-written bodies carry neither a finish reason nor a model, so "stop" and the
            // client's own model name are the values filled in when the service leaves them out.
            EXPECT_EQ(answer->finish_reason, "stop");
            EXPECT_EQ(answer->model, "gpt-x");
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().message(), c.text_or_error);
        }
    }
    // An event-stream body in reply to a one-shot call is not JSON. Only the prefix is compared,
    // since the rest of the message gives the details of the parse failure.
    peer.answer(ScriptedResponse::text("data: {}\n\n"));
    auto not_json = client.chat(user_says("hi"), token);
    ASSERT_FALSE(not_json.has_value());
    EXPECT_TRUE(not_json.error().message().starts_with("Failed to parse response: ")) << not_json.error().message();
}

TEST(ChatCompletionsClient, RequestBodies) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("ok")));
    AzureLlmClient client(api_for(peer, {ChatAuth::NoAuth{}}), "m");
    // Sets more than a one-shot call sends. In the expected body, temperature is null, top_p and
    // the tools are missing, and stream is false although the request says true: the method called
    // decides that, not the field. max_tokens goes out under the name max_completion_tokens.
    auto request = user_says("hi");
    request.reasoning_effort = "high";
    request.temperature = 0.7f;
    request.top_p = 0.9f;
    request.max_tokens = 4096;
    request.stream = true;
    request.tools = std::vector<api::ToolDefinition>{{"function", {"t", "d", core::Json::object()}}};
    ASSERT_TRUE(client.chat(request, core::CancellationToken::never()).has_value());
    EXPECT_EQ(peer.last_request()->body,
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"temperature":null,"max_completion_tokens":4096,"stream":false,"reasoning_effort":"high"})");

    // Streamed: tools win over functions with tool_choice "auto"; usage asked for; an empty tool list sends neither.
    peer.stream({testing_support::chat_finish_block("stop")});
    auto streamed = user_says("hi");
    // 1.0 is exact as a float, so the expected body can hold "1.0" without rounding digits.
    streamed.temperature = 1.0f;
    streamed.tools = request.tools;
    streamed.functions = std::vector<api::FunctionDefinition>{{"f", "d", core::Json::object()}};
    ASSERT_TRUE(client.chat_stream(streamed, core::CancellationToken::never()).has_value());
    EXPECT_EQ(peer.last_request()->body,
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"temperature":1.0,"stream":true,"tools":[{"type":"function","function":{"name":"t","description":"d","parameters":{}}}],"tool_choice":"auto","stream_options":{"include_usage":true}})");
    // An empty tool list still counts as a choice of tools: the functions set above are not sent
    // in its place.
    streamed.tools = std::vector<api::ToolDefinition>{};
    ASSERT_TRUE(client.chat_stream(streamed, core::CancellationToken::never()).has_value());
    EXPECT_EQ(peer.last_request()->body,
              R"({"model":"m","messages":[{"role":"user","content":"hi"}],"temperature":1.0,"stream":true,"stream_options":{"include_usage":true}})");
    // Only once the list is gone altogether do the functions go out, with "function_call" in place
    // of "tool_choice".
    streamed.tools.reset();
    ASSERT_TRUE(client.chat_stream(streamed, core::CancellationToken::never()).has_value());
    EXPECT_NE(peer.last_request()->body.find(R"("functions":[{"name":"f","description":"d","parameters":{}}],"function_call":"auto")"),
              std::string::npos);
}

TEST(ChatCompletionsClient, OneShotCallsHaveATotalTimeOut) {
    ModelPeer peer;
    // The peer holds its answer for 5 s while the client's second limit is 200 ms, so the call has
    // to give up long before the answer comes.
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("late")).with_delay(5s));
    AzureLlmClient client(std::make_shared<const ChatCompletionsApi>(peer.url("/v1"), ChatAuth{}, std::nullopt,
                                                                     ChatApiTimeouts{5s, 200ms}),
                          "m");
    auto answer = client.chat(user_says("hi"), core::CancellationToken::never());
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message().starts_with("Request failed: ")) << answer.error().message();
    ASSERT_NE(answer.error().cause(), nullptr);
    // The kind separates running out of time from other transport failures, which share the same
    // "Request failed: " prefix.
    EXPECT_TRUE(answer.error().cause()->is(core::http::HttpErrorKind::Timeout));
}

// What the user wrote and what the model answered never reach the log file; sizes and counts do.
TEST(ChatCompletionsClient, BodiesStayOutOfTheLog) {
    ModelPeer peer;
    AzureLlmClient client(api_for(peer, {ChatAuth::Bearer{"sk-secret-key"}}), "m");
    const auto token = core::CancellationToken::never();
    // Each piece of text has its own marker, so a failure at the end names what leaked. The four
    // exchanges take different paths: a good answer, an error status, a rate-limited stream and a
    // 200 whose body cannot be parsed.
    peer.answer(ScriptedResponse::json(testing_support::chat_response_body("RESPUESTA-PRIVADA")));
    ASSERT_TRUE(client.chat(user_says("PREGUNTA-PRIVADA"), token).has_value());
    peer.answer(ScriptedResponse::text("CUERPO-DE-ERROR", 500));
    ASSERT_FALSE(client.chat(user_says("PREGUNTA-PRIVADA"), token).has_value());
    peer.answer(ScriptedResponse::text("CUERPO-DE-ERROR", 429));
    ASSERT_FALSE(client.chat_stream(user_says("PREGUNTA-PRIVADA"), token).has_value());
    peer.answer(ScriptedResponse::text("{CUERPO-ILEGIBLE"));
    ASSERT_FALSE(client.chat(user_says("PREGUNTA-PRIVADA"), token).has_value());

    // Reads every regular file under the APPDATA folder, not one known log path, so text written
    // to any other file there is found too. APPDATA must be set for this test, as getenv's result
    // is used directly.
    std::string log_text;
    for (const auto& file : std::filesystem::recursive_directory_iterator(std::getenv("APPDATA"))) {
        if (!file.is_regular_file()) continue;
        std::ifstream in(file.path());
        log_text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Shows that the log was really written and read. Without it, the searches below would pass on
    // an empty string.
    EXPECT_NE(log_text.find("Messages count: 1"), std::string::npos);
    for (const char* secret : {"PREGUNTA-PRIVADA", "RESPUESTA-PRIVADA", "CUERPO-DE-ERROR", "CUERPO-ILEGIBLE", "sk-secret-key"})
        EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;
}

}  // namespace
}  // namespace lumora::llm
