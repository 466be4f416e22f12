// ChatCompletionsApi: the connection to one server that speaks Chat Completions (an Azure OpenAI resource,
// OpenAI, Ollama, LM Studio, vLLM, a custom endpoint or the organisation's back-end relay): base URL, API
// version, authentication, extra headers and the HTTP clients, plus the one-shot exchange `chat_completion` and
// the opening of a streamed one.
//
// Time-outs: the one-shot exchange is bounded as a whole (`request_timeout`); a streamed one has the connect
// time-out and an idle time-out of the same length between received bytes, but no bound on its total length, so
// long answers are not cut. A key or bearer token is sent over plain http only to a loopback host (the HTTP
// client refuses the rest); keyless servers on the local network may use plain http.
//
// Thread-safety: immutable after construction; any number of requests may run over one connection at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "auth/backend_token_provider.h"
#include "core/http/client.h"
#include "llm/chat_wire.h"

namespace lumora::llm {

// How the provider's key is sent.
struct ChatAuth {
    struct ApiKey {
        std::string key;
    };  // "api-key: {key}"
    struct Bearer {
        std::string key;
    };  // "Authorization: Bearer {key}"
    struct CustomHeader {
        std::string name;
        std::string value;
    };
    struct NoAuth {};
    std::variant<ApiKey, Bearer, CustomHeader, NoAuth> value = NoAuth{};

    bool sends_secret() const { return !std::holds_alternative<NoAuth>(value); }
};

struct ChatApiTimeouts {
    std::chrono::milliseconds connect{std::chrono::seconds(60)};
    std::chrono::milliseconds request{std::chrono::seconds(120)};
};

class ChatCompletionsApi {
public:
    ChatCompletionsApi(std::string base_url, ChatAuth auth, std::optional<std::string> api_version,
                       ChatApiTimeouts timeouts = {}, core::http::Headers extra_headers = {},
                       std::shared_ptr<auth::BackendTokenProvider> token_provider = nullptr);

    const std::string& base_url() const { return base_url_; }
    const ChatAuth& auth() const { return auth_; }
    const std::optional<std::string>& api_version() const { return api_version_; }
    const core::http::Headers& extra_headers() const { return extra_headers_; }
    const std::shared_ptr<auth::BackendTokenProvider>& token_provider() const { return token_provider_; }
    const ChatApiTimeouts& timeouts() const { return timeouts_; }
    // The client of one-shot requests (total time-out) and of streamed ones (idle time-out).
    const core::http::Client& http() const { return http_; }
    const core::http::Client& stream_http() const { return stream_http_; }

private:
    std::string base_url_;
    ChatAuth auth_;
    std::optional<std::string> api_version_;
    ChatApiTimeouts timeouts_;
    core::http::Headers extra_headers_;
    std::shared_ptr<auth::BackendTokenProvider> token_provider_;
    core::http::Client http_;
    core::http::Client stream_http_;
};

// With an API version: base + "/" + model + "/chat/completions?api-version=" + version, the model percent-encoded
// (refused when it is not a plain name or "openai/deployments/{name}") and so is the version; without: base +
// "/chat/completions".
core::Result<std::string> chat_completions_url(const ChatCompletionsApi& api, std::string_view model);

// Adds the authentication header: the token provider's bearer token when the connection has one (its failure
// fails the request with "Failed to obtain backend token: {error}"), otherwise the header of `ChatAuth`.
core::Result<void> apply_auth_headers(const ChatCompletionsApi& api, core::http::Headers& headers,
                                      const core::CancellationToken& token);

// The whole POST of `request`: URL, authentication, extra headers, Content-Type unless one is set, the body.
// Fails with "Request failed: {reason}" for a model name or header that may not be sent.
core::Result<core::http::Request> build_chat_request(const ChatCompletionsApi& api, const api::ChatRequest& request,
                                                     const core::CancellationToken& token);

// "retry-after" as whole seconds: visible ASCII digits with an optional leading "+", else 0.
std::uint64_t parse_retry_after(const std::optional<std::string>& value);

// One non-streamed exchange. Errors: "Request failed: {e}", "Failed to read response text: {e}", "Failed to parse
// response: {e}", "RATE_LIMITED:{retry_after}:{body}", "API error ({status}): {body}".
core::Result<api::ChatResponse> chat_completion(const ChatCompletionsApi& api, const api::ChatRequest& request,
                                                const core::CancellationToken& token);

// Opens a streamed exchange and returns the body once a 2xx head arrived. Errors: the HTTP client's own,
// "RATE_LIMITED:{retry_after}:{body}", "API error ({status}): {body}" (the status kept, so 5xx stay retryable).
core::Result<std::unique_ptr<core::http::ResponseStream>> open_chat_stream(const ChatCompletionsApi& api,
                                                                           const api::ChatRequest& request,
                                                                           const core::CancellationToken& token);

// The error of a non-2xx answer: 429 → "RATE_LIMITED:{retry_after}:{body}" (logged), else "API error ({status}):
// {body}". `module` names the log line's module.
core::Error status_error(int status, const core::http::Headers& headers, const std::string& body);

}  // namespace lumora::llm
