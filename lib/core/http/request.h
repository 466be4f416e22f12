// Request and Response: one HTTP exchange as plain values.
//
// Thread-safety: plain values.
#pragma once

#include <string>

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
