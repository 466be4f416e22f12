// AnthropicClient: the model client that speaks the Anthropic Messages API, directly with the provider's key or
// relayed through the organisation's back end with the user's bearer token. It converts the Chat Completions
// shaped `LlmRequest` (see anthropic_messages.h), reads one answer whole (`chat`) or turns the event stream into
// the same events the Chat Completions client gives (`chat_stream`: text, tool-call fragments numbered 0, 1, 2 in
// the order their blocks start, usage, and the stop reason as a Chat Completions finish reason).
//
// Time-outs as for Chat Completions: the one-shot call is bounded as a whole, a stream by connect and idle
// time-outs. Requests go only over https, or plain http to a loopback host.
//
// Thread-safety: immutable; calls may run at once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "auth/backend_token_provider.h"
#include "core/http/client.h"
#include "llm/chat_completions_api.h"
#include "llm/llm_client.h"

namespace lumora::llm {

struct AnthropicClientOptions {
    std::string base_url;
    std::string api_key;
    std::string anthropic_version = "2023-06-01";
    std::string model;
    std::uint32_t default_max_tokens = 8192;
    // Present for the back-end road: every request then carries its bearer token and no "x-api-key".
    std::shared_ptr<auth::BackendTokenProvider> token_provider;
    // The `.user_email` marker, read for every relayed request (empty: no "X-User-Email").
    std::filesystem::path user_email_file;
    ChatApiTimeouts timeouts;
};

class AnthropicClient final : public LlmClient {
public:
    explicit AnthropicClient(AnthropicClientOptions options);

    core::Result<LlmResponse> chat(LlmRequest request, const core::CancellationToken& token) override;
    core::Result<std::unique_ptr<LlmEventStream>> chat_stream(LlmRequest request,
                                                              const core::CancellationToken& token) override;
    bool is_ready() const override { return true; }
    std::string model_name() const override { return options_.model; }

    const AnthropicClientOptions& options() const { return options_; }

private:
    core::Result<core::http::Request> http_request(std::string body, const core::CancellationToken& token) const;

    AnthropicClientOptions options_;
    core::http::Client http_;
    core::http::Client stream_http_;
};

}  // namespace lumora::llm
