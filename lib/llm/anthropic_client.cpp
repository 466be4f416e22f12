#include "llm/anthropic_client.h"

#include <fmt/format.h>

#include "core/concurrency/concurrency_error.h"
#include "llm/anthropic_messages.h"
#include "llm/anthropic_stream.h"
#include "llm/chat_completions_api.h"
#include "llm/http_body.h"
#include "llm/llm_error.h"
#include "llm/request_safety.h"
#include "llm/user_email.h"
#include "log/logger.h"

namespace lumora::llm {

namespace {

constexpr std::string_view anthropic_module = "anthropic_client";

core::http::Client make_client(const ChatApiTimeouts& t, bool streaming) {
    core::http::ClientOptions options;
    options.connect_timeout = t.connect;
    if (streaming) options.idle_timeout = t.request;
    else options.total_timeout = t.request;
    return core::http::Client(options);
}

core::Error transport_error(const core::http::HttpError& e) {
    if (e.is(core::http::HttpErrorKind::Cancelled)) return e.to_error();
    log::error(anthropic_module, fmt::format("Request failed: {}", e.message));
    return make_error(LlmError::RequestFailed, e.message, e);
}

// A refusal as both wires word it: a 429 carries the service's Retry-After, so the run waits as it asked.
core::Error api_error(int status, const core::http::Headers& headers, const std::string& body) {
    log::error(anthropic_module, fmt::format("API error ({}): {} bytes", status_text(status), body.size()));
    return status_error(status, headers, body);
}

}  // namespace

AnthropicClient::AnthropicClient(AnthropicClientOptions options)
    : options_(std::move(options)),
      http_(make_client(options_.timeouts, false)),
      stream_http_(make_client(options_.timeouts, true)) {
    // The back-end road writes its own line when it builds the client.
    if (!options_.token_provider)
        log::info(anthropic_module, fmt::format("Creating Anthropic client (model: {}, version: {}, default_max_tokens: {})",
                                                options_.model, options_.anthropic_version, options_.default_max_tokens));
}

core::Result<core::http::Request> AnthropicClient::http_request(std::string body,
                                                                const core::CancellationToken& token) const {
    core::http::Request out;
    out.method = "POST";
    out.url = options_.base_url + "/messages";
    out.headers.add("anthropic-version", options_.anthropic_version);
    out.headers.add("content-type", "application/json");
    if (options_.token_provider) {
        auto bearer = options_.token_provider->get_token(token);
        if (!bearer) {
            log::error(anthropic_module, fmt::format("TokenProvider failed: {}", bearer.error().message()));
            return core::fail(make_error(LlmError::TokenFailed, bearer.error().message()).with_cause(bearer.error()));
        }
        out.headers.add("Authorization", "Bearer " + *bearer);
        // Read for every request, so a change of the signed-in user shows at once.
        if (auto email = read_user_email(options_.user_email_file)) out.headers.add("X-User-Email", *email);
    } else if (!options_.api_key.empty()) {
        out.headers.add("x-api-key", options_.api_key);
    }
    if (auto checked = check_headers(out.headers); !checked) {
        log::error(anthropic_module, fmt::format("Request failed: {}", checked.error().message()));
        return core::fail(make_error(LlmError::RequestFailed, checked.error().message()));
    }
    out.body = std::move(body);
    return out;
}

core::Result<LlmResponse> AnthropicClient::chat(LlmRequest request, const core::CancellationToken& token) {
    const auto wire = anthropic::build_request(request, options_.model, options_.default_max_tokens, false);
    auto http_request = TRY(this->http_request(anthropic::write_request(wire), token));
    log::debug(anthropic_module, fmt::format("POST {} (model: {})", http_request.url, wire.model));
    auto response = http_.send(http_request, token);
    if (!response) {
        const auto& e = response.error();
        if (e.status == 0 || e.is(core::http::HttpErrorKind::Cancelled)) return core::fail(transport_error(e));
        if (e.status < 200 || e.status >= 300) return core::fail(api_error(e.status, {}, {}));
        return core::fail(e.to_error());  // a 2xx body that broke off: the HTTP client's error
    }
    if (!response->is_success())
        return core::fail(api_error(response->status, response->headers, response->body));
    auto parsed = anthropic::read_response(response->body);
    if (!parsed) {
        log::error(anthropic_module, fmt::format("Failed to parse response: {}", parsed.error().message()));
        return core::fail(make_error(LlmError::ParseFailed,
                                     fmt::format("Failed to parse Anthropic response: {}", parsed.error().message())));
    }
    LlmResponse out;
    for (const auto& block : parsed->content)
        if (const auto* text = std::get_if<anthropic::ResponseBlock::Text>(&block.value)) out.content += text->text;
    out.finish_reason = parsed->stop_reason ? api::map_stop_reason(*parsed->stop_reason) : std::string("stop");
    if (parsed->usage) {
        const std::uint64_t total = std::uint64_t{parsed->usage->input_tokens.value_or(0)} +
                                    parsed->usage->output_tokens.value_or(0);
        out.usage = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
    }
    out.model = parsed->model;
    log::info(anthropic_module,
              fmt::format("Response received: {} chars, reason={}", out.content.size(), out.finish_reason));
    return out;
}

core::Result<std::unique_ptr<LlmEventStream>> AnthropicClient::chat_stream(LlmRequest request,
                                                                           const core::CancellationToken& token) {
    const auto wire = anthropic::build_request(request, options_.model, options_.default_max_tokens, true);
    auto http_request = TRY(this->http_request(anthropic::write_request(wire), token));
    log::debug(anthropic_module, fmt::format("POST {} (model: {})", http_request.url, wire.model));
    auto stream = stream_http_.open(http_request, token);
    if (!stream) return core::fail(transport_error(stream.error()));
    if (!(*stream)->is_success()) {
        auto body = read_error_body(**stream, token);
        if (!body && body.error().is(core::ConcurrencyError::Cancelled)) return core::fail(body.error());
        return core::fail(api_error((*stream)->status(), (*stream)->headers(), body.value_or(std::string())));
    }
    log::info(anthropic_module, "Streaming chat initiated");
    return std::unique_ptr<LlmEventStream>(std::make_unique<AnthropicEventStream>(std::move(*stream)));
}

}  // namespace lumora::llm
