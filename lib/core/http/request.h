// Request and Response: one HTTP exchange as plain values.
//
// Thread-safety: plain values.
#pragma once

#include <string>
#include <vector>

#include "core/http/headers.h"

namespace core::http {

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;  // sent in this order
    std::string body;
    // Turn an answer outside 2xx into a Status error that carries the body. Off by default: many callers read
    // the body of 4xx/5xx answers themselves.
    bool fail_on_status = false;
    // Numeric addresses ("93.184.216.34", "2001:db8::1") to connect to instead of resolving the URL's host, which
    // still names the server for TLS and the Host header. A caller that checked where a name points sets them so
    // the connection goes to an address it checked, not to a second, possibly different answer. Such a request
    // uses no environment proxy and takes no tunnel proxy (a proxy would resolve the name itself). Ignored when
    // the URL's host is itself an address. Empty: the host is resolved as usual.
    std::vector<std::string> connect_addresses;

    static Request get(std::string url);
    // A POST with `body`; the Content-Type header is set when `content_type` is not empty.
    static Request post(std::string url, std::string body, std::string content_type = {});
};

struct Response {
    int status = 0;
    std::string reason;  // as the server sent it, or the standard phrase when it sent none
    Headers headers;
    std::string body;
    // The answer was outside 2xx and its body longer than ClientOptions::max_error_body_bytes: `body` holds the
    // first bytes only.
    bool body_truncated = false;

    bool is_success() const { return status >= 200 && status < 300; }
};

}  // namespace core::http
