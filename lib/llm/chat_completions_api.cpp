/*
 * Carries Chat Completions requests over HTTP, either read whole or opened as a stream. Both paths
 * build the request with the same function, which settles URL, credentials, headers and body in
 * that order, and both log the generation parameters before sending. They then use separate HTTP
 * clients, because a time limit means something different for a whole answer and for a stream.
 * Answers with an error status end in the same mapping, so callers see the same rate-limit and API
 * errors from either path.
 */
#include "llm/chat_completions_api.h"

#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/concurrency/concurrency_error.h"
#include "llm/http_body.h"
#include "llm/llm_error.h"
#include "llm/request_safety.h"
#include "log/logger.h"

namespace lumora::llm {

namespace {

// Holds what both clients share. The timeout for the answer itself is left to the callers, since
// it differs between them.
core::http::ClientOptions options_for(const ChatAuth& auth, bool has_token_provider,
                                      std::chrono::milliseconds connect) {
    core::http::ClientOptions options;
    options.connect_timeout = connect;
    // Only a request that carries no secret may cross the network in clear.
    options.allow_insecure_remote_http = !auth.sends_secret() && !has_token_provider;
    return options;
}

core::http::Client one_shot_client(const ChatAuth& auth, bool has_token_provider, const ChatApiTimeouts& t) {
    auto options = options_for(auth, has_token_provider, t.connect);
    // Limits the entire exchange, from sending to the last byte of the body.
    options.total_timeout = t.request;
    return core::http::Client(options);
}

core::http::Client streaming_client(const ChatAuth& auth, bool has_token_provider, const ChatApiTimeouts& t) {
    auto options = options_for(auth, has_token_provider, t.connect);
    // The same configured duration limits the silence between pieces of data here, not the whole
    // answer. With 60 seconds, a stream that keeps delivering may run for several minutes, while
    // one that goes quiet for a minute is ended.
    options.idle_timeout = t.request;
    return core::http::Client(options);
}

// Used for the log record only. JSON has no form for NaN or infinity, so these are shown as null,
// like an unset value.
core::Json number_or_null(const std::optional<float>& value) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return static_cast<double>(*value);
}
// Widening to 64 bits keeps 32-bit values exact, signed or unsigned, so one template serves both
// kinds of token limit.
template <class I>
core::Json integer_or_null(const std::optional<I>& value) {
    if (!value) return nullptr;
    return static_cast<std::int64_t>(*value);
}

}  // namespace

// The two clients are built from the members `auth_` and `token_provider_`, because the parameters
// have been moved from by then. Members are initialised in the order the class declares them, not
// in the order of this list, so `auth_`, `token_provider_` and `timeouts_` must stay declared
// before `http_` and `stream_http_`.
ChatCompletionsApi::ChatCompletionsApi(std::string base_url, ChatAuth auth, std::optional<std::string> api_version,
                                       ChatApiTimeouts timeouts, core::http::Headers extra_headers,
                                       std::shared_ptr<auth::BackendTokenProvider> token_provider)
    : base_url_(std::move(base_url)),
      auth_(std::move(auth)),
      api_version_(std::move(api_version)),
      timeouts_(timeouts),
      extra_headers_(std::move(extra_headers)),
      token_provider_(std::move(token_provider)),
      http_(one_shot_client(auth_, token_provider_ != nullptr, timeouts_)),
      stream_http_(streaming_client(auth_, token_provider_ != nullptr, timeouts_)) {}

// The API version selects the URL form. Without one, the path is fixed and the model travels only
// in the body; with one, the model becomes part of the path, so it has to pass
// `encode_model_path`, whose error ends the call.
core::Result<std::string> chat_completions_url(const ChatCompletionsApi& api, std::string_view model) {
    if (!api.api_version()) return api.base_url() + "/chat/completions";
    auto path = TRY(encode_model_path(model));
    // The version is percent-encoded so that a character such as "&" in it cannot start another
    // query parameter.
    return fmt::format("{}/{}/chat/completions?api-version={}", api.base_url(), path,
                       percent_encode(*api.api_version()));
}

