// The model client factory: builds the active model client from a catalogue entry, either straight to the
// entry's provider (`create_client_from_model_entry`) or through the organisation's back end with the signed-in
// user's token (`create_backend_routed_client`), the Chat Completions connections other features share, and the
// placeholder client that stands in before sign-in. Which road a model takes is the callers' decision.
//
// Thread-safety: the functions are pure apart from log lines and the `.user_email` read of the back-end road; the
// clients they return are immutable and shared.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/backend_token_provider.h"
#include "config/ai_models_config.h"
#include "llm/chat_completions_api.h"
#include "llm/llm_client.h"

namespace lumora::llm {

struct ClientFactoryOptions {
    // Connect time-out and the request time-out of every provider but the local ones.
    ChatApiTimeouts timeouts;
    // Request time-out of Ollama and LM Studio, whose local models answer slowly.
    std::chrono::milliseconds local_request_timeout{std::chrono::seconds(600)};
    // The `.user_email` marker of the configuration folder (empty: none).
    std::filesystem::path user_email_file;
};

// "Azure OpenAI", "OpenAI", "Anthropic", "Ollama", "LM Studio", "vLLM", "Custom".
std::string_view provider_display_name(const config::ProviderConfig& provider);

std::shared_ptr<const ChatCompletionsApi> new_chat_api(std::string base_url, ChatAuth auth,
                                                       std::optional<std::string> api_version,
                                                       ChatApiTimeouts timeouts = {});
// An Azure OpenAI resource: "api-key" with `key`, API version "2025-01-01-preview".
std::shared_ptr<const ChatCompletionsApi> new_azure_chat_api(std::string base_url, std::string key,
                                                             ChatApiTimeouts timeouts = {});
// The back end's relay: base without trailing "/" + "/v1", the token provider's bearer token on every request,
// "X-User-Email" read once here from `options.user_email_file` when it gives a text.
std::shared_ptr<const ChatCompletionsApi> new_backend_chat_api(std::string_view backend_url,
                                                               std::shared_ptr<auth::BackendTokenProvider> tokens,
                                                               const ClientFactoryOptions& options = {});
// The connection of a provider configuration (its URL, authentication, API version and time-out).
std::shared_ptr<const ChatCompletionsApi> chat_api_from_provider(const config::ProviderConfig& provider,
                                                                 const ClientFactoryOptions& options = {});

// Always yields a client; the Result leaves room for callers that treat failure.
core::Result<std::shared_ptr<LlmClient>> create_client_from_model_entry(const config::AIModelEntry& entry,
                                                                        const ClientFactoryOptions& options = {});
core::Result<std::shared_ptr<LlmClient>> create_backend_routed_client(
    const config::AIModelEntry& entry, std::string_view backend_url,
    std::shared_ptr<auth::BackendTokenProvider> tokens, const ClientFactoryOptions& options = {});

// The client of the active slot before sign-in: every call fails with the sign-in text.
class PendingAuthClient final : public LlmClient {
public:
    core::Result<LlmResponse> chat(LlmRequest request, const core::CancellationToken& token) override;
    core::Result<std::unique_ptr<LlmEventStream>> chat_stream(LlmRequest request,
                                                              const core::CancellationToken& token) override;
    bool is_ready() const override { return false; }
    std::string model_name() const override { return "pending-auth"; }
};

}  // namespace lumora::llm
