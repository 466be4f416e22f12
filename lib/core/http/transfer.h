// Transfer: one libcurl exchange (an easy handle on its own multi handle), driven on the caller's thread. Internal
// to core::http: Client and ResponseStream are its only users.
//
// A cancelled token wakes the multi handle's poll through `curl_multi_wakeup`, so a blocked call returns at once.
// Destroying a Transfer aborts the exchange and closes its connection.
//
// Thread-safety: one thread at a time; the token may be cancelled from any thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/concurrency/cancellation_token.h"
#include "core/http/client_options.h"
#include "core/http/headers.h"
#include "core/http/http_error.h"
#include "core/http/request.h"

namespace core::http::detail {

class Transfer {
public:
    // Checks the URL and the request, then sets the exchange up; nothing is sent before the first wait.
    static HttpResult<std::unique_ptr<Transfer>> start(const ClientOptions& options, const Request& request);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Waits until the final status line and headers arrived.
    HttpResult<void> await_headers(const CancellationToken& token);
    // Waits until the whole body arrived.
    HttpResult<void> await_end(const CancellationToken& token);
    // The body bytes that arrived since the last call, waiting for some; nullopt once the body ended.
    HttpResult<std::optional<std::string>> next_chunk(const CancellationToken& token);

    int status() const { return status_; }
    const std::string& reason() const { return reason_; }
    const Headers& headers() const { return headers_; }
    // True once an answer outside 2xx was cut at the error-body limit (the body ended there).
    bool body_truncated() const { return truncated_; }
    // Everything received so far, moved out: the whole response after `await_end`.
    Response take_response();

    // A Status error for the answer received so far, carrying its body.
    HttpError status_error(std::string body) const;

private:
    Transfer() = default;

    template <class Ready>
    HttpResult<void> drive(const CancellationToken& token, Ready ready);
    void collect_finished();
    HttpError error_for(HttpErrorKind kind, std::string detail) const;
    HttpError curl_failure(CURLcode code) const;

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);
    void header_line(std::string_view line);
    // Keeps body bytes within the limit that applies to this answer; false stops the transfer.
    bool take_body(std::string_view bytes);
    std::size_t body_limit() const;
    // Records an exception caught in a callback; curl is then told to abort, and the call reports it.
    void callback_failed(const char* what) noexcept;

    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    CURLU* url_ = nullptr;
    curl_slist* header_list_ = nullptr;
    curl_slist* resolve_list_ = nullptr;
    char error_buffer_[CURL_ERROR_SIZE] = {};

    std::string method_;
    std::string shown_url_;  // for messages: no user info, query or fragment
    std::string request_body_;
    std::optional<std::chrono::milliseconds> idle_timeout_;
    std::optional<std::chrono::milliseconds> total_timeout_;
    std::optional<std::chrono::steady_clock::time_point> total_deadline_;
    std::chrono::steady_clock::time_point last_activity_;
    curl_off_t uploaded_ = 0;
    std::optional<std::size_t> max_body_;
    std::size_t max_error_body_ = 0;
    std::size_t received_ = 0;  // body bytes taken in so far, streamed ones included
    bool truncated_ = false;
    bool too_large_ = false;
    // Fixed storage: filling it must not allocate, since it often reports an allocation that failed.
    char callback_error_[128] = {};

    int status_ = 0;
    std::string reason_;
    std::vector<Header> fields_;  // of the answer whose headers are still arriving
    Headers headers_;             // of the final answer, once its headers are complete
    bool headers_done_ = false;
    std::string body_;
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
};

}  // namespace core::http::detail