// Adds the credentials of one source. A token provider takes precedence and the configured `auth`
// is then not looked at, even when the provider fails. The provider is asked for a token on each
// request, so this step may fail or be cancelled.
core::Result<void> apply_auth_headers(const ChatCompletionsApi& api, core::http::Headers& headers,
                                      const core::CancellationToken& token) {
    if (api.token_provider()) {
        auto bearer = api.token_provider()->get_token(token);
        if (!bearer) {
            log::error("api", fmt::format("TokenProvider failed: {}", bearer.error().message()));
            // Sending without a token would only come back as a 401; the sign-in error tells the user what to do.
            return core::fail(make_error(LlmError::TokenFailed, bearer.error().message()).with_cause(bearer.error()));
        }
        headers.add("Authorization", "Bearer " + *bearer);
        return {};
    }
    // The branch is chosen at compile time for each alternative; one that matches none of them
    // adds no header.
    std::visit(
        [&](const auto& auth) {
            using A = std::decay_t<decltype(auth)>;
            // An empty key is no credential: no header rather than one that names none.
            if constexpr (std::is_same_v<A, ChatAuth::ApiKey>) {
                if (!auth.key.empty()) headers.add("api-key", auth.key);
            } else if constexpr (std::is_same_v<A, ChatAuth::Bearer>) {
                if (!auth.key.empty()) headers.add("Authorization", "Bearer " + auth.key);
            } else if constexpr (std::is_same_v<A, ChatAuth::CustomHeader>) {
                headers.add(auth.name, auth.value);
            }
        },
        api.auth().value);
    return {};
}

// Headers are added in a fixed order: credentials, then the configured extras, then a default
// content type. Nothing is sent here, so an error means that the service never saw the request.
core::Result<core::http::Request> build_chat_request(const ChatCompletionsApi& api, const api::ChatRequest& request,
                                                     const core::CancellationToken& token) {
    auto url = chat_completions_url(api, request.model);
    if (!url) return core::fail(make_error(LlmError::RequestFailed, url.error().message()));
    core::http::Request out;
    out.method = "POST";
    out.url = std::move(*url);
    // A failed sign-in passes through with its own error kind, unlike the URL and header errors,
    // which become `RequestFailed`.
    TRY(apply_auth_headers(api, out.headers, token));
    for (const auto& h : api.extra_headers()) out.headers.add(h.name, h.value);
    // Added after the extras, so that a configured content type is kept and the header is not sent
    // twice.
    if (!out.headers.contains("Content-Type")) out.headers.add("Content-Type", "application/json");
    // Runs once the list is complete, so credentials, extras and the default are all covered; a
    // header added below this line would go unchecked.
    if (auto checked = check_headers(out.headers); !checked)
        return core::fail(make_error(LlmError::RequestFailed, checked.error().message()));
    out.body = api::write_chat_request(request);
    return out;
}

// Reads a whole number of seconds, with an optional leading "+": "30" gives 30 and "+5" gives 5.
// Anything else, such as the date form that HTTP also allows, gives 0, the same as a missing
// header.
std::uint64_t parse_retry_after(const std::optional<std::string>& value) {
    if (!value) return 0;
    std::string_view text = *value;
    for (unsigned char c : text)
        if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return 0;
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return 0;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so `n` never wraps. For 18446744073709551616, one above the
        // maximum, `n` is 1844674407370955161 at the last digit 6, while the bound is
        // 1844674407370955160, so the result is 0.
        if (n > (UINT64_MAX - digit) / 10) return 0;
        n = n * 10 + digit;
    }
    return n;
}

// Maps an error status to an error whose message carries the body. For 429 the message has fixed
// fields, for example "RATE_LIMITED:30:" followed by the body, where 0 stands for no usable wait
// time. The body may contain colons itself, so only the first two separate fields.
core::Error status_error(int status, const core::http::Headers& headers, const std::string& body) {
    if (status == 429) {
        const auto retry_after = parse_retry_after(headers.get("retry-after"));
        log::error("api", fmt::format("Rate limited (429): {} bytes", body.size()));
        return make_error(LlmError::RateLimited, fmt::format("RATE_LIMITED:{}:{}", retry_after, body));
    }
    return make_error(LlmError::ApiError, fmt::format("API error ({}): {}", status_text(status), body));
}

namespace {

// Records the URL and the generation parameters, with null for those not set; messages and headers
// are left out.
void log_request(const api::ChatRequest& request, const std::string& url, std::string_view label) {
    core::Json data = core::Json::object();
    data["url"] = url;
    data["temperature"] = number_or_null(request.temperature);
    data["max_tokens"] = integer_or_null(request.max_tokens);
    data["max_completion_tokens"] = integer_or_null(request.max_completion_tokens);
    data["top_p"] = number_or_null(request.top_p);
    data["frequency_penalty"] = number_or_null(request.frequency_penalty);
    log::write("INFO", "api", label, data);
}

// Describes each message by role and size or part counts, so that its shape can be followed
// without its text entering the log.
void log_messages(const api::ChatRequest& request) {
    log::debug("api", fmt::format("Messages count: {}", request.messages.size()));
    for (std::size_t i = 0; i < request.messages.size(); ++i) {
        const auto& m = request.messages[i];
        if (!m.content) {
            log::debug("api", fmt::format("Message {}: role={}, no content", i, m.role));
        } else if (const auto* text = std::get_if<std::string>(&m.content->value)) {
            log::debug("api", fmt::format("Message {}: role={}, text (preview: {} chars)", i, m.role, text->size()));
        } else {
            std::size_t texts = 0, images = 0;
            for (const auto& part : std::get<1>(m.content->value))
                (part.value.index() == 0 ? texts : images) += 1;
            log::debug("api", fmt::format("Message {}: role={}, multimodal ({} text parts, {} images)", i, m.role,
                                          texts, images));
        }
    }
}

}  // namespace

