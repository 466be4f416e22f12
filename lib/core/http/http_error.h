// HttpError: why an HTTP exchange failed. Besides a clear English message for the log it carries what callers
// classify and report: the kind of failure, and when an answer arrived, its status, reason phrase and (for
// Status errors) its body. Messages never contain header values or the URL's query, user name or password.
//
// An HttpError converts implicitly to core::Error (code: its HttpErrorKind; a cancellation becomes
// ConcurrencyError::Cancelled, the code every wait and stream uses for a cancelled token), so TRY works on an
// HttpResult inside functions that return core::Result.
//
// Thread-safety: a plain value.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"

namespace core::http {

enum class HttpErrorKind {
    Timeout,      // connect, idle (no bytes) or total time-out
    Connect,      // name resolution, TCP or TLS set-up failed
    Send,         // the request could not be sent, or the connection failed before an answer arrived
    Status,       // the server answered a status outside 2xx and the caller asked for that to be an error
    Body,         // the answer's body broke off or could not be read
    Cancelled,    // the caller's token was cancelled
    InvalidUrl,   // the URL could not be parsed, or its scheme is not http/https
    InsecureUrl,  // plain http to a host that is not loopback, or any non-loopback host in loopback-only mode
    TooLarge,     // the answer's body, a streamed line or event, passed its size limit
};

struct HttpError {
    HttpErrorKind kind = HttpErrorKind::Send;
    int status = 0;      // HTTP status when an answer arrived, else 0
    std::string reason;  // the reason phrase as the server sent it, or the standard one
    std::string body;    // the answer's body, for Status errors (cut at ClientOptions::max_error_body_bytes)
    std::string message;

    // An error that arose before any answer (no status, reason or body).
    static HttpError of(HttpErrorKind kind, std::string message);

    bool is(HttpErrorKind k) const { return kind == k; }
    core::Error to_error() const;
    operator core::Error() const { return to_error(); }  // NOLINT: implicit on purpose, see above
};

template <class T>
using HttpResult = std::expected<T, HttpError>;

// The standard reason phrase of `status` ("Not Found"), or "" for a code without one.
std::string_view standard_reason_phrase(int status);

}  // namespace core::http
