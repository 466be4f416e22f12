/*
 * Builds GET and POST requests by moving the caller's strings into a Request whose other fields
 * keep their defaults.
 */
#include "core/http/request.h"

namespace core::http {

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url, std::string body, std::string content_type) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    // An empty type adds no header.
    if (!content_type.empty()) r.headers.add("Content-Type", std::move(content_type));
    return r;
}

}  // namespace core::http
