// The model client factory: which client, address, authentication and time-out each provider gets on the direct
// road and through the back end, and the placeholder before sign-in.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "llm/anthropic_client.h"
#include "llm/azure_llm_client.h"
#include "llm/client_factory.h"
#include "llm/llm_error.h"
#include "llm_test_support.h"
#include "support/model_peer.h"
#include "support/temp_dir.h"

namespace lumora::llm {
namespace {

using namespace std::chrono_literals;
using testing::FakeTokenProvider;
using namespace testing_support;
using P = config::ProviderConfig;

config::AIModelEntry entry(P provider, std::string model_id = "model-1") {
    config::AIModelEntry e;
    e.id = "e1";
    e.name = "Entry";
    e.model_id = std::move(model_id);
    e.provider_config = std::move(provider);
    return e;
}

LlmRequest hello() {
    LlmRequest r;
    r.messages = {{"user", "hola"}};
    return r;
}

TEST(ClientFactory, DirectRoadPerProvider) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(chat_response_body("ok")));
    const std::string base = peer.url("/v1");
    struct Case {
        const char* name;
        P provider;
        std::string target;
        std::string auth_header;  // "name: value", or empty for none
        std::chrono::milliseconds request_timeout;
    };
    P::Custom custom_plain{base, "k", std::nullopt, std::nullopt};
    P::Custom custom_named{base, "k", "X-Key", "Token"};
    P::Custom custom_empty_prefix{base, "k", std::nullopt, ""};
    P::Custom custom_keyless{base, std::nullopt, "X-Key", "Token"};
    const Case cases[] = {
        {"azure", {P::AzureOpenAI{peer.url(""), "ak", "dep", "2024-10-21"}},
         "/openai/deployments/dep/chat/completions?api-version=2024-10-21", "api-key: ak", 120s},
        {"openai", {P::OpenAI{base, "ok"}}, "/v1/chat/completions", "Authorization: Bearer ok", 120s},
        {"ollama", {P::Ollama{base}}, "/v1/chat/completions", "", 600s},
        {"lm studio", {P::LMStudio{base}}, "/v1/chat/completions", "", 600s},
        {"vllm keyless", {P::VLLM{base, std::nullopt}}, "/v1/chat/completions", "", 120s},
        {"vllm", {P::VLLM{base, "vk"}}, "/v1/chat/completions", "Authorization: Bearer vk", 120s},
        {"custom", {custom_plain}, "/v1/chat/completions", "Authorization: Bearer k", 120s},
        {"custom named", {custom_named}, "/v1/chat/completions", "X-Key: Token k", 120s},
        // The value is " k"; HTTP drops the leading blank on the way.
        {"custom empty prefix", {custom_empty_prefix}, "/v1/chat/completions", "Authorization: k", 120s},
        {"custom keyless", {custom_keyless}, "/v1/chat/completions", "", 120s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = create_client_from_model_entry(entry(c.provider));
        ASSERT_TRUE(client.has_value());
        auto* azure = dynamic_cast<AzureLlmClient*>(client->get());
        ASSERT_NE(azure, nullptr);
        EXPECT_EQ(azure->api()->timeouts().request, c.request_timeout);
        EXPECT_EQ(azure->api()->timeouts().connect, 60s);
        ASSERT_TRUE((*client)->chat(hello(), core::CancellationToken::never()).has_value());
        const auto request = *peer.last_request();
        EXPECT_EQ(request.target, c.target);
        for (const char* name : {"api-key", "Authorization", "X-Key"}) {
            const bool expected = !c.auth_header.empty() && c.auth_header.starts_with(std::string(name) + ":");
            EXPECT_EQ(request.has_header(name), expected) << name;
            if (expected) {
                EXPECT_EQ(std::string(name) + ": " + request.header(name), c.auth_header);
            }
        }
        EXPECT_TRUE((*client)->is_ready());
    }
    const auto empty_prefix = chat_api_from_provider({custom_empty_prefix});
    EXPECT_EQ(std::get<ChatAuth::CustomHeader>(empty_prefix->auth().value).value, " k");
    auto azure = create_client_from_model_entry(entry({P::AzureOpenAI{base, "k", "dep", "v"}}));
    EXPECT_EQ((*azure)->model_name(), "dep");
    EXPECT_EQ(nlohmann::json::parse(peer.last_request()->body)["model"], "model-1");  // the last Ollama-like call
}

TEST(ClientFactory, AKeyStillSealedOrEmptyIsNeverSentAsTheKey) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(chat_response_body("ok")));
    const std::string base = peer.url("/v1");
    // A sealed key, and the empty one left when a model with a sealed key moved to another server.
    for (const std::string key : {"enc:v1:c2VhbGVkLWJ5LWFub3RoZXItbWFjaGluZQ==", ""}) {
        const P providers[] = {
            {P::AzureOpenAI{peer.url(""), key, "dep", "v"}},
            {P::OpenAI{base, key}},
            {P::VLLM{base, key}},
            {P::Custom{base, key, "X-Key", "Token"}},
        };
        for (const auto& provider : providers) {
            SCOPED_TRACE(std::string(provider.type_tag()) + " key '" + key + "'");
            auto client = create_client_from_model_entry(entry(provider));
            ASSERT_TRUE((*client)->chat(hello(), core::CancellationToken::never()).has_value());
            const auto request = *peer.last_request();
            for (const char* name : {"api-key", "Authorization", "X-Key"}) EXPECT_FALSE(request.has_header(name)) << name;
        }
        auto anthropic = create_client_from_model_entry(entry({P::Anthropic{base, key, "2023-06-01"}}));
        EXPECT_EQ(dynamic_cast<AnthropicClient*>(anthropic->get())->options().api_key, "");
    }
}