// Sends the request and sorts failures by how far the exchange got: not built, no answer, body not
// readable, error status, or unreadable JSON. Each stage returns at once, so the parser sees only
// the body of a successful answer.
core::Result<api::ChatResponse> chat_completion(const ChatCompletionsApi& api, const api::ChatRequest& request,
                                                const core::CancellationToken& token) {
    auto http_request = TRY(build_chat_request(api, request, token));
    log::debug("api", "Azure OpenAI Request:");
    log::debug("api", fmt::format("URL: {}", http_request.url));
    log::debug("api", fmt::format("Model: {}", request.model));
    log_messages(request);
    log_request(request, http_request.url, "Sending request with generation params");

    auto response = api.http().send(http_request, token);
    if (!response) {
        const auto& e = response.error();
        // Checked before the status, so a cancelled call is reported as cancelled and not as a
        // failed request.
        if (e.is(core::http::HttpErrorKind::Cancelled)) return core::fail(e.to_error());
        // Status 0 means that the exchange failed before any status arrived.
        if (e.status == 0) {
            log::error("api", fmt::format("Request failed: {}", e.message));
            return core::fail(make_error(LlmError::RequestFailed, e.message, e));
        }
        // The service had answered with success, but the body could not be read to its end, which
        // is reported apart from a request that failed outright.
        if (e.status >= 200 && e.status < 300) {
            log::error("api", fmt::format("Failed to read response text: {}", e.message));
            return core::fail(make_error(LlmError::ReadFailed, e.message, e));
        }
        return core::fail(e.to_error());  // an error answer whose body broke off: the HTTP client's error
    }
    log::debug("api", "HTTP response received, checking status...");
    log::debug("api", fmt::format("Response status: {}", status_text(response->status)));
    if (!response->is_success()) {
        // `status_error` logs a 429 itself, so logging it here as well would report it twice.
        if (response->status != 429)
            log::error("api", fmt::format("API error response: {} bytes", response->body.size()));
        return core::fail(status_error(response->status, response->headers, response->body));
    }
    log::debug("api", "Parsing JSON response...");
    // The body is the user's conversation: only its size goes to the log.
    log::debug("api", fmt::format("Raw API response: {} bytes", response->body.size()));
    auto parsed = api::read_chat_response(response->body);
    if (!parsed) {
        log::error("api", fmt::format("Failed to parse response: {}", parsed.error().message()));
        log::error("api", fmt::format("Response text: {} bytes", response->body.size()));
        return core::fail(make_error(LlmError::ParseFailed,
                                     fmt::format("Failed to parse response: {}", parsed.error().message())));
    }
    log::info("api", "Chat response received successfully");
    // Moves the parsed answer out of its result, which avoids copying the whole response.
    return std::move(*parsed);
}

// Opens the answer and returns as soon as the status is known; on success the body is still unread
// and belongs to the caller.
core::Result<std::unique_ptr<core::http::ResponseStream>> open_chat_stream(const ChatCompletionsApi& api,
                                                                           const api::ChatRequest& request,
                                                                           const core::CancellationToken& token) {
    auto http_request = TRY(build_chat_request(api, request, token));
    // The body is the user's conversation: only its size goes to the log.
    log::debug("api", fmt::format("Full request JSON: {} bytes", http_request.body.size()));
    log_request(request, http_request.url, "Streaming request with generation params");
    // Uses the client with the idle limit; the one-shot client would cut off a long answer at its
    // total time limit.
    auto stream = api.stream_http().open(http_request, token);
    if (!stream) return core::fail(stream.error().to_error());
    if ((*stream)->is_success()) return std::move(*stream);
    // An error answer is read here instead of being handed on as a stream, because its body is
    // needed for the message. If that reading fails, its own error is returned in place of the
    // status error.
    auto body = TRY(read_error_body(**stream, token));
    return core::fail(status_error((*stream)->status(), (*stream)->headers(), body));
}

}  // namespace lumora::llm
