// Client: sends HTTP requests through libcurl, on the caller's thread, with the time-outs and URL rules of its
// ClientOptions (see url_policy.h for which URLs are refused). Redirects are not followed: a 3xx answer is
// returned as it is.
//
// Bodies are bounded (ClientOptions::max_body_bytes): a longer answer fails the call, or the stream's `next`, with
// HttpErrorKind::TooLarge. The body of an answer outside 2xx is cut at max_error_body_bytes instead and marked
// `body_truncated`, so its status still reaches the caller.
//
// Every call takes a CancellationToken; cancelling it makes the call (or a stream's `next`) return a Cancelled
// error at once, from any thread. Answers outside 2xx are normal responses unless the request sets
// `fail_on_status`.
//
// Thread-safety: a Client holds only its options; any number of threads may use one Client at the same time.
#pragma once

#include <memory>

#include "core/concurrency/cancellation_token.h"
#include "core/http/client_options.h"
#include "core/http/http_error.h"
#include "core/http/request.h"
#include "core/http/response_stream.h"

namespace core::http {

class Client {
public:
    explicit Client(ClientOptions options = {});

    // Sends `request` and reads the whole answer.
    HttpResult<Response> send(const Request& request,
                              const CancellationToken& token = CancellationToken::never()) const;

    // Sends `request` and returns once the status line and headers arrived; the body is pulled from the stream.
    // With `fail_on_status`, an answer outside 2xx is read whole and returned as a Status error instead.
    HttpResult<std::unique_ptr<ResponseStream>> open(const Request& request,
                                                     const CancellationToken& token = CancellationToken::never()) const;

    const ClientOptions& options() const { return options_; }

private:
    ClientOptions options_;
};

}  // namespace core::http