TEST(ClientFactory, AnthropicEntries) {
    auto e = entry({P::Anthropic{"https://api.example.org/v1", "sk", "2023-06-01"}}, "claude-x");
    auto direct = create_client_from_model_entry(e);
    auto* anthropic = dynamic_cast<AnthropicClient*>(direct->get());
    ASSERT_NE(anthropic, nullptr);
    EXPECT_EQ(anthropic->options().default_max_tokens, 8192u);
    EXPECT_EQ(anthropic->options().api_key, "sk");
    EXPECT_EQ(anthropic->model_name(), "claude-x");
    e.capabilities.max_output_tokens = 4096;
    auto tokens = std::make_shared<FakeTokenProvider>(std::string("t"));
    for (const char* backend : {"https://backend.example.org", "https://backend.example.org///"}) {
        auto routed = create_backend_routed_client(e, backend, tokens);
        auto* relayed = dynamic_cast<AnthropicClient*>(routed->get());
        ASSERT_NE(relayed, nullptr);
        EXPECT_EQ(relayed->options().base_url, "https://backend.example.org/anthropic/v1");
        EXPECT_EQ(relayed->options().api_key, "");
        EXPECT_EQ(relayed->options().default_max_tokens, 4096u);
        EXPECT_EQ(relayed->options().token_provider, tokens);
    }
}

TEST(ClientFactory, BackendRoadForChatCompletions) {
    ModelPeer peer;
    peer.answer(ScriptedResponse::json(chat_response_body("ok")));
    TempDir dir("factory");
    {
        std::ofstream(dir / ".user_email") << " ana@example.org\n";
    }
    ClientFactoryOptions options;
    options.user_email_file = dir / ".user_email";
    auto tokens = std::make_shared<FakeTokenProvider>(std::string("ms-token"));
    auto system_model = entry({P::AzureOpenAI{"https://ignored.example.org", "key", "dep", "v"}}, "gpt-4o");
    auto client = create_backend_routed_client(system_model, peer.url("/org/"), tokens, options);
    ASSERT_TRUE(client.has_value());
    {
        std::ofstream(dir / ".user_email") << "changed@example.org";  // fixed when the connection was built
    }
    ASSERT_TRUE((*client)->chat(hello(), core::CancellationToken::never()).has_value());
    const auto request = *peer.last_request();
    EXPECT_EQ(request.target, "/org/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer ms-token");
    EXPECT_EQ(request.header("X-User-Email"), "ana@example.org");
    EXPECT_FALSE(request.has_header("api-key"));
    EXPECT_EQ(nlohmann::json::parse(request.body)["model"], "gpt-4o");

    options.user_email_file = dir / "missing";
    auto without_email = create_backend_routed_client(system_model, peer.url("/org"), tokens, options);
    ASSERT_TRUE((*without_email)->chat(hello(), core::CancellationToken::never()).has_value());
    EXPECT_FALSE(peer.last_request()->has_header("X-User-Email"));
}

TEST(ClientFactory, PlaceholderAndNames) {
    PendingAuthClient pending;
    const std::string text = "Inicia sesión para usar modelos de IA. Los modelos se cargan después de la autenticación.";
    EXPECT_EQ(pending.chat(hello(), core::CancellationToken::never()).error().message(), text);
    auto stream = pending.chat_stream(hello(), core::CancellationToken::never());
    ASSERT_FALSE(stream.has_value());
    EXPECT_EQ(stream.error().message(), text);
    EXPECT_TRUE(stream.error().is(LlmError::SignInRequired));
    EXPECT_FALSE(pending.is_ready());
    EXPECT_EQ(pending.model_name(), "pending-auth");

    EXPECT_EQ(provider_display_name({P::LMStudio{}}), "LM Studio");
    EXPECT_EQ(provider_display_name({P::VLLM{}}), "vLLM");
    EXPECT_EQ(provider_display_name({P::AzureOpenAI{}}), "Azure OpenAI");

    auto azure_api = new_azure_chat_api("https://r.example.org/openai/deployments", "k");
    EXPECT_EQ(azure_api->api_version(), "2025-01-01-preview");
    EXPECT_EQ(*chat_completions_url(*azure_api, "dep"),
              "https://r.example.org/openai/deployments/dep/chat/completions?api-version=2025-01-01-preview");
    auto plain = new_chat_api("https://h.example.org/v1/", {ChatAuth::NoAuth{}}, std::nullopt);
    EXPECT_EQ(*chat_completions_url(*plain, "any/thing"), "https://h.example.org/v1//chat/completions");
}

}  // namespace
}  // namespace lumora::llm
