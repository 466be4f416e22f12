#include "graph/graph_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "config/endpoints.h"
#include "core/json/reader.h"
#include "core/text/utf8.h"
#include "core/text/white_space.h"
#include "graph/url_text.h"
#include "log/logger.h"

namespace lumora::graph {

namespace {

// The token an Authorization header carries.
std::string_view bare_token(std::string_view header) {
    if (header.starts_with("Bearer ")) header.remove_prefix(7);
    return header;
}

constexpr std::string_view client_module = "graph";
constexpr int max_redirects = 5;

const core::Clock& clock_of(const GraphClientOptions& options) {
    return options.clock ? *options.clock : core::system_clock();
}

bool is_transient(const core::http::HttpError& e) {
    using core::http::HttpErrorKind;
    return e.is(HttpErrorKind::Connect) || e.is(HttpErrorKind::Timeout) || e.is(HttpErrorKind::Send);
}

// A request that got no answer, worded by why: the service answering too late and the service being out of reach
// are told apart wherever the text is shown. The transport's own text names the URL, so it stays in the cause.
std::string send_failure_text(const core::http::HttpError& e) {
    using core::http::HttpErrorKind;
    if (e.is(HttpErrorKind::Timeout)) return "Failed to send request to Graph API: the request timed out";
    if (e.is(HttpErrorKind::Connect)) return "Failed to send request to Graph API: could not connect";
    return "Failed to send request to Graph API";
}

// The URL without its query, and with path segments that hold an address masked, for log lines: queries carry
// search words, and user ids may be e-mail addresses.
std::string loggable(std::string_view url) {
    url = url.substr(0, url.find('?'));
    std::string out;
    std::size_t start = 0;
    while (start <= url.size()) {
        const auto slash = url.find('/', start);
        std::string_view segment = url.substr(start, slash == std::string_view::npos ? url.npos : slash - start);
        out += segment.find("%40") != std::string_view::npos || segment.find('@') != std::string_view::npos
                   ? std::string_view("***")
                   : segment;
        if (slash == std::string_view::npos) break;
        out.push_back('/');
        start = slash + 1;
    }
    return out;
}

// Retry-After in whole seconds; nullopt when absent or in the HTTP-date form.
std::optional<std::chrono::seconds> retry_after(const core::http::Response& response) {
    auto value = response.headers.get("Retry-After");
    if (!value || value->empty()) return std::nullopt;
    std::int64_t seconds = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (ec != std::errc() || end != value->data() + value->size() || seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
}

// An answer's body as text: Latin-1 bodies (by their Content-Type charset) are converted, anything else is taken
// as UTF-8 with invalid bytes replaced.
std::string body_text(const core::http::Response& response) {
    std::string type = response.headers.get("Content-Type").value_or("");
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const auto at = type.find("charset=");
    std::string charset = at == std::string::npos ? std::string() : type.substr(at + 8);
    charset = charset.substr(0, charset.find(';'));
    std::erase(charset, '"');
    std::erase(charset, ' ');
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "iso8859-1") {
        std::string out;
        for (unsigned char c : response.body) core::append_utf8(out, c);
        return out;
    }
    return core::repair_utf8(response.body);
}

constexpr std::size_t kShownBodyChars = 300;

// What an error text says of a refused request's body: the service's own `error.message` (or `error.code`) of a
// Graph JSON error, or a plain-text body on one short line. The whole body only goes to the log: a JSON document
// with request ids and inner errors is no text for a person, and the texts reach the window.
std::string body_summary(std::string_view body) {
    const auto trimmed = core::trim(body);
    if (trimmed.empty()) return {};
    if (trimmed.front() == '{' || trimmed.front() == '[') {
        auto parsed = core::json::parse_value(trimmed);
        if (!parsed || !parsed->is_object()) return {};
        const core::Json* error = nullptr;
        if (auto it = parsed->find("error"); it != parsed->end()) error = &*it;
        if (error != nullptr && error->is_string())
            return std::string(core::trim(error->get_ref<const std::string&>()));
        const core::Json& holder = error != nullptr && error->is_object() ? *error : *parsed;
        for (const char* key : {"message", "error_description", "code"}) {
            auto it = holder.find(key);
            if (it != holder.end() && it->is_string() && !core::trim(it->get_ref<const std::string&>()).empty())
                return std::string(core::trim(it->get_ref<const std::string&>()));
        }
        return {};
    }
    if (trimmed.front() == '<') return {};  // an HTML error page
    std::string line;
    for (char c : trimmed) line.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    const auto kept = core::first_chars(line, kShownBodyChars);
    return kept.size() < line.size() ? std::string(kept) + "…" : line;
}

std::string resolve_location(const std::string& current, std::string_view location) {
    if (!url_origin(location).empty()) return std::string(location);
    if (!location.empty() && location.front() == '/') return url_origin(current) + std::string(location);
    return {};
}

}  // namespace

GraphClient::GraphClient(std::shared_ptr<auth::TokenProvider> tokens, GraphClientOptions options)
    : tokens_(std::move(tokens)), options_(std::move(options)), http_(options_.http) {
    while (!options_.base_url.empty() && options_.base_url.back() == '/') options_.base_url.pop_back();
    base_origin_ = url_origin(options_.base_url);
}

GraphClient GraphClient::from_access_token(std::string access_token, GraphClientOptions options) {
    return GraphClient(std::make_shared<auth::StaticTokenProvider>(std::move(access_token)), std::move(options));
}

core::Result<GraphClientOptions> GraphClient::options_for_process() {
    auto endpoints = TRY(config::Endpoints::for_process());
    GraphClientOptions options;
    options.base_url = endpoints.microsoft_graph_url;
    return options;
}

core::Result<GraphClient> GraphClient::for_process(std::shared_ptr<auth::TokenProvider> tokens) {
    return GraphClient(std::move(tokens), TRY(options_for_process()));
}

std::string GraphClient::url(std::string_view path_or_url) const {
    if (!url_origin(path_or_url).empty()) return std::string(path_or_url);
    return options_.base_url + std::string(path_or_url);
}

core::Result<std::string> GraphClient::get_token() const {
    if (!fence_.is_current()) return core::fail(account_changed_error());
    if (!tokens_) return core::fail(make_error(GraphError::NoToken, "Failed to get access token: Auth client not initialized"));
    auto token = tokens_->get_token();
    if (!token) {
        return core::fail(make_error(GraphError::NoToken, fmt::format("Failed to get access token: {}",
                                                                      token.error().message()))
                              .with_cause(token.error()));
    }
    // Again once the token is had, the last step before it is sent: a sign-in while it was being asked for (a
    // refresh) still stops the request.
    if (!fence_.is_current()) return core::fail(account_changed_error());
    return "Bearer " + *token;
}

core::Result<std::string> GraphClient::renew_token(std::string_view refused_header) const {
    const std::string_view refused = bare_token(refused_header);
    log::warn(client_module, "Graph API refused the access token (401), renewing it once");
    auto token = tokens_->renew_refused(refused);
    if (!token) {
        if (token.error().is(auth::TokenError::Unrenewable) || token.error().is(auth::TokenError::NotAuthenticated))
            return core::fail(auth::make_token_error(auth::TokenError::Unrenewable));
        return core::fail(make_error(GraphError::NoToken, fmt::format("Failed to get access token: {}",
                                                                      token.error().message()))
                              .with_cause(token.error()));
    }
    // A sign-in while the token was renewed still stops the request.
    if (!fence_.is_current()) return core::fail(account_changed_error());
    return "Bearer " + *token;
}

core::Error GraphClient::decode_error(const core::Error& reading) {
    return make_error(GraphError::Decode, "Failed to parse Graph API response")
        .with_cause(core::Error("error decoding response body").with_cause(reading));
}

core::Error GraphClient::status_error(const core::http::Response& response) {
    std::string_view reason = core::http::standard_reason_phrase(response.status);
    std::string status = reason.empty() ? fmt::format("{} <unknown status code>", response.status)
                                        : fmt::format("{} {}", response.status, reason);
    const std::string body = body_text(response);
    const std::string said = body_summary(body);
    if (!body.empty())
        log::warn(client_module,
                  fmt::format("Graph API answered {} with body: {}", status, core::first_chars(body, 4000)));
    if (said.empty()) return make_error(GraphError::Status, fmt::format("Graph API returned error: {}", status));
    return make_error(GraphError::Status, fmt::format("Graph API returned error: {} - {}", status, said));
}

core::Result<core::http::Response> GraphClient::send_once(const GraphRequest& request, const std::string& url,
                                                          bool with_token,
                                                          const core::CancellationToken& cancel) const {
    core::http::Request http_request;
    http_request.method = request.method;
    http_request.url = url;
    if (with_token) http_request.headers.add("Authorization", TRY(get_token()));
    if (request.accept) http_request.headers.add("Accept", *request.accept);
    for (const auto& h : request.headers) http_request.headers.add(h.name, h.value);
    if (!request.body.empty() || request.method == "POST") {
        http_request.body = request.body;
        if (!request.content_type.empty()) http_request.headers.set("Content-Type", request.content_type);
    }
    log::debug(client_module, fmt::format("Making request to: {}", loggable(url)));

    const core::Clock& clock = clock_of(options_);
    // A throttled request was not processed, so a 429 is retried even for requests that are otherwise sent once.
    const int max_retries = std::max(0, options_.retry.max_retries);
    const int max_transport_retries = request.retry ? max_retries : 0;
    int renewals = 0;
    bool waited = false;
    for (int attempt = 0;; ++attempt) {
        // A retry waited: the account may have changed meanwhile.
        if (attempt > 0 && !fence_.is_current()) return core::fail(account_changed_error());
        auto answer = http_.send(http_request, cancel);
        std::chrono::milliseconds delay = options_.retry.base_delay * (1LL << std::min(attempt, 20));
        // Refused before its expiry (a revoked session): renewed, then the request is sent again. A token refused
        // again just after its renewal is renewed once more when the session's back-off is over: the request waits
        // it out once rather than end with the refusal. Two renewals and one wait at most.
        if (answer && answer->status == 401 && with_token && renewals < (waited ? 1 : 2)) {
            ++renewals;
            const std::string sent = http_request.headers.get("Authorization").value_or("");
            auto fresh = renew_token(sent);
            if (!fresh && fresh.error().is(auth::TokenError::Unrenewable) && !waited) {
                if (const auto held = tokens_->renewal_held_back(bare_token(sent))) {
                    waited = true;
                    log::warn(client_module, fmt::format("Graph refused the token just renewed; renewing it again in {}ms",
                                                         held->count()));
                    TRY(clock.sleep_for(*held, cancel));
                    if (!fence_.is_current()) return core::fail(account_changed_error());
                    fresh = renew_token(sent);
                }
            }
            if (!fresh) {
                // Nothing to renew it with (a fixed token, no session), or the session holds its renewals back
                // (the token it just renewed refused too): the service's refusal is the answer.
                if (fresh.error().is(auth::TokenError::Unrenewable)) return std::move(*answer);
                return core::fail(std::move(fresh.error()));
            }
            http_request.headers.set("Authorization", std::move(*fresh));
            --attempt;
            continue;
        }
        if (answer) {
            if (answer->status != 429 || attempt >= max_retries) return std::move(*answer);
            if (auto after = retry_after(*answer)) {
                delay = std::min<std::chrono::milliseconds>(*after, options_.retry.max_retry_after);
            }
            log::warn(client_module, fmt::format("Graph API throttled the request (429). Retry {}/{} in {}ms",
                                               attempt + 1, max_retries, delay.count()));
        } else {
            const auto& error = answer.error();
            if (!is_transient(error) || attempt >= max_transport_retries) {
                return core::fail(make_error(GraphError::Send, send_failure_text(error)).with_cause(error.to_error()));
            }
            log::warn(client_module, fmt::format("Transient network error: {}. Retry {}/{} in {}ms", error.message,
                                               attempt + 1, max_transport_retries, delay.count()));
        }
        TRY(clock.sleep_for(delay, cancel));
    }
}

core::Result<core::http::Response> GraphClient::send(const GraphRequest& request,
                                                     const core::CancellationToken& cancel) const {
    const std::string target = url(request.url);
    if (url_origin(target) != base_origin_) {
        return core::fail(make_error(GraphError::Refused, "Refusing to send the Graph token to another host"));
    }
    return send_once(request, target, true, cancel);
}

core::Result<std::string> GraphClient::fetch_text(const GraphRequest& request,
                                                  const core::CancellationToken& cancel) const {
    auto response = TRY(send(request, cancel));
    if (!response.is_success()) {
        auto error = status_error(response);
        log::error(client_module, fmt::format("Graph API error: {} - {}", response.status, response.reason));
        return core::fail(std::move(error));
    }
    return std::move(response.body);
}

core::Result<GraphBytes> GraphClient::fetch_bytes(const GraphRequest& request,
                                                  const core::CancellationToken& cancel) const {
    auto response = TRY(send(request, cancel));
    std::string current = url(request.url);
    for (int hop = 0; response.status >= 300 && response.status < 400; ++hop) {
        auto location = response.headers.get("Location");
        if (!location || hop >= max_redirects) break;
        std::string next = resolve_location(current, *location);
        if (next.empty()) break;
        // The token only ever goes back to the Graph origin; a download host gets a plain request.
        const bool same_origin = url_origin(next) == base_origin_;
        GraphRequest follow = request;
        follow.url = next;
        follow.method = "GET";
        follow.body.clear();
        response = TRY(send_once(follow, next, same_origin, cancel));
        current = next;
    }
    if (!response.is_success()) return core::fail(status_error(response));
    GraphBytes out;
    out.bytes = std::move(response.body);
    out.content_type = response.headers.get("Content-Type").value_or("");
    return out;
}

core::Result<GraphBytes> GraphClient::fetch_without_token(std::string_view absolute_url,
                                                         const core::CancellationToken& cancel) const {
    const std::string target(absolute_url);
    if (url_origin(target).empty()) {
        return core::fail(make_error(GraphError::Refused, "Refusing a download URL that is not absolute http(s)"));
    }
    // A download link is the account's own, even without the token.
    if (!fence_.is_current()) return core::fail(account_changed_error());
    GraphRequest request = GraphRequest::get(target).with_accept(std::nullopt).without_retry();
    auto response = TRY(send_once(request, target, false, cancel));
    if (!response.is_success()) return core::fail(status_error(response));
    GraphBytes out;
    out.bytes = std::move(response.body);
    out.content_type = response.headers.get("Content-Type").value_or("");
    return out;
}

}  // namespace lumora::graph
