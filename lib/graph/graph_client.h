// GraphClient: sends requests to Microsoft Graph v1.0 with the signed-in user's bearer token and reads their
// answers. The base address comes from the same Endpoints the sign-in uses (tests point it at a loopback peer);
// TLS verification stays on, and plain http is accepted only for loopback hosts (the HTTP layer's rule).
//
// Rules every request follows:
// - the token is asked from the TokenProvider per request and sent only to the origin of the base address;
//   a next link or download URL on another origin is refused, and redirects are followed by hand, never
//   forwarding the token to another origin;
// - transport failures (connect, time-out, send) are retried at most `max_retries` times, 500 ms · 2^n apart,
//   unless the request is one sent once; a 429 answer is retried after its Retry-After (capped) within the same
//   budget for every request; a 401 (a token refused before its expiry) has the provider renew the token once
//   (auth::TokenProvider::renew_refused) and is sent again with it; no other status is retried;
// - an answer outside 2xx fails with "Graph API returned error: 404 Not Found - <the service's message>" (the
//   message of a JSON error body, or a short plain-text body; the body itself goes to the log);
// - no header value, token or query text is written to the log or to an error text;
// - the client belongs to the account fence of the epoch it was made under (AccountFence): once another account
//   took over the data, it sends nothing more and fails with GraphError::AccountChanged.
//
// Thread-safety: a GraphClient is immutable after construction; any number of threads may share one.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/token_provider.h"
#include "core/concurrency/cancellation_token.h"
#include "core/concurrency/clock.h"
#include "core/error.h"
#include "core/http/client.h"
#include "core/json/record.h"
#include "graph/account_fence.h"
#include "graph/graph_error.h"

namespace lumora::graph {

struct RetryPolicy {
    int max_retries = 2;
    std::chrono::milliseconds base_delay{500};
    // A Retry-After longer than this is cut to it.
    std::chrono::seconds max_retry_after{30};
};

struct GraphClientOptions {
    // Microsoft Graph v1.0 without a trailing "/".
    std::string base_url = "https://graph.microsoft.com/v1.0";
    core::http::ClientOptions http = core::http::ClientOptions()
                                         .with_total_timeout(std::chrono::seconds(30))
                                         .with_connect_timeout(std::chrono::seconds(10));
    RetryPolicy retry;
    // Waits between retries; empty means the system clock.
    std::shared_ptr<const core::Clock> clock;
    // The most pages a whole listing may take; a listing with more is incomplete, never taken for the whole.
    std::size_t max_listing_pages = 1000;
};

// One request. `url` is absolute, or a path under the base address ("/me/events/…").
struct GraphRequest {
    std::string method = "GET";
    std::string url;
    core::http::Headers headers;  // besides Authorization and Accept
    std::string body;
    std::string content_type;
    // Sent as Accept; nullopt sends none (downloads).
    std::optional<std::string> accept = std::string("application/json");
    bool retry = true;

    static GraphRequest get(std::string url) {
        GraphRequest r;
        r.url = std::move(url);
        return r;
    }
    GraphRequest&& with_header(std::string name, std::string value) && {
        headers.add(std::move(name), std::move(value));
        return std::move(*this);
    }
    GraphRequest&& without_retry() && {
        retry = false;
        return std::move(*this);
    }
    GraphRequest&& with_accept(std::optional<std::string> value) && {
        accept = std::move(value);
        return std::move(*this);
    }
};

// A downloaded body with the Content-Type its server gave (empty when none).
struct GraphBytes {
    std::string bytes;
    std::string content_type;
};

class GraphClient {
public:
    GraphClient(std::shared_ptr<auth::TokenProvider> tokens, GraphClientOptions options = {});

    // A client over one fixed token.
    static GraphClient from_access_token(std::string access_token, GraphClientOptions options = {});
    // The options with the base address of the process's Endpoints (the sign-in's settings).
    static core::Result<GraphClientOptions> options_for_process();
    // A client over `tokens` (the session's TokenManager) with options_for_process().
    static core::Result<GraphClient> for_process(std::shared_ptr<auth::TokenProvider> tokens);

    const std::string& base_url() const { return options_.base_url; }
    const GraphClientOptions& options() const { return options_; }
    // The fence this client's requests and its caller's writes belong to.
    const AccountFence& fence() const { return fence_; }
    // This client under `fence` (taken before its token was read, so the token cannot be a later account's).
    GraphClient with_fence(AccountFence fence) && {
        fence_ = fence;
        return std::move(*this);
    }
    // `path_or_url` as an absolute URL: paths are appended to the base address.
    std::string url(std::string_view path_or_url) const;

    // "Bearer <token>", or NoToken "Failed to get access token: {}".
    core::Result<std::string> get_token() const;

    // Sends the request (with retries as the class comment says) and returns any answer, 2xx or not.
    core::Result<core::http::Response> send(const GraphRequest& request,
                                            const core::CancellationToken& cancel = core::CancellationToken::never()) const;
    // Sends and returns the body of a 2xx answer; otherwise the Status error.
    core::Result<std::string> fetch_text(const GraphRequest& request,
                                         const core::CancellationToken& cancel = core::CancellationToken::never()) const;
    // Like fetch_text, with the answer's Content-Type, following redirects: the token goes only to the Graph
    // origin. An absolute URL on another origin is refused before any request.
    core::Result<GraphBytes> fetch_bytes(const GraphRequest& request,
                                         const core::CancellationToken& cancel = core::CancellationToken::never()) const;

    // GET of a pre-authenticated URL (a drive item's download URL) on any host, without the token; one send.
    core::Result<GraphBytes> fetch_without_token(std::string_view absolute_url,
                                                 const core::CancellationToken& cancel = core::CancellationToken::never()) const;

    // GET (by default) and read the 2xx body as record T; a reading failure is Decode "Failed to parse Graph API
    // response" with "error decoding response body" and the reader's error as causes.
    template <class T>
    core::Result<T> get_json(const GraphRequest& request,
                             const core::CancellationToken& cancel = core::CancellationToken::never()) const {
        auto text = TRY(fetch_text(request, cancel));
        auto record = core::json::parse_record<T>(text);
        if (!record) return std::unexpected(decode_error(record.error()));
        return std::move(*record);
    }
    template <class T>
    core::Result<T> get_json(std::string path_or_url) const {
        return get_json<T>(GraphRequest::get(std::move(path_or_url)));
    }

    static core::Error decode_error(const core::Error& reading);
    // "Graph API returned error: 404 Not Found - <the service's message>"; without " - …" when the body says
    // nothing a person can read.
    static core::Error status_error(const core::http::Response& response);

private:
    // "Bearer <token>" renewed after the service refused the one in `refused_header`; Unrenewable when the
    // provider has no session behind it, or holds back a renewal (the token it renewed last refused as well).
    core::Result<std::string> renew_token(std::string_view refused_header) const;
    core::Result<core::http::Response> send_once(const GraphRequest& request, const std::string& url,
                                                 bool with_token, const core::CancellationToken& cancel) const;

    std::shared_ptr<auth::TokenProvider> tokens_;
    GraphClientOptions options_;
    AccountFence fence_ = AccountFence::current();
    std::string base_origin_;
    core::http::Client http_;
};

}  // namespace lumora::graph
